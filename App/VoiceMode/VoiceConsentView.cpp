/*
 * Builds the consent overlay in its constructor: a column of symbol, texts, disclosure rows and
 * link, with two buttons at the bottom. The labels have a transparent background, so the gradient
 * that paintEvent() draws shows behind them. The buttons just run the callbacks they were given;
 * the view does not close itself. VoiceSymbol derives its size from its font, so a font change
 * both resizes and repaints it.
 */
#include "App/VoiceMode/VoiceConsentView.h"

#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

QLabel* whiteLabel(const QString& text, const AppFont& font, double opacity, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppFont(label, font);
  // The opacity is snapped to a step of 1/255, as in an 8-bit alpha: 0.85 gives 216.75, rounds to
  // 217 and becomes about 0.851.
  label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(cssColor(color(ColorRole::onTint, false, std::round(opacity * 255.0) / 255.0))));
  return label;
}

QWidget* disclosureRow(const char* symbol, const char* text, QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::regular);
  auto* icon = new VoiceSymbol(symbol, AppFont::body(), color(ColorRole::onTint, false), row);
  // One fixed width for the symbols makes the texts of all rows start at the same x.
  icon->setFixedWidth(26);
  // Keeps the symbol beside the first line when the text wraps onto several.
  layout->addWidget(icon, 0, Qt::AlignTop);
  // Shown as written in every language.
  auto* label = whiteLabel(QString::fromUtf8(text), AppFont::callout(), 0.9, row);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  layout->addWidget(label, 1);
  return row;
}

}  // namespace

// Only the pointer to the symbol name is kept, so the string must outlive the widget; the callers
// in this code pass literals.
VoiceSymbol::VoiceSymbol(const char* symbol, const AppFont& font, QColor color, QWidget* parent)
    : QWidget(parent), symbol_(symbol), color_(color) {
  setAppFont(this, font);
}

// QFontInfo gives the size in pixels even for a font set in points, where QFont::pixelSize() would
// return -1.
int VoiceSymbol::symbolSize() const { return QFontInfo(font()).pixelSize(); }

QSize VoiceSymbol::sizeHint() const { return {symbolSize(), symbolSize()}; }

void VoiceSymbol::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    // The size hint depends on the font, so the layout has to ask for it again; update() alone
    // would repaint in the old space.
    updateGeometry();
    update();
  }
  QWidget::changeEvent(event);
}

void VoiceSymbol::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int size = symbolSize();
  const QPixmap pixmap = Icons::pixmap(symbol_, size, color_);
  // Centred across but held at the top: a 16-pixel symbol in a 26-pixel widget is drawn at x = 5,
  // y = 0.
  painter.drawPixmap((width() - size) / 2, 0, pixmap);
}

void paintVoiceBackdrop(QWidget* widget) {
  // Opens its own painter, so this must run inside the widget's paintEvent() with no other painter
  // active on it.
  QPainter painter(widget);
  QLinearGradient gradient(widget->rect().topLeft(), widget->rect().bottomRight());
  gradient.setColorAt(0, color(ColorRole::voiceBackdropTop, false));
  gradient.setColorAt(1, color(ColorRole::voiceBackdropBottom, false));
  painter.fillRect(widget->rect(), gradient);
}

VoiceConsentView::VoiceConsentView(QUrl privacyNotice, std::function<void()> onContinue,
                                   std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent) {
  // Tells Qt not to erase the background before painting, which holds because paintEvent() fills
  // the whole rectangle.
  setAttribute(Qt::WA_OpaquePaintEvent);
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  content_ = new QWidget(this);
  content_->setMaximumWidth(kMaxContentWidth);
  // With the maximum width this centres the column: in a view 800 wide, at least 160 stays free on
  // each side.
  outer->addWidget(content_, 1, Qt::AlignHCenter);
  auto* column = new QVBoxLayout(content_);
  column->setContentsMargins(Metrics::sheet, Metrics::sheet, Metrics::sheet, Metrics::sheet);
  column->setSpacing(Metrics::larger);
  // Shares the spare height equally with the stretch after the link, which centres the text block
  // and leaves the buttons at the bottom.
  column->addStretch(1);

  auto* symbol = new VoiceSymbol("sparkles", AppFont::points(64), color(ColorRole::onTint, false), content_);
  column->addWidget(symbol, 0, Qt::AlignHCenter);

  auto* title = whiteLabel(tr("Voice mode shares audio with OpenAI"), AppFont::title2().withWeight(AppFont::Weight::bold),
                           1.0, content_);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  auto* explanation = whiteLabel(
      tr("To power the voice assistant, Orvek streams your audio to OpenAI, a third-party AI provider."),
      AppFont::callout(), 0.85, content_);
  explanation->setAlignment(Qt::AlignCenter);
  column->addWidget(explanation);

  auto* rows = new QWidget(content_);
  auto* rowsLayout = new QVBoxLayout(rows);
  rowsLayout->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
  rowsLayout->setSpacing(Metrics::roomy);
  rowsLayout->addWidget(disclosureRow("antenna.radiowaves.left.and.right",
                                      "While voice mode is active, your audio is streamed in real time to OpenAI to "
                                      "power the voice assistant.",
                                      rows));
  rowsLayout->addWidget(disclosureRow("person.crop.circle.badge.questionmark",
                                      "A hashed account identifier and the names of VMs the assistant can act on are "
                                      "sent to OpenAI for safety and context.",
                                      rows));
  rowsLayout->addWidget(disclosureRow("lock.shield",
                                      "Audio and transcripts are processed by OpenAI under their terms. See our "
                                      "privacy notice for details.",
                                      rows));
  column->addWidget(rows);

  auto* link = new QLabel(content_);
  link->setTextFormat(Qt::RichText);
  // The three values are filled in by one arg() call, so a "%2" inside the address is not taken
  // for a placeholder. Escaping keeps a quote or "&" in it from breaking the attribute.
  link->setText(QStringLiteral("<a href=\"%1\" style=\"color: %3; text-decoration: underline;\">%2</a>")
                    .arg(privacyNotice.toString().toHtmlEscaped(), tr("Privacy Notice").toHtmlEscaped(), color(ColorRole::onTint, false).name()));
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // Comes after the interaction flags, since setting those picks a focus policy too. The link is
  // reached with Tab and does not take focus on a click.
  link->setFocusPolicy(Qt::TabFocus);
  // With this on, QLabel would open the link itself and not emit linkActivated, and the scheme
  // test below would not run.
  link->setOpenExternalLinks(false);
  setAppFont(link, AppFont::callout().withWeight(AppFont::Weight::semibold));
  link->setAlignment(Qt::AlignCenter);
  connect(link, &QLabel::linkActivated, this, [this](const QString& url) {
    const QUrl target(url);
    // A link with another scheme does nothing when activated.
    if (target.scheme() == QStringLiteral("https")) platform::openOrExplain(target, "the privacy notice", this);
  });
  column->addWidget(link);
  column->addStretch(1);

  // "&" would mark a mnemonic in a button's text.
  agree_ = new QPushButton(tr("Agree & Continue").replace(QLatin1Char('&'), QStringLiteral("&&")), content_);
  agree_->setObjectName(QStringLiteral("voice-consent-allow"));
  setAppFont(agree_, AppFont::headline());
  agree_->setCursor(Qt::PointingHandCursor);
  // The transparent border takes up the same 2 pixels as the focus border, so the button's content
  // does not shift when it gains focus.
  agree_->setStyleSheet(QStringLiteral(
      "QPushButton { color: %1; background: %2; border: 2px solid transparent; border-radius: 14px; padding: 12px 0; }"
      "QPushButton:focus { border: 2px solid %3; }"
      "QPushButton:pressed { background: %4; }").arg(cssColor(color(ColorRole::inkOnTint, false)), cssColor(color(ColorRole::onTint, false)), cssColor(color(ColorRole::overlayFocus, false, 0.9)), cssColor(color(ColorRole::onTint, false, 0.8))));
  cancel_ = new QPushButton(tr("Cancel"), content_);
  cancel_->setObjectName(QStringLiteral("voice-consent-cancel"));
  setAppFont(cancel_, AppFont::headline());
  cancel_->setCursor(Qt::PointingHandCursor);
  cancel_->setStyleSheet(QStringLiteral(
      "QPushButton { color: %1; background: transparent; border: none; padding: 14px 0; }"
      "QPushButton:focus { border: 2px solid %2; border-radius: 14px; }").arg(cssColor(color(ColorRole::onTint, false)), cssColor(color(ColorRole::overlayFocus, false, 0.9))));
  // The lambda holds its own copy of the callback. An empty one is allowed, and the test matters
  // because calling an empty std::function throws.
  connect(agree_, &QPushButton::clicked, this, [onContinue] {
    if (onContinue) onContinue();
  });
  connect(cancel_, &QPushButton::clicked, this, [onCancel] {
    if (onCancel) onCancel();
  });
  auto* buttons = new QVBoxLayout();
  buttons->setSpacing(Metrics::regular);
  buttons->addWidget(agree_);
  buttons->addWidget(cancel_);
  column->addLayout(buttons);
}

void VoiceConsentView::paintEvent(QPaintEvent*) { paintVoiceBackdrop(this); }

}  // namespace orvek

#include "moc_VoiceConsentView.cpp"
