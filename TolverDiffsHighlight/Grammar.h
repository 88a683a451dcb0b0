#pragma once

// Include references of TextMate grammars, registered grammars and the registry that owns them (the grammars'
// JSON form is RawGrammar.h).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "TolverDiffsHighlight/RawGrammar.h"

namespace TolverDiffsHighlight {

class CompiledGrammar;

struct IncludeReference {
  enum class Kind { relative, topLevel, topLevelRepository, base, self };
  Kind kind = Kind::self;
  std::string scopeName;  // topLevel, topLevelRepository
  std::string ruleName;   // relative, topLevelRepository

  explicit IncludeReference(std::string_view text);
  IncludeReference(Kind k, std::string scope, std::string rule)
      : kind(k), scopeName(std::move(scope)), ruleName(std::move(rule)) {}
  friend bool operator==(const IncludeReference&, const IncludeReference&) = default;
};

class GrammarError : public std::exception {
 public:
  enum class Kind { missingScope, unknownRepositoryRule, invalidJSON };
  Kind kind;
  std::string scope;  // missingScope: the scope name; unknownRepositoryRule: the scope
  std::string rule;   // unknownRepositoryRule
  std::string text;   // invalidJSON

  static GrammarError missingScope(std::string s) { return GrammarError(Kind::missingScope, std::move(s), {}, {}); }
  static GrammarError unknownRepositoryRule(std::string s, std::string r) {
    return GrammarError(Kind::unknownRepositoryRule, std::move(s), std::move(r), {});
  }
  static GrammarError invalidJSON(std::string t) { return GrammarError(Kind::invalidJSON, {}, {}, std::move(t)); }
  const char* what() const noexcept override { return "GrammarError"; }
  friend bool operator==(const GrammarError& a, const GrammarError& b) {
    return a.kind == b.kind && a.scope == b.scope && a.rule == b.rule && a.text == b.text;
  }

 private:
  GrammarError(Kind k, std::string s, std::string r, std::string t)
      : kind(k), scope(std::move(s)), rule(std::move(r)), text(std::move(t)) {}
};

class GrammarRegistry;

class Grammar {
 public:
  Grammar(RawGrammar raw, std::weak_ptr<GrammarRegistry> registry);
  // Throws GrammarError::invalidJSON when the bytes do not decode.
  Grammar(std::string_view jsonData, std::weak_ptr<GrammarRegistry> registry);

  const RawGrammar raw;
  const std::string scopeName;
  std::weak_ptr<GrammarRegistry> registry;

  const std::vector<RawRule>& patterns() const { return raw.patterns; }
  const std::map<std::string, RawRule>& repository() const;

  // The raw rule an include names; always a copy. Throws GrammarError.
  RawRule resolve(const IncludeReference& ref, const Grammar* base,
                  const std::map<std::string, RawRule>* repository) const;
  RawRule resolveInclude(std::string_view include, const Grammar* base,
                         const std::map<std::string, RawRule>* repository) const;

  RawRule topLevelRule() const;
};

// Owns the grammars of a process by scope name. Create it with make_shared so grammars can refer back to it.
class GrammarRegistry : public GrammarSource, public std::enable_shared_from_this<GrammarRegistry> {
 public:
  using Loader = std::function<std::optional<RawGrammar>(const std::string& scopeName)>;

  GrammarRegistry() = default;
  static std::shared_ptr<GrammarRegistry> create() { return std::make_shared<GrammarRegistry>(); }

  std::shared_ptr<Grammar> registerGrammar(RawGrammar raw);
  // Decodes and registers; decoding failures are rethrown as GrammarDecodeError.
  std::shared_ptr<Grammar> registerGrammar(std::string_view jsonData);
  void addLoader(Loader loader);
  // A grammar known by its scope name and decoded by `decode` the first time it is asked for (a throw or another scope
  // name leaves it out, as a failed decoding does).
  void registerDeferredGrammar(std::string scopeName, std::function<RawGrammar()> decode);
  // The scope names of the registered grammars, deferred ones included.
  std::vector<std::string> scopeNames() const;
  std::shared_ptr<Grammar> grammar(const std::string& scopeName);

  // The compiled grammar of a scope name, ready to tokenize; built once and cached.
  std::shared_ptr<CompiledGrammar> compiledGrammar(const std::string& scopeName);
  // The raw form of grammar(scopeName), for the grammars that compiled grammars include.
  std::optional<RawGrammar> rawGrammar(const std::string& scopeName) override;

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::shared_ptr<Grammar>> grammars_;
  std::vector<Loader> loaders_;
  std::map<std::string, std::function<RawGrammar()>> deferred_;
  std::map<std::string, std::shared_ptr<CompiledGrammar>> compiled_;
};

}  // namespace TolverDiffsHighlight
