/*
 * Turns a profile's stack samples into a tree of merged call paths weighed by sample count and,
 * for one thread, into time cells that show how long a frame stayed at a depth. Samples hold their
 * frames innermost first, so both builders walk them in reverse. Both match frames through the
 * same helper, but only the time cells leave idle samples out.
 */
#include "KorrinKit/FlameTree.h"

#include <algorithm>
#include <functional>
#include <unordered_set>

namespace KorrinKit {

namespace {

bool sameFrame(const KorrinFrame& a, const KorrinFrame& b) { return a.symbol == b.symbol && a.image == b.image; }

}  // namespace

// Nodes are held by pointer, so the returned reference stays valid when `children` grows. The
// dereference of each child's frame relies on children being made with one; only the root has
// none.
FlameNode& FlameNode::child(const KorrinFrame& wanted) {
  for (auto& existing : children) {
    if (sameFrame(*existing->frame, wanted)) return *existing;
  }
  children.push_back(std::make_unique<FlameNode>(wanted));
  return *children.back();
}

void FlameNode::sortChildren() {
  // Iterative, so a deep recursion in a sampled stack cannot exhaust this thread's stack.
  std::vector<FlameNode*> pending{this};
  while (!pending.empty()) {
    FlameNode* node = pending.back();
    pending.pop_back();
    std::stable_sort(node->children.begin(), node->children.end(),
                     [](const auto& a, const auto& b) { return a->weight > b->weight; });
    for (auto& c : node->children) pending.push_back(c.get());
  }
}

std::unique_ptr<FlameNode> flameTree(const KorrinProfile& profile, std::optional<std::uint64_t> thread) {
  auto root = std::make_unique<FlameNode>();
  if (thread) root->rootTitle = profile.displayName(*thread);
  for (const auto& sample : profile.samples) {
    if (thread && sample.threadID != *thread) continue;
    // Counted before the frames are walked, so a sample with an empty stack still adds to the
    // root.
    ++root->weight;
    FlameNode* node = root.get();
    for (auto frame = sample.frames.rbegin(); frame != sample.frames.rend(); ++frame) {
      node = &node->child(*frame);
      // Weights include callees: the stacks main>a and main>b give main 2, and a and b 1 each.
      ++node->weight;
    }
  }
  root->sortChildren();
  return root;
}

bool isIdleSymbol(const std::string& symbol) {
  // The waits of the C library and the kernel's entry points on this system, and their counterparts elsewhere.
  static const std::unordered_set<std::string> idle = {
      "mach_msg2_trap", "mach_msg_trap", "mach_msg_overwrite_trap", "__workq_kernreturn", "__psynch_cvwait",
      "__psynch_mutexwait", "__ulock_wait", "__ulock_wait2", "semaphore_wait_trap", "semaphore_timedwait_trap",
      "__semwait_signal", "kevent", "kevent_id", "kevent_qos", "__select", "poll", "__ppoll", "nanosleep",
      "__nanosleep", "swtch_pri", "thread_switch", "__thread_switch"};
  return idle.contains(symbol);
}

std::vector<KorrinTimeCell> timeCells(const KorrinProfile& profile, std::uint64_t thread) {
  const double interval = profile.sampleInterval();
  struct Kept {
    std::vector<const KorrinFrame*> stack;  // outermost first
    double start = 0;
    double end = 0;
  };
  std::vector<const KorrinSample*> busy;
  for (const auto& sample : profile.samples) {
    // The innermost frame decides whether a sample is idle. The emptiness check must come first,
    // as front() needs an element.
    if (sample.threadID != thread || sample.frames.empty() || isIdleSymbol(sample.frames.front().symbol)) continue;
    busy.push_back(&sample);
  }
  std::stable_sort(busy.begin(), busy.end(), [](auto* a, auto* b) { return a->timestamp < b->timestamp; });
  std::vector<Kept> kept(busy.size());
  for (std::size_t k = 0; k < busy.size(); ++k) {
    for (auto f = busy[k]->frames.rbegin(); f != busy[k]->frames.rend(); ++f) kept[k].stack.push_back(&*f);
    kept[k].start = busy[k]->timestamp;
  }
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const double next = k + 1 < kept.size() ? kept[k + 1].start : profile.duration;
    // With an interval of 10, samples at 0 and 50 end the first at 18, not 50. The outer max keeps
    // the end from falling before the start when the profile's duration is shorter.
    kept[k].end = std::max(kept[k].start, std::min(kept[k].start + 1.8 * interval, next));
  }
  std::vector<KorrinTimeCell> cells;
  // Without this, size() - 1 below would wrap around.
  if (kept.empty()) return cells;
  // R(lo, hi, depth), on an explicit stack: each frame resumes its scan at `a` after the nested call returns.
  struct Call {
    std::size_t lo, hi;
    std::size_t depth;
    std::size_t a;
  };
  std::vector<Call> calls{{0, kept.size() - 1, 0, 0}};
  while (!calls.empty()) {
    Call& call = calls.back();
    if (call.a > call.hi) {
      calls.pop_back();
      continue;
    }
    const std::size_t a = call.a;
    if (kept[a].stack.size() <= call.depth) {
      ++call.a;
      continue;
    }
    const KorrinFrame& f = *kept[a].stack[call.depth];
    std::size_t h = a;
    // A run goes on while the gap stays under half an interval. With an interval of 10 and an end
    // at 18, a sample at 20 joins, but one at 24 starts a new cell.
    while (h + 1 <= call.hi && kept[h + 1].stack.size() > call.depth && sameFrame(*kept[h + 1].stack[call.depth], f) &&
           kept[h + 1].start - kept[h].end < 0.5 * interval) {
      ++h;
    }
    cells.push_back({QUuid::createUuid(), f, static_cast<std::int64_t>(call.depth), kept[a].start, kept[h].end});
    call.a = h + 1;
    const std::size_t depth = call.depth + 1;
    // The nested scan covers only this run, one level deeper, so its cells stay within the
    // parent's time span.
    calls.push_back({a, h, depth, a});  // `call` may dangle from here on
  }
  return cells;
}

KorrinColor KorrinColors::color(const KorrinFrame& frame) {
  const std::size_t hash = std::hash<std::string>{}(frame.symbol);
  KorrinColor out;
  // The hue runs from 0.02 to 0.61; a hash of 125 leaves 5 and gives 0.07.
  out.hue = static_cast<double>(hash % 60) / 100.0 + 0.02;
  out.saturation = frame.image.find(".so") != std::string::npos || frame.image == "?" ? 0.38 : 0.72;
  out.brightness = 0.85;
  out.opacity = 1;
  return out;
}

}  // namespace KorrinKit
