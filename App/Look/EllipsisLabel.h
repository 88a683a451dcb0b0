#pragma once

// A one-line label that, given less width than its text needs, shows the text cut at the end with "…" and the whole
// text in its tooltip (no tooltip while it shows whole); it never reads empty (with less room than the ellipsis it shows the ellipsis alone). Its ideal
// width is the whole text's, its least the ellipsis's, so a row can squeeze it instead of being pushed out.
//
//   auto* title = new orvek::EllipsisLabel(QStringLiteral("Release checklist for the spring"), bar);
//   title->fullText();   // the whole text, whatever is shown

#include <QtWidgets/QLabel>

namespace orvek {

class EllipsisLabel : public QLabel {
  Q_OBJECT

 public:
  explicit EllipsisLabel(const QString& text = {}, QWidget* parent = nullptr);

  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  // Whether the text shown is cut.
  bool isElided() const { return text() != full_; }

  // `text` cut at the end to fit `width` in `metrics`: whole when it fits, else the longest beginning with "…"
  // that fits, else "…" alone (never empty for a text that is not).
  static QString elided(const QString& text, const QFontMetrics& metrics, int width);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int room() const;
  void elide();

  QString full_;
  bool sized_ = false;
};

}  // namespace orvek
