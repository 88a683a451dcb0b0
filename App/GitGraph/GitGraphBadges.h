#pragma once

// The pieces the graph rows and the commit detail sheet draw: the ten lane colours, the width of a row's lane
// drawing, the colours of a ref badge, the badges themselves (painted, or as small widgets), the single line of
// badges that stands in for the badges it cannot fit with one "+N" badge, and the wrapping layout of badges.
//
//   int shown = collapsingBadgeCount(widths, overflowWidthOf, 4, available);   // leading badges that fit
//   auto* flow = new RefBadgeFlow(4, 4, parent);                                // wraps its badges
//
// Ref names come from the agent and are drawn as plain text.

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtWidgets/QLayout>
#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "App/GitGraph/GitGraphLayout.h"

class QPainter;

namespace orvek {

// Lane colour of an index, wrapped into the palette (-1 gives the last colour, 10 the first).
QColor laneColor(int colorIndex);
// x of the centre of lane n (numbered from 1).
constexpr double laneX(int lane) { return (lane - 1) * 14.0 + 10.0; }
// The width of the row's lane drawing: the right-most lane of its dot and segments, plus 14.
int graphWidth(const GitGraphRow& row);

struct RefBadgeStyle {
  QString label;
  QColor foreground;
  QColor background;
};
RefBadgeStyle refBadgeStyle(const std::string& name);

// The 10-point semibold badge font at an app text scale.
QFont refBadgeFont(bool italic = false, double scale = 1.0);
// The size of a badge of `label`: text plus padding `hpad` each side and one point above and below.
QSize badgeSize(const QString& label, const QFont& font, int hpad);
// Paints a filled ref badge into `rect`.
void paintRefBadge(QPainter& painter, const QRectF& rect, const RefBadgeStyle& style, const QFont& font);
// Paints an outlined badge (merge-base, overflow) in `color`.
void paintOutlinedBadge(QPainter& painter, const QRectF& rect, const QString& label, const QColor& color,
                        const QFont& font);
// "+N": the badge that counts the hidden names.
QString overflowLabel(std::size_t hidden);

// How many leading badges the line keeps: the largest k (n down to 0) whose k badges, plus the overflow badge of the
// n - k others when k < n, fit into `available` with `spacing` between them; 0 when none fits.
std::size_t collapsingBadgeCount(const std::vector<int>& widths, const std::function<int(std::size_t hidden)>& overflow,
                                 int spacing, int available);

// One ref name as a coloured capsule.
class RefBadge : public QWidget {
  Q_OBJECT
 public:
  explicit RefBadge(std::string name, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  const RefBadgeStyle& style() const { return style_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  RefBadgeStyle style_;
};

// "merge-base", italic and outlined.
class MergeBaseBadge : public QWidget {
  Q_OBJECT
 public:
  explicit MergeBaseBadge(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One line of ref badges: as many leading badges as fit, then one "+N" badge for the rest, whose tooltip lists the
// hidden names one per line.
class CollapsingBadgeRow : public QWidget {
  Q_OBJECT
 public:
  CollapsingBadgeRow(std::vector<std::string> items, int spacing, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The badges shown at the current width.
  std::size_t shownCount() const;
  // Hidden names joined for the tooltip ("\n") and the accessible text (", ").
  QString hiddenNames(const QString& separator) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<std::string> items_;
  int spacing_;
};

// Badges wrapped into lines: `spacing` between neighbours, `runSpacing` between lines; every badge at its ideal
// size, a new line when the next one would pass the trailing edge.
class RefBadgeFlow : public QLayout {
 public:
  RefBadgeFlow(int spacing, int runSpacing, QWidget* parent = nullptr);
  ~RefBadgeFlow() override;

  // The size the badges of `sizes` take within `width` (negative: no limit); includes the spacing after the last
  // badge of the widest line.
  static QSize measure(const std::vector<QSize>& sizes, int width, int spacing, int runSpacing);
  static std::vector<QRect> place(const std::vector<QSize>& sizes, const QRect& bounds, int spacing, int runSpacing);

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  std::vector<QSize> sizes() const;
  QList<QLayoutItem*> items_;
  int spacing_;
  int runSpacing_;
};

}  // namespace orvek
