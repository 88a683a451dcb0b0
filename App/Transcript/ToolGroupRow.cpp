/*
 * Turns a list of tool-use messages and their results into a foldable row, one header line with an
 * optional stack of call details under it. Content enters through the constructor or setContent(),
 * and both end in render(), which derives the calls, the running flag and the header from the
 * stored messages, then has renderDetails() rebuild the unfolded part. toggle() flips the fold
 * state without deriving the calls again, so it relies on those of the last render(). The folded
 * size comes from a shared cache, which has to be invalidated when the content changes.
 */
#include "App/Transcript/ToolGroupRow.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QVBoxLayout>

#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

namespace {

// The header: a flat button whose label is a row of widgets.
class HeaderButton : public QAbstractButton {
 public:
  explicit HeaderButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QSize(); }

 protected:
  // QAbstractButton leaves paintEvent pure virtual, so this empty body is needed to create the
  // button at all; the child labels paint themselves.
  void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// The environment is kept by reference and must outlive the row. Its rowExpansion is copied into a
// pointer of its own, which setRowExpansion() can replace without touching the environment.
ToolGroupRow::ToolGroupRow(std::string groupID, std::vector<MessageSnapshot> messages, ToolResultMap toolResults,
                           std::optional<std::string> title, bool isExpanded, const ToolCallEnvironment& environment,
                           QWidget* parent)
    : QWidget(parent),
      groupID_(std::move(groupID)),
      messages_(std::move(messages)),
      toolResults_(std::move(toolResults)),
      title_(std::move(title)),
      expanded_(isExpanded),
      environment_(environment),
      expansion_(environment.rowExpansion) {
  setObjectName(QString::fromStdString("tool-group-row-" + groupID_));
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(Metrics::noMargins);
  layout_->setSpacing(Metrics::snug);

  header_ = new HeaderButton(this);
  header_->setObjectName(QString::fromStdString("channel-tool-group-" + groupID_));
  headerLayout_ = new QHBoxLayout(header_);
  // The chevron sits at the row's leading edge; the clickable area reaches 6 points beyond it.
  headerLayout_->setContentsMargins(Metrics::none, Metrics::nudge, Metrics::snug, Metrics::nudge);
  headerLayout_->setSpacing(Metrics::snug);
  chevron_ = new SymbolLabel("chevron.right", AppFont::points(9, AppFont::Weight::bold), ColorRole::tertiaryText, header_);
  chevron_->setFixedWidth(12);
  glyph_ = new SymbolLabel("wrench.and.screwdriver", AppFont::subheadline(), ColorRole::secondaryText, header_);
  text_ = new ElidedLabel(QString(), Qt::ElideRight, header_);
  text_->setObjectName("tool-group-header-text");
  setAppFont(text_, AppFont::callout());
  setTextRole(text_, ColorRole::secondaryText);
  headerLayout_->addWidget(chevron_);
  headerLayout_->addWidget(glyph_);
  // The stretch of 1 gives spare width to the text, which pushes the counts and the spinner to the
  // trailing edge.
  headerLayout_->addWidget(text_, 1);
  layout_->addWidget(header_);
  connect(header_, &QAbstractButton::clicked, this, [this] { toggle(); });
  header_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(header_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = makeContextMenu(this);
    // The menu's parent is the row, so without this attribute each right click would leave one
    // more menu alive until the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(header_->mapToGlobal(at));
  });
  // Must come last, since it writes to the header widgets created above.
  render();
}

void ToolGroupRow::setContent(std::vector<MessageSnapshot> messages, ToolResultMap toolResults,
                              std::optional<std::string> title) {
  messages_ = std::move(messages);
  toolResults_ = std::move(toolResults);
  title_ = std::move(title);
  // The folded size measured for the old content no longer holds.
  if (environment_.rowSizes) environment_.rowSizes->invalidate({collapsedSizeKey()});
  render();
  // Tells the parent layout to ask for the size hint again.
  updateGeometry();
}

QSize ToolGroupRow::sizeHint() const {
  if (expanded_ || !environment_.rowSizes) return QWidget::sizeHint();
  // The content version comes from running_, so render() must have run for the current messages
  // before a size is looked up.
  const auto size = cachedRowSize(*environment_.rowSizes, collapsedSizeKey(), contentVersion(), appTextScale(this),
                                  true, static_cast<double>(width()), [this](std::optional<double>) {
                                    // The qualified call measures through the layout; a plain
                                    // sizeHint() would enter this override again.
                                    const QSize measured = QWidget::sizeHint();
                                    return CommittedRowHeightCache::Size{static_cast<double>(measured.width()),
                                                                         static_cast<double>(measured.height())};
                                  });
  return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}

bool ToolGroupRow::hasHeightForWidth() const {
  // Folded, the height is the cached one whatever the layout inside could say for a width.
  return expanded_ && QWidget::hasHeightForWidth();
}

QString ToolGroupRow::headerText() const { return text_->fullText(); }

void ToolGroupRow::render() {
  // The caches pointer is dereferenced unchecked, so the environment must supply one, unlike
  // rowSizes and rowExpansion, which may be null.
  calls_ = ToolGroupCall::calls(messages_, toolResults_, *environment_.caches);
  running_ = std::any_of(calls_.begin(), calls_.end(),
                         [](const ToolGroupCall& c) { return c.status == ToolGroupCall::Status::running; });
  // Sums over the edit calls: edits of +3 −1 and +2 −0 give 5 added and 1 removed.
  std::int64_t added = 0;
  std::int64_t removed = 0;
  for (const auto& call : calls_) {
    if (const auto* edit = call.edit()) {
      added += edit->added;
      removed += edit->removed;
    }
  }
  // A given title wins even when it is an empty string; the summary is used only when there is
  // none.
  const QString text = QString::fromStdString(title_ ? *title_ : ToolGroupCall::summary(calls_));
  text_->setFullText(text);
  glyph_->setSymbol(ToolGroupCall::glyphSymbol(calls_));
  chevron_->setRotation(expanded_ ? 90 : 0);
  // Deleting a widget also takes it out of its layout, so the counts can be built anew without
  // leaving a stale item.
  delete counts_;
  counts_ = nullptr;
  if (added >= 1 || removed >= 1) {
    counts_ = new ToolDiffCounts(added, removed, header_);
    // Chevron, glyph and text hold indexes 0 to 2, so index 3 puts the counts right after the text
    // and before a spinner that is already there.
    headerLayout_->insertWidget(3, counts_);
  }
  // A spinner that exists stays in place across renders while some call still runs; it is created
  // and deleted only when running_ changes.
  if (running_ && !spinner_) {
    spinner_ = new MiniSpinner(10, header_);
    headerLayout_->addWidget(spinner_);
  } else if (!running_ && spinner_) {
    delete spinner_;
    spinner_ = nullptr;
  }
  header_->setToolTip(expanded_ ? tr("Hide details") : tr("Show commands and output"));
  header_->setAccessibleName(text);
  header_->setAccessibleDescription(expanded_ ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
  renderDetails();
}

void ToolGroupRow::renderDetails() {
  delete details_;
  details_ = nullptr;
  // Folded, details_ stays null, so details() returns a widget only while the row is unfolded.
  if (!expanded_) return;
  details_ = new QWidget(this);
  details_->setObjectName(QString::fromStdString("channel-tool-group-details-" + groupID_));
  auto* outer = new QHBoxLayout(details_);
  outer->setContentsMargins(Metrics::larger, Metrics::none, Metrics::none, Metrics::none);
  auto* box = new RoundedBox(ColorRole::primaryText, 0.04, 8, details_);
  box->setBorder(ColorRole::primaryText, 0.08, 0.5);
  outer->addWidget(box);
  auto* stack = new QVBoxLayout(box);
  stack->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  stack->setSpacing(Metrics::medium);
  // Job calls carry synthetic results that the stored map lacks, so the details get a map with
  // those merged in.
  const ToolResultMap results = ToolGroupCall::toolResults(toolResults_, calls_);
  for (const auto& call : calls_) stack->addWidget(new ToolGroupCallDetail(call, results, environment_, box));
  layout_->addWidget(details_);
}

void ToolGroupRow::toggle() {
  expanded_ = !expanded_;
  // Without an expansion store the new state lives only in this row.
  if (expansion_) expansion_->setExpanded(expansionKey(groupID_), expanded_);
  chevron_->setRotation(expanded_ ? 90 : 0);
  header_->setToolTip(expanded_ ? tr("Hide details") : tr("Show commands and output"));
  header_->setAccessibleDescription(expanded_ ? QStringLiteral("expanded") : QStringLiteral("collapsed"));
  // Deletes or builds only the details; header_ survives, which matters because this can run
  // inside its clicked signal.
  renderDetails();
  updateGeometry();
}

void ToolGroupRow::copyCommands() {
  std::string text;
  for (std::size_t i = 0; i < calls_.size(); ++i) {
    // The line feed goes before every call but the first, so three calls give two separators and
    // no trailing one.
    if (i) text += "\n";
    text += calls_[i].copyText();
  }
  copyToClipboard(std::move(text));
}

QMenu* ToolGroupRow::makeContextMenu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  connect(menu->addAction(tr("Copy Commands")), &QAction::triggered, this, [this] { copyCommands(); });
  // The label is fixed when the menu is built, while the action flips whatever state holds when it
  // is triggered.
  connect(menu->addAction(expanded_ ? tr("Collapse") : tr("Expand")), &QAction::triggered, this, [this] { toggle(); });
  return menu;
}

}  // namespace orvek

#include "moc_ToolGroupRow.cpp"
