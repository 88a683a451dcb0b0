#pragma once

// The flame graph's state and geometry over one flame tree: the focused node drawn full width in the top row, the
// zoom path shown as a breadcrumb, and the arithmetic that both the painting and the hit test of a tap use. Each
// node's width is its share of its parent's width among its siblings. Widget-free, main thread.
//
//   FlameGraphModel graph(std::move(tree));
//   graph.tap({x, y}, width);                     // zooms into the frame there (or out, on the top bar)
//   graph.visitBars(width, top, bottom, draw);    // the bars in the rows from top to bottom, never narrower than 0.5

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "KorrinKit/FlameTree.h"

namespace orvek {

class FlameGraphModel {
 public:
  explicit FlameGraphModel(std::shared_ptr<const KorrinKit::FlameNode> root, double rowHeight = 22, int maxDepth = 60);

  const KorrinKit::FlameNode& root() const { return *root_; }
  const KorrinKit::FlameNode& focus() const { return *focus_; }
  const std::vector<const KorrinKit::FlameNode*>& path() const { return path_; }
  double rowHeight() const { return rowHeight_; }
  int maxDepth() const { return maxDepth_; }

  // 1 + the deepest child's levels, 1 without children.
  static int levels(const KorrinKit::FlameNode& node);
  // One empty row below the deepest level of the focused subtree (each subtree's levels counted once).
  double canvasHeight() const;
  // The node at a point of a canvas `width` wide, or null.
  const KorrinKit::FlameNode* hitTest(double x, double y, double width) const;

  // A tap: the focused bar zooms out, any other bar is focused (cutting the path back when it is on it already).
  void tap(double x, double y, double width);
  void zoomOut();
  void backToTop();
  void jumpTo(std::size_t index);
  bool canZoomOut() const { return path_.size() >= 2; }
  std::string hint() const { return canZoomOut() ? "Tap a frame to zoom in" : "Tap any frame to zoom in"; }

  // The info block: the share of all samples, "%.1f%%".
  std::string shareText(const KorrinKit::FlameNode& node) const;
  std::string samplesText(const KorrinKit::FlameNode& node) const;

  struct Bar {
    const KorrinKit::FlameNode* node;
    int depth;
    double x, width;  // the node's full computed span (the drawn rectangle is 1 narrower, at least 0.5)
  };
  // The drawn bars whose rows meet [top, bottom), parents before children; stops below 0.5 points and at maxDepth.
  void visitBars(double width, double top, double bottom, const std::function<void(const Bar&)>& visit) const;

 private:
  std::shared_ptr<const KorrinKit::FlameNode> root_;
  double rowHeight_;
  int maxDepth_;
  const KorrinKit::FlameNode* focus_;
  std::vector<const KorrinKit::FlameNode*> path_;
  mutable std::unordered_map<const KorrinKit::FlameNode*, int> levels_;
};

}  // namespace orvek
