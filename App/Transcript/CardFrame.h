#pragma once

// The frame of the transcript's cards: a rounded rectangle filled with a tint at an opacity, optionally outlined.
// Tints are colour roles of the palette or, where the palette has no role, a fixed colour; either is resolved when
// the card paints, so it follows a change of the colour scheme.
//
//   auto* card = new CardFrame(CardTint::role(ColorRole::warning), 0.12, 14, parent);
//   card->setBorder(CardTint::role(ColorRole::accent), 0.35, 1);

#include <QtGui/QColor>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <optional>

#include "App/Look/Colors.h"

namespace orvek {

struct CardTint {
  std::optional<ColorRole> roleColor;
  QColor fixed;
  static CardTint role(ColorRole r) { return CardTint{r, {}}; }
  static CardTint fixedColor(QColor c) { return CardTint{std::nullopt, c}; }
  QColor resolve(const QWidget* widget, double opacity) const;
};

// The purple of compaction summaries.
inline const QColor kCompactionPurple = color(ColorRole::tintPurple, false);

// A button without chrome whose label is a row of child widgets laid out in it; the whole rectangle takes clicks.
class PlainRowButton : public QPushButton {
 public:
  explicit PlainRowButton(QWidget* parent);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
};

class CardFrame : public QWidget {
 public:
  CardFrame(std::optional<CardTint> fill, double fillOpacity, double radius, QWidget* parent = nullptr);
  void setBorder(CardTint tint, double opacity, double width);
  void setFill(std::optional<CardTint> fill, double opacity);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<CardTint> fill_;
  double fillOpacity_;
  double radius_;
  std::optional<CardTint> border_;
  double borderOpacity_ = 0;
  double borderWidth_ = 0;
};

}  // namespace orvek
