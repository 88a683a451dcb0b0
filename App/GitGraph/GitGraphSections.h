#pragma once

// The widgets under and over the commit list: the open commit's inline section (its message and totals, one row per
// changed file with the file's diff, and the buttons to the full diff), and the content of the commit detail sheet.
//
//   auto* section = makeInlineSection(model, commit, list->viewport());
//   auto* sheet = new CommitDetailSheet({commit, detail, loading, canThrough, single, through, close}, dialog);
//
// Texts from the agent (messages, paths) are shown as plain text.

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>

#include "App/GitGraph/GitGraphModel.h"

namespace orvek {

// "3 files  +12  −4": the inline header's summary.
QString inlineSummaryText(const GitCommitDetail& detail);
// The detail sheet's commit time: the date and the time to the minute, in the user's locale and time zone.
QString commitDateText(std::int64_t timestamp);
// "3 files changed — +12 −4": the detail sheet's summary.
QString detailSummaryText(const GitCommitDetail& detail);

QWidget* makeInlineSection(GitGraphModel& model, const GitGraphCommit& commit, QWidget* parent);
// The state of the section that changes its widgets; the view rebuilds the section when it changes.
std::string inlineSectionSignature(const GitGraphModel& model);

struct CommitDetailFields {
  GitGraphCommit commit;
  std::optional<GitCommitDetail> detail;
  bool detailLoading = false;
  bool canDiffToWorking = false;
  std::function<void()> onJustCommit;
  std::function<void()> onThroughWorking;
  std::function<void()> dismiss;
};

class CommitDetailSheet : public QWidget {
  Q_OBJECT
 public:
  explicit CommitDetailSheet(CommitDetailFields fields, QWidget* parent = nullptr);
};

}  // namespace orvek
