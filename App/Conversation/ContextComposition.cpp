/*
 * Replays a conversation and estimates how the context was made up at each agent message. Builder
 * turns message blocks into token counts in a ledger, kept in step with running totals and a
 * breakdown per tool. Compactions remove or replace ledger entries, and a new generation empties
 * the ledger. An agent message that reports a context size records a point, and once the messages
 * are read the points are scaled to the reported sizes. The remaining functions turn parts into
 * categories, labels, colours and growth figures for display.
 */
#include "App/Conversation/ContextComposition.h"
#include "Platform/Json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "App/Conversation/UsageFormat.h"
#include "ChatModel/InPlaceCompactionInfo.h"
#include "Platform/Numeric.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

// Hue is in degrees, saturation and lightness in percent; categoryColor() divides the last two by
// 100.
struct CategoryStyle {
  std::string_view label;
  double hue, saturation, lightness;
};

// Indexed by the category's value, so the rows must stay in the order of the enumeration.
constexpr CategoryStyle kCategoryStyles[kContextCategoryCount] = {
    {"text", 174, 58, 48},
    {"bash \u00b7 code search", 199, 92, 56},
    {"bash \u00b7 file read", 199, 68, 66},
    {"bash \u00b7 build/test", 234, 75, 59},
    {"bash \u00b7 script/query", 350, 66, 56},
    {"bash \u00b7 system", 27, 96, 57},
    {"repo/read", 190, 55, 50},
    {"repo/edit", 45, 80, 54},
    {"bash \u00b7 general", 0, 0, 54},
    {"browser/web", 270, 58, 56},
    {"other tools", 213, 15, 53},
};

// Halves go away from zero, 2.5 to 3 and -2.5 to -3, and results beyond the 64-bit range stop at
// its ends.
std::int64_t roundHalfAway(double v) { return platform::saturatingInt64(std::round(v)); }

}  // namespace

// The range is tested before the cast because other functions index arrays with the enum value
// unchecked.
std::optional<ContextPart> contextPartFromRaw(int raw) {
  if (raw < 0 || raw >= static_cast<int>(kContextPartCount)) return std::nullopt;
  return static_cast<ContextPart>(raw);
}

std::optional<ContextCategory> contextCategoryFromRaw(int raw) {
  if (raw < 0 || raw >= static_cast<int>(kContextCategoryCount)) return std::nullopt;
  return static_cast<ContextCategory>(raw);
}

// User, assistant and reasoning (0 to 2) share the text category; from 3 on, each part has its
// own, two lower: 3 becomes 1. This relies on both enumerations listing the tool kinds in the same
// order, and tokensFor() does the reverse.
ContextCategory categoryOf(ContextPart part) {
  const int raw = static_cast<int>(part);
  return raw <= 2 ? ContextCategory::text : static_cast<ContextCategory>(raw - 2);
}

std::string_view categoryLabel(ContextCategory category) {
  return kCategoryStyles[static_cast<std::size_t>(category)].label;
}

UsageColor colorFromHSL(double hue, double saturation, double lightness) {
  // Through hue/saturation/value, then to red, green and blue.
  const double v = lightness + saturation * std::min(lightness, 1 - lightness);
  // Black would divide zero by zero, so its saturation is set to 0.
  const double s = v == 0 ? 0 : 2 * (1 - lightness / v);
  // The hue as a position on six sectors of 60 degrees; a full turn wraps to 0. The sector decides
  // which channels get c and x.
  const double h = std::fmod(hue, 360.0) / 60.0;
  const double c = v * s;
  const double x = c * (1 - std::fabs(std::fmod(h, 2.0) - 1));
  double r = 0, g = 0, b = 0;
  if (h < 1) {
    r = c, g = x;
  } else if (h < 2) {
    r = x, g = c;
  } else if (h < 3) {
    g = c, b = x;
  } else if (h < 4) {
    g = x, b = c;
  } else if (h < 5) {
    r = x, b = c;
  } else {
    r = c, b = x;
  }
  // Lifts the three channels to the wanted lightness. For grey with saturation 0 and lightness
  // 0.54, v is 0.54 and c is 0, so each channel becomes 0.54.
  const double m = v - c;
  return {r + m, g + m, b + m, 1};
}

UsageColor categoryColor(ContextCategory category) {
  const auto& style = kCategoryStyles[static_cast<std::size_t>(category)];
  return colorFromHSL(style.hue, style.saturation / 100, style.lightness / 100);
}

// Models share a band's hue and differ in lightness, repeating after six. The second band at model
// index 1 gets 74 - 22 = 52 percent. The sum is held to 0...100 before it is scaled to a fraction.
UsageColor tokenBandColor(TokenBand band, std::size_t modelIndex) {
  static constexpr double kBands[4][3] = {{199, 92, 60}, {234, 89, 74}, {160, 64, 52}, {27, 96, 61}};
  static constexpr double kOffsets[6] = {0, -22, 12, -30, -12, 6};
  const auto& b = kBands[static_cast<std::size_t>(band)];
  const double shifted = b[2] + kOffsets[modelIndex % 6];
  const double lightness = shifted <= 0 ? 0 : std::min(shifted, 100.0) / 100;
  return colorFromHSL(b[0], b[1] / 100, lightness);
}

std::int64_t Composition::tokensFor(ContextCategory category) const {
  if (category == ContextCategory::text) {
    return platform::saturatingAdd(platform::saturatingAdd(tokens[0], tokens[1]), tokens[2]);
  }
  return tokens[static_cast<std::size_t>(category) + 2];
}

std::int64_t Composition::sum() const {
  std::int64_t total = 0;
  for (auto t : tokens) total = platform::saturatingAdd(total, t);
  return total;
}

// Each part is rounded on its own, so the new sum can miss the scaled old sum by a little: two
// parts of 1 at factor 1.5 become 2 and 2, not 3 together.
Composition Composition::scaled(double factor) const {
  Composition out;
  for (std::size_t i = 0; i < kContextPartCount; ++i) out.tokens[i] = roundHalfAway(static_cast<double>(tokens[i]) * factor);
  return out;
}

// Text is split by its three parts, tool categories by the recorded details. Details at zero or
// below are left out, since removals leave them behind in the map. The largest count comes first
// and equal counts go by name, which keeps the order stable.
std::string CompositionPoint::breakdownText(ContextCategory category) const {
  if (category == ContextCategory::text) {
    return "user " + UsageFormat::tokens(parts.tokens[0]) + " \u00b7 assistant " + UsageFormat::tokens(parts.tokens[1]) +
           " \u00b7 reasoning " + UsageFormat::tokens(parts.tokens[2]);
  }
  std::vector<std::pair<std::string, std::int64_t>> items;
  if (auto found = toolBreakdown.find(category); found != toolBreakdown.end()) {
    for (const auto& [detail, count] : found->second) {
      if (count > 0) items.emplace_back(detail, count);
    }
  }
  if (items.empty()) return "Tool output";
  std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  std::string out;
  for (const auto& [detail, count] : items) {
    if (!out.empty()) out += " \u00b7 ";
    out += detail + " " + UsageFormat::tokens(count);
  }
  return out;
}

namespace ContextComposition {

namespace {

// What an entry covers: one message when from equals to, a range for a compaction summary. The
// tool id is empty for content outside tool calls. The ordering is needed for use as a map key.
struct EntryKey {
  std::int64_t from = 0;
  std::int64_t to = 0;
  std::string toolUseID;
  friend auto operator<=>(const EntryKey&, const EntryKey&) = default;
};

// What one key added to the totals and the breakdown, kept so that removeEntry() can take the same
// amounts out again.
struct Entry {
  Composition parts;
  ToolBreakdown breakdown;
};

const boost::json::value* member(const boost::json::object& object, std::string_view key) {
  return object.if_contains(key);
}

bool nonEmptyText(const boost::json::object& object, std::string_view key) {
  const auto* v = member(object, key);
  return v && v->is_string() && !v->get_string().empty();
}

// Good for a single run(): the points are moved out at the end and the other state is not reset.
class Builder {
 public:
  std::vector<CompositionPoint> run(const std::vector<MessageSnapshot>& messages) {
    bool first = true;
    std::int64_t previousSequence = 0;
    std::int64_t previousGeneration = 0;
    for (const auto& message : messages) {
      // Skips a message with the same sequence id as the one before it, so it is not counted
      // twice; only neighbours are compared.
      if (!first && message.sequenceID() == previousSequence) continue;
      // A new generation starts with an empty context. Points already recorded stay, and the new
      // segment number keeps their scaling apart from later ones.
      if (!first && message.generation() != previousGeneration) {
        resetAll();
        ++segment_;
      }
      first = false;
      previousSequence = message.sequenceID();
      previousGeneration = message.generation();

      const std::string& type = message.type();
      if (type == "inplacecompaction") {
        if (auto info = InPlaceCompactionInfo::fromUserData(message.userData())) applyInPlaceCompaction(*info);
        // The segment advances even when the compaction's data can't be read, so points on either
        // side are neither scaled nor compared together.
        ++segment_;
      } else if (type == "agent") {
        // Copied before the message's own blocks are added, so the prompt holds what came before
        // the reply.
        const Composition promptCopy = totals_;
        // The call stands left of || so that it runs even when media was already seen; the other
        // way round the message's tokens would be left out.
        media_ = attributeMessage(message, ContextPart::assistant) || media_;
        const auto& contextTokens = message.contextTokens();
        if (contextTokens && *contextTokens > 0) {
          CompositionPoint point;
          // The reported count is unsigned and is capped at the largest signed value before the
          // cast.
          const std::int64_t total = static_cast<std::int64_t>(
              std::min<std::uint64_t>(*contextTokens, static_cast<std::uint64_t>(INT64_MAX)));
          const std::int64_t sum = totals_.sum();
          // With nothing estimated, the reported total goes to the assistant, unless media was
          // seen, whose share is unknown; the parts then stay zero. The prompt copy is kept only
          // when the sum is positive.
          if (sum == 0) {
            if (!media_) point.parts.tokens[static_cast<std::size_t>(ContextPart::assistant)] = total;
          } else if (sum < 0) {
            point.parts = totals_;
          } else {
            point.parts = totals_;
            point.prompt = promptCopy;
          }
          point.total = total;
          point.segment = segment_;
          point.toolBreakdown = breakdown_;
          if (auto entry = UsageEntry::fromUsageData(message.usageData())) point.model = entry->model;
          points_.push_back(std::move(point));
        }
      } else {
        media_ = attributeMessage(message, type == "user" ? ContextPart::user : ContextPart::assistant) || media_;
      }
    }
    // Has to wait for the last message, because a segment's factor comes from its last point.
    calibrate();
    return std::move(points_);
  }

 private:
  // Clears what describes the current context, including the remembered tool calls; points and
  // segment number survive.
  void resetAll() {
    entries_.clear();
    totals_ = Composition{};
    breakdown_.clear();
    attributions_.clear();
    media_ = false;
  }

  // Adds to the entry and the totals together, and they must stay equal for removal to work.
  // Several blocks with the same key pile up in one entry. A detail is recorded for tool parts
  // only, those from 3 on.
  void add(std::int64_t from, std::int64_t to, const std::string& toolUseID, ContextPart part,
           const std::optional<std::string>& detail, std::int64_t tokens) {
    auto& entry = entries_[EntryKey{from, to, toolUseID}];
    const auto p = static_cast<std::size_t>(part);
    entry.parts.tokens[p] = platform::saturatingAdd(entry.parts.tokens[p], tokens);
    totals_.tokens[p] = platform::saturatingAdd(totals_.tokens[p], tokens);
    if (detail && static_cast<int>(part) >= 3) {
      const auto category = categoryOf(part);
      auto& mine = entry.breakdown[category][*detail];
      mine = platform::saturatingAdd(mine, tokens);
      auto& all = breakdown_[category][*detail];
      all = platform::saturatingAdd(all, tokens);
    }
  }

  // Takes the entry's share out of the totals and the breakdown, then erases it; erasing first
  // would destroy the amounts being subtracted. Details may remain with a count of zero.
  void removeEntry(std::map<EntryKey, Entry>::iterator it) {
    for (std::size_t p = 0; p < kContextPartCount; ++p) {
      totals_.tokens[p] = platform::saturatingSub(totals_.tokens[p], it->second.parts.tokens[p]);
    }
    for (const auto& [category, details] : it->second.breakdown) {
      auto found = breakdown_.find(category);
      if (found == breakdown_.end()) continue;
      for (const auto& [detail, tokens] : details) {
        auto& all = found->second[detail];
        all = platform::saturatingSub(all, tokens);
      }
    }
    entries_.erase(it);
  }

  template <class Pred>
  void removeWhere(Pred pred) {
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (pred(it->first)) {
        // Erasing invalidates only the erased iterator of a map, so the next one is fetched
        // beforehand.
        auto next = std::next(it);
        removeEntry(it);
        it = next;
      } else {
        ++it;
      }
    }
  }

  // Adds the message's blocks to the ledger and returns whether any held media. Data that can't be
  // parsed and messages marked as excluded add nothing.
  bool attributeMessage(const MessageSnapshot& message, ContextPart part) {
    const auto& llm = message.llmData();
    if (!llm || !platform::isValidUtf8(*llm)) return false;
    boost::system::error_code ec;
    auto parsed = platform::parseJson(*llm, ec);
    if (ec || !parsed.is_object()) return false;
    const auto& object = parsed.get_object();
    if (const auto* excluded = member(object, "ExcludedFromContext"); excluded && excluded->is_bool() &&
                                                                      excluded->get_bool()) {
      return false;
    }
    const auto* content = member(object, "Content");
    if (!content || !content->is_array() || content->get_array().empty()) return false;
    const auto& blocks = content->get_array();
    // Checked before any block is added, so a malformed message is left out whole rather than
    // counted in part.
    if (!std::all_of(blocks.begin(), blocks.end(), [](const auto& b) { return b.is_object(); })) return false;
    bool media = false;
    static const std::string kNoID;
    for (const auto& block : blocks) {
      media = attributeBlock(block.get_object(), part, std::nullopt, kNoID, message.sequenceID()) || media;
    }
    return media;
  }

  // Counts one block under the given part and calls itself for the blocks inside a tool result.
  // True means that media was found.
  bool attributeBlock(const boost::json::object& block, ContextPart part, const std::optional<std::string>& detail,
                      const std::string& toolUseID, std::int64_t sequence) {
    // Media gets no estimate, and other text in the same block is not counted either.
    if (nonEmptyText(block, "MediaType") || nonEmptyText(block, "DisplayImageURL") || nonEmptyText(block, "Data")) {
      return true;
    }
    std::string_view text;
    const auto* textValue = member(block, "Text");
    const auto* thinking = member(block, "Thinking");
    if (textValue && textValue->is_string() && !textValue->get_string().empty()) {
      text = textValue->get_string();
    } else if (thinking && thinking->is_string()) {
      text = thinking->get_string();
    }
    const auto* typeValue = member(block, "Type");
    std::optional<std::int64_t> type;
    if (typeValue && typeValue->is_int64()) type = typeValue->get_int64();
    // Boost.JSON's parser stores an integer as unsigned only if it is too large for a signed one,
    // so it can't be a known type; -1 sends it to the fallback below.
    if (typeValue && typeValue->is_uint64()) type = -1;
    // Blocks of another type, or without one, count only by their Text; Thinking is ignored for
    // them.
    if (!type || (*type != 2 && *type != 3 && *type != 5 && *type != 6 && *type != 8)) {
      if (textValue && textValue->is_string()) {
        add(sequence, sequence, toolUseID, part, detail, estimateTokens(textValue->get_string()));
      }
      return false;
    }
    if (*type == 2) {
      add(sequence, sequence, toolUseID, part, detail, estimateTokens(text));
      return false;
    }
    if (*type == 3) {
      // Thinking becomes reasoning in an ordinary message, but inside a tool result it stays with
      // that tool.
      if (part == ContextPart::user || part == ContextPart::assistant || part == ContextPart::reasoning) {
        add(sequence, sequence, toolUseID, ContextPart::reasoning, std::nullopt, estimateTokens(text));
      } else {
        add(sequence, sequence, toolUseID, part, detail, estimateTokens(text));
      }
      return false;
    }
    if (*type == 5) {
      const auto* idValue = member(block, "ID");
      const std::string id = idValue && idValue->is_string() ? std::string(idValue->get_string()) : std::string();
      const auto* nameValue = member(block, "ToolName");
      const std::optional<std::string> name =
          nameValue && nameValue->is_string() ? std::optional(std::string(nameValue->get_string())) : std::nullopt;
      const auto* input = member(block, "ToolInput");
      auto attributed = attribution(name, input);
      // Remembered by id so that the result is charged like the call: after bash with "rg foo",
      // both go to code search under "rg".
      attributions_[id] = attributed;
      const std::int64_t tokens =
          platform::saturatingAdd(estimateTokens(name.value_or("")), estimateTokens(inputText(input)));
      add(sequence, sequence, id, attributed.part, attributed.detail, tokens);
      return false;
    }
    // Tool result (6) or web search tool result (8).
    const auto* idValue = member(block, "ToolUseID");
    const std::string id = idValue && idValue->is_string() ? std::string(idValue->get_string()) : std::string();
    Attribution attributed;
    // A result whose call is not known is filed by its type: 8 as a web search, 6 under the other
    // tools.
    if (auto found = attributions_.find(id); found != attributions_.end()) {
      attributed = found->second;
    } else {
      attributed = attribution(std::string(*type == 8 ? "web_search" : "other"), nullptr);
    }
    const auto* result = member(block, "ToolResult");
    if (!result || !result->is_array() || result->get_array().empty()) return false;
    const auto& nested = result->get_array();
    if (!std::all_of(nested.begin(), nested.end(), [](const auto& b) { return b.is_object(); })) return false;
    bool media = false;
    for (const auto& inner : nested) {
      // The inner blocks keep the result's sequence and tool id. Call and result in different
      // messages are thus separate entries, and trimming the result leaves the call counted.
      media = attributeBlock(inner.get_object(), attributed.part, attributed.detail, id, sequence) || media;
    }
    return media;
  }

  // Replays a compaction on the ledger in a fixed order: trims, then squished ranges, then hidden
  // items. A placeholder added by a trim can therefore be swallowed by a range or hidden in the
  // same pass.
  void applyInPlaceCompaction(const InPlaceCompactionInfo& info) {
    for (const auto& trim : info.trims) {
      removeWhere([&](const EntryKey& k) { return k.from == trim.sequenceID && k.toolUseID == trim.toolUseID; });
      // Used only for its token estimate: a trimmed result still costs as much as the short note
      // in its place.
      const std::string placeholder = "[Tool output compacted: conversation_id cXXXXXX sequence_id " +
                                      std::to_string(trim.sequenceID) + "]";
      // Without a remembered call the note goes to the other tools, with no detail and so no line
      // in the breakdown.
      Attribution attributed{ContextPart::otherTools, std::nullopt};
      if (auto found = attributions_.find(trim.toolUseID); found != attributions_.end()) attributed = found->second;
      add(trim.sequenceID, trim.sequenceID, trim.toolUseID, attributed.part, attributed.detail,
          estimateTokens(placeholder));
    }
    for (const auto& squish : info.squishes) {
      // Takes out entries lying wholly inside the range, earlier summaries included; one that only
      // overlaps it stays. The summary is then added as user text covering the range.
      removeWhere([&](const EntryKey& k) { return k.from >= squish.from && k.to <= squish.to; });
      const std::string text = "[Messages compacted: conversation_id cXXXXXX sequence_id " +
                               std::to_string(squish.from) + "-" + std::to_string(squish.to) +
                               ". Summary:]\n" + squish.summary;
      add(squish.from, squish.to, std::string(), ContextPart::user, std::nullopt,
          estimateTokens(text));
    }
    const std::set<std::int64_t> hiddenSequences(info.hiddenSequenceIDs.begin(), info.hiddenSequenceIDs.end());
    const std::set<std::string> hiddenTools(info.hiddenToolUseIDs.begin(), info.hiddenToolUseIDs.end());
    removeWhere([&](const EntryKey& k) {
      // A hidden sequence id affects entries of a single message, so a summary that starts there
      // is kept. A hidden tool id removes both call and result, whatever their sequences.
      return (k.from == k.to && hiddenSequences.count(k.from) > 0) || hiddenTools.count(k.toolUseID) > 0;
    });
  }

  // Scales the estimates to the reported sizes, with one factor per segment so that its points
  // stay comparable. If the last point reports 1200 and its parts sum to 1000, the factor is 1.2,
  // and an earlier point with parts of 500 in that segment gets 600. The totals are left as
  // reported.
  void calibrate() {
    std::map<std::int64_t, double> factors;
    for (const auto& point : points_) {
      const std::int64_t sum = point.parts.sum();
      // Later points overwrite earlier ones, so the segment's last point decides. A sum that is
      // zero or negative gives no usable ratio and leaves the segment unscaled.
      factors[point.segment] = sum > 0 ? static_cast<double>(point.total) / static_cast<double>(sum) : 1.0;
    }
    for (auto& point : points_) {
      const double f = factors[point.segment];
      if (f == 1.0) continue;
      point.parts = point.parts.scaled(f);
      point.prompt = point.prompt.scaled(f);
      for (auto& [category, details] : point.toolBreakdown) {
        for (auto& [detail, tokens] : details) tokens = roundHalfAway(static_cast<double>(tokens) * f);
      }
    }
  }

  // The ledger; totals_ and breakdown_ are its running sums and change only together with it.
  std::map<EntryKey, Entry> entries_;
  Composition totals_;
  ToolBreakdown breakdown_;
  std::map<std::string, Attribution> attributions_;
  // Whether media was seen since the last reset; compaction does not clear it.
  bool media_ = false;
  // Numbers the stretches between generation changes and compactions; points are scaled and
  // compared only within one.
  std::int64_t segment_ = 0;
  std::vector<CompositionPoint> points_;
};

}  // namespace

std::vector<CompositionPoint> build(const std::vector<MessageSnapshot>& messages) { return Builder().run(messages); }

// The categories with a nonzero part in at least one point, each once and in enumeration order.
std::vector<ContextCategory> categories(const std::vector<CompositionPoint>& points) {
  std::array<bool, kContextCategoryCount> present{};
  for (const auto& point : points) {
    for (std::size_t p = 0; p < kContextPartCount; ++p) {
      if (point.parts.tokens[p] != 0) present[static_cast<std::size_t>(categoryOf(static_cast<ContextPart>(p)))] = true;
    }
  }
  std::vector<ContextCategory> out;
  for (std::size_t c = 0; c < kContextCategoryCount; ++c) {
    if (present[c]) out.push_back(static_cast<ContextCategory>(c));
  }
  return out;
}

// Finds the category whose prompt share grew most since the previous point. If text went from 100
// to 150 and file reads from 200 to 280, the answer is file reads with 80. Shrinking or unchanged
// categories don't count, and on a tie the one listed first wins.
std::optional<std::pair<std::string, std::int64_t>> largestGrowth(const std::vector<CompositionPoint>& points,
                                                                  std::int64_t index,
                                                                  const std::vector<ContextCategory>& categories) {
  if (index <= 0 || index >= static_cast<std::int64_t>(points.size()) || categories.empty()) return std::nullopt;
  const auto& now = points[static_cast<std::size_t>(index)];
  const auto& before = points[static_cast<std::size_t>(index - 1)];
  // Across segments the context was rebuilt or compacted and the scaling differs, so a difference
  // would not mean growth.
  if (now.segment != before.segment) return std::nullopt;
  std::optional<std::pair<std::string, std::int64_t>> best;
  for (auto category : categories) {
    const std::int64_t growth =
        platform::saturatingSub(now.prompt.tokensFor(category), before.prompt.tokensFor(category));
    if (growth > 0 && (!best || growth > best->second)) best = std::make_pair(std::string(categoryLabel(category)), growth);
  }
  return best;
}

}  // namespace ContextComposition

}  // namespace orvek
