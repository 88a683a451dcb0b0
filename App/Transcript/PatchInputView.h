#pragma once

// The decoded input of the "patch" tool, operation by operation: a header per operation and the diff of its old
// and new text.
//
// DiffSnapshotView shows the diff of one file between two texts. The diff and its colouring run on the thread
// pool: the plain diff is shown as soon as it is made, the colours when they are ready; the view paints only the
// rows in view, so a long operation costs the main thread little.

#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "App/Transcript/PatchInput.h"
#include "App/Transcript/PatchDiffRow.h"

namespace orvek {

struct PatchOperationDiff;

class DiffSnapshotView : public QWidget {
  Q_OBJECT

 public:
  // `diffFontSizeRaw` is the stored diff font size, 0 for the default size.
  DiffSnapshotView(std::string path, std::string oldContent, std::string newContent, double diffFontSizeRaw,
                   QWidget* parent = nullptr);
  ~DiffSnapshotView() override;

  // The point size a stored setting gives: the default of 11 points for 0 or less, else the setting within 8...32.
  static double pointSize(double raw);

  // The rows shown: the plain diff until the coloured rows replace it.
  const std::vector<PatchDiffRow>& rows() const;
  bool isColoured() const { return coloured_; }
  bool isComputed() const { return computed_; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 Q_SIGNALS:
  // The plain rows were shown (first) and the coloured rows replaced them (second).
  void diffShown();
  void colouringShown();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void start();
  void applyDiff(std::shared_ptr<PatchOperationDiff> diff);
  void applyColours(std::vector<PatchDiffRow> rows, bool dark);
  bool isDark() const;
  int lineHeight() const;

  std::string path_;
  std::string old_;
  std::string new_;
  double fontSizeRaw_;
  std::shared_ptr<PatchOperationDiff> diff_;
  std::vector<PatchDiffRow> colouredRows_;
  const std::vector<PatchDiffRow> noRows_;
  bool computed_ = false;
  bool coloured_ = false;
  bool colouredDark_ = false;
  std::shared_ptr<bool> alive_;
};

// Loads the highlighter's grammars and its light and dark themes on the thread pool, so the first diff that is
// coloured does not wait for them. Called once at start.
void warmUpDiffHighlighting();

class PatchInputView : public QWidget {
  Q_OBJECT

 public:
  PatchInputView(const PatchInput& patch, double diffFontSizeRaw, QWidget* parent = nullptr);
};

}  // namespace orvek
