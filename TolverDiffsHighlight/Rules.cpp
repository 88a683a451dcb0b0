/*
 * Builds the lists of regular expressions that grammar rules match with, and expands capture
 * references in scope names and in end and while patterns. A rule offers its own pattern to an
 * enclosing list through collectPatterns, and on first use builds the list for its own content in
 * cachedPatterns; the list then compiles into a scanner and keeps it. Sources with \A or \G
 * compile into up to four variants, picked by the two allow flags. A pattern with back references
 * depends on the text that opened the rule, so its source is replaced in the list before
 * compiling, which discards the compiled scanners. Lists and scanners are changed without locking,
 * so callers must serialize the use of a rule.
 */
#include "TolverDiffsHighlight/Rules.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Platform/Text.h"
#include "Platform/Failure.h"

namespace TolverDiffsHighlight {

// The bytes are the UTF-8 form of U+FFFF, a noncharacter, so as a pattern it can match only a line
// that holds this very character.
const std::string kNeverMatches = "\xEF\xBF\xBF";

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Replaces \z by a $ that may not touch a newline on either side, and reports whether \A or \G
// occurs. Escapes are read in pairs, so in \\z the first backslash uses up the second and the z
// stays a plain letter. For example a\z becomes a$(?!\n)(?<!\n), while a\\z is returned unchanged.
std::string rewriteEndOfText(std::string_view text, bool& hasAnchor) {
  std::string out;
  std::size_t copied = 0;
  bool replaced = false;
  hasAnchor = false;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      char next = text[i + 1];
      if (next == 'z') {
        // `copied` is the end of the input already dealt with; the stretch since then goes out
        // before the replacement, and the tail follows after the loop.
        out.append(text.substr(copied, i - copied));
        out.append("$(?!\\n)(?<!\\n)");
        copied = i + 2;
        replaced = true;
      } else if (next == 'A' || next == 'G') {
        hasAnchor = true;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  if (!replaced) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Looks for \1 to \9. A source whose only reference is \0 does not count, so the rules treat it as
// fixed text.
bool detectBackReferences(std::string_view text) {
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] >= '1' && text[i + 1] <= '9') return true;
  }
  return false;
}

// Captured text of a group when it exists and is valid for the line; nullopt otherwise.
std::optional<std::string> capturedText(std::string_view lineText, const std::vector<ScannerCapture>& caps,
                                        std::size_t index) {
  if (index >= caps.size()) return std::nullopt;
  const auto& c = caps[index];
  // Offsets are bytes into lineText. A negative start, a reversed range or an end past the line
  // gives nullopt, while an empty range gives an empty string.
  if (c.start < 0 || c.start > c.end || c.end > static_cast<std::int64_t>(lineText.size())) return std::nullopt;
  std::string_view bytes = lineText.substr(static_cast<std::size_t>(c.start), static_cast<std::size_t>(c.end - c.start));
  // A range that cuts through a multi-byte character is refused, so that no broken UTF-8 gets into
  // a pattern or a scope name.
  if (!platform::isValidUtf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// Turns "..a.b" into "a.b", and a text made of dots alone into an empty string.
std::string stripLeadingDots(std::string s) {
  std::size_t n = 0;
  while (n < s.size() && s[n] == '.') ++n;
  return s.substr(n);
}

// Changes ASCII letters only; the bytes of multi-byte characters fall outside both ranges, so the
// text stays valid UTF-8.
std::string asciiCase(std::string s, bool upper) {
  for (auto& ch : s) {
    if (upper && ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 32);
    if (!upper && ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
  }
  return s;
}

// Callers with a return type end in this call without returning a value, so platform::fatalError
// must not come back.
[[noreturn]] void programmingError(const std::string& message) {
  platform::fatalError(message);
}

}  // namespace

// The whole text has to be a number with an optional sign: "+3" gives 3, while "3a", "-" and ""
// give nullopt.
std::optional<std::int64_t> parseDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::size_t i = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    i = 1;
  }
  if (i >= s.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < s.size(); ++i) {
    if (!isDigit(s[i])) return std::nullopt;
    // Tested before multiplying: the largest value let through is 922337203685477579, which with a
    // last digit of 9 becomes 9223372036854775799, still below INT64_MAX.
    if (value > (INT64_MAX - 9) / 10) return std::nullopt;  // too large to be a group index anyway
    value = value * 10 + (s[i] - '0');
  }
  return negative ? -value : value;
}

// ---------------------------------------------------------------------------------------------------------------
// Pattern sources

RegExpSource::RegExpSource(std::string_view text, std::int64_t id) : ruleId(id) {
  // The order matters: this call sets hasAnchor, which decides below whether the variants are
  // built, and back references are looked for in the rewritten text.
  source = rewriteEndOfText(text, hasAnchor);
  hasBackReferences = detectBackReferences(source);
  if (hasAnchor) anchorCache = buildAnchorCache(source);
}

// Makes all four variants in one pass. The backslash is copied first, then either the letter or,
// where the anchor is not allowed, U+FFFF, which turns the anchor into a literal that ordinary
// text does not contain. For \Afoo, the two A0 variants start with a backslash and U+FFFF, and the
// two A1 variants keep \A.
RegExpSource::AnchorCache RegExpSource::buildAnchorCache(std::string_view text) {
  AnchorCache c;
  static const std::string ffff = "\xEF\xBF\xBF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    c.A0_G0 += ch;
    c.A0_G1 += ch;
    c.A1_G0 += ch;
    c.A1_G1 += ch;
    if (ch == '\\' && i + 1 < text.size()) {
      // Consumes the escaped character too, so the second backslash of \\A does not start an
      // anchor.
      char next = text[++i];
      if (next == 'A') {
        c.A0_G0 += ffff;
        c.A0_G1 += ffff;
        c.A1_G0 += 'A';
        c.A1_G1 += 'A';
      } else if (next == 'G') {
        c.A0_G0 += ffff;
        c.A1_G0 += ffff;
        c.A0_G1 += 'G';
        c.A1_G1 += 'G';
      } else {
        c.A0_G0 += next;
        c.A0_G1 += next;
        c.A1_G0 += next;
        c.A1_G1 += next;
      }
    }
  }
  return c;
}

// hasAnchor and hasBackReferences keep the values found by the constructor, and \z is not
// rewritten here. A new source should therefore be derived from the old one, as
// resolveBackReferences does.
void RegExpSource::setSource(std::string newSource) {
  if (newSource == source) return;
  source = std::move(newSource);
  if (hasAnchor) anchorCache = buildAnchorCache(source);
}

std::string RegExpSource::resolveAnchors(bool allowA, bool allowG) const {
  if (!hasAnchor || !anchorCache) return source;
  if (allowA) return allowG ? anchorCache->A1_G1 : anchorCache->A1_G0;
  return allowG ? anchorCache->A0_G1 : anchorCache->A0_G0;
}

// Captured text is inserted escaped, so it matches literally: with "a.b" in group 1, ^\1$ becomes
// ^a\.b$. A reference to a group without usable text vanishes.
std::string RegExpSource::resolveBackReferences(std::string_view lineText,
                                                const std::vector<ScannerCapture>& captures) const {
  std::string out;
  out.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    char ch = source[i];
    if (ch == '\\' && i + 1 < source.size() && isDigit(source[i + 1])) {
      // One digit is read, so \10 means group 1 followed by a "0", unlike $10 in replaceCaptures.
      std::size_t n = static_cast<std::size_t>(source[i + 1] - '0');
      if (auto t = capturedText(lineText, captures, n)) out += escapeRegExpCharacters(*t);
      ++i;
      continue;
    }
    out += ch;
  }
  return out;
}

std::string escapeRegExpCharacters(std::string_view text) {
  static const bool* table = [] {
    static bool t[256] = {};
    // The space and # are in the set because extended mode would otherwise skip the space and
    // start a comment at #; the hyphen matters inside character classes.
    for (unsigned char c : std::string_view("-\\{}*+?|^$.,[]()# ")) t[c] = true;
    return t;
  }();
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative indexes wherever char is signed.
    if (table[static_cast<unsigned char>(ch)]) out += '\\';
    out += ch;
  }
  return out;
}

// A quick test that may say yes too often: "${x" passes, although replaceCaptures then leaves it
// as it is.
bool hasCaptures(std::string_view t) {
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i] == '$' && (isDigit(t[i + 1]) || t[i + 1] == '{')) return true;
  }
  return false;
}

// Expands $1, ${1:/upcase} and ${1:/downcase}, stripping leading dots from the inserted text. With
// "def" in group 1 and "FOO" in group 2, "meta.$1.${2:/downcase}" becomes "meta.def.foo".
std::string replaceCaptures(std::string_view templ, std::string_view lineText,
                            const std::vector<ScannerCapture>& caps) {
  std::string out;
  out.reserve(templ.size());
  std::size_t i = 0;
  while (i < templ.size()) {
    char ch = templ[i];
    if (ch == '$' && i + 1 < templ.size()) {
      char next = templ[i + 1];
      if (isDigit(next)) {
        // Every digit that follows belongs to the number: "$10" is the tenth capture, not the first and a "0".
        std::size_t digitsEnd = i + 1;
        std::size_t index = 0;
        while (digitsEnd < templ.size() && isDigit(templ[digitsEnd])) {
          // The index stops growing once it exceeds the number of captures, so a long run of
          // digits cannot overflow it and still ends out of range. With three captures, "$999"
          // stops at 9 and inserts nothing.
          if (index <= caps.size()) index = index * 10 + static_cast<std::size_t>(templ[digitsEnd] - '0');
          ++digitsEnd;
        }
        if (auto t = capturedText(lineText, caps, index)) out += stripLeadingDots(*t);
        i = digitsEnd;
        continue;
      }
      if (next == '{') {
        auto close = templ.find('}', i + 2);
        if (close != std::string_view::npos) {
          std::string_view inner = templ.substr(i + 2, close - (i + 2));
          // Colons before the number are skipped, so ${:1:/upcase} works like ${1:/upcase}.
          std::size_t p = 0;
          while (p < inner.size() && inner[p] == ':') ++p;
          auto colon = inner.find(':', p);
          // Both a number and a command are needed: ${1} has no colon and stays in the result as
          // written.
          if (p < inner.size() && colon != std::string_view::npos && colon + 1 < inner.size()) {
            std::string_view first = inner.substr(p, colon - p);
            std::string_view command = inner.substr(colon + 1);
            auto index = parseDecimal(first);
            // A group number that is out of range leaves the whole ${...} as text, whereas $9
            // without such a group disappears. A group that exists but has no usable text gives an
            // empty value.
            if (index && *index >= 0 && *index < static_cast<std::int64_t>(caps.size())) {
              std::string value;
              if (auto t = capturedText(lineText, caps, static_cast<std::size_t>(*index))) value = stripLeadingDots(*t);
              // An unknown command inserts the text with its case unchanged.
              if (command == "/upcase") value = asciiCase(std::move(value), true);
              else if (command == "/downcase") value = asciiCase(std::move(value), false);
              out += value;
              i = close + 1;
              continue;
            }
          }
        }
        // Only the $ is written, and scanning goes on at the brace, so a reference inside the
        // braces is still expanded.
        out += '$';
        i += 1;
        continue;
      }
    }
    out += ch;
    ++i;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Pattern lists

CompiledRule::CompiledRule(std::vector<std::string> s, std::vector<std::int64_t> ids)
    : sources(std::move(s)), ruleIds(std::move(ids)), scanner(sources) {}

// Adding an item does not discard scanners that are already compiled, so a list has to be complete
// before its first compile.
void RegExpSourceList::push(std::shared_ptr<RegExpSource> item) {
  hasAnchors = hasAnchors || item->hasAnchor;
  items.push_back(std::move(item));
}

void RegExpSourceList::unshift(std::shared_ptr<RegExpSource> item) {
  hasAnchors = hasAnchors || item->hasAnchor;
  items.insert(items.begin(), std::move(item));
}

// An equal source keeps the scanners, which spares a recompilation when the same text opens the
// rule again. Otherwise they are all released, so a CompiledRule reference taken from this list
// earlier must not be used afterwards. An index outside the list throws std::out_of_range.
void RegExpSourceList::setSource(std::int64_t index, const std::string& newSource) {
  auto& item = items.at(static_cast<std::size_t>(index));
  if (item->source == newSource) return;
  cached.reset();
  for (auto& c : anchorCache_) c.reset();
  item->setSource(newSource);
}

// Sources and ids are filled in step, so the position of a pattern in the scanner is also the
// position of its rule id.
CompiledRule& RegExpSourceList::compile() {
  if (!cached) {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ids;
    for (const auto& item : items) {
      sources.push_back(item->source);
      ids.push_back(item->ruleId);
    }
    cached = std::make_shared<CompiledRule>(std::move(sources), std::move(ids));
  }
  return *cached;
}

CompiledRule& RegExpSourceList::compileAG(bool allowA, bool allowG) {
  // Without anchors the four variants would be identical, so they share the plain scanner.
  if (!hasAnchors) return compile();
  // The slot number is two bits: allowA without allowG gives 2, both give 3. anchorCacheEntry
  // relies on the same layout.
  auto& slot = anchorCache_[(allowA ? 2 : 0) + (allowG ? 1 : 0)];
  if (!slot) {
    std::vector<std::string> sources;
    std::vector<std::int64_t> ids;
    for (const auto& item : items) {
      sources.push_back(item->resolveAnchors(allowA, allowG));
      ids.push_back(item->ruleId);
    }
    slot = std::make_shared<CompiledRule>(std::move(sources), std::move(ids));
  }
  return *slot;
}

std::string RegExpSourceList::anchorKey(bool allowA, bool allowG) {
  return std::string(allowA ? "1" : "0") + "_" + (allowG ? "1" : "0");
}

// Finds the slot by building each of the four keys, "0_0" to "1_1". Null means an unknown key or a
// variant that has not been compiled yet.
const CompiledRule* RegExpSourceList::anchorCacheEntry(const std::string& key) const {
  for (int a = 0; a < 2; ++a)
    for (int g = 0; g < 2; ++g)
      if (anchorKey(a, g) == key) return anchorCache_[static_cast<std::size_t>(a * 2 + g)].get();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Rules

namespace {

// The scope names that pushScopes appends for a name.
std::vector<ScopeName> splitScopeNames(std::string_view name) {
  std::vector<ScopeName> out;
  // A name without spaces is taken whole even when empty, so "" yields one empty scope name. With
  // spaces, empty pieces are dropped: "a  b" yields two names and " " yields none.
  if (name.find(' ') == std::string_view::npos) {
    out.push_back(ScopeName::intern(name));
    return out;
  }
  std::size_t start = 0;
  while (start <= name.size()) {
    auto space = name.find(' ', start);
    if (space == std::string_view::npos) space = name.size();
    if (space > start) out.push_back(ScopeName::intern(name.substr(start, space - start)));
    start = space + 1;
  }
  return out;
}

}  // namespace

// Members are initialised in the order the header declares them, so each capturing flag must be
// declared before its template: it reads the argument that the template then moves away.
Rule::Rule(std::int64_t i, std::optional<std::string> name, std::optional<std::string> contentName)
    : id(i),
      nameIsCapturing(name && hasCaptures(*name)),
      nameTemplate(std::move(name)),
      contentNameIsCapturing(contentName && hasCaptures(*contentName)),
      contentNameTemplate(std::move(contentName)) {
  // Names without references do not depend on the line, so they are split and interned once here,
  // and pushName just appends the parts.
  if (nameTemplate && !nameIsCapturing) nameParts_ = splitScopeNames(*nameTemplate);
  if (contentNameTemplate && !contentNameIsCapturing) contentNameParts_ = splitScopeNames(*contentNameTemplate);
}

// nullopt means there is nothing to push, and the caller keeps its own list. With keepEmpty an
// empty name is pushed as well, for callers that need a result whenever the rule has a name.
std::optional<ScopeList> Rule::pushName(const ScopeList& base, const std::string& lineText,
                                        const std::vector<ScannerCapture>& captures, bool keepEmpty) const {
  if (!nameTemplate) return std::nullopt;
  if (!nameIsCapturing) {
    if (nameTemplate->empty() && !keepEmpty) return std::nullopt;
    return base.pushing(nameParts_);
  }
  std::string name = replaceCaptures(*nameTemplate, lineText, captures);
  if (name.empty() && !keepEmpty) return std::nullopt;
  return base.pushingText(name);
}

std::optional<ScopeList> Rule::pushContentName(const ScopeList& base, const std::string& lineText,
                                               const std::vector<ScannerCapture>& captures) const {
  if (!contentNameTemplate) return std::nullopt;
  if (!contentNameIsCapturing) {
    if (contentNameTemplate->empty()) return std::nullopt;
    return base.pushing(contentNameParts_);
  }
  std::string name = replaceCaptures(*contentNameTemplate, lineText, captures);
  if (name.empty()) return std::nullopt;
  return base.pushingText(name);
}

std::optional<std::string> Rule::getName(const std::string* lineText,
                                         const std::vector<ScannerCapture>* captures) const {
  // Without a line or captures the template comes back unexpanded, references included.
  if (!nameIsCapturing || !nameTemplate || !lineText || !captures) return nameTemplate;
  return replaceCaptures(*nameTemplate, *lineText, *captures);
}

std::optional<std::string> Rule::getContentName(const std::string& lineText,
                                                const std::vector<ScannerCapture>& captures) const {
  if (!contentNameIsCapturing || !contentNameTemplate) return contentNameTemplate;
  return replaceCaptures(*contentNameTemplate, lineText, captures);
}

// By default a rule contributes nothing to an enclosing list.
void Rule::collectPatterns(RuleTable&, RegExpSourceList&) {}

// Rule kinds that are compiled must override this; reaching the base version ends the program.
RegExpSourceList& Rule::cachedPatterns(RuleTable&, const std::optional<std::string>&) {
  programmingError(std::string(typeName()) + " does not implement cachedPatterns");
}

// `end` is the end or while pattern with its back references already resolved; rules without such
// a pattern ignore it.
CompiledRule& Rule::compile(RuleTable& g, const std::optional<std::string>& end) {
  return cachedPatterns(g, end).compile();
}

CompiledRule& Rule::compileAG(RuleTable& g, const std::optional<std::string>& end, bool allowA, bool allowG) {
  return cachedPatterns(g, end).compileAG(allowA, allowG);
}

// Only a rule with a separate while condition needs its own version; for the others this is the
// ordinary scanner.
CompiledRule& Rule::compileWhile(RuleTable& g, const std::optional<std::string>& end) { return compile(g, end); }

CompiledRule& Rule::compileWhileAG(RuleTable& g, const std::optional<std::string>& end, bool allowA,
                                   bool allowG) {
  return compileAG(g, end, allowA, allowG);
}

CaptureRule::CaptureRule(std::int64_t i, std::optional<std::string> name, std::optional<std::string> contentName,
                         std::int64_t retokenize)
    : Rule(i, std::move(name), std::move(contentName)), retokenizeCapturedWithRuleId(retokenize) {}

RegExpSourceList& CaptureRule::cachedPatterns(RuleTable&, const std::optional<std::string>&) {
  programmingError("CaptureRule cannot be tokenized");
}

// The pattern carries the rule's own id, which is how a match in a combined scanner leads back to
// this rule.
MatchRule::MatchRule(std::int64_t i, std::optional<std::string> name, const std::string& m, CaptureList caps)
    : Rule(i, std::move(name), std::nullopt), match(std::make_shared<RegExpSource>(m, i)), captures(std::move(caps)) {}

void MatchRule::collectPatterns(RuleTable&, RegExpSourceList& out) { out.push(match); }

RegExpSourceList& MatchRule::cachedPatterns(RuleTable& g, const std::optional<std::string>&) {
  if (!cached) {
    cached = std::make_unique<RegExpSourceList>();
    collectPatterns(g, *cached);
  }
  return *cached;
}

IncludeOnlyRule::IncludeOnlyRule(std::int64_t i, std::optional<std::string> name,
                                 std::optional<std::string> contentName, std::vector<std::int64_t> pats,
                                 bool missing)
    : Rule(i, std::move(name), std::move(contentName)), patterns(std::move(pats)), hasMissingPatterns(missing) {}

void IncludeOnlyRule::collectPatterns(RuleTable& g, RegExpSourceList& out) {
  // Groups can include each other. If 1 lists 2 and 2 lists 1, collecting 1 enters 2, which comes
  // back to 1 and returns here instead of recursing forever. The flag is cleared at the end, so
  // the same group can still be collected again for other lists.
  if (collecting_) return;
  collecting_ = true;
  for (auto id : patterns) {
    // Ids that the table does not resolve are skipped.
    if (Rule* r = g.getRule(id)) r->collectPatterns(g, out);
  }
  collecting_ = false;
}

RegExpSourceList& IncludeOnlyRule::cachedPatterns(RuleTable& g, const std::optional<std::string>&) {
  if (!cached) {
    cached = std::make_unique<RegExpSourceList>();
    collectPatterns(g, *cached);
  }
  return *cached;
}

// The end pattern gets the id -1 in place of the rule's own, so that ruleIds tells a match that
// closes the rule from one that opens a nested rule.
BeginEndRule::BeginEndRule(std::int64_t i, std::optional<std::string> name, std::optional<std::string> contentName,
                           const std::string& b, CaptureList bc, const std::string& e, CaptureList ec, bool last,
                           std::vector<std::int64_t> pats, bool missing)
    : Rule(i, std::move(name), std::move(contentName)),
      begin(std::make_shared<RegExpSource>(b, i)),
      beginCaptures(std::move(bc)),
      end(std::make_shared<RegExpSource>(e, -1)),
      endHasBackReferences(end->hasBackReferences),
      endCaptures(std::move(ec)),
      applyEndPatternLast(last),
      patterns(std::move(pats)),
      hasMissingPatterns(missing) {}

// An enclosing list sees only the begin pattern; the nested patterns and the end apply once the
// rule has been entered. This also stops the recursion of collectPatterns when a rule contains
// itself.
void BeginEndRule::collectPatterns(RuleTable&, RegExpSourceList& out) { out.push(begin); }

RegExpSourceList& BeginEndRule::cachedPatterns(RuleTable& g, const std::optional<std::string>& endRegexSource) {
  if (!cached) {
    cached = std::make_unique<RegExpSourceList>();
    for (auto id : patterns) {
      if (Rule* r = g.getRule(id)) r->collectPatterns(g, *cached);
    }
    // With back references the list gets a copy, because setSource overwrites the item. If `end`
    // were shared, its \1 would be replaced by the text of the first match and could not be
    // resolved again for the next one.
    auto endSource = end->hasBackReferences ? std::make_shared<RegExpSource>(end->source, end->ruleId) : end;
    // The position sets the order among the patterns: the end comes before the nested ones unless
    // applyEndPatternLast is set.
    if (applyEndPatternLast) cached->push(endSource);
    else cached->unshift(endSource);
  }
  // The index follows the position chosen above: with three nested patterns the end is item 0, or
  // item 3 when it goes last. Without a resolved text the list keeps the source it had.
  if (endRegexSource && end->hasBackReferences) {
    cached->setSource(applyEndPatternLast ? cached->length() - 1 : 0, *endRegexSource);
  }
  return *cached;
}

// The while pattern has the id -2, distinct from the -1 of an end pattern.
BeginWhileRule::BeginWhileRule(std::int64_t i, std::optional<std::string> name,
                               std::optional<std::string> contentName, const std::string& b, CaptureList bc,
                               const std::string& w, CaptureList wc, std::vector<std::int64_t> pats, bool missing)
    : Rule(i, std::move(name), std::move(contentName)),
      begin(std::make_shared<RegExpSource>(b, i)),
      beginCaptures(std::move(bc)),
      whileCaptures(std::move(wc)),
      whileSrc(std::make_shared<RegExpSource>(w, -2)),
      whileHasBackReferences(whileSrc->hasBackReferences),
      patterns(std::move(pats)),
      hasMissingPatterns(missing) {}

void BeginWhileRule::collectPatterns(RuleTable&, RegExpSourceList& out) { out.push(begin); }

// No end pattern is added here: the while condition lives in a list of its own, built by
// cachedWhilePatterns.
RegExpSourceList& BeginWhileRule::cachedPatterns(RuleTable& g, const std::optional<std::string>&) {
  if (!cached) {
    cached = std::make_unique<RegExpSourceList>();
    for (auto id : patterns) {
      if (Rule* r = g.getRule(id)) r->collectPatterns(g, *cached);
    }
  }
  return *cached;
}

RegExpSourceList& BeginWhileRule::cachedWhilePatterns(const std::optional<std::string>& endRegexSource) {
  if (!cachedWhile) {
    cachedWhile = std::make_unique<RegExpSourceList>();
    // Copied for the same reason as in BeginEndRule: whileSrc has to keep its references for the
    // next use.
    cachedWhile->push(whileSrc->hasBackReferences ? std::make_shared<RegExpSource>(whileSrc->source, whileSrc->ruleId)
                                                  : whileSrc);
  }
  // Without a resolved text the condition is set to fail, so that neither unresolved references
  // nor the text of an earlier use can match. A pattern without back references ignores the
  // argument.
  if (whileSrc->hasBackReferences) cachedWhile->setSource(0, endRegexSource ? *endRegexSource : kNeverMatches);
  return *cachedWhile;
}

// Replaces the base version so that the condition is compiled apart from the nested patterns.
CompiledRule& BeginWhileRule::compileWhile(RuleTable&, const std::optional<std::string>& end) {
  return cachedWhilePatterns(end).compile();
}

CompiledRule& BeginWhileRule::compileWhileAG(RuleTable&, const std::optional<std::string>& end, bool allowA,
                                             bool allowG) {
  return cachedWhilePatterns(end).compileAG(allowA, allowG);
}


}  // namespace TolverDiffsHighlight
