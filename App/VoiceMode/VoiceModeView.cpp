/*
 * Shows one voice session in a dialog and keeps its widgets in step with the model that the dialog
 * owns. Two tracked functions carry state to the widgets: render() for texts and status,
 * renderTransitions() for the fades, which change far more often. Clicks go straight to the model,
 * which asks for dismissal through a callback that ends in done(). A copy of the transcript bytes
 * on display, with their place in the whole text, lets a growing transcript be patched at both
 * ends. The first show event starts the session; done() and the destructor both report the screen
 * gone.
 */
#include "App/VoiceMode/VoiceModeView.h"

#include <algorithm>
#include <cmath>

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtSvg/QSvgRenderer>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtGui/QTextBlock>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/VoiceMode/VoiceConsentView.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The assistant's logo, "Orvy": a rounded face listening, with a sound wave for a mouth.
constexpr const char* kOrvyLogoSVG = R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 160 160">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#7ef0c8"/>
      <stop offset="1" stop-color="#2bb39a"/>
    </linearGradient>
  </defs>
  <rect x="14" y="18" width="132" height="124" rx="46" fill="url(#g)"/>
  <rect x="30" y="34" width="100" height="92" rx="34" fill="#0d2f2a" opacity="0.9"/>
  <circle cx="60" cy="70" r="9" fill="#d8fff2"/>
  <circle cx="100" cy="70" r="9" fill="#d8fff2"/>
  <path d="M52 100 q7 -12 14 0 t14 0 t14 0 t14 0" fill="none" stroke="#7ef0c8" stroke-width="6"
        stroke-linecap="round"/>
  <circle cx="80" cy="12" r="7" fill="#7ef0c8"/>
  <rect x="77" y="12" width="6" height="10" fill="#7ef0c8"/>
</svg>)svg";

QPixmap logoPixmap(int size, qreal ratio) {
  // The pixmap holds size times ratio device pixels but is painted in logical units: at size 100
  // and ratio 2 it is 200 pixels wide, and the render rectangle stays 100.
  QPixmap pixmap(QSize(size, size) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, so it is cleared before the logo, which leaves its
  // corners open, is drawn on it.
  pixmap.fill(Qt::transparent);
  QSvgRenderer renderer{QByteArray(kOrvyLogoSVG)};
  QPainter painter(&pixmap);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return pixmap;
}

// A label drawn on a capsule of one colour.
class CapsuleLabel : public QLabel {
 public:
  CapsuleLabel(QMargins padding, QWidget* parent) : QLabel(parent) {
    setContentsMargins(padding);
    setAlignment(Qt::AlignCenter);
  }
  void setFill(QColor fill) {
    fill_ = fill;
    update();
  }
  std::function<void()> onFontChange;

 protected:
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // The base class has taken the new font by now, so a handler that measures the text gets the
    // new metrics.
    if (event->type() == QEvent::FontChange && onFontChange) onFontChange();
  }
  void paintEvent(QPaintEvent* event) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill_);
    // Half the height gives round ends, up to a limit of 14: a 24 high label gets radius 12, a
    // wrapped one 60 high gets 14 and looks like a rounded box.
    const qreal radius = std::min(height() / 2.0, 14.0);
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // Two painters may not be active on one widget, so this one ends before QLabel opens its own
    // to put the text over the fill.
    painter.end();
    QLabel::paintEvent(event);
  }

 private:
  QColor fill_;
};

// The transcript's rounded box.
class TranscriptFrame : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The text view inside has a transparent background, so this translucent box is what the text
    // appears on.
    painter.setBrush(color(ColorRole::shadow, palette(), 64 / 255.0));
    painter.drawRoundedRect(QRectF(rect()), 16, 16);
  }
};

// The transcript's text, inset by the platform's standard padding on every edge (the scroll bar stays at the edge).
class TranscriptText : public QPlainTextEdit {
 public:
  // fitTranscript() counts this padding twice, for top and bottom, when it turns text height into
  // frame height; the two must stay in step.
  static constexpr int padding = Metrics::regular;
  explicit TranscriptText(QWidget* parent) : QPlainTextEdit(parent) {
    setViewportMargins(padding, padding, padding, padding);
  }
};

// Draws a widget at an opacity; the effect is off while it is fully opaque.
void setFade(QGraphicsOpacityEffect* effect, double opacity) {
  effect->setOpacity(opacity);
  // An enabled effect renders its widget through an offscreen pixmap on each repaint, a cost that
  // buys nothing at full opacity.
  effect->setEnabled(opacity < 1);
}

// Set in the constructor and again when the transcript becomes empty; while it shows, shownFrom_
// holds no value.
const QString kTranscriptPlaceholder = QStringLiteral("(transcript will appear here)");

// A disabled effect draws its widget unchanged, which counts as fully opaque whatever value the
// effect holds.
double fadeOf(const QGraphicsOpacityEffect* effect) { return effect->isEnabled() ? effect->opacity() : 1.0; }

QString whiteCss(double opacity) {
  // The opacity is snapped to a whole 8-bit alpha step: 0.85 * 255 is 216.75, so 217 / 255 is
  // used.
  return QStringLiteral("color: %1; background: transparent;").arg(cssColor(color(ColorRole::onTint, false, qRound(opacity * 255) / 255.0)));
}

}  // namespace

QString VoiceModeView::pillText(const VoiceStatus& status) {
  switch (status.kind) {
    case VoiceStatus::Kind::idle: return QStringLiteral("idle");
    case VoiceStatus::Kind::connecting: return QStringLiteral("connecting…");
    case VoiceStatus::Kind::live: return QStringLiteral("● live");
    case VoiceStatus::Kind::error: return QString::fromStdString(status.message);
  }
  // The switch has no default, so a compiler with switch warnings on can point out a kind added
  // later; this return covers a value outside the enumeration.
  return {};
}

QColor VoiceModeView::pillColor(const VoiceStatus& status) {
  QColor c;
  switch (status.kind) {
    case VoiceStatus::Kind::idle: c = FixedColor::statusGray; break;
    case VoiceStatus::Kind::connecting: c = FixedColor::statusYellow; break;
    case VoiceStatus::Kind::live: c = FixedColor::statusGreen; break;
    case VoiceStatus::Kind::error: c = FixedColor::statusRed; break;
  }
  // The same alpha is laid over each status colour, so the backdrop shows through the pill.
  c.setAlphaF(0.6f);
  return c;
}

VoiceModeView::VoiceModeView(VoiceModeServices& services, VoiceProviderKind kind, VoiceContext context,
                             std::shared_ptr<const void> owner, QWidget* parent)
    : QDialog(parent), owner_(std::move(owner)) {
  setObjectName(QStringLiteral("voice-mode-screen"));
  // reject() leads to done(), which calls the model's disappeared(): the model is entered again
  // from inside its own dismiss callback. Capturing this is sound because the dialog owns the
  // model.
  model_ = std::make_unique<VoiceModeModel>(services, kind, std::move(context), [this] { reject(); });
  SheetScaffold sheet(this, {.objectName = QStringLiteral("voice-mode-screen"),
                             .title = tr("Voice Mode"),
                             .header = SheetHeader::none,
                             .bodyMargins = QMargins(0, 0, 0, 0),
                             .bodySpacing = 0,
                             .width = 520,
                             .height = 680});
  auto* body = sheet.bodyWidget();
  auto* column = new QVBoxLayout();
  column->setContentsMargins(Metrics::large, Metrics::sheet, Metrics::large, Metrics::sheet);
  column->setSpacing(Metrics::sheet);
  sheet.body()->addLayout(column, 1);
  column->addStretch(1);

  logo_ = new QLabel(body);
  logo_->setObjectName(QStringLiteral("vm-logo"));
  logo_->setFixedSize(kLogoSize, kLogoSize);
  logo_->setPixmap(logoPixmap(kLogoSize, devicePixelRatioF()));
  logoOpacity_ = new QGraphicsOpacityEffect(logo_);
  logo_->setGraphicsEffect(logoOpacity_);
  column->addWidget(logo_, 0, Qt::AlignHCenter);

  auto* title = new QLabel(QStringLiteral("OpenAI Realtime"), body);
  title->setObjectName(QStringLiteral("vm-title"));
  setAppFont(title, AppFont::title2().withWeight(AppFont::Weight::bold));
  title->setStyleSheet(whiteCss(1.0));
  column->addWidget(title, 0, Qt::AlignHCenter);

  auto* pill = new CapsuleLabel(QMargins(14, 6, 14, 6), body);
  pill_ = pill;
  pill_->setObjectName(QStringLiteral("vm-status"));
  pill_->setTextFormat(Qt::PlainText);  // a service's error text among what it shows
  // Set after pill_ is assigned and before the font is, because fitPill() reads pill_ and has to
  // run again whenever the font changes.
  pill->onFontChange = [this] { fitPill(); };
  pill_->setWordWrap(true);
  pill_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  setAppFont(pill_, AppFont::callout().withWeight(AppFont::Weight::bold));
  pill_->setStyleSheet(whiteCss(1.0));
  column->addWidget(pill_, 0, Qt::AlignHCenter);

  openSettings_ = new QPushButton(tr("Open Settings"), body);
  openSettings_->setObjectName(QStringLiteral("vm-open-settings"));
  setAppFont(openSettings_, AppFont::callout().withWeight(AppFont::Weight::semibold));
  openSettings_->setCursor(Qt::PointingHandCursor);
  // The resting button already has a 2px transparent border, so gaining focus only colours it and
  // moves nothing.
  openSettings_->setStyleSheet(QStringLiteral(
      "QPushButton { color: %1; background: %2; border: 2px solid transparent; border-radius: 16px; padding: 6px 16px; }"
      "QPushButton:focus { border: 2px solid %3; }").arg(cssColor(color(ColorRole::inkOnTint, false)), cssColor(color(ColorRole::onTint, false)), cssColor(color(ColorRole::overlayFocus, false, 0.9))));
  connect(openSettings_, &QPushButton::clicked, this, [this] { model_->openMicrophoneSettings(); });
  column->addWidget(openSettings_, 0, Qt::AlignHCenter);

  auto* hint = new CapsuleLabel(QMargins(12, 6, 12, 6), body);
  hint_ = hint;
  hint_->setObjectName(QStringLiteral("vm-hint"));
  hint->setFill(color(ColorRole::onTint, false, 38 / 255.0));
  setAppFont(hint_, AppFont::callout());
  hint_->setStyleSheet(whiteCss(0.85));
  hintOpacity_ = new QGraphicsOpacityEffect(hint_);
  hint_->setGraphicsEffect(hintOpacity_);
  hint_->hide();
  column->addWidget(hint_, 0, Qt::AlignHCenter);

  auto* frame = new TranscriptFrame(body);
  transcriptFrame_ = frame;
  frame->setMaximumHeight(kTranscriptMaxHeight);
  auto* frameLayout = new QVBoxLayout(frame);
  frameLayout->setContentsMargins(Metrics::noMargins);
  // A plain-text view: a delta appends to its last paragraph, and only what changed is laid out again.
  transcriptBox_ = new TranscriptText(frame);
  transcriptBox_->setObjectName(QStringLiteral("vm-transcript-box"));
  transcriptBox_->setReadOnly(true);
  // Without this each appended or trimmed piece would be kept on the undo stack for as long as the
  // session runs.
  transcriptBox_->setUndoRedoEnabled(false);
  transcriptBox_->setFrameShape(QFrame::NoFrame);
  transcriptBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  transcriptBox_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A word longer than the line is broken anywhere; with the horizontal scroll bar off its end
  // could not be reached otherwise.
  transcriptBox_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  transcriptBox_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // fitTranscript() adds up paragraph heights and the viewport padding only, so a document margin
  // would make its result too small.
  transcriptBox_->document()->setDocumentMargin(0);
  transcriptBox_->viewport()->setAutoFillBackground(false);
  transcriptBox_->viewport()->setCursor(Qt::ArrowCursor);
  setAppFont(transcriptBox_, AppFont::callout().monospaced());
  transcriptBox_->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(whiteCss(0.9)));
  transcriptBox_->setPlainText(kTranscriptPlaceholder);
  frameLayout->addWidget(transcriptBox_);
  column->addWidget(frame);
  column->addStretch(1);
  sheet.finish();

  // The overlay and the close button are children of the dialog and sit in no layout:
  // placeOverlays() positions them by hand over the sheet.
  consent_ = new VoiceConsentView(
      services.privacyNotice, [this] { model_->grantConsent(); }, [this] { model_->cancelConsent(); }, this);
  consent_->setObjectName(QStringLiteral("voice-consent"));
  consentOpacity_ = new QGraphicsOpacityEffect(consent_);
  consent_->setGraphicsEffect(consentOpacity_);
  consent_->hide();

  close_ = new QToolButton(this);
  close_->setObjectName(QStringLiteral("vm-close"));
  close_->setAccessibleName(tr("Close voice mode"));
  close_->setToolTip(tr("Close voice mode"));
  close_->setAutoRaise(true);
  close_->setCursor(Qt::PointingHandCursor);
  close_->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::onTint, this)));
  close_->setIconSize(QSize(34, 34));
  close_->setStyleSheet(QStringLiteral(
      "QToolButton { background: %1; border: none; border-radius: 19px; padding: 2px; }"
      "QToolButton:focus { border: 2px solid %2; }").arg(cssColor(color(ColorRole::shadow, false, 90 / 255.0)), cssColor(color(ColorRole::overlayFocus, false, 0.9))));
  connect(close_, &QToolButton::clicked, this, [this] { model_->close(); });

  // Tracking starts last because render() touches the widgets built above, including the overlay
  // and the close button through placeOverlays().
  platform::observeRendering(this, [this] { render(); });
  // The fades redraw every frame: only the two faded widgets follow them.
  platform::observeRendering(this, [this] { renderTransitions(); });
}

VoiceModeView::~VoiceModeView() {
  // Covers a dialog destroyed without passing through done(); after done() it is a second call.
  // The model is then released while the child widgets and owner_ still exist.
  if (model_) model_->disappeared();
  model_.reset();
}

// The logo's effect stays enabled at any opacity, so its value is read directly; the other two are
// switched off by setFade() and need fadeOf().
double VoiceModeView::logoOpacity() const { return logoOpacity_->opacity(); }
double VoiceModeView::hintOpacity() const { return fadeOf(hintOpacity_); }
double VoiceModeView::consentOpacity() const { return fadeOf(consentOpacity_); }

void VoiceModeView::render() {
  const auto& status = model_->status.get();
  pill_->setText(pillText(status));
  static_cast<CapsuleLabel*>(pill_)->setFill(pillColor(status));
  // Comes after setText(), as the size is measured from the text the label holds.
  fitPill();
  logoOpacity_->setOpacity(status.kind == VoiceStatus::Kind::live ? 1.0 : 0.5);
  openSettings_->setVisible(model_->offersMicrophoneSettings());
  // A leaving hint keeps its last text while it fades out.
  if (model_->showsHint()) hint_->setText(QString::fromStdString(*model_->hint.get()));
  auto* bar = transcriptBox_->verticalScrollBar();
  // Taken before the text changes, since afterwards the old position would no longer equal the new
  // maximum. A text that does not scroll yet (0 of 0) counts as at the end, so the view follows
  // once it overflows; a reader who has scrolled up is left in place.
  const bool atEnd = bar->value() >= bar->maximum();
  if (showTranscript(model_->transcript.get())) {
    fitTranscript();
    if (atEnd) {
      // Queued so that the scroll range has caught up with the new text and frame height before
      // the maximum is read. With the dialog as context, the call is dropped if the dialog is
      // destroyed first.
      QMetaObject::invokeMethod(this, [bar] { bar->setValue(bar->maximum()); }, Qt::QueuedConnection);
    }
  }
  placeOverlays();
}

std::size_t VoiceModeView::transcriptTailStart(const std::string& text) {
  // Laying out wrapped text costs as much as the text is long: the box shows the newest part of a long transcript,
  // starting on a line of its own when one starts near the cut, and never inside a UTF-8 sequence.
  const std::size_t size = text.size();
  // The limit counts bytes, not characters; a text within it is shown whole.
  if (size <= kTranscriptShownBytes) return 0;
  std::size_t start = size - kTranscriptShownBytes;
  const std::size_t lineStart = text.find('\n', start);
  // Were the limit 1000, a text of 5000 bytes would be cut at 4000: a line feed at 4100 moves the
  // start to 4101, while one at 4300 lies beyond 4250 and is ignored. The cut then rests at 4101
  // until the raw cut passes that line feed, so as text is appended it only moves forward, which
  // showTranscript() builds on.
  if (lineStart != std::string::npos && lineStart < start + kTranscriptShownBytes / 4) start = lineStart + 1;
  while (start < size && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return start;
}

QString VoiceModeView::transcriptTail(const std::string& text) {
  const std::size_t start = transcriptTailStart(text);
  return QString::fromUtf8(text.data() + start, static_cast<qsizetype>(text.size() - start));
}

QString VoiceModeView::transcriptText() const { return transcriptBox_->toPlainText(); }

// Brings the box in line with the whole transcript and returns whether its content changed, so
// that the caller measures and scrolls only then. Between calls shown_ equals the bytes on display
// and shownFrom_ is their offset in the whole text.
bool VoiceModeView::showTranscript(const std::string& text) {
  if (text.empty()) {
    if (!shownFrom_) return false;
    shownFrom_.reset();
    shown_.clear();
    transcriptBox_->setPlainText(kTranscriptPlaceholder);
    return true;
  }
  const std::size_t start = transcriptTailStart(text);
  const std::size_t shownEnd = shownFrom_ ? *shownFrom_ + shown_.size() : 0;
  // The transcript grew past what is shown, which it still holds where it was: the cut moves forward and the new end
  // is appended, so the view lays out the first and the last paragraph again, not all of them.
  const bool continues = shownFrom_ && text.size() >= shownEnd && start >= *shownFrom_ && start <= shownEnd &&
                         text.compare(*shownFrom_, shown_.size(), shown_) == 0;
  // Taken for a first text, one that got shorter or changed within the shown part, or one that
  // grew so much at once that the new cut lies past everything on display.
  if (!continues) {
    shownFrom_ = start;
    shown_.assign(text, start);
    transcriptBox_->setPlainText(QString::fromStdString(shown_));
    return true;
  }
  if (text.size() == shownEnd && start == *shownFrom_) return false;
  // With a limit of 1000, 900 bytes shown from 0 and a text now 1200 long, the cut is 200: the
  // first 200 bytes leave, bytes 900 to 1199 are added, and shown_ again holds 1000.
  QTextCursor cursor(transcriptBox_->document());
  // Groups the removal and the insertion, so the document reports them as one change.
  cursor.beginEditBlock();
  if (start > *shownFrom_) {
    // Positions count UTF-16 units, a paragraph break as one, as the text's own line feed is.
    const auto cut = QString::fromUtf8(shown_.data(), static_cast<qsizetype>(start - *shownFrom_)).size();
    // Bytes and positions differ: "é" is two bytes but one position, an emoji of four bytes is
    // two. The cut never splits a sequence, so the removed part converts cleanly.
    cursor.setPosition(0);
    cursor.setPosition(static_cast<int>(cut), QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    shown_.erase(0, start - *shownFrom_);
    shownFrom_ = start;
  }
  // shownEnd is an offset into the whole text, so trimming the front above has not made it stale.
  if (text.size() > shownEnd) {
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromUtf8(text.data() + shownEnd, static_cast<qsizetype>(text.size() - shownEnd)));
    shown_.append(text, shownEnd);
  }
  cursor.endEditBlock();
  return true;
}

void VoiceModeView::renderTransitions() {
  // Runs inside the tracked function, so a change of hint or consent calls this again and turns
  // the fades, as their own frames do.
  model_->syncTransitions();
  const auto& hint = model_->hintFade;
  setFade(hintOpacity_, hint.opacity.get());
  // A leaving hint stays present until its fade is over, so visibility follows present and not
  // whether the model still has a hint.
  hint_->setVisible(hint.present.get());
  // The overlay takes clicks and keys only while it is there to stay: a leaving one is already dismissed.
  const auto& consent = model_->consentFade;
  const bool present = consent.present.get();
  const double opacity = consent.opacity.get();
  consent_->setEnabled(consent.shown());
  consent_->setAttribute(Qt::WA_TransparentForMouseEvents, !consent.shown());
  setFade(consentOpacity_, opacity);
  // True only when visibility has to change, which spares placing the overlays on every frame.
  // isHidden() tells the widget's own state and is right even before the dialog is on screen, when
  // isVisible() would be false regardless.
  if (present == consent_->isHidden()) {
    consent_->setVisible(present);
    placeOverlays();
  }
}

void VoiceModeView::fitPill() {
  // One line when the text fits, else wrapped lines at most kPillMaxWidth wide.
  const QMargins m = pill_->contentsMargins();
  // The 2 spare pixels keep a text that just fits from wrapping: 120 wide with margins of 14 gives
  // 150, leaving 122 for the text.
  const int natural = pill_->fontMetrics().horizontalAdvance(pill_->text()) + m.left() + m.right() + 2;
  const int width = std::min(natural, int(kPillMaxWidth));
  const int textWidth = width - m.left() - m.right();
  // The height of 10000 is only room to wrap in; the rectangle returned is as tall as the lines
  // need.
  const QRect text = pill_->fontMetrics().boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, pill_->text());
  pill_->setFixedSize(width, text.height() + m.top() + m.bottom());
}

void VoiceModeView::fitTranscript() {
  // As tall as the text, at most kTranscriptMaxHeight; longer text scrolls inside. The paragraphs keep their layout
  // between calls: only those that changed are laid out again.
  const int cap = kTranscriptMaxHeight - 2 * TranscriptText::padding;
  auto* layout = transcriptBox_->document()->documentLayout();
  qreal height = 0;
  // Stops at the first paragraph that passes the cap, since the frame's height is then settled and
  // measuring the rest would change nothing.
  for (QTextBlock block = transcriptBox_->document()->firstBlock(); block.isValid() && height <= cap;
       block = block.next()) {
    height += layout->blockBoundingRect(block).height();
  }
  // The view scrolls unless its text is a pixel shorter than its viewport.
  const int wanted = static_cast<int>(std::ceil(height)) + 1 + 2 * TranscriptText::padding;
  // Text 50.4 high asks for 51 + 1 plus both paddings; a very short one still gets 44.
  transcriptFrame_->setFixedHeight(std::clamp(wanted, 44, int(kTranscriptMaxHeight)));
}

void VoiceModeView::placeOverlays() {
  consent_->setGeometry(rect());
  const QSize size = close_->sizeHint();
  // Keeps the button 20 from the top and right edges: in a 520 wide dialog a 38 wide button starts
  // at 462.
  close_->setGeometry(width() - 20 - size.width(), 20, size.width(), size.height());
  consent_->raise();
  // Raised after the overlay, so the screen can still be closed while consent is being asked.
  close_->raise();
}

void VoiceModeView::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  placeOverlays();
  // A dialog can get several show events, for instance after being hidden; only the first starts
  // the model.
  if (!bootstrapped_) {
    bootstrapped_ = true;
    model_->appeared();
  }
}

void VoiceModeView::done(int result) {
  // The sheet goes away (the close button, the end of a call, cancelled consent, Escape): the session stops.
  model_->disappeared();
  // Comes last because it hides the dialog and emits finished(), whose listeners then find the
  // model already told.
  QDialog::done(result);
}

void VoiceModeView::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  // A new width wraps the paragraphs differently, so the height set for the old width no longer
  // fits.
  fitTranscript();
  placeOverlays();
}

// Replaces the dialog's own painting; the child widgets are drawn over this backdrop.
void VoiceModeView::paintEvent(QPaintEvent*) { paintVoiceBackdrop(this); }

}  // namespace orvek

#include "moc_VoiceModeView.cpp"
