#pragma once

// What the profiler's graphs draw: the flame tree (equal call paths merged and weighed by their samples), the
// time-ordered runs of one thread, and the one colour rule of both. Frames match on symbol and image; the address
// takes no part.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QUuid>

#include "KorrinKit/KorrinProfile.h"

namespace KorrinKit {

class FlameNode {
 public:
  explicit FlameNode(std::optional<KorrinFrame> frame = std::nullopt) : frame(std::move(frame)) {}

  const QUuid id = QUuid::createUuid();
  const std::optional<KorrinFrame> frame;
  std::int64_t weight = 0;
  std::vector<std::unique_ptr<FlameNode>> children;

  // The root's title: the thread whose samples it holds; empty for every thread's.
  std::string rootTitle;

  // The frame's symbol; for the root its title, or "All Threads".
  std::string name() const {
    if (frame) return frame->symbol.str();
    return rootTitle.empty() ? std::string("All Threads") : rootTitle;
  }
  std::string imageName() const { return frame ? frame->image.str() : std::string(); }

  // The child standing for `frame`, made and appended when there is none.
  FlameNode& child(const KorrinFrame& frame);
  // Children by weight, largest first (stable), all the way down.
  void sortChildren();
};

struct KorrinTimeCell {
  QUuid id;
  KorrinFrame frame;
  std::int64_t depth = 0;  // 0 is the outermost caller
  double start = 0;
  double end = 0;
};

// The tree of one thread's samples (its root titled with the thread's display name), or of every sample when `thread`
// is absent.
std::unique_ptr<FlameNode> flameTree(const KorrinProfile& profile, std::optional<std::uint64_t> thread);
// The runs of consecutive busy samples of one thread sharing a frame at one depth, depth-first in time.
std::vector<KorrinTimeCell> timeCells(const KorrinProfile& profile, std::uint64_t thread);

// True for the functions in which a thread waits rather than works.
bool isIdleSymbol(const std::string& symbol);

struct KorrinColor {
  double hue = 0, saturation = 0, brightness = 0, opacity = 1;  // 0…1 each
};

namespace KorrinColors {
KorrinColor color(const KorrinFrame& frame);
}  // namespace KorrinColors

}  // namespace KorrinKit
