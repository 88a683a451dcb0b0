/*
 * Converts TextMate grammar JSON into raw structs and back. Decoding parses the text into a value
 * tree and walks it recursively, passing a path down so that an error can name its place. A key
 * that is absent and a key holding null both give an empty optional, unknown keys are ignored, and
 * a value of the wrong type throws GrammarDecodeError. Encoding is the reverse walk and writes
 * just the optionals that are set, so nulls and unknown keys do not survive a round trip.
 */
#include "TolverDiffsHighlight/RawGrammar.h"

#include <boost/json.hpp>

namespace json = boost::json;

namespace TolverDiffsHighlight {

namespace {

// The pointer refers into the map, so it lasts only as long as that entry does; null means the key
// is not there.
const RawRule* lookup(const std::map<std::string, RawRule>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

// An empty path is the document itself: a lone rule that is not an object reports "root: expected
// a rule object".
[[noreturn]] void fail(const std::string& path, const std::string& what) {
  throw GrammarDecodeError((path.empty() ? std::string("root") : path) + ": " + what);
}

// Null pointers and JSON nulls are treated alike, so callers have to test this before they
// dereference.
bool isAbsent(const json::value* v) { return v == nullptr || v->is_null(); }

// A failure appends the key to the path: a number under "match" in the third top-level pattern
// gives "patterns[2].match: expected a string".
std::optional<std::string> optString(const json::object& o, const char* key, const std::string& path) {
  const json::value* v = o.if_contains(key);
  if (isAbsent(v)) return std::nullopt;
  if (!v->is_string()) fail(path + "." + key, "expected a string");
  return std::string(v->get_string());
}

// Declared early because rules nest: maps and arrays decode their items through decodeRule, which
// calls them again for nested rules.
RawRule decodeRule(const json::value& v, const std::string& path);

std::map<std::string, RawRule> decodeRuleMap(const json::value& v, const std::string& path) {
  if (!v.is_object()) fail(path, "expected an object");
  std::map<std::string, RawRule> out;
  for (const auto& kv : v.get_object()) {
    std::string key(kv.key());
    // Keys of a json::object are unique, so emplace has no duplicates to drop.
    out.emplace(key, decodeRule(kv.value(), path + "." + key));
  }
  return out;
}

std::optional<RawCaptures> optCaptures(const json::object& o, const char* key, const std::string& path) {
  const json::value* v = o.if_contains(key);
  if (isAbsent(v)) return std::nullopt;
  // An empty object gives captures that are present but hold no entries, which compares unequal to
  // a missing key and is written back as {}.
  return RawCaptures{decodeRuleMap(*v, path + "." + key)};
}

std::optional<RawRepository> optRepository(const json::object& o, const std::string& path) {
  const json::value* v = o.if_contains("repository");
  if (isAbsent(v)) return std::nullopt;
  return RawRepository{decodeRuleMap(*v, path + ".repository")};
}

std::vector<RawRule> decodeRuleArray(const json::value& v, const std::string& path) {
  if (!v.is_array()) fail(path, "expected an array");
  std::vector<RawRule> out;
  out.reserve(v.get_array().size());
  std::size_t i = 0;
  for (const auto& item : v.get_array()) out.push_back(decodeRule(item, path + "[" + std::to_string(i++) + "]"));
  return out;
}

// Checks the type of each field but not how fields combine: a rule with both "match" and "begin",
// or with none of the keys, decodes without error.
RawRule decodeRule(const json::value& v, const std::string& path) {
  if (!v.is_object()) fail(path, "expected a rule object");
  const json::object& o = v.get_object();
  RawRule r;
  r.name = optString(o, "name", path);
  r.contentName = optString(o, "contentName", path);
  r.include = optString(o, "include", path);
  r.match = optString(o, "match", path);
  r.captures = optCaptures(o, "captures", path);
  r.begin = optString(o, "begin", path);
  r.beginCaptures = optCaptures(o, "beginCaptures", path);
  r.end = optString(o, "end", path);
  r.endCaptures = optCaptures(o, "endCaptures", path);
  r.while_ = optString(o, "while", path);
  r.whileCaptures = optCaptures(o, "whileCaptures", path);
  if (const json::value* p = o.if_contains("patterns"); !isAbsent(p)) r.patterns = decodeRuleArray(*p, path + ".patterns");
  r.repository = optRepository(o, path);
  // Unset and false stay distinct, so encoding writes the key back only when it was given. Numbers
  // such as 0 or 1 are refused.
  if (const json::value* a = o.if_contains("applyEndPatternLast"); !isAbsent(a)) {
    if (!a->is_bool()) fail(path + ".applyEndPatternLast", "expected true or false");
    r.applyEndPatternLast = a->get_bool();
  }
  return r;
}

json::value parseJson(std::string_view text) {
  json::error_code ec;
  // The error_code overload reports syntax errors without throwing, which lets them leave as
  // GrammarDecodeError. The parser's default depth limit also bounds the recursion of decodeRule.
  json::value v = json::parse(text, ec);
  if (ec) throw GrammarDecodeError("invalid JSON: " + ec.message());
  return v;
}

RawGrammar decodeGrammar(const json::value& v) {
  if (!v.is_object()) fail("", "expected an object");
  const json::object& o = v.get_object();
  RawGrammar g;
  g.name = optString(o, "name", "");
  g.displayName = optString(o, "displayName", "");
  auto scope = optString(o, "scopeName", "");
  // A null scopeName counts as missing, but an empty string is accepted.
  if (!scope) fail("scopeName", "missing required key");
  g.scopeName = *scope;
  const json::value* p = o.if_contains("patterns");
  // The key must be there, yet an empty array is enough.
  if (isAbsent(p)) fail("patterns", "missing required key");
  g.patterns = decodeRuleArray(*p, "patterns");
  g.repository = optRepository(o, "");
  if (const json::value* inj = o.if_contains("injections"); !isAbsent(inj)) {
    g.injections = RawInjectionMap{decodeRuleMap(*inj, "injections")};
  }
  g.injectionSelector = optString(o, "injectionSelector", "");
  if (const json::value* ft = o.if_contains("fileTypes"); !isAbsent(ft)) {
    if (!ft->is_array()) fail("fileTypes", "expected an array of strings");
    std::vector<std::string> types;
    for (const auto& t : ft->get_array()) {
      // Null gets no special treatment inside the array: one null element fails the whole grammar.
      if (!t.is_string()) fail("fileTypes", "expected an array of strings");
      types.emplace_back(t.get_string());
    }
    g.fileTypes = std::move(types);
  }
  g.firstLineMatch = optString(o, "firstLineMatch", "");
  return g;
}

json::value encodeRule(const RawRule& r);

json::object encodeRuleMap(const std::map<std::string, RawRule>& m) {
  json::object o;
  // std::map iterates in sorted order, so the entries come out sorted by key and not in the order
  // of the text they were read from.
  for (const auto& [k, v] : m) o[k] = encodeRule(v);
  return o;
}

json::value encodeRule(const RawRule& r) {
  json::object o;
  auto put = [&](const char* key, const std::optional<std::string>& s) {
    if (s) o[key] = *s;
  };
  put("name", r.name);
  put("contentName", r.contentName);
  put("include", r.include);
  put("match", r.match);
  if (r.captures) o["captures"] = encodeRuleMap(r.captures->entries);
  put("begin", r.begin);
  if (r.beginCaptures) o["beginCaptures"] = encodeRuleMap(r.beginCaptures->entries);
  put("end", r.end);
  if (r.endCaptures) o["endCaptures"] = encodeRuleMap(r.endCaptures->entries);
  put("while", r.while_);
  if (r.whileCaptures) o["whileCaptures"] = encodeRuleMap(r.whileCaptures->entries);
  if (r.patterns) {
    json::array a;
    for (const auto& p : *r.patterns) a.push_back(encodeRule(p));
    o["patterns"] = std::move(a);
  }
  if (r.repository) o["repository"] = encodeRuleMap(r.repository->map);
  if (r.applyEndPatternLast) o["applyEndPatternLast"] = *r.applyEndPatternLast;
  return o;
}

}  // namespace

const RawRule* RawCaptures::rule(const std::string& key) const { return lookup(entries, key); }
const RawRule* RawRepository::rule(const std::string& key) const { return lookup(map, key); }
const RawRule* RawInjectionMap::rule(const std::string& key) const { return lookup(map, key); }
// Equality is deep: comparing entries uses RawRule's defaulted operator, which comes back here for
// nested captures and repositories.
bool operator==(const RawCaptures& a, const RawCaptures& b) { return a.entries == b.entries; }
bool operator==(const RawRepository& a, const RawRepository& b) { return a.map == b.map; }
bool operator==(const RawInjectionMap& a, const RawInjectionMap& b) { return a.map == b.map; }

RawGrammar decodeRawGrammar(std::string_view text) { return decodeGrammar(parseJson(text)); }
RawRule decodeRawRule(std::string_view text) { return decodeRule(parseJson(text), ""); }

std::string encodeRawRule(const RawRule& rule) { return json::serialize(encodeRule(rule)); }

std::string encodeRawGrammar(const RawGrammar& g) {
  json::object o;
  if (g.name) o["name"] = *g.name;
  if (g.displayName) o["displayName"] = *g.displayName;
  // scopeName and patterns are written even when empty, because decodeGrammar refuses a grammar
  // without them.
  o["scopeName"] = g.scopeName;
  json::array a;
  for (const auto& p : g.patterns) a.push_back(encodeRule(p));
  o["patterns"] = std::move(a);
  if (g.repository) o["repository"] = encodeRuleMap(g.repository->map);
  if (g.injections) o["injections"] = encodeRuleMap(g.injections->map);
  if (g.injectionSelector) o["injectionSelector"] = *g.injectionSelector;
  if (g.fileTypes) {
    json::array t;
    for (const auto& s : *g.fileTypes) t.push_back(json::string(s));
    o["fileTypes"] = std::move(t);
  }
  if (g.firstLineMatch) o["firstLineMatch"] = *g.firstLineMatch;
  return json::serialize(o);
}

}  // namespace TolverDiffsHighlight
