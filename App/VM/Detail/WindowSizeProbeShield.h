#pragma once

// A container of one child that answers every size question itself: its preferred size is 300 x 200 and its
// minimum 0 x 0, whatever the child would say, and the child is given exactly the shield's rectangle. A window
// that asks its content how large it would like to be (to size or restore itself) never measures the child behind
// a shield, however large or costly to measure it is, so the child cannot make the window grow or shrink.
//
//   auto* shield = new WindowSizeProbeShield(parent);
//   shield->setChild(new ChannelView(...));

#include <QtWidgets/QWidget>

#include <optional>

namespace orvek {

class WindowSizeProbeShield : public QWidget {
  Q_OBJECT
 public:
  explicit WindowSizeProbeShield(QWidget* parent = nullptr);

  // Takes the child (the previous one, if any, is deleted) and places it over the whole shield.
  void setChild(QWidget* child);
  QWidget* child() const { return child_; }

  // The size answered for a proposal: per axis the default (300 wide, 200 high) when the proposal is absent,
  // infinite or not a number, else the proposal clamped to 0 or more.
  static QSizeF sizeThatFits(std::optional<qreal> width, std::optional<qreal> height);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* child_ = nullptr;
};

}  // namespace orvek
