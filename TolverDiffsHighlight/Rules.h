#pragma once

// Compiled form of a TextMate grammar: pattern sources, the lists a tokenizer state tries, the rule objects and the
// table that holds them by id (the factory that builds them from raw rules is the compiled grammar's,
// CompiledGrammar.h).

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolverDiffsHighlight/Scanner.h"
#include "TolverDiffsHighlight/ScopeStack.h"

namespace TolverDiffsHighlight {

struct RawRule;
class RuleTable;

// A repository in scope while rules are compiled: names to raw rules owned by the compiled grammars.
using RuleRepository = std::map<std::string, const RawRule*>;

class RegExpSource {
 public:
  struct AnchorCache {
    std::string A0_G0, A0_G1, A1_G0, A1_G1;
    friend bool operator==(const AnchorCache&, const AnchorCache&) = default;
  };

  RegExpSource(std::string_view source, std::int64_t ruleId);

  std::string source;
  const std::int64_t ruleId;
  bool hasAnchor = false;
  bool hasBackReferences = false;
  std::optional<AnchorCache> anchorCache;

  void setSource(std::string newSource);
  std::string resolveAnchors(bool allowA, bool allowG) const;
  std::string resolveBackReferences(std::string_view lineText, const std::vector<ScannerCapture>& captures) const;

  static AnchorCache buildAnchorCache(std::string_view text);
};

class Scanner;

class CompiledRule {
 public:
  CompiledRule(std::vector<std::string> sources, std::vector<std::int64_t> ruleIds);
  const std::vector<std::string> sources;
  const std::vector<std::int64_t> ruleIds;
  Scanner scanner;
};

class RegExpSourceList {
 public:
  std::vector<std::shared_ptr<RegExpSource>> items;
  bool hasAnchors = false;
  std::shared_ptr<CompiledRule> cached;

  void push(std::shared_ptr<RegExpSource> item);
  void unshift(std::shared_ptr<RegExpSource> item);
  std::int64_t length() const { return static_cast<std::int64_t>(items.size()); }
  void setSource(std::int64_t index, const std::string& newSource);
  CompiledRule& compile();
  CompiledRule& compileAG(bool allowA, bool allowG);

  // Key of an anchor variant: "1_0" for A allowed and G not.
  static std::string anchorKey(bool allowA, bool allowG);
  // The compiled anchor variant stored under a key, or null.
  const CompiledRule* anchorCacheEntry(const std::string& key) const;

 private:
  std::array<std::shared_ptr<CompiledRule>, 4> anchorCache_;
};

class Rule {
 public:
  Rule(std::int64_t id, std::optional<std::string> name, std::optional<std::string> contentName);
  virtual ~Rule() = default;

  const std::int64_t id;
  const bool nameIsCapturing;
  const std::optional<std::string> nameTemplate;
  const bool contentNameIsCapturing;
  const std::optional<std::string> contentNameTemplate;

  std::optional<std::string> getName(const std::string* lineText, const std::vector<ScannerCapture>* captures) const;
  std::optional<std::string> getContentName(const std::string& lineText,
                                            const std::vector<ScannerCapture>& captures) const;
  // `base` with the name (captures replaced) pushed as pushScopes pushes it; none when the name is absent, or empty
  // and keepEmpty is false. Names without captures were split and interned once, when the rule was made.
  std::optional<ScopeList> pushName(const ScopeList& base, const std::string& lineText,
                                    const std::vector<ScannerCapture>& captures, bool keepEmpty) const;
  // The same for the content name, which pushes nothing when empty.
  std::optional<ScopeList> pushContentName(const ScopeList& base, const std::string& lineText,
                                           const std::vector<ScannerCapture>& captures) const;

  virtual void collectPatterns(RuleTable& grammar, RegExpSourceList& out);
  virtual RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource);
  CompiledRule& compile(RuleTable& grammar, const std::optional<std::string>& endRegexSource);
  CompiledRule& compileAG(RuleTable& grammar, const std::optional<std::string>& endRegexSource, bool allowA,
                          bool allowG);
  virtual CompiledRule& compileWhile(RuleTable& grammar, const std::optional<std::string>& endRegexSource);
  virtual CompiledRule& compileWhileAG(RuleTable& grammar, const std::optional<std::string>& endRegexSource,
                                       bool allowA, bool allowG);

 protected:
  virtual const char* typeName() const { return "Rule"; }

 private:
  std::vector<ScopeName> nameParts_;         // the fixed name, split and interned
  std::vector<ScopeName> contentNameParts_;  // the fixed content name, split and interned
};

class CaptureRule final : public Rule {
 public:
  CaptureRule(std::int64_t id, std::optional<std::string> name, std::optional<std::string> contentName,
              std::int64_t retokenizeCapturedWithRuleId);
  const std::int64_t retokenizeCapturedWithRuleId;
  RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;

 protected:
  const char* typeName() const override { return "CaptureRule"; }
};

// Capture rules by group number; the rules are owned by the compiled grammar's table.
using CaptureList = std::vector<CaptureRule*>;

class MatchRule final : public Rule {
 public:
  MatchRule(std::int64_t id, std::optional<std::string> name, const std::string& match, CaptureList captures);
  std::shared_ptr<RegExpSource> match;
  const CaptureList captures;
  std::unique_ptr<RegExpSourceList> cached;
  void collectPatterns(RuleTable& grammar, RegExpSourceList& out) override;
  RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;

 protected:
  const char* typeName() const override { return "MatchRule"; }
};

class IncludeOnlyRule final : public Rule {
 public:
  IncludeOnlyRule(std::int64_t id, std::optional<std::string> name, std::optional<std::string> contentName,
                  std::vector<std::int64_t> patterns, bool hasMissingPatterns);
  const std::vector<std::int64_t> patterns;
  const bool hasMissingPatterns;
  std::unique_ptr<RegExpSourceList> cached;
  void collectPatterns(RuleTable& grammar, RegExpSourceList& out) override;
  RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;

 protected:
  const char* typeName() const override { return "IncludeOnlyRule"; }

 private:
  bool collecting_ = false;  // cuts cycles of rules that include one another
};

class BeginEndRule final : public Rule {
 public:
  BeginEndRule(std::int64_t id, std::optional<std::string> name, std::optional<std::string> contentName,
               const std::string& begin, CaptureList beginCaptures, const std::string& end, CaptureList endCaptures,
               bool applyEndPatternLast, std::vector<std::int64_t> patterns, bool hasMissingPatterns);
  std::shared_ptr<RegExpSource> begin;
  const CaptureList beginCaptures;
  std::shared_ptr<RegExpSource> end;
  const bool endHasBackReferences;
  const CaptureList endCaptures;
  const bool applyEndPatternLast;
  const std::vector<std::int64_t> patterns;
  const bool hasMissingPatterns;
  std::unique_ptr<RegExpSourceList> cached;
  void collectPatterns(RuleTable& grammar, RegExpSourceList& out) override;
  RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;

 protected:
  const char* typeName() const override { return "BeginEndRule"; }
};

class BeginWhileRule final : public Rule {
 public:
  BeginWhileRule(std::int64_t id, std::optional<std::string> name, std::optional<std::string> contentName,
                 const std::string& begin, CaptureList beginCaptures, const std::string& whileText,
                 CaptureList whileCaptures, std::vector<std::int64_t> patterns, bool hasMissingPatterns);
  std::shared_ptr<RegExpSource> begin;
  const CaptureList beginCaptures;
  const CaptureList whileCaptures;
  std::shared_ptr<RegExpSource> whileSrc;
  const bool whileHasBackReferences;
  const std::vector<std::int64_t> patterns;
  const bool hasMissingPatterns;
  std::unique_ptr<RegExpSourceList> cached;
  std::unique_ptr<RegExpSourceList> cachedWhile;
  void collectPatterns(RuleTable& grammar, RegExpSourceList& out) override;
  RegExpSourceList& cachedPatterns(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;
  RegExpSourceList& cachedWhilePatterns(const std::optional<std::string>& endRegexSource);
  CompiledRule& compileWhile(RuleTable& grammar, const std::optional<std::string>& endRegexSource) override;
  CompiledRule& compileWhileAG(RuleTable& grammar, const std::optional<std::string>& endRegexSource,
                               bool allowA, bool allowG) override;

 protected:
  const char* typeName() const override { return "BeginWhileRule"; }
};

// The rules of a compiled grammar by id (CompiledGrammar, CompiledGrammar.h, is one): where a rule finds the rules
// whose patterns it takes in. Id 0 is never a rule.
class RuleTable {
 public:
  std::vector<std::unique_ptr<Rule>> ruleId2desc;

  Rule* getRule(std::int64_t id) const {
    return id > 0 && id < static_cast<std::int64_t>(ruleId2desc.size()) ? ruleId2desc[static_cast<std::size_t>(id)].get()
                                                                         : nullptr;
  }
};

// The pattern an end that a grammar leaves out stands for: it never matches (U+FFFF).
extern const std::string kNeverMatches;

std::string replaceCaptures(std::string_view templ, std::string_view lineText,
                            const std::vector<ScannerCapture>& captureIndices);
std::string escapeRegExpCharacters(std::string_view text);
// A decimal number with an optional sign, as capture group numbers are written; none when the text is not one or
// the number is too large to be a group number.
std::optional<std::int64_t> parseDecimal(std::string_view text);
// True when the template holds a capture reference ("$" followed by a digit or "{").
bool hasCaptures(std::string_view templ);


}  // namespace TolverDiffsHighlight
