#pragma once

// The plain pieces the tool call views and the patch view are built of: a filled rounded box, a label in a font and
// colour role, and the pixel size of a font role.

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <optional>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"

namespace orvek {

// A widget that fills a rounded rectangle with a colour role at an opacity and optionally draws its border; the
// base of the framed boxes.
class RoundedBox : public QWidget {
 public:
  RoundedBox(ColorRole fill, double fillOpacity, double radius, QWidget* parent = nullptr);
  void setBorder(ColorRole role, double opacity, double width);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ColorRole fill_;
  double fillOpacity_;
  double radius_;
  std::optional<ColorRole> border_;
  double borderOpacity_ = 0;
  double borderWidth_ = 0;
};

// A plain-text label in a font and colour role.
QLabel* makeToolLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent);

// Pixel size of a font role at a widget's text scale.
int symbolPixelSize(const AppFont& font, const QWidget* widget);

}  // namespace orvek
