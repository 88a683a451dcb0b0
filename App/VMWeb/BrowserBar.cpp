/*
 * Turns the state of a web controller and an optional recorder into a row of widgets, and user
 * input back into calls on the two. The model holds the address text and a focus flag; the widget
 * feeds them from the field's edits and from an event filter. State flows out through render(),
 * which observeRendering() is given to run, and input flows in through the connections made in the
 * constructor. Colours are fixed inside icons, style sheets and rich text, so a palette change has
 * to pass through applyLook() and then render().
 */
#include "App/VMWeb/BrowserBar.h"

#include <QtGui/QFocusEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/VMWeb/VMWebController.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"
#include "AppCore/BrowserAddress.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

BrowserBarModel::BrowserBarModel(std::shared_ptr<VMWebController> controller, BrowserActivityRecorder* recorder)
    : controller_(std::move(controller)), recorder_(recorder) {}

// A repeated state is ignored. That matters after go(), which has already dropped the flag when
// the field's own focus-out event arrives. The flag changes before syncAddress() is called,
// because syncAddress() does nothing while it is set.
void BrowserBarModel::setAddressFocused(bool focused) {
  if (focused == focused_) return;
  focused_ = focused;
  if (!focused) syncAddress();
}

// With no current page the address becomes empty, which lets the field show its placeholder.
void BrowserBarModel::syncAddress() {
  if (focused_) return;
  const std::optional<QUrl>& url = controller_->currentURL.get();
  address = url ? url->toString().toStdString() : std::string();
}

// Resolves the typed text together with the current page's address, if there is one that parses.
// Text that gives no target returns before anything has changed, so the draft and the focus flag
// stay as they were.
bool BrowserBarModel::go() {
  std::optional<WebURL> current;
  if (const auto& url = controller_->currentURL.get()) current = WebURL::parse(url->toString().toStdString());
  const std::optional<WebURL> target = BrowserAddress::url(address, current);
  if (!target) return false;
  if (controller_->navigate) controller_->navigate(QUrl(QString::fromStdString(target->absoluteString)));
  // The target is already worked out, so the draft may go: dropping the flag replaces address with
  // whatever currentURL holds at this moment. The caller copies that into the field.
  setAddressFocused(false);
  return true;
}

// Builds a fresh value from the recorder at each call. A missing recorder and one that isn't
// recording both give no pill, and render() then hides the tracking switch too.
std::optional<BrowserBarModel::Pill> BrowserBarModel::pill() const {
  if (!recorder_ || !recorder_->isRecording.get()) return std::nullopt;
  Pill p;
  p.paused = recorder_->isPaused.get();
  p.word = p.paused ? "Paused" : "Recording";
  const bool tracking = recorder_->isTrackingEnabled.get();
  const std::size_t count = recorder_->eventCount.get();
  // Zero is left out: tracking with 0 events shows the word alone, with 1 event the word and "1".
  // With tracking off there is no number, whatever the count.
  if (tracking && count >= 1) p.count = static_cast<long long>(count);
  p.help = tracking ? "What you point at, click, select and edit here goes with the recording (the number is how "
                      "many things so far)"
                    : "Recording; this page isn't tracked";
  return p;
}

bool BrowserBarModel::trackingEnabled() const { return recorder_ && recorder_->isTrackingEnabled.get(); }

void BrowserBarModel::setTrackingEnabled(bool on) {
  if (recorder_) recorder_->setTrackingEnabled(on);
}

namespace {

// The symbol name is kept as a property because applyLook() draws the icon again from it in each
// new text colour.
QToolButton* barButton(QWidget* parent, const char* symbol, const char* word, const char* id) {
  auto* b = new QToolButton(parent);
  b->setObjectName(QString::fromLatin1(id));
  b->setProperty("symbol", QString::fromLatin1(symbol));
  b->setAutoRaise(true);
  b->setIconSize(QSize(15, 15));
  b->setMinimumSize(28, 24);
  b->setToolTip(QString::fromLatin1(word));
  b->setAccessibleName(QString::fromLatin1(word));
  // Focus comes by Tab only, so a click on a button leaves the address field focused and a
  // half-typed address in place.
  b->setFocusPolicy(Qt::TabFocus);
  return b;
}

}  // namespace

BrowserBar::BrowserBar(std::shared_ptr<VMWebController> controller, BrowserActivityRecorder* recorder, QWidget* parent)
    : QWidget(parent), model_(std::move(controller), recorder) {
  setObjectName(QStringLiteral("browser-bar"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::medium, Metrics::snug, Metrics::medium, Metrics::snug);
  row->setSpacing(Metrics::snug);
  back_ = barButton(this, "chevron.left", "Back", "browser-back");
  forward_ = barButton(this, "chevron.right", "Forward", "browser-forward");
  stop_ = barButton(this, "xmark", "Stop", "browser-stop");
  reload_ = barButton(this, "arrow.clockwise", "Reload", "browser-reload");
  field_ = new LineField(this);
  field_->setObjectName(QStringLiteral("browser-address"));
  field_->setPlaceholderText(QString::fromLatin1(BrowserBarModel::kPlaceholder));
  field_->setAccessibleName(QStringLiteral("Address"));
  field_->installEventFilter(this);
  field_->setFrame(false);  // the bar draws the field's rounded backing and outline
  pill_ = new QLabel(this);
  pill_->setObjectName(QStringLiteral("browser-recording"));
  pill_->setTextFormat(Qt::RichText);  // the dot and the count in colours of their own
  setAppFont(pill_, AppFont::caption());
  // "&&": a single "&" would mark a keyboard mnemonic.
  tracking_ = new QCheckBox(QString::fromUtf8(BrowserBarModel::kTrackingTitle).replace('&', QStringLiteral("&&")), this);
  tracking_->setObjectName(QStringLiteral("browser-tracking"));
  tracking_->setToolTip(QString::fromLatin1(BrowserBarModel::kTrackingHelp));
  setAppFont(tracking_, AppFont::caption());
  // Only the address field stretches; the others keep their natural width, so the field takes up
  // the space when the pill is hidden.
  for (QWidget* w : std::initializer_list<QWidget*>{back_, forward_, stop_, reload_, field_, pill_, tracking_})
    row->addWidget(w, w == field_ ? 1 : 0);

  connect(back_, &QToolButton::clicked, this, [this] { model_.controller().goBack(); });
  connect(forward_, &QToolButton::clicked, this, [this] { model_.controller().goForward(); });
  connect(stop_, &QToolButton::clicked, this, [this] { model_.controller().stopLoading(); });
  connect(reload_, &QToolButton::clicked, this, [this] { model_.controller().reloadFromOrigin(); });
  connect(field_, &LineField::textEdited, this, [this](const QString& text) { model_.address = text.toStdString(); });
  // When go() succeeds the model has already left the focused state, so the field is given the
  // model's address here. On failure neither the text nor the focus is touched.
  connect(field_, &LineField::returnPressed, this, [this] {
    if (model_.go()) {
      field_->clearFocus();
      field_->setText(QString::fromStdString(model_.address));
    }
  });
  connect(tracking_, &QCheckBox::toggled, this, [this](bool on) { model_.setTrackingEnabled(on); });
  applyLook();
  // Comes last, since render() uses every widget made above.
  platform::observeRendering(this, [this] { render(); });
}

void BrowserBar::applyLook() {
  const QColor text = color(ColorRole::primaryText, this);
  for (QToolButton* b : {back_, forward_, stop_, reload_})
    b->setIcon(Icons::icon(b->property("symbol").toString().toStdString(), text));
  // A style sheet fixes its widget's colours when it is applied, so it is applied again with each scheme.
  field_->setStyleSheet(QStringLiteral("orvek--LineField#browser-address { background: transparent; padding: 5px 10px;"
                                       " color: %1; }")
                            .arg(cssColor(text)));
}

void BrowserBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::PaletteChange && event->type() != QEvent::ApplicationPaletteChange) return;
  // Applying the look can itself bring palette events back to this widget; the flag ends such a
  // nested call before it starts another round.
  if (restyling_) return;
  restyling_ = true;
  applyLook();
  // The pill's text and style sheet hold palette colours as well, and only render() writes them.
  render();
  restyling_ = false;
}

BrowserBar::~BrowserBar() = default;

// Follows the field's focus without consuming the event, so the field still handles it. Gaining
// focus leaves the text alone; losing it puts the model's address back. The repaint is needed
// because the bar, not the field, draws the focus outline.
bool BrowserBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    model_.setAddressFocused(event->type() == QEvent::FocusIn);
    if (!model_.addressFocused()) field_->setText(QString::fromStdString(model_.address));
    update();
  }
  return QWidget::eventFilter(watched, event);
}

void BrowserBar::render() {
  VMWebController& c = model_.controller();
  back_->setEnabled(c.canGoBack.get());
  forward_->setEnabled(c.canGoForward.get());
  const bool loading = c.isLoading.get();
  stop_->setVisible(loading);
  reload_->setVisible(!loading);
  // syncAddress() returns before its own read while the field has focus. Reading the URL here
  // makes it part of every render, focused or not.
  c.currentURL.get();
  model_.syncAddress();
  if (!model_.addressFocused()) field_->setText(QString::fromStdString(model_.address));

  const std::optional<BrowserBarModel::Pill> pill = model_.pill();
  pill_->setVisible(pill.has_value());
  tracking_->setVisible(pill.has_value());
  if (pill) {
    const QColor red = FixedColor::recording;
    const QColor dot = pill->paused ? color(ColorRole::secondaryText, this) : red;
    // The word is escaped because the label takes rich text. Paused turns the dot from the
    // recording red to the secondary text colour.
    QString text = QStringLiteral("<span style=\"color:%1\">●</span>&nbsp;%2")
                       .arg(dot.name(), QString::fromStdString(pill->word).toHtmlEscaped());
    if (pill->count) {
      text += QStringLiteral("&nbsp;<span style=\"color:%1\">%2</span>")
                  .arg(color(ColorRole::secondaryText, this).name())
                  .arg(*pill->count);
    }
    pill_->setText(text);
    pill_->setToolTip(plainToolTip(QString::fromStdString(pill->help)));
    pill_->setAccessibleName(QString::fromStdString(pill->word));
    QColor fill = red;
    fill.setAlphaF(pill->paused ? 0.05f : 0.1f);
    pill_->setStyleSheet(QStringLiteral("QLabel#browser-recording { background: rgba(%1,%2,%3,%4); border-radius: 9px;"
                                        " padding: 3px 8px; color: %5; }")
                             .arg(fill.red())
                             .arg(fill.green())
                             .arg(fill.blue())
                             .arg(fill.alphaF())
                             .arg(cssColor(color(ColorRole::primaryText, this))));
    // The switch follows the recorder here. Without the blocker setChecked() would emit toggled,
    // and the connected handler would write the value back to the recorder as if the user had
    // clicked.
    const QSignalBlocker block(tracking_);
    tracking_->setChecked(model_.trackingEnabled());
  }
}

void BrowserBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // The backing reaches 2 px past the field at the sides and 1 px above and below.
  p.fillRect(rect(), color(ColorRole::secondaryBackground, this));
  // The address field's rounded backing and its outline (accent while focused).
  const QRect f = field_->geometry().adjusted(-2, -1, 2, 1);
  QColor fill = color(ColorRole::primaryText, this);
  fill.setAlphaF(0.06f);
  QColor line = model_.addressFocused() ? color(ColorRole::accent, this) : color(ColorRole::primaryText, this);
  line.setAlphaF(model_.addressFocused() ? 0.6f : 0.08f);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(line, 1));
  p.setBrush(fill);
  // The half-pixel inset puts the 1 px pen on pixel centres, which keeps the outline sharp: a left
  // edge at x = 10 is drawn at 10.5 and fills just column 10.
  p.drawRoundedRect(QRectF(f).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
  p.setPen(color(ColorRole::separator, this));
  p.drawLine(0, height() - 1, width(), height() - 1);
}

}  // namespace orvek

#include "moc_BrowserBar.cpp"
