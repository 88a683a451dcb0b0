/*
 * Builds a transcript card around one HTML page: a clickable header, a divider, and a body that
 * shows a spinner, then the page or a failure row. The constructor takes the page from the host's
 * cache or starts a task that prepares it, and both ways end in showPrepared; a failed task ends
 * in showFailure. Afterwards the web view reports its content height, which applyHeight bounds and
 * passes on to the row. Opening and copying work at any time, with the raw HTML standing in until
 * a prepared page exists.
 */
#include "App/Rich/Cards/OutputIframeCard.h"

#include <QtGui/QContextMenuEvent>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Rich/Cards/OutputIframePrepare.h"
#include "App/Rich/Cards/RoundedCorners.h"
#include "App/Rich/Cards/RichWebViews.h"
#include "App/Transcript/CardFrame.h"
#include "App/Transcript/ToolCallViews.h"
#include "App/Transcript/ToolNameLabels.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

namespace {

// The host's own maker wins and gets no link opener; host.openLink matters just for the built-in
// view.
QWidget* makeWebView(const OutputIframeCardHost& host, const std::string& html, std::function<void(double)> onHeight,
                     QWidget* parent) {
  if (host.makeWebView) return host.makeWebView(html, std::move(onHeight), parent);
  auto open = host.openLink ? host.openLink : [](const QUrl& url) { platform::openOrExplain(url, "the link"); };
  return RichWebViews::makeIframeWebView(html, std::move(onHeight), std::move(open), parent);
}

}  // namespace

// A missing title and one of blanks alone, such as "  ", both give the "HTML Output" fallback.
QString OutputIframeCard::displayTitle(const OutputIframeData& data) {
  const std::string title = data.title ? std::string(platform::trimmed(*data.title)) : std::string();
  return title.empty() ? QObject::tr("HTML Output") : QString::fromStdString(title);
}

// The arguments are moved into data_ and host_ first, so the body reads the members. With a cached
// page the card is complete on return and no task is started.
OutputIframeCard::OutputIframeCard(OutputIframeData data, OutputIframeCardHost host, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), host_(std::move(host)) {
  setObjectName("tool-html-output");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  auto* card = new CardFrame(CardTint::role(ColorRole::groupedBackground), 1.0, 14, this);
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::none);

  const QString title = displayTitle(data_);
  auto* header = new PlainRowButton(card);
  header->setObjectName("tool-html-output-header");
  header->setToolTip(tr("Open in New Tab"));
  header->setAccessibleName(tr("Open %1 in a new tab").arg(title));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  row->setSpacing(Metrics::compact);
  auto* emoji = new QLabel(QString::fromStdString(ToolNameLabels::emoji(std::string("output_iframe"))), header);
  setAppFont(emoji, AppFont::points(16));
  row->addWidget(emoji);
  auto* titleLabel = new ElidedLabel(title, Qt::ElideMiddle, header);
  titleLabel->setObjectName("tool-html-output-title");
  setAppFont(titleLabel, AppFont::subheadline());
  setTextRole(titleLabel, ColorRole::secondaryText);
  row->addWidget(titleLabel, 1);
  row->addWidget(new SymbolLabel("arrow.up.left.and.arrow.down.right",
                                 AppFont::callout().withWeight(AppFont::Weight::semibold), ColorRole::secondaryText,
                                 header));
  connect(header, &QPushButton::clicked, this, [this] { openInNewTab(); });
  column->addWidget(header);

  auto* dividerRow = new QHBoxLayout();
  dividerRow->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
  auto* line = new RoleFill(ColorRole::separator, 1.0, card);
  line->setFixedHeight(1);
  dividerRow->addWidget(line);
  column->addLayout(dividerRow);

  auto* body = new QWidget(card);
  body->setObjectName("tool-html-output-body");
  bodyLayout_ = new QVBoxLayout(body);
  bodyLayout_->setContentsMargins(Metrics::noMargins);
  preparing_ = new QWidget(body);
  preparing_->setObjectName("tool-html-output-preparing");
  // As tall as the web view's first height (240), so swapping the spinner for the page doesn't
  // make the row jump.
  preparing_->setFixedHeight(static_cast<int>(kInitialHeight));
  auto* preparingRow = new QHBoxLayout(preparing_);
  preparingRow->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  preparingRow->setSpacing(Metrics::compact);
  preparingRow->addWidget(new MiniSpinner(14, preparing_), 0, Qt::AlignTop);
  auto* preparingText = new QLabel(tr("Preparing…"), preparing_);
  setAppFont(preparingText, AppFont::footnote());
  setTextRole(preparingText, ColorRole::secondaryText);
  preparingRow->addWidget(preparingText, 1, Qt::AlignTop);
  bodyLayout_->addWidget(preparing_);
  column->addWidget(body);
  // The inline page keeps the card's rounded corners; the layer draws the card's border above it.
  new RoundedCornersOverlay(card, 14, "tool-html-output-corners");

  // The page is prepared once per page and library list while the cache keeps it.
  const std::string key = OutputIframePrepare::cacheKey(data_.html, data_.libraries);
  if (host_.cache) {
    if (auto cached = host_.cache->find(key)) {
      showPrepared(*cached);
      return;
    }
  }
  const auto scope = tasks_.ref();
  // The card may have gone while the download was suspended, so the scope is asked after the
  // await, on the error path too, before a member is touched. The failure text is carried out of
  // the handler so that both outcomes are dealt with in one place below.
  tasks_.start([this, scope, key]() -> QCoro::Task<> {
    const auto session = host_.session;
    std::string page;
    std::string failure;
    try {
      page = co_await scope.guard(OutputIframePrepare::prepare(data_.html, data_.libraries, host_.drevanURL,
                                                               host_.authToken, session));
    } catch (...) {
      if (!scope.isActive()) co_return;
      failure = platform::errorText(std::current_exception());
    }
    if (!scope.isActive()) co_return;
    if (failure.empty()) {
      // The cache gets a copy because showPrepared then consumes the string. Failures aren't
      // cached, so the next card with the same page tries again.
      if (host_.cache) host_.cache->insert(key, page);
      showPrepared(std::move(page));
    } else {
      platform::Logger("output-iframe").error("prepare failed: " + failure);
      showFailure();
    }
  });
}

// Qt drops connections to a dying receiver in ~QObject, which runs after ~QWidget has deleted the
// children. Without the disconnect, the sheet's destroyed signal would still run the lambda that
// writes sheet_.
OutputIframeCard::~OutputIframeCard() {
  // The full-screen sheet is the window's child, which is this card itself when the card stands alone: ~QWidget then
  // deletes the sheet after the card's own part has ended.
  if (sheet_) sheet_->disconnect(this);
}

// A later call replaces just the stored page, which opening and copying then use.
void OutputIframeCard::showPrepared(std::string page) {
  if (host_.invalidateRowSize) host_.invalidateRowSize();
  const bool first = !prepared_;
  prepared_ = std::move(page);
  if (!first) return;  // the inline view keeps the page it was made with
  preparing_->hide();
  if (failure_) failure_->hide();
  // The height callback belongs to the web view and may be called after the card is gone, so it
  // holds a guarded pointer instead of this.
  QPointer<OutputIframeCard> self(this);
  webView_ = makeWebView(host_, *prepared_, [self](double h) {
    if (self) self->applyHeight(h);
  }, this);
  webView_->setFixedHeight(static_cast<int>(contentHeight_));
  bodyLayout_->addWidget(webView_);
}

// failed_ is set even when a page is already shown, so failed() and isPrepared() can both be true.
void OutputIframeCard::showFailure() {
  if (host_.invalidateRowSize) host_.invalidateRowSize();
  failed_ = true;
  if (prepared_) return;  // a page prepared once stays shown
  preparing_->hide();
  failure_ = new QWidget(this);
  failure_->setObjectName("tool-html-output-failed");
  auto* row = new QHBoxLayout(failure_);
  row->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  row->setSpacing(Metrics::snug);
  row->addWidget(new SymbolLabel("exclamationmark.triangle", AppFont::footnote(), ColorRole::secondaryText, failure_));
  auto* text = new QLabel(tr("Couldn't render output"), failure_);
  setAppFont(text, AppFont::footnote());
  setTextRole(text, ColorRole::secondaryText);
  row->addWidget(text, 1);
  bodyLayout_->addWidget(failure_);
}

// NaN and infinity are dropped first, since clamp would let NaN through. The rest is held between
// 80 and 600: a report of 20 gives 80, one of 5000 gives 600.
void OutputIframeCard::applyHeight(double reported) {
  if (!std::isfinite(reported)) return;
  const double h = std::clamp(reported, kMinHeight, kMaxHeight);
  // Resizing the view makes the page report again, so changes of up to one point are ignored to
  // let the two settle. The difference is taken from the last accepted height: from 240, a report
  // of 240.8 is ignored and a following 241.5 is applied.
  if (std::fabs(h - contentHeight_) <= 1) return;
  if (host_.invalidateRowSize) host_.invalidateRowSize();
  contentHeight_ = h;
  if (webView_) webView_->setFixedHeight(static_cast<int>(std::lround(h)));
}

// The host's tab comes first; a host without the callback, or one that returns false, leads to the
// sheet. The page is copied because currentPage returns a reference to a string that showPrepared
// may replace.
void OutputIframeCard::openInNewTab() {
  const std::string page = currentPage();
  const std::string title = displayTitle(data_).toStdString();
  if (host_.openInNewTab && host_.openInNewTab(page, title)) return;
  // No tabs here: the page goes full screen in a sheet of its own, loaded anew.
  auto* sheet = new QDialog(window());
  sheet->setObjectName("tool-html-output-fullscreen");
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(QString::fromStdString(title));
  sheet->resize(900, 680);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(Metrics::noMargins);
  // The layout gives this view all the space above the button, so its reported heights are
  // ignored.
  column->addWidget(makeWebView(host_, page, [](double) {}, sheet), 1);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::medium);
  bar->addStretch();
  auto* done = new QPushButton(tr("Done"), sheet);
  done->setObjectName("tool-html-output-done");
  done->setDefault(true);
  connect(done, &QPushButton::clicked, sheet, &QDialog::accept);
  bar->addWidget(done);
  column->addLayout(bar);
  sheet_ = sheet;
  // The sheet deletes itself on closing, so the pointer is cleared here; fullScreenSheet would
  // otherwise return a dead widget.
  connect(sheet, &QObject::destroyed, this, [this] { sheet_ = nullptr; });
  sheet->open();
}

// Once prepared, the copied text includes the added scripts, not just the tool's own HTML.
void OutputIframeCard::copyHTML() {
  if (host_.copy) {
    host_.copy(currentPage());
  } else {
    copyToClipboard(currentPage());
  }
}

// exec runs its own event loop, so preparation can finish while the menu is open. The actions look
// up the page when chosen and so get the newer one.
void OutputIframeCard::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction(tr("Open in New Tab"), this, [this] { openInNewTab(); });
  menu.addAction(tr("Copy HTML"), this, [this] { copyHTML(); });
  menu.exec(event->globalPos());
}

}  // namespace orvek

#include "moc_OutputIframeCard.cpp"
