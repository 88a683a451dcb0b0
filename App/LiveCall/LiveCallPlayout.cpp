#include "App/LiveCall/LiveCallPlayout.h"

#include <algorithm>
#include <cmath>

namespace orvek {

double LiveCallPlayout::level(const std::vector<std::int16_t>& frame) {
  if (frame.empty()) return 0;
  double energy = 0;
  for (const std::int16_t sample : frame) energy += static_cast<double>(sample) * sample;
  return std::sqrt(energy / static_cast<double>(frame.size())) / 32768.0;
}

std::size_t LiveCallPlayout::removePeriod(std::vector<std::int16_t>& frame, std::size_t shortest, std::size_t longest,
                                          double alike) {
  longest = std::min(longest, frame.size() / 2);
  if (shortest == 0 || longest < shortest) return 0;
  // The period where the frame is most like itself one period on, judged over that period; where half or a third of
  // it is about as alike, that (the best may be two or three periods of a high voice). Any other shorter lag that is
  // about as alike is a formant's ring, not the voice's period.
  std::vector<double> likeness(longest + 1, -1);
  std::size_t best = 0;
  for (std::size_t period = shortest; period <= longest; ++period) {
    double dot = 0;
    double first = 0;
    double second = 0;
    for (std::size_t i = 0; i < period; ++i) {
      const double a = frame[i];
      const double b = frame[i + period];
      dot += a * b;
      first += a * a;
      second += b * b;
    }
    if (first <= 0 || second <= 0) continue;
    likeness[period] = dot / std::sqrt(first * second);
    if (best == 0 || likeness[period] > likeness[best]) best = period;
  }
  if (best == 0 || likeness[best] < alike) return 0;
  for (const std::size_t divisor : {3, 2}) {
    const std::size_t around = best / divisor;
    if (around < shortest + 2) continue;
    std::size_t peak = around;
    for (std::size_t at = around - 2; at <= std::min(around + 2, longest); ++at) {
      if (likeness[at] > likeness[peak]) peak = at;
    }
    if (likeness[peak] >= likeness[best] - 0.02) {
      best = peak;
      break;
    }
  }
  // The first period fades into the second: the result starts where the frame started and goes on where the second
  // period ends, with no step at either end.
  for (std::size_t i = 0; i < best; ++i) {
    const double fade = static_cast<double>(i) / static_cast<double>(best);
    const double mixed = (1 - fade) * frame[i] + fade * frame[i + best];
    frame[i] = static_cast<std::int16_t>(std::clamp(std::lround(mixed), -32768L, 32767L));
  }
  frame.erase(frame.begin() + static_cast<std::ptrdiff_t>(best), frame.begin() + static_cast<std::ptrdiff_t>(2 * best));
  return best;
}

LiveCallPlayout::Cut LiveCallPlayout::shrink(std::vector<std::int16_t>& frame, std::int64_t laterNs) {
  Cut cut;
  const double loudness = level(frame);
  cut.quiet = loudness < settings_.quietLevel;
  quietFrames_ = cut.quiet ? std::min(quietFrames_ + 1, settings_.quietBeforeDropping + 1) : 0;
  if (laterNs > settings_.startAboveNs) catchingUp_ = true;
  if (laterNs <= settings_.stopAtNs) catchingUp_ = false;
  if (!catchingUp_) withoutQuiet_ = 0;
  if (!catchingUp_ || frame.empty()) return cut;
  const auto excess = static_cast<std::size_t>((laterNs - settings_.stopAtNs) * settings_.rate / 1'000'000'000);
  if (excess == 0) return cut;
  if (cut.quiet) {
    if (quietFrames_ <= settings_.quietBeforeDropping) {
      withoutQuiet_ += frame.size();
      return cut;
    }
    // Quiet: what is over the floor is left out, from the frame's end.
    cut.removed = std::min(excess, frame.size());
    frame.resize(frame.size() - cut.removed);
    withoutQuiet_ = 0;
    cut.dropped = frame.empty();
    return cut;
  }
  const bool pauseless = withoutQuiet_ >= static_cast<std::size_t>(settings_.quickenAfterSeconds * settings_.rate);
  withoutQuiet_ += frame.size();
  if (!pauseless || laterNs <= settings_.quickenAboveNs || loudness < settings_.quickenLevel ||
      voicedSinceRemoval_ < static_cast<std::size_t>(settings_.voicedBetweenSeconds * settings_.rate)) {
    voicedSinceRemoval_ += frame.size();
    return cut;
  }
  const auto shortest = static_cast<std::size_t>(settings_.shortestPeriodSeconds * settings_.rate);
  const auto longest = std::min(excess, static_cast<std::size_t>(settings_.longestPeriodSeconds * settings_.rate));
  cut.removed = removePeriod(frame, shortest, longest, settings_.alike);
  voicedSinceRemoval_ = cut.removed > 0 ? 0 : voicedSinceRemoval_;
  return cut;
}

}  // namespace orvek
