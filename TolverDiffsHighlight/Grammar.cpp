/*
 * Turns include references into raw rules and keeps a registry that finds, decodes and compiles
 * grammars by scope name. A lookup goes through registered grammars first, then a deferred
 * decoder, then the loaders, and whatever it finds is registered so that later lookups share one
 * object. Resolving an include may go through the same lookup, since a grammar reaches others
 * through its weak link to the registry. One mutex guards the registry's maps and is released
 * while decoders, loaders and compilation run.
 */
#include "TolverDiffsHighlight/Grammar.h"

#include <algorithm>

#include "TolverDiffsHighlight/CompiledGrammar.h"
#include "Platform/Failure.h"
#include "Platform/Logging.h"

namespace TolverDiffsHighlight {

namespace {

// The rule of that name in a repository; null when there is none.
const RawRule* ruleNamed(const std::map<std::string, RawRule>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? nullptr : &it->second;
}

}  // namespace

// Only the first '#' splits the text: "source.c#strings" has it at 8, giving scope "source.c" and
// rule "strings", while "#strings" has it at 0 and names a rule alone. Text without '#' is taken
// whole as a scope name, even when empty.
IncludeReference::IncludeReference(std::string_view text) {
  if (text == "$base") {
    kind = Kind::base;
    return;
  }
  if (text == "$self") {
    kind = Kind::self;
    return;
  }
  auto hash = text.find('#');
  if (hash == std::string_view::npos) {
    kind = Kind::topLevel;
    scopeName = std::string(text);
  } else if (hash == 0) {
    kind = Kind::relative;
    ruleName = std::string(text.substr(1));
  } else {
    kind = Kind::topLevelRepository;
    scopeName = std::string(text.substr(0, hash));
    ruleName = std::string(text.substr(hash + 1));
  }
}

// scopeName is copied from the member raw, because the parameter r has already been moved from.
// This relies on raw being declared before scopeName in the class.
Grammar::Grammar(RawGrammar r, std::weak_ptr<GrammarRegistry> reg)
    : raw(std::move(r)), scopeName(raw.scopeName), registry(std::move(reg)) {}

namespace {
// Changes the decoder's exception type, so callers of the JSON constructor handle GrammarError
// only for bad input.
RawGrammar decodeForGrammar(std::string_view data) {
  try {
    return decodeRawGrammar(data);
  } catch (const GrammarDecodeError& e) {
    throw GrammarError::invalidJSON(e.what());
  }
}
}  // namespace

Grammar::Grammar(std::string_view jsonData, std::weak_ptr<GrammarRegistry> reg)
    : Grammar(decodeForGrammar(jsonData), std::move(reg)) {}

const std::map<std::string, RawRule>& Grammar::repository() const {
  // Static because the function returns a reference, which must outlive the call when the grammar
  // has no repository.
  static const std::map<std::string, RawRule> empty;
  return raw.repository ? raw.repository->map : empty;
}

RawRule Grammar::topLevelRule() const {
  RawRule r;
  r.patterns = raw.patterns;
  r.repository = raw.repository;
  return r;
}

RawRule Grammar::resolve(const IncludeReference& ref, const Grammar* base,
                         const std::map<std::string, RawRule>* repo) const {
  auto target = [&](const std::string& scope) -> std::shared_ptr<const Grammar> {
    if (scope == scopeName) return nullptr;  // this grammar; handled by the caller
    if (base && base->scopeName == scope) return nullptr;
    auto reg = registry.lock();
    // An expired registry is reported in the same way as a scope it cannot find.
    if (!reg) throw GrammarError::missingScope(scope);
    auto g = reg->grammar(scope);
    if (!g) throw GrammarError::missingScope(scope);
    return g;
  };
  // The holder keeps a grammar obtained from the registry alive until the caller has copied the
  // rule out of it. This grammar and base are borrowed and leave the holder empty.
  auto pick = [&](const std::string& scope, std::shared_ptr<const Grammar>& holder) -> const Grammar* {
    if (scope == scopeName) return this;
    if (base && base->scopeName == scope) return base;
    holder = target(scope);
    return holder.get();
  };
  switch (ref.kind) {
    case IncludeReference::Kind::base:
      return base ? base->topLevelRule() : topLevelRule();
    case IncludeReference::Kind::self:
      return topLevelRule();
    case IncludeReference::Kind::topLevel: {
      std::shared_ptr<const Grammar> holder;
      return pick(ref.scopeName, holder)->topLevelRule();
    }
    case IncludeReference::Kind::topLevelRepository: {
      std::shared_ptr<const Grammar> holder;
      const Grammar* g = pick(ref.scopeName, holder);
      if (const RawRule* r = ruleNamed(g->repository(), ref.ruleName)) return *r;
      throw GrammarError::unknownRepositoryRule(ref.scopeName, ref.ruleName);
    }
    case IncludeReference::Kind::relative: {
      // The repository passed in shadows the grammar's own: a name found in both resolves to the
      // passed one.
      if (repo) {
        if (const RawRule* r = ruleNamed(*repo, ref.ruleName)) return *r;
      }
      if (const RawRule* r = ruleNamed(repository(), ref.ruleName)) return *r;
      throw GrammarError::unknownRepositoryRule(scopeName, ref.ruleName);
    }
  }
  return topLevelRule();
}

RawRule Grammar::resolveInclude(std::string_view include, const Grammar* base,
                                const std::map<std::string, RawRule>* repo) const {
  return resolve(IncludeReference(include), base, repo);
}

std::shared_ptr<Grammar> GrammarRegistry::registerGrammar(RawGrammar raw) {
  std::lock_guard guard(lock_);
  auto it = grammars_.find(raw.scopeName);
  if (it != grammars_.end()) return it->second;
  // Copied before raw is moved into the grammar, as the name is still needed as the key for both
  // maps.
  std::string scope = raw.scopeName;
  auto g = std::make_shared<Grammar>(std::move(raw), weak_from_this());
  // A scope name stays in at most one of the two maps, so scopeNames() can join them without
  // duplicates.
  deferred_.erase(scope);
  grammars_.emplace(std::move(scope), g);
  return g;
}

std::shared_ptr<Grammar> GrammarRegistry::registerGrammar(std::string_view jsonData) {
  return registerGrammar(decodeRawGrammar(jsonData));
}

void GrammarRegistry::addLoader(Loader loader) {
  std::lock_guard guard(lock_);
  loaders_.push_back(std::move(loader));
}

void GrammarRegistry::registerDeferredGrammar(std::string scopeName, std::function<RawGrammar()> decode) {
  std::lock_guard guard(lock_);
  if (grammars_.contains(scopeName)) return;
  deferred_.emplace(std::move(scopeName), std::move(decode));
}

std::vector<std::string> GrammarRegistry::scopeNames() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> out;
  out.reserve(grammars_.size() + deferred_.size());
  for (const auto& kv : grammars_) out.push_back(kv.first);
  for (const auto& kv : deferred_) out.push_back(kv.first);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

const platform::Logger& grammarLog() {
  static const platform::Logger log("highlight");
  return log;
}

}  // namespace

// Decoder and loaders are copied under the lock and called after its release, because
// registerGrammar() takes the same non-recursive mutex and would deadlock otherwise.
std::shared_ptr<Grammar> GrammarRegistry::grammar(const std::string& scopeName) {
  std::vector<Loader> loaders;
  std::function<RawGrammar()> decode;
  {
    std::lock_guard guard(lock_);
    auto it = grammars_.find(scopeName);
    if (it != grammars_.end()) return it->second;
    if (auto d = deferred_.find(scopeName); d != deferred_.end()) decode = d->second;
    loaders = loaders_;
  }
  if (decode) {
    // Decoded outside the lock: two threads asking at once may both decode, and the first registered wins.
    std::optional<RawGrammar> raw;
    try {
      raw = decode();
    } catch (...) {
      // The language goes unhighlighted; the log says which and why.
      platform::logCaughtFailure(grammarLog(), "decoding the grammar " + scopeName);
    }
    std::shared_ptr<Grammar> registered;
    if (raw && raw->scopeName == scopeName) registered = registerGrammar(std::move(*raw));
    {
      std::lock_guard guard(lock_);
      // Also removes a decoder that failed, so it is not run on each lookup; the search then goes
      // on to the loaders.
      deferred_.erase(scopeName);
    }
    if (registered) return registered;
  }
  // Loaders are asked in the order they were added, and one that throws or returns another scope
  // does not stop the rest. A miss is not remembered, so the next lookup asks them again.
  for (const auto& loader : loaders) {
    std::optional<RawGrammar> raw;
    try {
      raw = loader(scopeName);
    } catch (...) {
      platform::logCaughtFailure(grammarLog(), "loading the grammar " + scopeName);
      continue;
    }
    if (!raw || raw->scopeName != scopeName) continue;
    return registerGrammar(std::move(*raw));
  }
  return nullptr;
}

std::optional<RawGrammar> GrammarRegistry::rawGrammar(const std::string& scopeName) {
  auto found = grammar(scopeName);
  if (!found) return std::nullopt;
  return found->raw;
}

std::shared_ptr<CompiledGrammar> GrammarRegistry::compiledGrammar(const std::string& scopeName) {
  {
    std::lock_guard guard(lock_);
    auto it = compiled_.find(scopeName);
    if (it != compiled_.end()) return it->second;
  }
  auto g = grammar(scopeName);
  if (!g) return nullptr;
  auto compiled = std::make_shared<CompiledGrammar>(g->raw, g->registry);
  // The root is compiled before the grammar enters the shared map, so other threads cannot get one
  // without its root rule.
  if (compiled->rootId == -1) compiled->rootId = compiled->compileRoot();
  std::lock_guard guard(lock_);
  // If two threads compiled the same scope, emplace keeps the first entry and both return it.
  auto [it, inserted] = compiled_.emplace(scopeName, compiled);
  return it->second;
}

}  // namespace TolverDiffsHighlight
