// The second peer of the start-up benchmark: the app's first picture drawn by the least program that can draw it. A
// main window of the app's first window size with the app's menu bar, and one widget that paints, with one painter,
// what the app's first picture shows: the toolbar's and the list header's icons (the same SVG files, drawn the way
// the app draws them), the list header, two rows (their names in the monospaced face) and the empty detail's two
// lines, in the system's faces that the app takes, at the app's sizes. It has no other widgets, no settings, no cache
// and no threads of its own, and it leaves out the rows' emoji pictures, so it is a floor under any program that
// shows that picture with Qt Widgets.
//
// With --one-picture it comes on the screen as the app's window does, in one picture: drawn as it is about to be
// mapped and handed to the X server with the window (platform::drawPictureBeforeMapping), so the server shows it the
// moment the window maps instead of an empty window until the first paint reaches it.

#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenuBar>

#include "Platform/Widgets/PictureBeforeMapping.h"

#ifndef ORVEK_BENCH_ICONS_DIR
#define ORVEK_BENCH_ICONS_DIR ""
#endif

namespace {

QPixmap icon(const char* name, const QColor& colour, int size) {
  QFile file(QStringLiteral(ORVEK_BENCH_ICONS_DIR "/%1.svg").arg(QLatin1String(name)));
  if (!file.open(QIODevice::ReadOnly)) return {};
  QByteArray text = file.readAll();
  text.replace("currentColor", colour.name(QColor::HexRgb).toLatin1());
  QPixmap picture(size, size);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer(text).render(&painter, QRectF(0, 0, size, size));
  return picture;
}

class Picture : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(0x1f, 0x1f, 0x1f), faint(0x8a, 0x8a, 0x8a);
    p.fillRect(rect(), QColor(0xec, 0xec, 0xec));
    p.fillRect(QRect(0, 0, width(), 46), QColor(0xf0, 0xf0, 0xf0));
    p.fillRect(QRect(0, 46, 380, height() - 46), QColor(0xf3, 0xf3, 0xf3));
    // The toolbar: two groups of round buttons and the new-chat button.
    p.setPen(QColor(0xd8, 0xd8, 0xd8));
    p.setBrush(QColor(0xf7, 0xf7, 0xf7));
    p.drawRoundedRect(QRectF(5, 4, 86, 38), 19, 19);
    p.drawRoundedRect(QRectF(297, 4, 86, 38), 19, 19);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0a, 0x64, 0xd8));
    p.drawEllipse(QRectF(241, 5, 46, 36));
    p.drawPixmap(20, 14, icon("cpu", QColor(0x0a, 0x64, 0xd8), 18));
    p.drawPixmap(59, 14, icon("message-square-text", ink, 18));
    p.drawPixmap(255, 14, icon("plus", Qt::white, 18));
    p.drawPixmap(312, 14, icon("mic", ink, 18));
    p.drawPixmap(351, 14, icon("panel-left", ink, 18));
    p.drawPixmap(312, 64, icon("search", faint, 14));
    p.drawPixmap(345, 62, icon("list-filter", faint, 18));
    // The list: its header and two rows, then the empty detail.
    const QFont general = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    auto text = [&](QFont font, int pixels, bool bold, const QColor& colour, QPoint at, const QString& words) {
      font.setPixelSize(pixels);
      font.setBold(bold);
      p.setFont(font);
      p.setPen(colour);
      p.drawText(at, words);
    };
    text(general, 15, true, ink, {15, 75}, QStringLiteral("VMs"));
    text(fixed, 13, false, ink, {42, 102}, QStringLiteral("fixture-alpha"));
    text(general, 11, false, faint, {42, 117}, QStringLiteral("Personal website and blog"));
    text(general, 10, false, faint, {42, 130}, QStringLiteral("#fixture"));
    text(general, 10, false, faint, {352, 114}, QStringLiteral("now"));
    text(fixed, 13, false, ink, {42, 153}, QStringLiteral("fixture-beta"));
    text(general, 10, false, faint, {42, 167}, QStringLiteral("#fixture"));
    text(general, 10, false, faint, {352, 158}, QStringLiteral("now"));
    text(general, 17, false, ink, {584, 400}, QStringLiteral("No conversation selected"));
    text(general, 11, false, ink, {563, 422}, QStringLiteral("Choose a VM or conversation from the sidebar."));
  }
};

class OnePicture : public QObject {
 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) platform::drawPictureBeforeMapping(static_cast<QWidget*>(watched), {});
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow window;
  for (const char* title : {"Orvek", "&File", "&View", "&Window", "&Chat", "&Diff", "V&M"}) {
    window.menuBar()->addMenu(QString::fromLatin1(title));
  }
  window.setCentralWidget(new Picture);
  window.setWindowTitle(QStringLiteral("Orvek"));
  window.resize(1000, 760);
  OnePicture onePicture;
  if (QApplication::arguments().contains(QStringLiteral("--one-picture"))) window.installEventFilter(&onePicture);
  window.show();
  return app.exec();
}
