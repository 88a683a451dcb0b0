#pragma once

// TextMate grammars as read from JSON: the grammar, its rules, captures, repositories and injections, their decoding
// and encoding, and where compiled grammars find the grammars they include.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

struct RawRule;

struct RawCaptures {
  std::map<std::string, RawRule> entries;
  const RawRule* rule(const std::string& key) const;
  friend bool operator==(const RawCaptures&, const RawCaptures&);
};

struct RawRepository {
  std::map<std::string, RawRule> map;
  const RawRule* rule(const std::string& key) const;
  friend bool operator==(const RawRepository&, const RawRepository&);
};

struct RawInjectionMap {
  std::map<std::string, RawRule> map;
  const RawRule* rule(const std::string& key) const;
  friend bool operator==(const RawInjectionMap&, const RawInjectionMap&);
};

struct RawRule {
  std::optional<std::string> name;
  std::optional<std::string> contentName;
  std::optional<std::string> include;
  std::optional<std::string> match;
  std::optional<RawCaptures> captures;
  std::optional<std::string> begin;
  std::optional<RawCaptures> beginCaptures;
  std::optional<std::string> end;
  std::optional<RawCaptures> endCaptures;
  std::optional<std::string> while_;  // JSON key "while"
  std::optional<RawCaptures> whileCaptures;
  std::optional<std::vector<RawRule>> patterns;
  std::optional<RawRepository> repository;
  std::optional<bool> applyEndPatternLast;
  friend bool operator==(const RawRule&, const RawRule&) = default;
};

struct RawGrammar {
  std::optional<std::string> name;
  std::optional<std::string> displayName;
  std::string scopeName;
  std::vector<RawRule> patterns;
  std::optional<RawRepository> repository;
  std::optional<RawInjectionMap> injections;
  std::optional<std::string> injectionSelector;
  std::optional<std::vector<std::string>> fileTypes;
  std::optional<std::string> firstLineMatch;
  friend bool operator==(const RawGrammar&, const RawGrammar&) = default;
};

// A grammar file that does not fit the model. The message names the place of the fault.
class GrammarDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Decoding and encoding of the JSON form. Decoding throws GrammarDecodeError.
RawGrammar decodeRawGrammar(std::string_view json);
RawRule decodeRawRule(std::string_view json);
std::string encodeRawGrammar(const RawGrammar& grammar);
std::string encodeRawRule(const RawRule& rule);

// Where a compiled grammar (CompiledGrammar.h) finds the grammars its rules include by scope name: the registry that
// compiled it (GrammarRegistry, Grammar.h).
class GrammarSource {
 public:
  virtual ~GrammarSource() = default;
  // The raw form of the grammar of that scope name, none when there is none.
  virtual std::optional<RawGrammar> rawGrammar(const std::string& scopeName) = 0;
};

}  // namespace TolverDiffsHighlight
