#pragma once

// One commit message of the viewed range shown like a new file: a header with the short hash and a "HEAD" badge,
// then the message's lines as added lines (highlighted off the main thread) on which comments name the commit.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <string>

#include "AppCore/Git/DiffReviewDrafts.h"
#include "AppCore/Git/GitWire.h"
#include "Platform/TaskScope.h"

class QLabel;
class QPainterPath;
class QRectF;

namespace orvek {

class DiffBodyModel;
class RowCache;
class DiffRowList;

// The subject, a blank line and the body when there is one, and a final line feed.
std::string commitMessageText(const GitCommitMessage& message);
// The viewer's commit glyph in a rectangle: a circle of radius 0.35 × the shorter side at the centre, and a line
// from each side's middle to the circle. Drawn stroked.
QPainterPath commitMarkPath(const QRectF& rect);

class CommitMessageEntry : public QWidget {
  Q_OBJECT
 public:
  // `rowCache`: the app's finished diff rows; none: the entry keeps only its own.
  CommitMessageEntry(GitCommitMessage message, double fontSize, QWidget* parent = nullptr,
                     std::shared_ptr<RowCache> rowCache = {});
  ~CommitMessageEntry() override;

  const std::string& entryID() const { return entryID_; }
  DiffRowList* rowList() const { return list_; }
  bool hasRows() const;
  // Adds a comment on the message; false when it could not be kept.
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;
  // Opens a comment elsewhere (a sheet) when `onAddComment` is not set.
  std::function<void(const DiffCommentTarget&)> onComment;
  // The rows offer a comment only while one of the two is set: call after setting them once rows may be shown.
  void commentActionsChanged();
  // The draft's comments on this message, shown under the lines they end on.
  void setDraftComments(std::vector<DiffDraftComment> comments);

 Q_SIGNALS:
  void rowsShown();

 protected:
  // The other scheme highlights the message again with its theme.
  void changeEvent(QEvent* event) override;

 private:
  void start();
  void showRows();

  GitCommitMessage message_;
  std::vector<DiffDraftComment> drafts_;
  std::string entryID_;
  std::shared_ptr<RowCache> rowCache_;
  std::unique_ptr<platform::TaskScope> diffing_;  // the diff being made for the newest start
  bool dark_ = false;
  std::unique_ptr<DiffBodyModel> body_;
  QLabel* loading_ = nullptr;
  DiffRowList* list_ = nullptr;
};

}  // namespace orvek
