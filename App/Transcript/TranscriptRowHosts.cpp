#include "App/Transcript/TranscriptRowHosts.h"

#include <QtWidgets/QVBoxLayout>

#include "App/Look/Metrics.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "Platform/Widgets/WidgetDisposal.h"

#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

TranscriptRowView::TranscriptRowView(TranscriptRowContent content, QWidget* parent)
    : QWidget(parent), content_(std::move(content)), layout_(new PieceColumnLayout(this, Metrics::none)) {
  setObjectName("transcript-row");
}

void TranscriptRowView::setRow(const ChannelMessageRow& row, const TranscriptToolResults& toolResults,
                               const TranscriptToolResultFingerprints& toolResultFingerprints,
                               const TranscriptFacts& facts, std::optional<std::int64_t> version) {
  if (version && shownVersion_ == version && shownID_ == row.id && view_) return;
  const ChannelMessageGroup* group = row.group();
  if (group && shownGroup_ && content_.groupsEqual &&
      content_.groupsEqual(*shownGroup_, *group, toolResultFingerprints, facts)) {
    shownID_ = row.id;
    shownVersion_ = version;
    return;
  }
  if (group && shownGroup_ && view_ && shownID_ == row.id && content_.showGrownGroup &&
      content_.showGrownGroup(view_, *shownGroup_, *group, toolResultFingerprints, facts)) {
    shownGroup_ = MessageGroupViewMemo::make(*group, toolResultFingerprints, facts);
    shownVersion_ = version;
    markCommittedRow(this, row.id);
    return;
  }
  QWidget* next = nullptr;
  int top = 0;
  switch (row.kind()) {
    case ChannelMessageRow::Kind::daySeparator:
      next = content_.daySeparator ? content_.daySeparator(*row.date()) : nullptr;
      top = 8;
      break;
    case ChannelMessageRow::Kind::timestamp:
      next = content_.timestamp ? content_.timestamp(*row.date()) : nullptr;
      break;
    case ChannelMessageRow::Kind::group:
      next = content_.group ? content_.group(*group, toolResults, toolResultFingerprints, facts) : nullptr;
      break;
    case ChannelMessageRow::Kind::workBlock: {
      const WorkBlock& block = *row.workBlock();
      // A new row for a block opens as the user left it.
      const bool expanded = content_.rowExpansion && content_.rowExpansion->isExpanded(block.id);
      next = content_.workBlock ? content_.workBlock(block, toolResults, toolResultFingerprints, facts, expanded)
                                : nullptr;
      break;
    }
  }
  if (group) {
    shownGroup_ = MessageGroupViewMemo::make(*group, toolResultFingerprints, facts);
  } else {
    shownGroup_.reset();
  }
  shownID_ = row.id;
  shownVersion_ = version;
  // Views inside that change their height later (a loaded screenshot, an opened block) drop this row's sizes.
  markCommittedRow(this, row.id);
  if (view_) {
    layout_->removeWidget(view_);
    platform::discardLater(view_);  // a reused row must not show its old content until the deletion runs
    view_ = nullptr;
  }
  layout_->setContentsMargins(0, top, 0, 0);
  if (next) {
    next->setParent(this);
    layout_->addWidget(next);
    view_ = next;
    ++builds_;
  }
  // The layout around the row learns of the new content at once (not when the posted layout request arrives), so a
  // measure taken right away reads the new content's height, not the sizes cached for the content it replaced.
  updateGeometry();
}

TranscriptFooterView::TranscriptFooterView(QWidget* pendingFirstMessage, QWidget* pendingSends,
                                           QWidget* streamingPreview, QWidget* agentStatus, QWidget* queuedGhosts,
                                           QWidget* parent)
    : QWidget(parent) {
  setObjectName("transcript-footer");
  setAttribute(Qt::WA_StaticContents);  // draws nothing; its rows stack from the top
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::tight);
  // Each row takes the whole width and places its content itself (the user's own messages on the trailing side).
  for (QWidget* w : {pendingFirstMessage, pendingSends, streamingPreview, agentStatus, queuedGhosts}) {
    if (w) layout->addWidget(w);
  }
}

}  // namespace orvek

#include "moc_TranscriptRowHosts.cpp"
