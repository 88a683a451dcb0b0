/*
 * Turns a JSON theme into a lookup structure and finds the style for a scope path. decodeRawTheme
 * checks the JSON and fills a RawTheme; Theme::build then picks its settings, splits them into one
 * rule per selector, sorts them and inserts them into a trie keyed by the dot-separated parts of a
 * scope. The sort has to come before the inserts, because a new trie node copies the rules its
 * parent has at that moment. Theme::match asks the trie for the innermost scope's candidate rules,
 * caches that list, and takes the first rule whose parent scopes fit the path.
 */
#include "TolverDiffsHighlight/Theme.h"

#include <boost/json.hpp>

#include <algorithm>
#include <mutex>

#include "Platform/Text.h"
#include "TolverDiffsHighlight/TextUnits.h"

namespace json = boost::json;

namespace TolverDiffsHighlight {

// ---------------------------------------------------------------------------------------------------------------
// JSON form

namespace {

// An explicit JSON null counts as a missing key, so `"name": null` leaves the field unset and is
// not a type error.
bool absent(const json::value* v) { return v == nullptr || v->is_null(); }

[[noreturn]] void mismatch(const std::string& path, const std::string& what) { throw ThemeDecodeError(path, what); }

// `path` is a prefix that is either empty or ends in a dot, so a wrong type is reported under a
// full location such as "settings[2].settings.foreground".
std::optional<std::string> optString(const json::object& o, const char* key, const std::string& path) {
  const json::value* v = o.if_contains(key);
  if (absent(v)) return std::nullopt;
  if (!v->is_string()) mismatch(path + key, "expected a string");
  return std::string(v->get_string());
}

// One malformed entry throws and fails the whole decode; entries are not skipped here.
std::vector<RawThemeSetting> decodeSettings(const json::value& v, const std::string& path) {
  if (!v.is_array()) mismatch(path, "expected an array of settings");
  std::vector<RawThemeSetting> out;
  std::size_t i = 0;
  for (const auto& item : v.get_array()) {
    std::string here = path + "[" + std::to_string(i++) + "].";
    if (!item.is_object()) mismatch(here, "expected a setting object");
    const auto& o = item.get_object();
    RawThemeSetting s;
    s.name = optString(o, "name", here);
    if (const json::value* sc = o.if_contains("scope"); !absent(sc)) {
      if (sc->is_string()) {
        s.scope = RawScope{std::string(sc->get_string())};
      } else if (sc->is_array() && std::all_of(sc->get_array().begin(), sc->get_array().end(),
                                               [](const json::value& e) { return e.is_string(); })) {
        // An empty array passes the test above as well. It gives a scope that is set but has no
        // selectors, and parseRules makes no rule from it.
        std::vector<std::string> list;
        for (const auto& e : sc->get_array()) list.emplace_back(e.get_string());
        s.scope = RawScope{std::move(list)};
      } else {
        mismatch(here + "scope", "scope must be string or [string]");
      }
    }
    if (const json::value* st = o.if_contains("settings"); !absent(st)) {
      if (!st->is_object()) mismatch(here + "settings", "expected an object");
      const auto& so = st->get_object();
      RawThemeStyle style;
      style.foreground = optString(so, "foreground", here + "settings.");
      style.background = optString(so, "background", here + "settings.");
      style.fontStyle = optString(so, "fontStyle", here + "settings.");
      s.settings = style;
    }
    out.push_back(std::move(s));
  }
  return out;
}

// Unset fields are left out instead of written as null, and a scope keeps its form, string or
// array, so decoding the result gives the same settings back.
json::value encodeSettings(const std::vector<RawThemeSetting>& settings) {
  json::array a;
  for (const auto& s : settings) {
    json::object o;
    if (s.name) o["name"] = *s.name;
    if (s.scope) {
      if (auto* str = std::get_if<std::string>(&s.scope->value)) {
        o["scope"] = *str;
      } else {
        json::array list;
        for (const auto& e : std::get<std::vector<std::string>>(s.scope->value)) list.push_back(json::string(e));
        o["scope"] = std::move(list);
      }
    }
    if (s.settings) {
      json::object st;
      if (s.settings->foreground) st["foreground"] = *s.settings->foreground;
      if (s.settings->background) st["background"] = *s.settings->background;
      if (s.settings->fontStyle) st["fontStyle"] = *s.settings->fontStyle;
      o["settings"] = std::move(st);
    }
    a.push_back(std::move(o));
  }
  return a;
}

}  // namespace

RawTheme decodeRawTheme(std::string_view text) {
  // Parsing with an error code lets a syntax error be reported as a ThemeDecodeError, like a value
  // of the wrong type.
  json::error_code ec;
  json::value v = json::parse(text, ec);
  if (ec) mismatch("", "invalid JSON: " + ec.message());
  if (!v.is_object()) mismatch("", "expected an object");
  const auto& o = v.get_object();
  RawTheme t;
  t.name = optString(o, "name", "");
  t.displayName = optString(o, "displayName", "");
  t.type = optString(o, "type", "");
  if (const json::value* c = o.if_contains("colors"); !absent(c)) {
    if (!c->is_object()) mismatch("colors", "expected an object");
    std::map<std::string, std::string> colors;
    for (const auto& kv : c->get_object()) {
      if (!kv.value().is_string()) mismatch("colors." + std::string(kv.key()), "expected a string");
      colors.emplace(std::string(kv.key()), std::string(kv.value().get_string()));
    }
    t.colors = std::move(colors);
  }
  // Both lists are decoded and checked although Theme::build uses only one, so a malformed
  // "tokenColors" fails the decode even when "settings" is present.
  if (const json::value* s = o.if_contains("settings"); !absent(s)) t.settings = decodeSettings(*s, "settings");
  if (const json::value* s = o.if_contains("tokenColors"); !absent(s)) t.tokenColors = decodeSettings(*s, "tokenColors");
  t.fg = optString(o, "fg", "");
  t.bg = optString(o, "bg", "");
  return t;
}

std::string encodeRawTheme(const RawTheme& t) {
  json::object o;
  if (t.name) o["name"] = *t.name;
  if (t.displayName) o["displayName"] = *t.displayName;
  if (t.type) o["type"] = *t.type;
  if (t.colors) {
    json::object c;
    for (const auto& [k, v] : *t.colors) c[k] = v;
    o["colors"] = std::move(c);
  }
  if (t.settings) o["settings"] = encodeSettings(*t.settings);
  if (t.tokenColors) o["tokenColors"] = encodeSettings(*t.tokenColors);
  if (t.fg) o["fg"] = *t.fg;
  if (t.bg) o["bg"] = *t.bg;
  return json::serialize(o);
}

// An array is returned as it stands, without splitting its strings at commas. A single string is
// split and empty pieces are dropped: ",a, b,," gives "a" and " b". The space stays, since
// parseRules trims each selector later.
std::vector<std::string> RawScope::scopeStrings() const {
  if (auto* list = std::get_if<std::vector<std::string>>(&value)) return *list;
  std::string_view s = std::get<std::string>(value);
  while (!s.empty() && s.front() == ',') s.remove_prefix(1);
  while (!s.empty() && s.back() == ',') s.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    if (comma > start) out.emplace_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Parsing

int parseFontStyle(const std::optional<std::string>& text) {
  // -1 means the theme says nothing about the font style, so an inherited one is kept. 0 is a real
  // value that clears it, and is what an empty string or one with only unknown words gives. "bold
  // italic" gives 2 | 1 = 3.
  if (!text) return -1;
  int value = 0;
  std::string_view s = *text;
  std::size_t start = 0;
  while (start <= s.size()) {
    auto sp = s.find(' ', start);
    if (sp == std::string_view::npos) sp = s.size();
    std::string_view word = s.substr(start, sp - start);
    if (word == "italic") value |= 1;
    else if (word == "bold") value |= 2;
    else if (word == "underline") value |= 4;
    else if (word == "strikethrough") value |= 8;
    start = sp + 1;
  }
  return value;
}

bool isHexColor(std::string_view t) {
  if (t.empty() || t.front() != '#') return false;
  // Counts scalars including the '#', so the accepted totals 4, 5, 7 and 9 stand for 3, 4, 6 and 8
  // digits.
  std::size_t count = 1;
  std::size_t i = 1;
  while (i < t.size()) {
    char32_t c = text::decodeAt(t, i);
    // Fullwidth digits and letters are accepted too. They take three bytes each, so the text's
    // byte size could not stand in for the count.
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
               (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
    if (!hex) return false;
    ++count;
  }
  return count == 4 || count == 5 || count == 7 || count == 9;
}

namespace {

// A malformed colour is treated as unset, so the rule still applies and its colour is inherited.
std::optional<std::string> colour(const std::optional<std::string>& c) {
  if (c && isHexColor(*c)) return c;
  return std::nullopt;
}

}  // namespace

std::vector<ParsedRule> Theme::parseRules(const std::vector<RawThemeSetting>& settings) {
  std::vector<ParsedRule> out;
  for (std::size_t i = 0; i < settings.size(); ++i) {
    const auto& s = settings[i];
    // A setting without a style makes no rule but still uses up its index, so `index` remains the
    // position in the theme's list.
    if (!s.settings) continue;
    std::vector<std::string> selectors;
    // A setting without a scope gets one empty selector. It becomes a rule with an empty scope and
    // no parents, which build() folds into the defaults.
    if (!s.scope) selectors.emplace_back();
    else selectors = s.scope->scopeStrings();
    const int fontStyle = parseFontStyle(s.settings->fontStyle);
    const auto fg = colour(s.settings->foreground);
    const auto bg = colour(s.settings->background);
    for (const auto& selector : selectors) {
      std::string_view trimmed = platform::trimmed(selector, platform::CharacterSet::whitespaces);
      std::vector<std::string> words;
      std::size_t start = 0;
      while (start <= trimmed.size()) {
        auto sp = trimmed.find(' ', start);
        if (sp == std::string_view::npos) sp = trimmed.size();
        if (sp > start) words.emplace_back(trimmed.substr(start, sp - start));
        start = sp + 1;
      }
      ParsedRule r;
      if (!words.empty()) {
        r.scope = words.back();
        // The words before the last are stored in reverse, innermost first, because
        // parentScopesMatch walks the path outwards from the token.
        if (words.size() > 1) r.parentScopes = std::vector<std::string>(words.rbegin() + 1, words.rend());
      }
      r.index = static_cast<int>(i);
      r.fontStyle = fontStyle;
      r.foreground = fg;
      r.background = bg;
      out.push_back(std::move(r));
    }
  }
  return out;
}

// Orders rules by scope, then parent scopes, then position in the theme. "string" thus precedes
// "string.quoted", so a trie node is complete before its children copy it. For one scope, rules
// without parents come first, so insertHere can fill gaps from a finished main rule. Among equal
// selectors the later setting comes last, and its values win the merge.
void Theme::sortRules(std::vector<ParsedRule>& rules) {
  static const std::vector<std::string> none;
  std::stable_sort(rules.begin(), rules.end(), [](const ParsedRule& a, const ParsedRule& b) {
    if (a.scope != b.scope) return a.scope < b.scope;
    const auto& pa = a.parentScopes ? *a.parentScopes : none;
    const auto& pb = b.parentScopes ? *b.parentScopes : none;
    const std::size_t n = std::min(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (pa[i] != pb[i]) return pa[i] < pb[i];
    }
    if (pa.size() != pb.size()) return pa.size() < pb.size();
    return a.index < b.index;
  });
}

// ---------------------------------------------------------------------------------------------------------------
// Trie

void TrieRule::merge(int depth, int fs, const std::optional<std::string>& fg, const std::optional<std::string>& bg) {
  // Only values that are set replace the earlier ones. If "string" gave a foreground and
  // "string.quoted" sets just italic, the merged rule has both. The depth is never lowered, and a
  // rule copied from a parent node rises to the depth of the node it is merged at.
  if (depth >= scopeDepth) scopeDepth = depth;
  if (fs != -1) fontStyle = fs;
  if (fg) foreground = fg;
  if (bg) background = bg;
}

// A deeper scope wins. At equal depth the parent scopes are compared pairwise from the innermost,
// and the first difference in length decides, the longer one winning: "source.js" with 9
// characters beats "source" with 6.
bool TrieRule::isMoreSpecific(const TrieRule& a, const TrieRule& b) {
  if (a.scopeDepth != b.scopeDepth) return a.scopeDepth > b.scopeDepth;
  const auto& pa = a.parentScopes;
  const auto& pb = b.parentScopes;
  std::size_t i = 0;
  std::size_t j = 0;
  while (true) {
    if (i < pa.size() && pa[i] == ">") ++i;
    if (j < pb.size() && pb[j] == ">") ++j;
    // Reached when one list runs out with no difference found. The sizes include the ">" entries,
    // so {">", "a"} ranks above {"a"}.
    if (i >= pa.size() || j >= pb.size()) return pa.size() > pb.size();
    const std::size_t la = text::graphemeCount(pa[i]);
    const std::size_t lb = text::graphemeCount(pb[j]);
    ++i;
    ++j;
    if (la != lb) return la > lb;
  }
}

void TrieElement::insert(int depth, std::string_view scope, const std::optional<std::vector<std::string>>& parents,
                         int fs, const std::optional<std::string>& fg, const std::optional<std::string>& bg) {
  // Walks down one dot-separated part at a time, adding nodes as needed. From depth 0,
  // "string.quoted" goes through "string" at depth 1 and stores its rule at "quoted" at depth 2.
  // An empty scope stores at the starting node.
  TrieElement* e = this;
  while (!scope.empty()) {
    auto dot = scope.find('.');
    std::string head(scope.substr(0, dot));
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
    auto it = e->children.find(head);
    if (it == e->children.end()) {
      auto child = std::make_unique<TrieElement>();
      // A new node starts from copies of its parent's rules, so a lookup can use the node it ends
      // at without climbing back. Later changes to the parent do not reach this node, hence the
      // need for sorted inserts.
      child->mainRule = e->mainRule->copy();
      for (const auto& r : e->rulesWithParentScopes) child->rulesWithParentScopes.push_back(r->copy());
      it = e->children.emplace(std::move(head), std::move(child)).first;
    }
    e = it->second.get();
    ++depth;
  }
  e->insertHere(depth, parents, fs, fg, bg);
}

void TrieElement::insertHere(int depth, const std::optional<std::vector<std::string>>& parents, int fs,
                             const std::optional<std::string>& fg, const std::optional<std::string>& bg) {
  if (!parents) {
    mainRule->merge(depth, fs, fg, bg);
    return;
  }
  for (auto& r : rulesWithParentScopes) {
    // Rules with the same parent list, ">" entries included, share one TrieRule; otherwise a
    // second rule would compete with the first in match.
    if (r->parentScopes == *parents) {
      r->merge(depth, fs, fg, bg);
      return;
    }
  }
  auto rule = std::make_shared<TrieRule>();
  rule->scopeDepth = depth;
  rule->parentScopes = *parents;
  // What the rule leaves unset comes from the node's main rule as it is now. If that has the
  // foreground "#aaaaaa" and the new rule sets only bold, the stored rule has both.
  rule->fontStyle = fs != -1 ? fs : mainRule->fontStyle;
  rule->foreground = fg ? fg : mainRule->foreground;
  rule->background = bg ? bg : mainRule->background;
  rulesWithParentScopes.push_back(std::move(rule));
}

// Follows the scope as far as the trie knows it. If only "string" was inserted,
// "string.quoted.double" stops at the "string" node and gets its rules. The list comes back most
// specific first, so a caller can take the first rule that fits.
std::vector<std::shared_ptr<TrieRule>> TrieElement::match(std::string_view scope) const {
  const TrieElement* e = this;
  while (!scope.empty()) {
    auto dot = scope.find('.');
    std::string head(scope.substr(0, dot));
    auto it = e->children.find(head);
    if (it == e->children.end()) break;
    e = it->second.get();
    scope = dot == std::string_view::npos ? std::string_view() : scope.substr(dot + 1);
  }
  std::vector<std::shared_ptr<TrieRule>> out = e->rulesWithParentScopes;
  out.push_back(e->mainRule);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return TrieRule::isMoreSpecific(*a, *b); });
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Theme

std::shared_ptr<Theme> Theme::build(const RawTheme& raw) {
  static const std::vector<RawThemeSetting> noSettings;
  // Only presence is tested, so an empty "settings" list still takes precedence over
  // "tokenColors".
  const std::vector<RawThemeSetting>& settings =
      raw.settings ? *raw.settings : raw.tokenColors ? *raw.tokenColors : noSettings;
  auto theme = std::make_shared<Theme>();
  theme->type = raw.type.value_or("dark");
  const bool light = theme->type == "light";
  const RawThemeSetting* global = nullptr;
  for (const auto& s : settings) {
    // Only the first setting with neither name nor scope counts as the global one. It feeds the
    // editor colours below, and if it has a style it also passes through parseRules like the other
    // settings.
    if (!s.name && !s.scope) {
      global = &s;
      break;
    }
  }
  auto editorColour = [&](const char* key) -> std::optional<std::string> {
    if (!raw.colors) return std::nullopt;
    auto it = raw.colors->find(key);
    if (it == raw.colors->end()) return std::nullopt;
    return it->second;
  };
  // The first source present wins: the theme's own "fg", the global setting, the
  // "editor.foreground" colour, then a fallback chosen by light or dark. The background below
  // follows the same order.
  if (raw.fg) theme->fg = *raw.fg;
  else if (global && global->settings && global->settings->foreground) theme->fg = *global->settings->foreground;
  else if (auto c = editorColour("editor.foreground")) theme->fg = *c;
  else theme->fg = light ? "#333333" : "#bbbbbb";
  if (raw.bg) theme->bg = *raw.bg;
  else if (global && global->settings && global->settings->background) theme->bg = *global->settings->background;
  else if (auto c = editorColour("editor.background")) theme->bg = *c;
  else theme->bg = light ? "#fffffe" : "#1e1e1e";

  auto rules = parseRules(settings);
  sortRules(rules);
  int fontStyle = 0;
  std::optional<std::string> fg = theme->fg;
  std::optional<std::string> bg = theme->bg;
  std::size_t first = 0;
  // Sorting put the rules with an empty scope and no parents at the front, in theme order, so the
  // last one to set a value decides it. These values go into `defaults` and leave theme->fg alone:
  // with "fg" #111111 and a global foreground #222222, fg stays #111111 while unmatched tokens get
  // #222222.
  while (first < rules.size() && rules[first].scope.empty() && !rules[first].parentScopes) {
    const auto& r = rules[first++];
    if (r.fontStyle != -1) fontStyle = r.fontStyle;
    if (r.foreground) fg = r.foreground;
    if (r.background) bg = r.background;
  }
  theme->defaults = std::make_shared<TrieRule>();
  theme->defaults->fontStyle = fontStyle;
  theme->defaults->foreground = fg;
  theme->defaults->background = bg;
  theme->root = std::make_unique<TrieElement>();
  // The root needs a main rule before the first insert, since new children copy it and insertHere
  // reads from it.
  theme->root->mainRule = std::make_shared<TrieRule>();
  // Starts after the rules already folded into the defaults and keeps the sorted order that the
  // trie's copying relies on.
  for (std::size_t i = first; i < rules.size(); ++i) {
    const auto& r = rules[i];
    theme->root->insert(0, r.scope, r.parentScopes, r.fontStyle, r.foreground, r.background);
  }
  theme->name = raw.name;
  theme->colors = raw.colors.value_or(std::map<std::string, std::string>{});
  return theme;
}

std::shared_ptr<Theme> Theme::build(std::string_view jsonData) { return build(decodeRawTheme(jsonData)); }

TokenStyle Theme::match(const ScopeStack* path) const {
  if (!path) return defaultTokenStyle();
  // The cache key is the innermost name alone. The parent scopes vary from path to path, so they
  // are tested on each call below and not cached.
  const std::string& key = path->scopeName;
  const std::vector<std::shared_ptr<TrieRule>>* rules = nullptr;
  {
    std::shared_lock guard(cacheLock_);
    auto it = matchCache_.find(key);
    if (it != matchCache_.end()) rules = &it->second;
  }
  if (!rules) {
    // The trie lookup runs without the lock, so two threads may compute the same list at once.
    // emplace keeps whichever came first, and both threads then read that entry.
    auto computed = root->match(key);
    std::unique_lock guard(cacheLock_);
    rules = &matchCache_.emplace(key, std::move(computed)).first->second;
  }
  // Entries are never changed or removed once inserted, and node addresses stay valid, so the list can be read
  // without the lock.
  for (const auto& rule : *rules) {
    // The rules are in order of specificity, so the first whose parents fit decides the style. A
    // rule without parents fits any path.
    if (ScopeSelectorMatcher::parentScopesMatch(rule->parentScopes, path->parent().get())) {
      TokenStyle style;
      // Each field falls back on its own: a rule that sets only a foreground still takes its
      // background and font style from the defaults.
      style.foreground = rule->foreground ? rule->foreground : defaults->foreground;
      style.background = rule->background ? rule->background : defaults->background;
      style.fontStyle = FontStyle{rule->fontStyle != -1 ? rule->fontStyle : defaults->fontStyle};
      return style;
    }
  }
  return defaultTokenStyle();
}

TokenStyle Theme::matchScopeNames(const std::vector<std::string>& names) const {
  if (names.empty()) return defaultTokenStyle();
  // `path` keeps the temporary elements alive while match walks the raw pointer.
  auto path = ScopeStack::fromNames(names);
  return match(path.get());
}

TokenStyle Theme::defaultTokenStyle() const {
  return TokenStyle{defaults->foreground, defaults->background, FontStyle{defaults->fontStyle}};
}

std::size_t hashValue(const TokenStyle& style) noexcept {
  auto colour = [](const std::optional<std::string>& c) -> std::size_t {
    // The + 1 tells a missing colour, hashed as 0, from one whose string happens to hash to 0.
    return c ? std::hash<std::string>{}(*c) * 31 + 1 : 0;
  };
  std::size_t h = colour(style.foreground);
  // Multiplying before each XOR makes position count, so swapping foreground and background
  // normally changes the result.
  h = h * 1000003u ^ colour(style.background);
  h = h * 1000003u ^ static_cast<std::size_t>(style.fontStyle.rawValue);
  return h;
}

std::size_t Theme::matchCacheSize() const {
  // Another thread may be inserting in match, so even reading the size needs the shared lock.
  std::shared_lock guard(cacheLock_);
  return matchCache_.size();
}

}  // namespace TolverDiffsHighlight
