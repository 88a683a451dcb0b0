#pragma once

// Slack's light markup ("mrkdwn"): emoji shortcodes, styled inline runs, blocks and one-line plain text.
// Pure functions, callable from any thread.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ChatModel/SlackNames.h"

namespace orvek {

struct SlackInline {
  struct Kind {
    enum class Tag { link, mention, text, code };
    Tag tag = Tag::text;
    std::string payload;  // the address of a link, the Slack id of a mention; empty otherwise

    static Kind link(std::string url) { return Kind{Tag::link, std::move(url)}; }
    static Kind mention(std::string id) { return Kind{Tag::mention, std::move(id)}; }
    static Kind text() { return Kind{Tag::text, {}}; }
    static Kind code() { return Kind{Tag::code, {}}; }

    friend bool operator==(const Kind&, const Kind&) = default;
  };

  std::string text;
  Kind kind;
  bool bold = false;
  bool italic = false;
  bool strike = false;

  friend bool operator==(const SlackInline&, const SlackInline&) = default;
};

struct SlackMrkdwnBlock {
  enum class Kind { text, quote, code };
  Kind kind = Kind::text;
  std::vector<SlackInline> inlines;  // text and quote
  std::string code;                  // code

  static SlackMrkdwnBlock makeText(std::vector<SlackInline> runs) { return {Kind::text, std::move(runs), {}}; }
  static SlackMrkdwnBlock makeQuote(std::vector<SlackInline> runs) { return {Kind::quote, std::move(runs), {}}; }
  static SlackMrkdwnBlock makeCode(std::string text) { return {Kind::code, {}, std::move(text)}; }

  friend bool operator==(const SlackMrkdwnBlock&, const SlackMrkdwnBlock&) = default;
};

namespace SlackMrkdwn {

// The shortcode table: name (without colons) -> emoji, built once from a packed text.
const std::map<std::string, std::string, std::less<>>& emojiByName();
// Builds a table from packed text: whitespace-separated tokens read in pairs (name, emoji).
std::map<std::string, std::string, std::less<>> parseEmojiTable(std::string_view packed);

// The emoji of a shortcode (with or without colons or a skin-tone suffix), else the name between colons.
std::string emoji(std::string_view named);
// The text with every shortcode replaced.
std::string replacingEmoji(std::string_view text);

// The result of classifying the content of one angle-bracket pair.
struct Token {
  enum class Kind { link, mention, text };
  Kind kind = Kind::text;
  std::string url;    // link: the address
  std::string label;  // link and mention: the label shown
  std::string id;     // mention: the Slack id
  std::string text;   // text: the plain text

  friend bool operator==(const Token&, const Token&) = default;
};

std::optional<Token> token(std::string_view forAngleContent, const SlackNames& names);
std::string trimmingTrailingURLPunctuation(std::string_view url);
std::string decodeEntities(std::string_view text);

// One line of mrkdwn as styled runs, in reading order.
std::vector<SlackInline> inlines(std::string_view text, const SlackNames& names);

std::vector<SlackMrkdwnBlock> blocks(std::string_view text, const SlackNames& names);
void appendLineBlocks(std::string_view text, const SlackNames& names, std::vector<SlackMrkdwnBlock>& to);
std::vector<SlackInline> joinLines(const std::vector<std::vector<SlackInline>>& lines);

// One line of plain text, without leading or trailing white space.
std::string plainText(std::string_view text, const SlackNames& names);

}  // namespace SlackMrkdwn

std::size_t hashValue(const SlackInline& run);
std::size_t hashValue(const SlackMrkdwnBlock& block);

}  // namespace orvek

template <>
struct std::hash<orvek::SlackInline> {
  std::size_t operator()(const orvek::SlackInline& r) const { return orvek::hashValue(r); }
};
template <>
struct std::hash<orvek::SlackMrkdwnBlock> {
  std::size_t operator()(const orvek::SlackMrkdwnBlock& b) const { return orvek::hashValue(b); }
};
