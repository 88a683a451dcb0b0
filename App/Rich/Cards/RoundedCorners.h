#pragma once

// Keeps a web view inside a card's rounded corners: a layer over the card paints the four corners outside its
// rounded rectangle in the colour behind the card, and the card's border over the page. A web view draws through a
// surface of its own, which a mask does not clip; a widget stacked above it does. The layer takes no clicks.
//
//   auto* corners = new RoundedCornersOverlay(card, 14, "mcp-app-corners");
//   corners->setBorder(prefersBorder);

#include <QtWidgets/QWidget>

namespace orvek {

class CardFrame;

class RoundedCornersOverlay : public QWidget {
 public:
  RoundedCornersOverlay(CardFrame* card, double radius, const char* objectName);

  // The border along the rounded edge (0.5 points, the separator colour at half opacity); on by default.
  void setBorder(bool border);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  CardFrame* card_;
  double radius_;
  bool border_ = true;
};

}  // namespace orvek
