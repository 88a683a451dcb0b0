/*
 * Builds the card of one tool call in one of three layouts, chosen once in the constructor: the
 * host's HTML card, a plain card naming the HTML output, or a call line with an optional
 * screenshot below. The two HTML layouts return early, so line_ and screenshot_ stay null there.
 * Clicks on the line go to open(), which prefers the image viewer and otherwise asks the host for
 * the detail sheet; the context menu goes straight to showToolDetails(). toolResult_ is set only
 * at construction, so a spinner does not turn into a chevron within the same view.
 */
#include "App/Transcript/ToolUseView.h"

#include <QtGui/QContextMenuEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/MessageSheetPresenter.h"
#include "App/Transcript/ScreenshotView.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolNameLabels.h"

namespace orvek {

ToolUseView::ToolUseView(MessageSnapshot message, std::optional<MessageSnapshot> toolResult, TranscriptCardHost host,
                         QWidget* parent)
    : QWidget(parent), message_(std::move(message)), toolResult_(std::move(toolResult)), host_(std::move(host)) {
  setObjectName("tool-use");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);
  // Reads the members, since the constructor's parameters were already moved from in the
  // initializer list.
  title_ = QString::fromStdString(
      ToolNameLabels::inputSummary(message_.toolName(), message_.toolInputSummary(), /*compact=*/true));

  // HTML output meant to be shown inline: the host's card, else a card naming it.
  if (toolResult_) {
    if (const auto iframe = toolResult_->outputIframe(); iframe && host_.htmlOutput) {
      htmlOutput_ = host_.htmlOutput(*iframe, host_, this);
      outer->addWidget(htmlOutput_);
      return;
    }
    // Reached with HTML output only when the host has no maker for it.
    if (const auto iframe = toolResult_->outputIframe()) {
      auto* card = new CardFrame(CardTint::role(ColorRole::groupedBackground), 1.0, 14, this);
      card->setBorder(CardTint::role(ColorRole::separator), 0.5, 0.5);
      card->setObjectName("tool-html-output");
      auto* cardLayout = new QVBoxLayout(card);
      cardLayout->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
      // A missing title and an empty one are treated alike, so the card does not end up with the
      // bare emoji.
      const QString name =
          iframe->title && !iframe->title->empty() ? QString::fromStdString(*iframe->title) : tr("HTML output");
      cardLayout->addWidget(makeToolLabel(QString::fromUtf8("\u2728 ") + name,
                                          AppFont::callout().withWeight(AppFont::Weight::semibold),
                                          ColorRole::primaryText, card));
      cardLayout->addWidget(makeToolLabel(tr("HTML output of %1").arg(title_), AppFont::caption(),
                                          ColorRole::secondaryText, card));
      outer->addWidget(card);
      htmlOutput_ = card;
      return;
    }
  }

  auto* card = new CardFrame(CardTint::role(ColorRole::groupedBackground), 1.0, 14, this);
  card->setBorder(CardTint::role(ColorRole::separator), 0.5, 0.5);
  card->setObjectName("tool-use-card");
  auto* cardLayout = new QVBoxLayout(card);
  cardLayout->setContentsMargins(Metrics::noMargins);
  cardLayout->setSpacing(Metrics::none);

  auto* line = new PlainRowButton(card);
  line->setObjectName(QString::fromStdString(ToolUseModel::lineIdentifier(message_)));
  line->setAccessibleName(title_);
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  row->setSpacing(Metrics::compact);
  auto* emoji = new QLabel(QString::fromStdString(ToolNameLabels::emoji(message_.toolName())), line);
  setAppFont(emoji, AppFont::points(16));
  // A glyph without colours of its own (the gear) takes the text colour of the scheme.
  setTextRole(emoji, ColorRole::primaryText);
  row->addWidget(emoji);
  // Eliding in the middle keeps both ends of a long title readable. The stretch of 1 gives it the
  // spare width, which pushes the spinner or chevron to the edge.
  auto* title = new ElidedLabel(title_, Qt::ElideMiddle, line);
  title->setObjectName("tool-use-title");
  setAppFont(title, AppFont::subheadline().monospaced());
  setTextRole(title, ColorRole::secondaryText);
  row->addWidget(title, 1);
  if (isRunning()) {
    auto* spinner = new MiniSpinner(14, line);
    spinner->setObjectName("tool-use-spinner");
    row->addWidget(spinner);
  } else {
    auto* chevron = new SymbolLabel("chevron.right", AppFont::points(12, AppFont::Weight::semibold),
                                    ColorRole::secondaryText, line);
    chevron->setObjectName("tool-use-chevron");
    row->addWidget(chevron);
  }
  // Makes the button itself the mouse target across the whole row, labels included. This has to
  // run after the last child is added, as it reaches only the children that exist now.
  for (auto* child : line->findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
  connect(line, &QPushButton::clicked, this, [this] { open(); });
  line->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(line, &QWidget::customContextMenuRequested, this, [this, line](const QPoint& at) {
    QMenu* menu = makeContextMenu(line);
    // The menu is a child of the line, so without deletion on close each right click would leave
    // one more menu behind. popup() returns at once, so the menu could not be a local object
    // either.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(line->mapToGlobal(at));
  });
  cardLayout->addWidget(line);
  line_ = line;

  // No URL comes back while the call is running, so the screenshot area appears only in a view
  // built with the result.
  if (const auto url = ToolUseModel::screenshotURL(toolResult_, host_.drevanURL)) {
    auto* holder = new QWidget(card);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
    screenshot_ = new ScreenshotView(*url, ToolUseModel::screenshotSize(toolResult_), host_, nullptr, holder);
    holderLayout->addWidget(screenshot_);
    cardLayout->addWidget(holder);
  }
  outer->addWidget(card);
}

QString ToolUseView::title() const { return title_; }

void ToolUseView::open() {
  if (const auto url = ToolUseModel::screenshotURL(toolResult_, host_.drevanURL)) {
    // screenshot_ can be null although there is a URL, as in the HTML layouts; the viewer then
    // gets a null QImage along with the URL.
    ImageViewerItem item{*url, screenshot_ ? screenshot_->loader().image() : QImage(), url->fileName()};
    if (host_.openImage) {
      host_.openImage(item, this);
    } else {
      openPlainImageWindow(item, this);
    }
    return;
  }
  showToolDetails();
}

void ToolUseView::showToolDetails() {
  // Without sheets in the host this does nothing. The request carries a new id each time, so
  // asking twice for the same call sets two different values.
  if (host_.sheets) host_.sheets->toolDetail.set(ToolUseModel::detailRequest(message_, toolResult_));
}

QMenu* ToolUseView::makeContextMenu(QWidget* parent) {
  // The parent owns the menu, and a caller that shows it repeatedly has to arrange its deletion,
  // as the line's handler does. With `this` as the action's receiver, the connection ends if the
  // view goes first.
  auto* menu = new QMenu(parent);
  menu->setObjectName("tool-use-menu");
  menu->addAction(tr("Show Tool Details"), this, [this] { showToolDetails(); });
  return menu;
}

}  // namespace orvek

#include "moc_ToolUseView.cpp"
