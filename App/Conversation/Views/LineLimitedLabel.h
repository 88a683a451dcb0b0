#pragma once

// A plain-text label that wraps at word boundaries to at most `lines` lines, the last ending in "…" when the text
// goes on. It takes the width it is given instead of widening its window for a long word.
//
//   auto* preview = new LineLimitedLabel(text, 2, parent);

#include <QtWidgets/QLabel>

namespace orvek {

class LineLimitedLabel : public QLabel {
 public:
  LineLimitedLabel(QString text, int lines, QWidget* parent);

  void setFullText(QString text);
  const QString& fullText() const { return full_; }

  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString limited(int width) const;

  QString full_;
  int lines_;
};

}  // namespace orvek
