#include "App/Tabs/TabStripWidget.h"

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/PulsingDot.h"
#include "App/Look/StatusGlyph.h"
#include "App/Networking/Clipboard.h"
#include "App/Tabs/OpenInBrowserMenuItems.h"
#include "App/Tabs/TabDrag.h"
#include "Platform/Widgets/HoverChange.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QCursor>
#include <QtGui/QDrag>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QWindow>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>

#include <cmath>

#include <map>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

TabWindowOpener& windowOpenerSlot() {
  static TabWindowOpener opener;
  return opener;
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& fill, const QColor& border) {
  const double radius = rect.height() / 2;
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(rect, radius, radius);
  if (border.alpha() > 0) {
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    const QRectF inner = rect.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(inner, inner.height() / 2, inner.height() / 2);
  }
}

void styleRoundButton(QToolButton* button, const QPalette& palette);

QToolButton* roundButton(QWidget* parent, const char* symbol, const char* identifier, const QString& label,
                         const QString& help) {
  auto* button = new QToolButton(parent);
  button->setObjectName(identifier);
  button->setAccessibleName(label);
  button->setToolTip(plainToolTip(help));
  button->setIcon(Icons::icon(symbol));
  button->setIconSize(QSize(13, 13));
  button->setFixedSize(28, 28);
  button->setAutoRaise(true);
  return button;
}

// Styled in the colours of `palette`; a style sheet keeps its colours, so this runs again when the palette changes.
void styleRoundButton(QToolButton* button, const QPalette& palette) {
  const QColor fill = color(ColorRole::tertiaryFill, palette);
  button->setStyleSheet(QStringLiteral("QToolButton { border-radius: 14px; background: %1; border: 1px solid %2; }"
                                       "QToolButton:hover { background: %3; }"
                                       "QToolButton:pressed { background: %4; }")
                            .arg(cssColor(fill), cssColor(color(ColorRole::separator, palette)),
                                 cssColor(withAlpha(fill, fill.alphaF() * 1.8)),
                                 cssColor(withAlpha(fill, fill.alphaF() * 2.5))));
}

}  // namespace

QColor tabStripBackground(bool dark) { return dark ? FixedColor::tabStripDark : FixedColor::tabStripLight; }

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QPixmap tabDragImage(const TabDragPicture& content, QSize size, const QPalette& palette, double scale,
                     double textScale) {
  QPixmap image(QSize(std::max(1, static_cast<int>(std::ceil(size.width() * scale))),
                      std::max(1, static_cast<int>(std::ceil(size.height() * scale)))));
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  if (size.isEmpty()) return image;
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF bounds(QPointF(0, 0), QSizeF(size));
  const QColor primary = palette.color(QPalette::WindowText);
  fillCapsule(painter, bounds, tabStripBackground(isDarkPalette(palette)), withAlpha(primary, 0.15));

  // The glyph and the title, 5 apart, centred between paddings of 20.
  const QFont emojiFont = AppFont::points(12).font(textScale);
  const QFont titleFont = AppFont::points(11, AppFont::Weight::semibold).font(textScale);
  const bool hasEmoji = content.emoji && !content.emoji->empty();
  const QString emoji = hasEmoji ? qs(*content.emoji) : QString();
  double glyphWidth = 0;
  if (hasEmoji) {
    glyphWidth = QFontMetrics(emojiFont).horizontalAdvance(emoji);
  } else if (content.symbol) {
    glyphWidth = 11;
  }
  const double gap = glyphWidth > 0 ? 5 : 0;
  const QFontMetrics titleMetrics(titleFont);
  const double room = std::max(0.0, size.width() - 40 - glyphWidth - gap);
  const QString title = titleMetrics.elidedText(qs(content.title), Qt::ElideRight, static_cast<int>(room));
  const double total = glyphWidth + gap + titleMetrics.horizontalAdvance(title);
  double x = std::max(20.0, (size.width() - total) / 2);
  const double midY = size.height() / 2.0;
  if (hasEmoji) {
    painter.setFont(emojiFont);
    painter.setPen(primary);
    painter.drawText(QRectF(x, 0, glyphWidth, size.height()), Qt::AlignVCenter | Qt::AlignLeft, emoji);
  } else if (content.symbol) {
    painter.drawPixmap(QPointF(x, midY - 5.5), Icons::pixmap(*content.symbol, 11, color(ColorRole::secondaryText, palette)));
  }
  x += glyphWidth + gap;
  painter.setFont(titleFont);
  painter.setPen(primary);
  painter.drawText(QRectF(x, 0, room + 1, size.height()), Qt::AlignVCenter | Qt::AlignLeft, title);
  return image;
}

void setTabWindowOpener(TabWindowOpener opener) { windowOpenerSlot() = std::move(opener); }
const TabWindowOpener& tabWindowOpener() { return windowOpenerSlot(); }

// ---------------------------------------------------------------------------------------------------------------
// Tab drag: every live strip, and the drop target under the pointer

namespace {

std::vector<QPointer<TabStripContent>>& liveStrips() {
  static std::vector<QPointer<TabStripContent>> strips;
  return strips;
}

// The frontmost application window under the pointer, as the drag geometry sees it.
std::vector<TabDrag::WindowFrames> windowsUnder(const QPoint& point) {
  std::vector<TabDrag::WindowFrames> frames;
  QWidget* top = QApplication::topLevelAt(point);
  if (top == nullptr) return frames;
  TabDrag::WindowFrames window;
  window.window = QRectF(top->frameGeometry());
  for (const auto& strip : liveStrips()) {
    if (strip == nullptr || strip->window() != top || !strip->isVisible()) continue;
    window.model = &strip->model();
    window.strip = QRectF(QRect(strip->mapToGlobal(QPoint(0, 0)), strip->size()));
    window.chips = strip->chipFramesOnScreen();
    break;
  }
  frames.push_back(std::move(window));
  return frames;
}

void publishDropPlace(const std::optional<TabDrag::Target>& target) {
  for (const auto& strip : liveStrips()) {
    if (strip == nullptr) continue;
    TabsModel& model = strip->model();
    std::optional<TabsModel::DropPlace> place;
    if (target && target->model == &model) place = TabsModel::DropPlace{target->before};
    if (model.dropPlace() != place) model.setDropPlace(place);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// One chip

class TabChipWidget : public QWidget {
 public:
  TabChipWidget(TabStripContent& strip, TitleBarModel& bar, QWidget* parent) : QWidget(parent), strip_(strip), bar_(bar) {
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Reached by Tab; Return or Space selects the tab, Left and Right go to the chip beside it, the menu key opens
    // its menu. Only the chip takes focus: its close button is for the pointer (the menu closes too).
    setFocusPolicy(Qt::TabFocus);
    close_ = new QToolButton(this);
    close_->setFocusPolicy(Qt::NoFocus);
    close_->setIcon(Icons::icon("xmark"));
    close_->setIconSize(QSize(8, 8));
    close_->setFixedSize(16, 16);
    close_->setAutoRaise(true);
    close_->setToolTip("Close Tab");
    setRoleStyleSheet(close_, [](const QPalette& p) {
      const QColor hover = color(ColorRole::tertiaryFill, p);
      return QStringLiteral("QToolButton { border-radius: 8px; border: none; background: transparent; }"
                            "QToolButton:hover { background: %1; }")
          .arg(cssColor(withAlpha(hover, hover.alphaF() * 1.8)));
    });
    close_->hide();
    // A live recording's mark: the pulsing dot at the trailing side.
    recordingDot_ = new PulsingDot(FixedColor::recording, 7, this);
    recordingDot_->setObjectName("mac-tab-recording");
    recordingDot_->hide();
    // What the program in a terminal tab's live session reports, at the marks' trailing end.
    terminalStatus_ = new StatusGlyphView(10, this);
    terminalStatus_->setObjectName("mac-tab-terminal-status");
    // (Its line is in the chip's own tooltip; a click on it selects the tab.)
    terminalStatus_->setAttribute(Qt::WA_TransparentForMouseEvents);
    QObject::connect(close_, &QToolButton::clicked, this, [this] { strip_.model().closeTab(chip_.tab.id, true); });
    QObject::connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { showMenu(at); });
  }

  void setChip(const TabChip& chip) {
    const bool changed = !(chip == chip_) || !initialized_;
    chip_ = chip;
    initialized_ = true;
    if (!changed) return;
    const QString uuid = qs(tabIDString(chip.tab.id));
    setObjectName("mac-tab-" + uuid);
    close_->setObjectName("mac-tab-close-" + uuid);
    setAccessibleName(qs(chip.accessibilityLabel()));
    setToolTip(plainToolTip(qs(chip.helpText())));
    updateClose();
    updateMarks();
    update();
  }
  const TabChip& chip() const { return chip_; }
  void setDragged(bool dragged) {
    if (dragged == dragged_) return;
    dragged_ = dragged;
    update();
  }

 protected:
  // The close button follows the pointer on the next turn: shown or hidden inside the event, Qt would enter and leave
  // the chip again while it is still dispatching this one.
  void enterEvent(QEnterEvent*) override {
    hovering_ = true;
    closeFollowsHover_.request();
    update();
  }
  void leaveEvent(QEvent*) override {
    hovering_ = false;
    closeFollowsHover_.request();
    update();
  }
  void resizeEvent(QResizeEvent*) override {
    close_->move(4, (height() - close_->height()) / 2);
    placeMarks();
  }

  void keyPressEvent(QKeyEvent* event) override {
    switch (event->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
      case Qt::Key_Space: strip_.model().select(chip_.tab.id); break;
      case Qt::Key_Left:
      case Qt::Key_Right: strip_.focusChipBeside(chip_.tab.id, event->key() == Qt::Key_Right ? 1 : -1); break;
      case Qt::Key_Menu: showMenu(rect().center()); break;
      default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
  }
  void focusInEvent(QFocusEvent* event) override {
    QWidget::focusInEvent(event);
    strip_.revealChip(this);
  }

  void mousePressEvent(QMouseEvent* event) override {
    pressedAt_.reset();
    if (event->button() == Qt::LeftButton) {
      // A press with Meta (the control key) never starts a drag.
      if (!event->modifiers().testFlag(Qt::MetaModifier)) pressedAt_ = event->position();
      strip_.model().select(chip_.tab.id);
    }
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (pressedAt_ && (event->buttons() & Qt::LeftButton) &&
        QLineF(*pressedAt_, event->position()).length() >= TabDrag::kStartDistance) {
      const QPointF grab = *pressedAt_;
      pressedAt_.reset();
      startDrag(grab);
      return;
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    pressedAt_.reset();
    // A middle click closes the tab when it is released over the chip.
    if (event->button() == Qt::MiddleButton && rect().contains(event->position().toPoint())) {
      strip_.model().closeTab(chip_.tab.id, true);
      return;
    }
    QWidget::mouseReleaseEvent(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chip being dragged is dimmed.
    const double base = dragged_ ? 0.4 : 1.0;
    painter.setOpacity(base);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool dark = isDarkPalette(palette());
    if (hovering_ && !chip_.isSelected) fillCapsule(painter, QRectF(rect()), withAlpha(primary, dark ? 0.07 : 0.05), {});
    if (chip_.showsSeparator) {
      painter.fillRect(QRectF(width() - 1, (height() - 16) / 2.0, 1, 16), withAlpha(primary, 0.12));
    }
    const double scale = appTextScale(this);
    QFont titleFont = AppFont::points(11, chip_.isSelected ? AppFont::Weight::semibold : AppFont::Weight::regular)
                          .font(scale);
    const QColor secondary = color(ColorRole::secondaryText, palette());

    // Content row: glyph, kind symbol, title; centred between paddings of 20.
    struct Piece {
      enum Kind { emoji, icon } kind;
      QString text;
      std::string symbol;
      double width;
    };
    std::vector<Piece> pieces;
    const bool showsGlyph = chip_.isAssistant || (chip_.emoji && !chip_.emoji->empty());
    QFont emojiFont = AppFont::points(12).font(scale);
    if (chip_.isAssistant) {
      pieces.push_back({Piece::icon, {}, "sparkles", 14});
    } else if (showsGlyph) {
      pieces.push_back({Piece::emoji, qs(*chip_.emoji), {}, double(QFontMetrics(emojiFont).horizontalAdvance(qs(*chip_.emoji)))});
    }
    if (!(chip_.tab.kind == TabKind::chat && showsGlyph)) pieces.push_back({Piece::icon, {}, chip_.symbol(), 11});
    double fixed = 0;
    for (const auto& p : pieces) fixed += p.width + 5;
    // A shown number hint takes the trailing side: the title gives way so the two never overlap.
    const bool showsHint = chip_.numberHint && chip_.showsNumberHint;
    const QFont hintFont = AppFont::points(11, AppFont::Weight::medium).monospacedDigits().font(scale);
    const double hintWidth =
        showsHint ? QFontMetrics(hintFont).horizontalAdvance(qs(*chip_.numberHint)) + 6.0 : 0.0;
    const double room = std::max(0.0, width() - 40 - fixed - 2 * hintWidth);
    QFontMetrics titleMetrics(titleFont);
    const QString title = titleMetrics.elidedText(qs(chip_.title), Qt::ElideRight, static_cast<int>(room));
    const double total = fixed + titleMetrics.horizontalAdvance(title);
    double x = std::max(20.0, (width() - total) / 2);
    const double opacity = base * (chip_.pane && chip_.pane->isHidden ? 0.45 : 1.0);
    painter.setOpacity(opacity);
    const double midY = height() / 2.0;
    for (const auto& p : pieces) {
      if (p.kind == Piece::Kind::emoji) {
        painter.setFont(emojiFont);
        painter.setPen(primary);
        painter.drawText(QRectF(x, 0, p.width, height()), Qt::AlignVCenter | Qt::AlignLeft, p.text);
      } else {
        const int size = static_cast<int>(p.width);
        painter.drawPixmap(QPointF(x, midY - size / 2.0), Icons::pixmap(p.symbol, size, secondary));
      }
      x += p.width + 5;
    }
    painter.setFont(titleFont);
    painter.setPen(chip_.isSelected ? primary : secondary);
    painter.drawText(QRectF(x, 0, room + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, title);
    painter.setOpacity(base);

    // Trailing marks, or the number hint in their place while hints are shown.
    const double right = width() - 8;
    if (showsHint) {
      painter.setFont(hintFont);
      painter.setPen(secondary);
      painter.drawText(QRectF(0, 0, right, height()), Qt::AlignVCenter | Qt::AlignRight, qs(*chip_.numberHint));
    } else if (chip_.recording == TabRecording::live) {
      // The pulsing dot (a child of the chip) is the mark.
    } else if (chip_.recording == TabRecording::unsent) {
      painter.drawPixmap(QPointF(markRight() - 11, midY - 5.5), Icons::pixmap("waveform", 11, secondary));
    } else if (chip_.isWorking) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette().color(QPalette::Highlight));
      painter.drawEllipse(QPointF(markRight() - 3, midY), 3, 3);
    }
  }

 private:
  void updateClose() { close_->setVisible(hovering_ && !chip_.recording); }
  // The marks at the trailing side, unless the number hint takes it: the recording or working mark, then the
  // terminal's status glyph (4 apart).
  void updateMarks() {
    const bool showsHint = chip_.numberHint && chip_.showsNumberHint;
    recordingDot_->setVisible(chip_.recording == TabRecording::live && !showsHint);
    terminalStatus_->setMark(chip_.terminalStatus);
    terminalStatus_->setVisible(chip_.terminalStatus && !showsHint);
    placeMarks();
  }
  void placeMarks() {
    const int glyph = terminalStatus_->sizeHint().width();
    terminalStatus_->setGeometry(width() - 8 - glyph, (height() - glyph) / 2, glyph, glyph);
    const int side = recordingDot_->sizeHint().width();
    recordingDot_->setGeometry(static_cast<int>(markRight()) - side, (height() - side) / 2, side, side);
  }
  // Where the first mark ends: the trailing padding, and the status glyph's room when it shows.
  double markRight() const {
    return width() - 8 - (terminalStatus_->isVisibleTo(this) ? terminalStatus_->sizeHint().width() + 4 : 0);
  }

  // Runs a drag of this chip's tab: the private type carries the tab id; the drop is worked out here when the
  // drag ends, over the strips of this application's windows.
  void startDrag(const QPointF& grab) {
    TabsModel& model = strip_.model();
    const QUuid id = chip_.tab.id;
    QWidget* sourceWindow = window();
    const QRect windowFrame = sourceWindow->frameGeometry();
    const QPoint pressGlobal = mapToGlobal(grab.toPoint());
    const double grabFromTop = pressGlobal.y() - windowFrame.top();
    const double firstChipX = strip_.mapToGlobal(QPoint(0, 0)).x() - windowFrame.left() + TabDrag::kFirstChipOffset;
    const QSize size = sourceWindow->size();

    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(TabDrag::kMimeType, QByteArray::fromStdString(tabIDString(id)));
    drag->setMimeData(data);
    // Drawn afresh at the window's pixel density (2 when the chip has no window).
    QWindow* handle = sourceWindow->windowHandle();
    const double scale = handle != nullptr ? handle->devicePixelRatio() : 2.0;
    drag->setPixmap(tabDragImage({chip_.title, chip_.emoji, chip_.symbol()}, this->size(), palette(), scale,
                                 appTextScale(this)));
    drag->setHotSpot(grab.toPoint());
    model.setDraggedTab(id);
    QTimer follow;
    QObject::connect(&follow, &QTimer::timeout, [] {
      const QPoint at = QCursor::pos();
      publishDropPlace(TabDrag::target(QPointF(at), windowsUnder(at)));
    });
    follow.start(30);
    drag->exec(Qt::MoveAction);
    follow.stop();
    const QPoint end = QCursor::pos();
    const auto target = TabDrag::target(QPointF(end), windowsUnder(end));
    publishDropPlace(std::nullopt);
    for (const auto& strip : liveStrips()) {
      if (strip != nullptr && strip->model().draggedTab()) strip->model().setDraggedTab(std::nullopt);
    }
    const QRectF frame = TabDrag::tearOffFrame(QPointF(end), grab.x(), grabFromTop, firstChipX, QSizeF(size));
    const auto outcome = TabDrag::drop(model, id, target, frame, [](TabsModel::Moving moving, QRectF at) {
      if (const auto& opener = tabWindowOpener()) opener(std::move(moving), at.toRect());
    });
    if (outcome == TabDrag::Outcome::moveToOtherWindow && target) {
      for (const auto& strip : liveStrips()) {
        if (strip != nullptr && &strip->model() == target->model) strip->window()->activateWindow();
      }
    }
  }

  void showMenu(const QPoint& at) {
    QMenu menu(this);
    const TabChip chip = chip_;
    TabsModel& model = strip_.model();
    TabStripContent& strip = strip_;
    auto* close = menu.addAction("Close Tab", [&model, chip] { model.closeTab(chip.tab.id, true); });
    close->setEnabled(!chip.recording);
    auto* move = menu.addAction("Move Tab to New Window", [&strip, chip] { strip.moveToNewWindow(chip.tab.id); });
    move->setEnabled(chip.canMoveToNewWindow && !chip.recording);
    menu.addAction("Close Other Tabs", [&model, chip] { model.closeOthers(chip.tab.id); });
    menu.addSeparator();
    if (!chip.pane && chip.canShowBeside) {
      menu.addAction("Show Beside Current Tab", [&strip, chip] { strip.showBeside(chip.tab.id); })
          ->setObjectName("mac-tab-show-beside");
    }
    if (chip.pane) {
      menu.addAction("Separate Tabs", [&model, chip] { model.separate(chip.tab.id); })->setObjectName("mac-tab-separate");
      menu.addAction("Swap Sides", [&model, chip] { model.swapSides(chip.tab.id); })->setObjectName("mac-tab-swap");
    }
    if (chip.webLinks) {
      menu.addSeparator();
      const auto conversation = chip.tab.kind == TabKind::chat ? chip.tab.conversationID : std::nullopt;
      addOpenInBrowserItems(menu, openInBrowserMenuItems(*chip.webLinks, conversation, "mac-tab"));
    }
    if (chip.tab.kind == TabKind::chat && chip.tab.conversationID) {
      menu.addSeparator();
      TitleBarModel& bar = bar_;
      menu.addAction("Archive Conversation", [&bar, chip] { bar.onArchive(chip.tab); })->setObjectName("mac-tab-archive");
      menu.addAction("Copy Conversation ID", [id = *chip.tab.conversationID] { copyToClipboard(id); });
    }
    menu.exec(mapToGlobal(at));
  }

  TabStripContent& strip_;
  TitleBarModel& bar_;
  QToolButton* close_;
  PulsingDot* recordingDot_ = nullptr;
  StatusGlyphView* terminalStatus_ = nullptr;
  TabChip chip_;
  bool initialized_ = false;
  bool hovering_ = false;
  bool dragged_ = false;
  std::optional<QPointF> pressedAt_;
  platform::HoverChange closeFollowsHover_{[this] { updateClose(); }};
};

// ---------------------------------------------------------------------------------------------------------------
// The chip row: chips over the split outlines, the selection capsule and the drop marker

class TabChipRow : public QWidget {
 public:
  explicit TabChipRow(TabsModel& model, QWidget* parent) : QWidget(parent), model_(model) {}
  void setBackground(TabRowBackground background) {
    background_ = std::move(background);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    const bool dark = isDarkPalette(palette());
    const bool active = isActiveWindow();
    for (const auto& outline : background_.splitOutlines) {
      const QRectF r = QRectF(outline.x, 0, outline.width, height()).adjusted(1, 1, -1, -1);
      painter.setPen(QPen(withAlpha(primary, 0.18), 1));
      painter.setBrush(Qt::NoBrush);
      painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2, r.height() / 2);
    }
    if (const auto& s = background_.selection) {
      // One point short of the row, so the shadow under it is drawn along the whole lower edge.
      const QRectF r(s->x, 0, s->width, height() - 1);
      QColor fill = dark ? color(ColorRole::contrastWash, true, active ? 0.16 : 0.06) : color(ColorRole::raisedBackground, false);
      QColor border = dark ? color(ColorRole::contrastWash, true, 0.08) : color(ColorRole::raisedBackground, false, 0);
      QColor shadow = color(ColorRole::shadow, dark, dark ? 0.3 : (active ? 0.14 : 0.06));
      fillCapsule(painter, r.translated(0, 0.5), shadow, {});
      fillCapsule(painter, r, fill, border);
    }
    if (const auto x = background_.dropMarkerX) {
      fillCapsule(painter, QRectF(*x, (height() - 18) / 2.0, 3, 18), palette().color(QPalette::Highlight), {});
    }
  }

 private:
  TabsModel& model_;
  TabRowBackground background_;
};

// ---------------------------------------------------------------------------------------------------------------
// The strip

namespace {

class TabTrack : public QWidget {
 public:
  using QWidget::QWidget;
  // Runs when the layout gives the track a new size (also when the strip's own size stays, as when the buttons
  // beside it come back), so the chips are placed in the track's real width.
  std::function<void()> onResize;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::WindowText);
    fillCapsule(painter, QRectF(rect()), withAlpha(primary, 0.09), withAlpha(primary, 0.06));
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (onResize) onResize();
  }
};

}  // namespace

namespace {
constexpr const char* kScrollStyle = "QScrollArea { background: transparent; }";
}  // namespace

void TabStripContent::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange || !styled_) return;
  // Widgets under a style sheet keep the palette they were polished with: polish the chip row again and restyle the
  // buttons, so a switch between light and dark reaches them.
  applyStyleSheets();
}

void TabStripContent::applyStyleSheets() {
  styled_ = true;
  for (auto* button : {back_, forward_, overflow_, newTab_}) {
    if (button) styleRoundButton(button, palette());
  }
  if (scroll_) {
    scroll_->setStyleSheet(QString());
    scroll_->setStyleSheet(kScrollStyle);
    if (row_) row_->setPalette(palette());
  }
}

TabStripContent::TabStripContent(TabsModel& tabs, TitleBarModel& bar, QWidget* parent)
    : QWidget(parent), tabs_(tabs), bar_(bar) {
  setObjectName("mac-tab-strip");
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
  layout->setSpacing(Metrics::small);
  back_ = roundButton(this, "chevron.left", "mac-tab-back", "Back", "Back (Ctrl+[)");
  forward_ = roundButton(this, "chevron.right", "mac-tab-forward", "Forward", "Forward (Ctrl+])");
  newTab_ = roundButton(this, "plus", "mac-tab-new", "New Chat", "New Tab");
  // Shown while the chips do not all fit: a menu of every tab, for the pointer and the keyboard alike.
  overflow_ = roundButton(this, "chevron.down", "mac-tab-overflow", "All Tabs", "All Tabs");
  overflow_->setFocusPolicy(Qt::TabFocus);
  allTabs_ = new QMenu(overflow_);
  allTabs_->setObjectName("mac-tab-overflow-menu");
  allTabs_->setToolTipsVisible(true);
  // Popped up without a loop of its own: the strip goes on following the tabs while it is open.
  QObject::connect(overflow_, &QToolButton::clicked, this, [this] {
    fillAllTabsMenu(allTabs_);
    allTabs_->popup(overflow_->mapToGlobal(QPoint(0, overflow_->height())));
  });
  overflow_->hide();
  auto* track = new TabTrack(this);
  track->onResize = [this] { placeChips(); };
  track_ = track;
  track_->setFixedHeight(28);
  scroll_ = new QScrollArea(track_);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setFocusPolicy(Qt::NoFocus);
  // The wheel (up and down as well as sideways) scrolls the row of chips.
  scroll_->viewport()->installEventFilter(this);
  scroll_->setWidgetResizable(false);
  scroll_->viewport()->setAutoFillBackground(false);
  row_ = new TabChipRow(tabs_, nullptr);
  scroll_->setWidget(row_);
  // The row lies over the track's capsule: it must not fill its square with the window colour (the scroll area turns
  // that on for the widget it is given), or the capsule's round ends are covered.
  row_->setAutoFillBackground(false);

  layout->addWidget(back_);
  layout->addWidget(forward_);
  layout->addSpacing(4);
  layout->addWidget(track_, 1);
  layout->addWidget(overflow_);
  layout->addWidget(newTab_);

  QObject::connect(back_, &QToolButton::clicked, this, [this] { tabs_.go(true); });
  QObject::connect(forward_, &QToolButton::clicked, this, [this] { tabs_.go(false); });
  QObject::connect(newTab_, &QToolButton::clicked, this, [this] { bar_.onNewTab(); });

  platform::observeRendering(static_cast<QWidget*>(this), [this] { render(); });
  auto& strips = liveStrips();
  std::erase_if(strips, [](const QPointer<TabStripContent>& s) { return s == nullptr; });
  strips.emplace_back(this);
}

std::map<QUuid, QRectF> TabStripContent::chipFramesOnScreen() const {
  std::map<QUuid, QRectF> frames;
  for (const auto& [id, widget] : chipWidgets_) {
    frames[id] = QRectF(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
  }
  return frames;
}

void TabStripContent::render() {
  const TabRecordingState recording{tabs_.recordingOwnerTab(), tabs_.recordingIsLive()};
  chips_ = tabChips(tabs_, bar_, recording);
  back_->setEnabled(tabs_.canGoBack());
  forward_->setEnabled(tabs_.canGoForward());
  tabs_.draggedTab();
  tabs_.dropPlace();
  // No tabs: invisible and out of the accessibility tree, but it keeps its place.
  const bool empty = tabs_.tabCount() < 1;
  if (!empty && !styled_) applyStyleSheets();
  for (QWidget* w : {static_cast<QWidget*>(back_), static_cast<QWidget*>(forward_), track_,
                     static_cast<QWidget*>(newTab_)}) {
    w->setVisible(!empty);
  }
  placeChips();
  // An open menu of every tab follows the tabs.
  if (allTabs_ && allTabs_->isVisible()) fillAllTabsMenu(allTabs_);
}

void TabStripContent::fillAllTabsMenu(QMenu* menu) {
  menu->clear();
  const QFontMetrics metrics(menu->font());
  std::map<std::string, int> titled;
  for (const auto& chip : chips_) ++titled[chip.title];
  for (const auto& chip : chips_) {
    // As the chips tell tabs apart: the VM's emoji before the title, and the key that selects the tab; where titles
    // repeat (several "New Chat"), the VM the tab works on after the title.
    std::string text = chip.title.empty() ? std::string("Untitled") : chip.title;
    if (chip.emoji && !chip.emoji->empty()) text = *chip.emoji + " " + text;
    if (titled[chip.title] > 1 && !chip.tab.vmName.empty()) text += " \u2014 " + chip.tab.vmName;
    const QString title = qs(text);
    const QString shown = metrics.horizontalAdvance(title) <= 360 ? title : metrics.elidedText(title, Qt::ElideRight, 360);
    // The key that selects the tab, in the menu's shortcut column: two tabs alike in all else differ by it.
    QAction* action = menu->addAction(Icons::icon(chip.symbol()),
                                      chip.numberHint ? shown + QLatin1Char('\t') + qs(*chip.numberHint) : shown);
    action->setObjectName(qs("mac-tab-overflow-" + tabIDString(chip.tab.id)));
    action->setCheckable(true);
    action->setChecked(chip.isSelected);
    if (shown != title) action->setToolTip(plainToolTip(title));
    QObject::connect(action, &QAction::triggered, this, [this, id = chip.tab.id] { tabs_.select(id); });
  }
}

void TabStripContent::placeChips() {
  if (scroll_ == nullptr || row_ == nullptr) return;  // still being built
  layout_ = tabStripLayout(width(), chips_.size());
  // The menu of every tab shows while some chips lie outside the track; the track gives it the room.
  const bool offersAllTabs = layout_.overflow && !chips_.empty();
  if (overflow_->isVisibleTo(this) != offersAllTabs) overflow_->setVisible(offersAllTabs);
  const int c = static_cast<int>(layout_.chipWidth);
  const QRect inner = track_->rect().adjusted(2, 2, -2, -2);
  scroll_->setGeometry(inner);
  const int rowWidth = std::max(c * static_cast<int>(chips_.size()), inner.width());
  row_->resize(rowWidth, inner.height());

  std::map<QUuid, TabChipWidget*> kept;
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    const auto& chip = chips_[i];
    TabChipWidget* widget = nullptr;
    if (auto it = chipWidgets_.find(chip.tab.id); it != chipWidgets_.end()) {
      widget = it->second;
      chipWidgets_.erase(it);
    } else {
      widget = new TabChipWidget(*this, bar_, row_);
      widget->show();
    }
    widget->setChip(chip);
    widget->setGeometry(static_cast<int>(i) * c, 0, c, inner.height());
    widget->setDragged(tabs_.draggedTab() == chip.tab.id);
    kept[chip.tab.id] = widget;
  }
  // A chip whose tab left goes from the row at once; deleting it waits for the event loop (it may be the chip whose
  // click or menu is running now).
  for (auto& [id, widget] : chipWidgets_) {
    platform::discardLater(widget);
  }
  chipWidgets_ = std::move(kept);
  row_->setBackground(tabRowBackground(tabs_, layout_.chipWidth));
  // Tab goes through the chips in the order they show, between the history buttons and the new-tab button.
  QWidget* previous = forward_;
  for (const auto& chip : chips_) {
    QWidget* widget = chipWidgets_.at(chip.tab.id);
    QWidget::setTabOrder(previous, widget);
    previous = widget;
  }
  QWidget::setTabOrder(previous, overflow_);
  QWidget::setTabOrder(overflow_, newTab_);

  // Keep the selected chip in view while the row scrolls.
  const auto selected = tabs_.selectedTab();
  const std::optional<QUuid> selectedID = selected ? std::optional<QUuid>(selected->id) : std::nullopt;
  if (layout_.overflow && selectedID) {
    if (auto it = chipWidgets_.find(*selectedID); it != chipWidgets_.end()) scroll_->ensureWidgetVisible(it->second, 0, 0);
  }
  scrolledTo_ = selectedID;
}

void TabStripContent::focusChipBeside(const QUuid& id, int step) {
  for (std::size_t i = 0; i < chips_.size(); ++i) {
    if (chips_[i].tab.id != id) continue;
    const auto next = static_cast<std::ptrdiff_t>(i) + step;
    if (next < 0 || next >= static_cast<std::ptrdiff_t>(chips_.size())) return;
    if (auto it = chipWidgets_.find(chips_[static_cast<std::size_t>(next)].tab.id); it != chipWidgets_.end()) {
      it->second->setFocus(step > 0 ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    }
    return;
  }
}

int TabStripContent::rowScroll() const { return scroll_->horizontalScrollBar()->value(); }

void TabStripContent::revealChip(QWidget* chip) {
  if (layout_.overflow) scroll_->ensureWidgetVisible(chip, 0, 0);
}

bool TabStripContent::eventFilter(QObject* watched, QEvent* event) {
  if (watched == scroll_->viewport() && event->type() == QEvent::Wheel) {
    const auto* wheel = static_cast<QWheelEvent*>(event);
    const QPoint pixels = wheel->pixelDelta();
    const QPoint angle = wheel->angleDelta();
    // A wheel notch (120) moves a third of a chip; a touchpad moves by its own pixels.
    const int delta = !pixels.isNull() ? (pixels.x() != 0 ? pixels.x() : pixels.y())
                                       : (angle.x() != 0 ? angle.x() : angle.y()) / 3;
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() - delta);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void TabStripContent::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeChips();
}

void TabStripContent::moveToNewWindow(const QUuid& id) {
  if (tabs_.tabCount() < 2) return;
  auto moving = tabs_.detachForMove(id, false);
  if (!moving) {
    tabs_.beep();
    return;
  }
  if (const auto& opener = tabWindowOpener()) opener(std::move(*moving), std::nullopt);
}

void TabStripContent::showBeside(const QUuid& id) {
  const auto selected = tabs_.selectedTab();
  if (!selected || !tabs_.canShowBeside(id)) return;
  tabs_.showBeside(selected->id, id);
}

TabStripRow::TabStripRow(TabsModel& tabs, TitleBarModel& bar, QWidget* parent) : QWidget(parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::none, Metrics::none, Metrics::none, Metrics::hairline);
  content_ = new TabStripContent(tabs, bar, this);
  layout->addWidget(content_);
  setMinimumHeight(38);
}

void TabStripRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tabStripBackground(isDarkPalette(palette())));
  painter.fillRect(QRect(0, height() - 1, width(), 1), withAlpha(palette().color(QPalette::WindowText), 0.12));
}

}  // namespace orvek
