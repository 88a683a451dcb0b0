/*
 * Every bar's width comes from the focused node downwards: a node's width is split among its
 * children by weight, and hitTest and visitBars repeat the same arithmetic so that a tap finds the
 * bar painted there. The zoom methods change focus_ and path_ together, which keeps the focus the
 * last entry of the path. Both hold raw pointers into the tree that root_ keeps alive.
 */
#include "App/Diagnostics/FlameGraphModel.h"

#include <algorithm>
#include <cstdio>

namespace orvek {

using KorrinKit::FlameNode;

// A null root becomes an empty node, so root_ is never null. focus_ and path_ are initialised from
// root_ and rely on its being declared before them.
FlameGraphModel::FlameGraphModel(std::shared_ptr<const FlameNode> root, double rowHeight, int maxDepth)
    : root_(root ? std::move(root) : std::make_shared<const FlameNode>()),
      rowHeight_(rowHeight),
      maxDepth_(maxDepth),
      focus_(root_.get()),
      path_{root_.get()} {}

int FlameGraphModel::levels(const FlameNode& node) {
  // Iterative, so a deep tree cannot exhaust the stack.
  int deepest = 1;
  std::vector<std::pair<const FlameNode*, int>> stack{{&node, 1}};
  while (!stack.empty()) {
    auto [n, level] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, level);
    for (const auto& child : n->children) stack.emplace_back(child.get(), level + 1);
  }
  return deepest;
}

double FlameGraphModel::canvasHeight() const {
  // Cached by node address, which is valid because the tree is const and outlives the cache. Three
  // levels at a row height of 22 give (3 + 1) * 22 = 88.
  auto found = levels_.find(focus_);
  if (found == levels_.end()) found = levels_.emplace(focus_, levels(*focus_)).first;
  return (found->second + 1) * rowHeight_;
}

namespace {

// The children's sum, not the node's own weight, is the divisor, so the children together fill
// their parent's whole width. Without children it is 0, where both callers stop before dividing.
std::int64_t childWeights(const FlameNode& node) {
  std::int64_t sum = 0;
  for (const auto& child : node.children) sum += child->weight;
  return sum;
}

}  // namespace

const FlameNode* FlameGraphModel::hitTest(double px, double py, double width) const {
  // The cast below truncates towards zero, so a y of -5 would otherwise count as row 0.
  if (py < 0) return nullptr;
  const auto row = static_cast<std::int64_t>(py / rowHeight_);
  const FlameNode* node = focus_;
  double x = 0, w = width;
  for (std::int64_t depth = 0;; ++depth) {
    if (depth == row) return x <= px && px <= x + w ? node : nullptr;
    const std::int64_t sum = childWeights(*node);
    if (sum <= 0) return nullptr;
    const FlameNode* next = nullptr;
    double cx = x;
    for (const auto& child : node->children) {
      const double cw = static_cast<double>(child->weight) * w / static_cast<double>(sum);
      // Both edges count and the first match wins: weights 1 and 2 in a width of 300 span 0 to 100
      // and 100 to 300, and x = 100 picks the first.
      if (cx <= px && px <= cx + cw) {
        next = child.get();
        w = cw;
        x = cx;
        break;
      }
      cx += cw;
    }
    if (!next) return nullptr;
    node = next;
  }
}

void FlameGraphModel::tap(double px, double py, double width) {
  const FlameNode* hit = hitTest(px, py, width);
  if (!hit) return;
  if (hit == focus_) {
    zoomOut();
    return;
  }
  focus_ = hit;
  auto it = std::find(path_.begin(), path_.end(), hit);
  if (it != path_.end()) {
    path_.erase(it + 1, path_.end());
  } else {
    path_.push_back(hit);
  }
}

void FlameGraphModel::zoomOut() {
  if (path_.size() <= 1) return;
  path_.pop_back();
  focus_ = path_.empty() ? root_.get() : path_.back();
}

void FlameGraphModel::backToTop() {
  focus_ = root_.get();
  path_ = {root_.get()};
}

void FlameGraphModel::jumpTo(std::size_t index) {
  if (index >= path_.size()) return;
  focus_ = path_[index];
  path_.resize(index + 1);
}

std::string FlameGraphModel::shareText(const FlameNode& node) const {
  // The share is of the root's weight, whatever the focus: 25 of 200 gives "12.5%". The floor of 1
  // avoids dividing by zero on an empty tree.
  const double share = static_cast<double>(node.weight) / static_cast<double>(std::max<std::int64_t>(1, root_->weight)) * 100.0;
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.1f%%", share);
  return buffer;
}

std::string FlameGraphModel::samplesText(const FlameNode& node) const {
  return std::to_string(node.weight) + " samples";
}

void FlameGraphModel::visitBars(double width, double top, double bottom,
                                const std::function<void(const Bar&)>& visit) const {
  struct Item {
    const FlameNode* node;
    int depth;
    double x, w;
  };
  std::vector<Item> stack{{focus_, 0, 0, width}};
  while (!stack.empty()) {
    const Item item = stack.back();
    stack.pop_back();
    if (item.depth >= maxDepth_ || item.w < 0.5) continue;
    const double rowTop = item.depth * rowHeight_;
    if (rowTop >= bottom) continue;  // this row and every deeper one lie below the exposed area
    // Rows above the area are not visited but still descended into: with rows of 22 and top 50,
    // depth 1 (22 to 44) is skipped while its children at 44 to 66 are drawn.
    if (rowTop + rowHeight_ > top) visit({item.node, item.depth, item.x, item.w});
    const std::int64_t sum = childWeights(*item.node);
    if (sum < 1) continue;
    // Children pushed in reverse so they are visited in order.
    std::vector<Item> children;
    children.reserve(item.node->children.size());
    double cx = item.x;
    for (const auto& child : item.node->children) {
      const double cw = static_cast<double>(child->weight) * item.w / static_cast<double>(sum);
      children.push_back({child.get(), item.depth + 1, cx, cw});
      cx += cw;
    }
    stack.insert(stack.end(), children.rbegin(), children.rend());
  }
}

}  // namespace orvek
