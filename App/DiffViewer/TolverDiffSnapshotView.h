#pragma once

// The diff of one file whose old and new texts the caller holds (an edit the agent made, in the transcript's tool
// rows): the size, binary and line-length checks run first and their reason shows instead of a diff; otherwise the
// file's diff is made on the thread pool, then highlighted by a diff body with every unchanged line shown, and drawn
// read-only by a row list as tall as its rows (the view scrolls with whatever holds it, never on its own). A
// progress line shows until then. A result for texts that changed meanwhile is dropped.

#include <QtWidgets/QWidget>

#include <memory>
#include <string>

#include "Platform/TaskScope.h"

class QLabel;
class QStackedLayout;

namespace orvek {

class DiffBodyModel;
class RowCache;
class DiffRowList;

class TolverDiffSnapshotView : public QWidget {
  Q_OBJECT
 public:
  // `fontSizeRaw` is the stored diff font size ("tolverDiff.fontSize"), 0 when never stored.
  // `rowCache`: the app's finished diff rows; none: the view keeps only its own.
  TolverDiffSnapshotView(std::string path, std::string oldText, std::string newText, double fontSizeRaw = 0,
                         QWidget* parent = nullptr, std::shared_ptr<RowCache> rowCache = {});
  ~TolverDiffSnapshotView() override;

  // The reason shown instead of the diff, or empty.
  QString skipText() const;
  DiffRowList* rowList() const { return list_; }
  bool hasRows() const;
  void setTexts(std::string oldText, std::string newText);

 Q_SIGNALS:
  void rowsShown();

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void start(bool keepShownRows = false);
  void showRows();
  bool isDark() const;

  std::string path_;
  std::string old_;
  std::string new_;
  std::shared_ptr<RowCache> rowCache_;
  double fontSize_;
  std::unique_ptr<platform::TaskScope> diffing_;  // the diff being made for the present texts
  std::unique_ptr<DiffBodyModel> body_;
  QStackedLayout* stack_ = nullptr;
  QLabel* loading_ = nullptr;
  QLabel* message_ = nullptr;
  DiffRowList* list_ = nullptr;
};

// Loads the highlighter's grammars and its light and dark themes on the thread pool, so the first diff that is
// coloured does not wait for them. Called once at start.
void warmUpDiffHighlighting();

}  // namespace orvek
