#pragma once

// The small pieces of the VM info sheet:
//
// - StatusDot: a 7 px filled circle in the colour of a VM status word (statusTint).
// - LabeledRow: a label on the left, a stretch, and any trailing widget on the right.
// - ElidingLabel: one line of plain text, elided in the middle (or at the head) to its width; the whole text is its
//   tool tip and accessible name.
// - InfoSection: a section of the sheet's grouped form: an optional header, the grouped-background box holding the
//   rows, and an optional footer.

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <string>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/VM/VMInfoRecords.h"

class QVBoxLayout;

namespace orvek {

// A plain-text label in a font and a colour role.
QLabel* roleLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent);

class StatusDot : public QWidget {
 public:
  explicit StatusDot(QWidget* parent = nullptr);
  void setStatus(const std::string& status);
  static QColor color(const std::string& status);
  QSize sizeHint() const override { return {7, 7}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string status_;
};

class LabeledRow : public QWidget {
 public:
  LabeledRow(const QString& label, QWidget* trailing, QWidget* parent = nullptr);
  QLabel* label() const { return label_; }

 private:
  QLabel* label_;
};

class ElidingLabel : public QLabel {
 public:
  explicit ElidingLabel(Qt::TextElideMode mode = Qt::ElideMiddle, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
  Qt::TextElideMode mode_;
};

// A VM emoji on a faint circle (the primary colour at 6 %), drawn at the emoji view's opacity: dimmed for a VM that
// is not running. Colours are taken from the palette when it paints.
class EmojiBadge : public QWidget {
 public:
  EmojiBadge(int diameter, double emojiPoints, QWidget* parent = nullptr);
  void setEmoji(const QString& emoji, bool dimmed);
  const QString& emoji() const { return emoji_; }
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int diameter_;
  double points_;
  QString emoji_;
  bool dimmed_ = false;
};

class InfoSection : public QWidget {
 public:
  InfoSection(const QString& header, QWidget* parent = nullptr);
  // The rows' layout, inside the grouped box.
  QVBoxLayout* rows() const { return rows_; }
  QWidget* box() const { return box_; }
  // Sets (or, with an empty text, hides) the footer.
  void setFooter(const QString& text);
  QLabel* footer() const { return footer_; }

 private:
  QWidget* box_;
  QVBoxLayout* rows_;
  QLabel* footer_;
};

}  // namespace orvek
