#pragma once

// The agent's quick replies as one row of capsule chips at the composer; a click sends that reply.
//
//   auto* row = new ComposerQuickReplies(parent);
//   row->setReplies(model.composerQuickReplies(), [&](const std::string& reply) { composer.sendQuickReply(reply); });
//
// The row shows the longest prefix of the replies that fits its width, in order: a later reply never stands in for
// an earlier one and no chip is shortened; when not even the first fits, nothing shows. The caller decides when the
// row is shown and checks that a reply is still current before sending it.

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

namespace orvek {

// How many of the chips, of these widths (each with its 3 pt margins), fit in `available` points.
std::size_t quickReplyFittingCount(const std::vector<double>& chipWidths, double available);

class QuickReplyChip : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr double kHeight = 22;
  static constexpr double kGap = 6;

  QuickReplyChip(QString reply, int index, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  // The chip's width with its margins (gap / 2 on each side).
  double outerWidth() const { return sizeHint().width(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString reply_;
};

class ComposerQuickReplies : public QWidget {
  Q_OBJECT

 public:
  explicit ComposerQuickReplies(QWidget* parent = nullptr);

  void setReplies(std::vector<std::string> replies, std::function<void(const std::string&)> send);
  // Chips on screen now (the fitting prefix).
  int visibleChipCount() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit();

  std::vector<std::string> replies_;
  std::function<void(const std::string&)> send_;
  std::vector<QuickReplyChip*> chips_;
};

}  // namespace orvek
