#pragma once

// The diff of one file whose old and new texts the caller holds (an edit the agent made): the size, binary and
// line-length checks run first and their reason shows instead of a diff; otherwise the file's diff is made on the
// thread pool, then highlighted by a diff body with every unchanged line shown, and drawn read-only by a row list.
// A result for texts that changed meanwhile is dropped.

#include <QtWidgets/QWidget>

#include <memory>
#include <string>

class QLabel;
class QStackedLayout;

namespace orvek {

class DiffBodyModel;
class DiffRowList;

class FileSnapshotDiffView : public QWidget {
  Q_OBJECT
 public:
  FileSnapshotDiffView(std::string path, std::string oldText, std::string newText, double fontSizeRaw = 0,
                   QWidget* parent = nullptr);
  ~FileSnapshotDiffView() override;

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
  void start();
  void showRows();
  bool isDark() const;

  std::string path_;
  std::string old_;
  std::string new_;
  double fontSize_;
  std::shared_ptr<int> generation_ = std::make_shared<int>(0);
  std::unique_ptr<DiffBodyModel> body_;
  QStackedLayout* stack_ = nullptr;
  QLabel* placeholder_ = nullptr;
  QLabel* message_ = nullptr;
  DiffRowList* list_ = nullptr;
};

}  // namespace orvek
