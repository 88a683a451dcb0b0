#pragma once

// A word-wrapped label of at most a number of lines: a text that needs more shows its first lines, the last of them
// cut at the end with "…", and the whole text in its tooltip (no tooltip while it shows whole). Its height for a
// width is that of the lines it shows, so a card can hold it without cutting a line in half.
//
//   auto* error = new orvek::LineCappedLabel(3, card);
//   error->setFullText(failure);   // at most three lines

#include <QtWidgets/QLabel>

namespace orvek {

class LineCappedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LineCappedLabel(int maxLines, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }

  // What `text` shows as at most `maxLines` lines of `width` in `font`.
  static QString capped(const QString& text, const QFont& font, int width, int maxLines);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void cap();

  int maxLines_;
  QString full_;
};

}  // namespace orvek
