#pragma once

// The minimap strip beside a file's rows: a track, one bar per run of changed rows of the whole file placed by the
// estimated layout, and a box for the part of the page on screen (mapped through the frames of the rows on screen).
// A click or a drag scrolls the rows to the row under the pointer.

#include <QtWidgets/QWidget>

#include <optional>
#include <utility>

namespace orvek {

class DiffRowList;
class MinimapModel;

class MinimapStrip : public QWidget {
  Q_OBJECT
 public:
  static constexpr int rowInset = 30;
  static constexpr int stripWidth = 14;
  static constexpr int hitWidth = 28;

  MinimapStrip(MinimapModel& model, DiffRowList& rows, QWidget* parent = nullptr);

  // The box in strip coordinates (top, height), none without one.
  std::optional<std::pair<double, double>> viewportBox() const;
  // Scrolls the rows to the row at a strip y.
  void jump(double y);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  MinimapModel& model_;
  DiffRowList& rows_;
};

}  // namespace orvek
