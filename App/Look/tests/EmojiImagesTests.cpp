// Emoji drawn once into cached pixmaps: the same text, font, colour and scale find the same pixmap, any other one is
// drawn anew, and a served label's rich text shows the image in the text's place.

#include "App/Look/EmojiImages.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QThreadPool>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtGui/QTextLayout>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

namespace EmojiImages = orvek::EmojiImages;

const QString kRocket = QString::fromUtf8("\U0001F680");

QFont fontOf(double points) {
  QFont font = QApplication::font();
  font.setPointSizeF(points);
  return font;
}

// Pixels of the image not fully transparent.
int inkedPixels(const QImage& image) {
  int inked = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) inked += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return inked;
}

TEST(EmojiImages, PixmapsAreCachedByTextFontColourAndScale) {
  const QFont font = fontOf(10);
  const QPixmap rocket = EmojiImages::pixmap(kRocket, font, Qt::black, 1.0);
  ASSERT_FALSE(rocket.isNull());
  EXPECT_GT(inkedPixels(rocket.toImage()), 0);
  // As wide and tall as the text laid out as one line.
  QTextLayout layout(kRocket, font);
  layout.beginLayout();
  const QTextLine line = layout.createLine();
  layout.endLayout();
  EXPECT_EQ(rocket.width(), static_cast<int>(std::ceil(line.naturalTextWidth())));
  EXPECT_EQ(rocket.height(), static_cast<int>(std::ceil(line.ascent() + line.descent())));
  // The same inputs find the drawn pixmap.
  EXPECT_EQ(EmojiImages::pixmap(kRocket, font, Qt::black, 1.0).cacheKey(), rocket.cacheKey());

  // Another size, scale, colour or text is drawn anew.
  const QPixmap larger = EmojiImages::pixmap(kRocket, fontOf(20), Qt::black, 1.0);
  EXPECT_NE(larger.cacheKey(), rocket.cacheKey());
  EXPECT_GT(larger.height(), rocket.height());
  const QPixmap sharp = EmojiImages::pixmap(kRocket, font, Qt::black, 2.0);
  EXPECT_NE(sharp.cacheKey(), rocket.cacheKey());
  EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
  EXPECT_EQ(sharp.deviceIndependentSize().toSize(), rocket.size());
  EXPECT_EQ(sharp.width(), rocket.width() * 2);
  // A glyph without colours of its own takes the pen's: a palette change draws it in the new text colour.
  const QImage dark = EmojiImages::pixmap(QStringLiteral("A"), font, QColor(0, 0, 0), 1.0).toImage();
  const QImage light = EmojiImages::pixmap(QStringLiteral("A"), font, QColor(255, 255, 255), 1.0).toImage();
  ASSERT_EQ(dark.size(), light.size());
  EXPECT_NE(dark, light);
  bool lightInk = false;
  for (int y = 0; y < light.height() && !lightInk; ++y) {
    for (int x = 0; x < light.width() && !lightInk; ++x) {
      const QColor c = light.pixelColor(x, y);
      lightInk = c.alpha() > 200 && c.red() > 200;
    }
  }
  EXPECT_TRUE(lightInk);
  EXPECT_NE(EmojiImages::pixmap(QString::fromUtf8("\U0001F6F8"), font, Qt::black, 1.0).cacheKey(), rocket.cacheKey());

  EXPECT_TRUE(EmojiImages::pixmap(QString(), font, Qt::black, 1.0).isNull());
  EXPECT_TRUE(EmojiImages::richText(QString(), font, Qt::black, 1.0).isEmpty());
}

TEST(EmojiImages, FramedPixmapsAreTheTextCentredInTheFrameAndCachedByFrame) {
  const QFont font = fontOf(16);
  const QSizeF frame(26, 26);
  // The look painters had when they drew the emoji centred in the frame themselves.
  auto drawnInFrame = [&](const QColor& color, double dpr, const QSizeF& size) {
    QPixmap pm(static_cast<int>(std::ceil(size.width() * dpr)), static_cast<int>(std::ceil(size.height() * dpr)));
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(QPointF(0, 0), size), Qt::AlignCenter, kRocket);
    p.end();
    return pm.toImage();
  };
  const QPixmap rocket = EmojiImages::framed(kRocket, font, Qt::black, 1.0, frame);
  ASSERT_FALSE(rocket.isNull());
  EXPECT_EQ(rocket.size(), frame.toSize());
  EXPECT_GT(inkedPixels(rocket.toImage()), 0);
  EXPECT_EQ(rocket.toImage(), drawnInFrame(Qt::black, 1.0, frame));
  EXPECT_EQ(EmojiImages::framed(kRocket, font, Qt::black, 1.0, frame).cacheKey(), rocket.cacheKey());
  // Not the unframed pixmap of the same text.
  EXPECT_NE(EmojiImages::pixmap(kRocket, font, Qt::black, 1.0).cacheKey(), rocket.cacheKey());

  // Another frame, scale or colour is drawn anew, and as painters drew it.
  const struct {
    const char* name;
    QColor color;
    double dpr;
    QSizeF frame;
  } cases[] = {{"larger frame", Qt::black, 1.0, QSizeF(30, 28)},
               {"sharper", Qt::black, 2.0, frame},
               {"dark palette text", QColor(240, 240, 240), 1.0, frame}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPixmap other = EmojiImages::framed(kRocket, font, c.color, c.dpr, c.frame);
    EXPECT_NE(other.cacheKey(), rocket.cacheKey());
    EXPECT_EQ(other.devicePixelRatio(), c.dpr);
    EXPECT_EQ(other.toImage(), drawnInFrame(c.color, c.dpr, c.frame));
  }

  EXPECT_TRUE(EmojiImages::framed(QString(), font, Qt::black, 1.0, frame).isNull());
  EXPECT_TRUE(EmojiImages::framed(kRocket, font, Qt::black, 1.0, QSizeF()).isNull());
}

TEST(EmojiImages, EmojiDrawnAheadInTheBackgroundAreOnlyLookedUpAndLookAsIfDrawnThere) {
  const std::vector<QString> texts{kRocket, QString::fromUtf8("\U0001F355"), QString::fromUtf8("\U0001F419"),
                                   QString::fromUtf8("\u2764\uFE0F"), QStringLiteral("A")};
  const struct {
    const char* name;
    EmojiImages::Look look;
  } cases[] = {{"framed", {fontOf(16), Qt::black, 1.0, QSizeF(26, 26)}},
               {"framed, sharper, dark palette text", {fontOf(16), QColor(240, 240, 240), 2.0, QSizeF(26, 26)}},
               {"as large as the line", {fontOf(10), Qt::black, 1.0, QSizeF()}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& look = c.look;
    auto shown = [&](const QString& text) {
      return look.frame.isEmpty() ? EmojiImages::pixmap(text, look.font, look.color, look.dpr)
                                  : EmojiImages::framed(text, look.font, look.color, look.dpr, look.frame);
    };
    // What the GUI thread draws itself.
    EmojiImages::forgetDrawn();
    std::vector<QImage> drawnHere;
    for (const auto& text : texts) drawnHere.push_back(shown(text).toImage());

    EmojiImages::forgetDrawn();
    // One of them is in the cache already: it is left as it is.
    const qint64 kept = shown(texts[0]).cacheKey();
    const int before = EmojiImages::drawnCount();
    QObject context;
    bool done = false;
    EmojiImages::prepareInBackground(texts, look, &context, [&] { done = true; });
    EXPECT_EQ(EmojiImages::drawnCount(), before) << "drawn on the GUI thread";
    const QDeadlineTimer limit(60'000);
    while (!done && !limit.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_TRUE(done);
    EXPECT_EQ(shown(texts[0]).cacheKey(), kept);
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const QPixmap pm = shown(texts[i]);
      EXPECT_EQ(pm.devicePixelRatio(), look.dpr);
      EXPECT_EQ(pm.toImage(), drawnHere[i]) << texts[i].toStdString();
    }
    EXPECT_EQ(EmojiImages::drawnCount(), before) << "an emoji drawn ahead was drawn again";
  }
}

TEST(EmojiImages, LookUpsWhileTheyAreDrawnAheadTakeThePoolsDrawingWhetherDoneYetOrNot) {
  const std::vector<QString> texts{kRocket, QString::fromUtf8("\U0001F355"), QString::fromUtf8("\U0001F419"),
                                   QString::fromUtf8("\u2764\uFE0F"), QStringLiteral("A")};
  const EmojiImages::Look look{fontOf(16), Qt::black, 2.0, QSizeF(26, 26)};
  auto shown = [&](const QString& text) {
    return EmojiImages::framed(text, look.font, look.color, look.dpr, look.frame).toImage();
  };
  EmojiImages::forgetDrawn();
  std::vector<QImage> drawnHere;
  for (const auto& text : texts) drawnHere.push_back(shown(text));

  // Looked up at once, as a picture painted right after does: each is the same pixels, taken from the pool's drawing
  // (waited for when under way) or drawn here when the pool had not begun it.
  EmojiImages::forgetDrawn();
  EmojiImages::prepareInBackground(texts, look, nullptr, nullptr);
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(shown(texts[i]), drawnHere[i]) << i;

  // Looked up once the pool is through: none is drawn here.
  EmojiImages::forgetDrawn();
  int before = EmojiImages::drawnCount();
  EmojiImages::prepareInBackground(texts, look, nullptr, nullptr);
  EXPECT_EQ(EmojiImages::drawnCount(), before);
  QThreadPool::globalInstance()->waitForDone();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(shown(texts[i]), drawnHere[i]) << i;
  EXPECT_EQ(EmojiImages::drawnCount(), before) << "an emoji drawn ahead was drawn again";

  // What no look-up took goes into the cache: later look-ups find it there, none drawn here.
  EmojiImages::forgetDrawn();
  EmojiImages::prepareInBackground(texts, look, nullptr, nullptr);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  before = EmojiImages::drawnCount();
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(shown(texts[i]), drawnHere[i]) << i;
  EXPECT_EQ(EmojiImages::drawnCount(), before);
}

TEST(EmojiImages, AServedLabelShowsTheImageInTheTextsPlace) {
  // Texts whose characters mean something in markup or in a name still come back as themselves.
  for (const QString& text : {kRocket, QStringLiteral("a/b&c<d>%2F\"e")}) {
    SCOPED_TRACE(text.toStdString());
    QLabel label;
    label.setFont(fontOf(10));
    const QPixmap pm = EmojiImages::pixmap(text, label.font(), Qt::black, label.devicePixelRatioF());
    EmojiImages::serve(&label);
    label.setText(EmojiImages::richText(text, label.font(), Qt::black, label.devicePixelRatioF()));
    EXPECT_EQ(label.sizeHint().width(), pm.width());
    label.resize(label.sizeHint());
    QImage shown(label.size(), QImage::Format_ARGB32_Premultiplied);
    shown.fill(Qt::transparent);
    label.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_EQ(shown, pm.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // A label not served has no image to show for the name.
    QLabel unserved;
    unserved.setFont(label.font());
    unserved.setText(label.text());
    unserved.resize(label.size());
    QImage blank(unserved.size(), QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    unserved.render(&blank, QPoint(), QRegion(), QWidget::DrawChildren);
    EXPECT_NE(blank, shown);
  }
}

}  // namespace
