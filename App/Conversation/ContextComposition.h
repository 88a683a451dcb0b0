#pragma once

// What fills a conversation's context: the thirteen parts tokens are counted in, the eleven categories they are
// shown as (with labels and colours), the estimate of every model call's context by part built from the message
// snapshots, and the classifier that tells which part a tool call or shell command line belongs to. Pure functions
// over values; safe on any thread.

#include <boost/json/fwd.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Conversation/UsageLedger.h"
#include "ChatModel/MessageSnapshot.h"

namespace orvek {

enum class ContextPart {
  user = 0,
  assistant,
  reasoning,
  codeSearch,
  fileRead,
  buildTest,
  scriptQuery,
  system,
  repoRead,
  repoEdit,
  bashOther,
  browserWeb,
  otherTools,
};
inline constexpr std::size_t kContextPartCount = 13;

enum class ContextCategory {
  text = 0,
  codeSearch,
  fileRead,
  buildTest,
  scriptQuery,
  system,
  repoRead,
  repoEdit,
  bashOther,
  browserWeb,
  otherTools,
};
inline constexpr std::size_t kContextCategoryCount = 11;

std::optional<ContextPart> contextPartFromRaw(int raw);
std::optional<ContextCategory> contextCategoryFromRaw(int raw);
ContextCategory categoryOf(ContextPart part);
// "text", "bash · code search", ...
std::string_view categoryLabel(ContextCategory category);

// An opaque colour as red, green and blue in 0...1.
struct UsageColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  friend bool operator==(const UsageColor&, const UsageColor&) = default;
};

// From hue (degrees), saturation and lightness (0...1).
UsageColor colorFromHSL(double hue, double saturation, double lightness);
UsageColor categoryColor(ContextCategory category);
// The colour of a cost segment: the band's hue, lightened or darkened per model (index mod 6).
UsageColor tokenBandColor(TokenBand band, std::size_t modelIndex);

// Tokens per part, indexed by the part's raw value.
struct Composition {
  std::array<std::int64_t, kContextPartCount> tokens{};

  std::int64_t tokensFor(ContextCategory category) const;
  std::int64_t sum() const;
  // Every entry times the factor, rounded half away from zero.
  Composition scaled(double factor) const;

  friend bool operator==(const Composition&, const Composition&) = default;
};

using ToolBreakdown = std::map<ContextCategory, std::map<std::string, std::int64_t>>;

// The estimated make-up of the context at one model call.
struct CompositionPoint {
  std::int64_t total = 0;    // the context size the call reported
  std::int64_t segment = 0;  // a new segment starts at every generation change and in-place compaction
  Composition parts;         // after the call
  Composition prompt;        // before the call's reply was added
  ToolBreakdown toolBreakdown;
  std::optional<std::string> model;

  // "user 1.2k · assistant 300 · reasoning 0" for text; "rg 1.5k · grep 200" for a tool category.
  std::string breakdownText(ContextCategory category) const;

  friend bool operator==(const CompositionPoint&, const CompositionPoint&) = default;
};

namespace ContextComposition {

struct Attribution {
  ContextPart part = ContextPart::otherTools;
  std::optional<std::string> detail;
  friend bool operator==(const Attribution&, const Attribution&) = default;
};

struct Command {
  std::string name;
  std::vector<std::string> arguments;
  friend bool operator==(const Command&, const Command&) = default;
};

std::vector<CompositionPoint> build(const std::vector<MessageSnapshot>& messages);
// The categories present in any point, in raw-value order.
std::vector<ContextCategory> categories(const std::vector<CompositionPoint>& points);
// The label and growth of the category that grew most in the prompt since the previous call (same segment only).
std::optional<std::pair<std::string, std::int64_t>> largestGrowth(const std::vector<CompositionPoint>& points,
                                                                  std::int64_t index,
                                                                  const std::vector<ContextCategory>& categories);

// Tool calls and shell command lines.
Attribution attribution(const std::optional<std::string>& toolName, const boost::json::value* input);
std::string inputText(const boost::json::value* input);
std::string commandText(const boost::json::value* input);
Attribution classifyCommand(std::string_view line);
std::vector<Command> simpleCommands(std::string_view line);
std::optional<Command> commandWord(const std::vector<std::string>& words);
std::size_t skipWrapperOptions(const std::vector<std::string>& words, std::size_t from, std::string_view wrapper);
std::string stripQuotes(std::string_view word);
std::vector<std::string> splitWords(std::string_view piece);
std::string gitSubcommand(const std::vector<std::string>& arguments);
std::size_t skipQuotedValue(const std::vector<std::string>& words, std::size_t from);
bool isReadOnlyGit(std::string_view subcommand, const std::vector<std::string>& arguments);

// The estimate of a text: one token per four UTF-8 bytes, rounded up.
inline std::int64_t estimateTokens(std::string_view text) {
  return static_cast<std::int64_t>((text.size() + 3) / 4);
}

}  // namespace ContextComposition

}  // namespace orvek
