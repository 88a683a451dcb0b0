/*
 * Derives a conversation's context size from its messages. Sizes reported by agent messages are
 * taken as they are; when a compaction follows the last report, an EstimatedContext fed during the
 * same walk fills the gap. A quick backward scan answers the common case and falls back to the
 * full walk only when it meets a compaction first. ContextSizes separately keeps the reported
 * sizes and recomputes just the changed tail.
 */
#include "ChatModel/ContextTimeline.h"

#include <algorithm>
#include <limits>

#include "ChatModel/EstimatedContext.h"
#include "ChatModel/InPlaceCompactionInfo.h"
#include "ChatModel/MessageSnapshot.h"
#include "Platform/Numeric.h"

namespace orvek {

namespace {

// Clamps first, since a value above the signed maximum would turn negative in a plain cast.
std::int64_t toSigned(std::uint64_t v) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::int64_t>::max()));
}

bool isQuietForEstimate(const std::string& type) {
  return type == "gitinfo" || type == "modelchange" || type == "slug" || type == "error" || type == "warning" ||
         type == "mcpapp";
}

}  // namespace

std::optional<std::uint64_t> ContextTimeline::usageTotal(const std::optional<std::string>& usageData) {
  return usageRecordTotal(usageData);
}

std::optional<std::int64_t> ContextTimeline::contextTokens(const std::optional<std::string>& usageData) {
  auto total = usageTotal(usageData);
  if (!total) return std::nullopt;
  return toSigned(*total);
}

ContextTimeline::ContextTimeline(const std::vector<MessageSnapshot>& messages) {
  EstimatedContext estimate;
  bool compactedSincePoint = false;
  std::int64_t totalAtLastPoint = 0;
  std::optional<std::int64_t> previousGeneration;
  std::optional<std::int64_t> previousSequence;

  for (const MessageSnapshot& message : messages) {
    // Skips a message that repeats the sequence ID just before it, so it is neither estimated nor
    // reported twice.
    if (previousSequence && *previousSequence == message.sequenceID()) continue;
    previousSequence = message.sequenceID();

    if (previousGeneration && *previousGeneration != message.generation()) {
      // A new generation starts from an empty context; the message that brings it is added to the
      // fresh estimate further down.
      estimate.clear();
      compactions.push_back(Compaction{CompactionKind::generation, message.sequenceID(), message.createdAt(),
                                       static_cast<std::int64_t>(points.size())});
      compactedSincePoint = true;
    }
    previousGeneration = message.generation();

    const std::string& type = message.type();
    if (type == "inplacecompaction") {
      // The compaction is recorded even when its user data cannot be read; only the estimate then
      // stays as it was.
      if (auto info = InPlaceCompactionInfo::fromUserData(message.userData())) estimate.applyInPlaceCompaction(*info);
      compactions.push_back(Compaction{CompactionKind::inPlace, message.sequenceID(), message.createdAt(),
                                       static_cast<std::int64_t>(points.size())});
      compactedSincePoint = true;
    } else if (!isQuietForEstimate(type)) {
      // Must come before the point is recorded, so that the total remembered with the point
      // includes the agent message itself.
      estimate.addMessage(message);
      if (type == "agent" && message.contextTokens() && *message.contextTokens() != 0) {
        points.push_back(Point{message.sequenceID(), message.createdAt(), toSigned(*message.contextTokens()),
                               message.generation()});
        totalAtLastPoint = estimate.total;
        compactedSincePoint = false;
      }
    }
  }
  currentGeneration = previousGeneration.value_or(0);
  if (compactedSincePoint && !points.empty()) {
    // Carries over what the report counted beyond the estimate. With 50000 reported, 30000
    // estimated at that point and 12000 estimated now, 20000 is carried and the result is 32000.
    // An estimate above the report carries 0.
    std::int64_t carried = std::max<std::int64_t>(0, platform::saturatingSub(points.back().tokens, totalAtLastPoint));
    estimatedCurrent = std::max<std::int64_t>(0, platform::saturatingAdd(carried, estimate.total));
  }
}

std::int64_t ContextTimeline::currentTokens() const {
  if (estimatedCurrent) return *estimatedCurrent;
  if (points.empty()) return 0;
  return points.back().generation == currentGeneration ? points.back().tokens : 0;
}

std::pair<std::int64_t, bool> ContextTimeline::quickCurrentTokens(const std::vector<MessageSnapshot>& messages) {
  if (messages.empty()) return {0, false};
  const std::int64_t generation = messages.back().generation();
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    // Tested before the message's own size, because a report from before a compaction no longer
    // tells the current size.
    if (it->generation() != generation || it->type() == "inplacecompaction") return {0, true};
    if (it->type() == "agent" && it->contextTokens() && *it->contextTokens() != 0) {
      return {toSigned(*it->contextTokens()), false};
    }
  }
  return {0, false};
}

std::int64_t ContextTimeline::currentContextTokens(const std::vector<MessageSnapshot>& messages) {
  auto [size, needsWalk] = quickCurrentTokens(messages);
  if (!needsWalk) return size;
  return ContextTimeline(messages).currentTokens();
}

void ContextSizes::update(const std::vector<MessageSnapshot>& messages, std::size_t from) {
  from = std::min(from, messages.size());
  // The binary search relies on calls being in ascending index order, which appending below
  // preserves. With calls at 2, 5 and 9 and a start of 5, the last two are dropped.
  auto cut = std::lower_bound(calls.begin(), calls.end(), from,
                              [](const Call& call, std::size_t index) { return call.index < index; });
  for (auto it = cut; it != calls.end(); ++it) {
    // The token list holds entries only for calls with a size, in the same order, so one is popped
    // for each such call. This has to happen before the calls are erased.
    if (it->tokens && !tokens.empty()) tokens.pop_back();
  }
  calls.erase(cut, calls.end());
  for (std::size_t i = from; i < messages.size(); ++i) {
    const MessageSnapshot& message = messages[i];
    if (message.type() != "agent") continue;
    std::optional<std::uint64_t> size;
    // A repeated sequence ID still gets a call entry, but without a size, so the token list does
    // not count the same report twice.
    if ((calls.empty() || calls.back().sequenceID != message.sequenceID()) && message.contextTokens() &&
        *message.contextTokens() != 0) {
      size = message.contextTokens();
    }
    calls.push_back(Call{i, message.sequenceID(), size});
    if (size) tokens.push_back(*size);
  }
}

}  // namespace orvek
