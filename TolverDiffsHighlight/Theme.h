/*
 * Carries a theme from JSON text to the colours and font style for a scope path. decodeRawTheme
 * gives a RawTheme whose optional fields keep an absent entry apart from an empty one, and
 * Theme::build accepts that model or the JSON text itself. The built Theme holds default rules and
 * a tree of TrieElement nodes. Lookups are const, yet they share a cache of matched rules, so that
 * cache is mutable and paired with cacheLock_.
 */
#pragma once

// Colour themes: the JSON form, the resolved rule trie and the style lookup for scope paths.

#include <concepts>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "TolverDiffsHighlight/ScopeStack.h"

namespace TolverDiffsHighlight {

struct RawScope {
  // The variant remembers which form it holds, so equality treats the string "a" and the one-item
  // list ["a"] as different values.
  std::variant<std::string, std::vector<std::string>> value;
  std::vector<std::string> scopeStrings() const;
  friend bool operator==(const RawScope&, const RawScope&) = default;
};

struct RawThemeStyle {
  std::optional<std::string> foreground;
  std::optional<std::string> background;
  std::optional<std::string> fontStyle;
  friend bool operator==(const RawThemeStyle&, const RawThemeStyle&) = default;
};

struct RawThemeSetting {
  std::optional<std::string> name;
  std::optional<RawScope> scope;
  std::optional<RawThemeStyle> settings;
  friend bool operator==(const RawThemeSetting&, const RawThemeSetting&) = default;
};

struct RawTheme {
  std::optional<std::string> name;
  std::optional<std::string> displayName;
  std::optional<std::string> type;
  std::optional<std::map<std::string, std::string>> colors;
  std::optional<std::vector<RawThemeSetting>> settings;
  std::optional<std::vector<RawThemeSetting>> tokenColors;
  std::optional<std::string> fg;
  std::optional<std::string> bg;
  friend bool operator==(const RawTheme&, const RawTheme&) = default;
};

// A theme file that does not fit the model; the message names the place of the fault.
class ThemeDecodeError : public std::runtime_error {
 public:
  // The base class is built first, so its message reads both parameters before the member
  // initialisers move them away. Path "a" with description "b" gives the message "a: b".
  ThemeDecodeError(std::string path, std::string debugDescription)
      : std::runtime_error(path + ": " + debugDescription), path(std::move(path)), debugDescription(std::move(debugDescription)) {}
  std::string path;
  std::string debugDescription;
};

RawTheme decodeRawTheme(std::string_view json);
std::string encodeRawTheme(const RawTheme& theme);

struct FontStyle {
  int rawValue = 0;
  static constexpr FontStyle none() { return {0}; }
  static constexpr FontStyle italic() { return {1}; }
  static constexpr FontStyle bold() { return {2}; }
  static constexpr FontStyle underline() { return {4}; }
  static constexpr FontStyle strikethrough() { return {8}; }
  // True only when every bit of o is set: italic | bold is 3, which contains bold (3 & 2 is 2) but
  // not italic | underline (3 & 5 is 1, not 5). none() is contained in every value.
  constexpr bool contains(FontStyle o) const { return (rawValue & o.rawValue) == o.rawValue; }
  friend constexpr FontStyle operator|(FontStyle a, FontStyle b) { return {a.rawValue | b.rawValue}; }
  friend constexpr bool operator==(FontStyle, FontStyle) = default;
};

struct TokenStyle {
  std::optional<std::string> foreground;
  std::optional<std::string> background;
  FontStyle fontStyle;
  friend bool operator==(const TokenStyle&, const TokenStyle&) = default;
};

struct ParsedRule {
  std::string scope;
  std::optional<std::vector<std::string>> parentScopes;
  int index = 0;
  // Starts at -1, not at the 0 of FontStyle::none(), so an untouched rule can be told from one
  // that asks for plain text.
  int fontStyle = -1;
  std::optional<std::string> foreground;
  std::optional<std::string> background;
};

class TrieRule {
 public:
  int scopeDepth = 0;
  std::vector<std::string> parentScopes;
  int fontStyle = -1;
  std::optional<std::string> foreground;
  std::optional<std::string> background;

  // The members are plain values, so the copy shares no strings or lists with this rule and a
  // later merge into one leaves the other unchanged.
  std::shared_ptr<TrieRule> copy() const { return std::make_shared<TrieRule>(*this); }
  void merge(int depth, int fontStyle, const std::optional<std::string>& foreground,
             const std::optional<std::string>& background);
  static bool isMoreSpecific(const TrieRule& a, const TrieRule& b);
};

class TrieElement {
 public:
  std::shared_ptr<TrieRule> mainRule;
  std::vector<std::shared_ptr<TrieRule>> rulesWithParentScopes;
  // Each node owns its subtree, so a TrieElement can be moved but not copied.
  std::map<std::string, std::unique_ptr<TrieElement>> children;

  void insert(int scopeDepth, std::string_view scope, const std::optional<std::vector<std::string>>& parentScopes,
              int fontStyle, const std::optional<std::string>& foreground,
              const std::optional<std::string>& background);
  void insertHere(int scopeDepth, const std::optional<std::vector<std::string>>& parentScopes, int fontStyle,
                  const std::optional<std::string>& foreground, const std::optional<std::string>& background);
  std::vector<std::shared_ptr<TrieRule>> match(std::string_view scope) const;
};

class Theme {
 public:
  static std::shared_ptr<Theme> build(const RawTheme& raw);
  static std::shared_ptr<Theme> build(std::string_view jsonData);  // throws ThemeDecodeError

  std::optional<std::string> name;
  std::string type;
  std::string fg;
  std::string bg;
  std::map<std::string, std::string> colors;
  std::shared_ptr<TrieRule> defaults;
  // Sole ownership here, like the mutex below, makes a Theme uncopyable; users share one through
  // shared_ptr instead.
  std::unique_ptr<TrieElement> root;

  // Safe to call from several threads at once: the scope-match cache has its own lock.
  TokenStyle match(const ScopeStack* path) const;
  TokenStyle match(const ScopeStackRef& path) const { return match(path.get()); }
  TokenStyle matchScopeNames(const std::vector<std::string>& scopeNames) const;
  // A token's scope list, matched on its own path without copying it. A template only so that a braced list of
  // names still means the vector form above.
  template <typename List>
    requires std::same_as<List, ScopeList>
  TokenStyle matchScopeNames(const List& scopeNames) const {
    // An empty list takes the default style here, so head() is asked for only when there is at
    // least one name.
    return scopeNames.empty() ? defaultTokenStyle() : match(scopeNames.head());
  }
  TokenStyle defaultTokenStyle() const;

  static std::vector<ParsedRule> parseRules(const std::vector<RawThemeSetting>& settings);
  static void sortRules(std::vector<ParsedRule>& rules);
  // The number of innermost scope names looked up so far.
  std::size_t matchCacheSize() const;

 private:
  mutable std::shared_mutex cacheLock_;
  // Inserting may rehash and invalidate iterators, so a writer needs cacheLock_ exclusively, while
  // readers may share it. Entries hold shared_ptr and so keep their rules alive themselves.
  mutable std::unordered_map<std::string, std::vector<std::shared_ptr<TrieRule>>> matchCache_;
};

int parseFontStyle(const std::optional<std::string>& text);
bool isHexColor(std::string_view text);

// Hash over all three fields; an absent colour hashes differently from every present one.
std::size_t hashValue(const TokenStyle& style) noexcept;

}  // namespace TolverDiffsHighlight

template <>
struct std::hash<TolverDiffsHighlight::FontStyle> {
  // Equality compares rawValue alone, so hashing it alone gives equal styles equal hashes.
  std::size_t operator()(TolverDiffsHighlight::FontStyle f) const noexcept { return std::hash<int>{}(f.rawValue); }
};

template <>
struct std::hash<TolverDiffsHighlight::TokenStyle> {
  std::size_t operator()(const TolverDiffsHighlight::TokenStyle& s) const noexcept {
    return TolverDiffsHighlight::hashValue(s);
  }
};
