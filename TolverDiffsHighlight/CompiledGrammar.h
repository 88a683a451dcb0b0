#pragma once

// A grammar ready to tokenize: its rule table, built by the rule factory from the raw rules, and the line tokenizer
// that runs it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TolverDiffsHighlight/RawGrammar.h"
#include "TolverDiffsHighlight/Rules.h"

namespace TolverDiffsHighlight {

class CompiledGrammar;

struct Token {
  std::int64_t startIndex = 0;  // UTF-16 offsets into the line with its appended line feed
  std::int64_t endIndex = 0;
  ScopeList scopes;  // outermost first; shared with the state that produced the token
  friend bool operator==(const Token&, const Token&) = default;
};

class StateStack;
using StateStackRef = std::shared_ptr<StateStack>;

// One element of the tokenizer state; a line's state is the top element and its parents.
class StateStack {
 public:
  StateStack(StateStackRef parent, std::int64_t ruleId, std::int64_t enterPos, std::int64_t anchorPos,
             bool beginRuleCapturedEOL, std::optional<std::string> endRule, ScopeList nameScopesList,
             ScopeList contentNameScopesList);
  ~StateStack();
  StateStack(const StateStack&) = delete;
  StateStack& operator=(const StateStack&) = delete;

  StateStackRef parent;  // never reassigned except while the element is released
  const std::int64_t ruleId;
  const bool beginRuleCapturedEOL;
  const std::optional<std::string> endRule;
  // Each list shares its elements with the parent's lists, so a state of any depth holds each scope name once.
  const ScopeList nameScopesList;
  const ScopeList contentNameScopesList;
  const std::int64_t depth;
  std::int64_t enterPos;
  std::int64_t anchorPos;

  static StateStackRef push(const StateStackRef& self, std::int64_t ruleId, std::int64_t enterPos,
                            std::int64_t anchorPos, bool beginRuleCapturedEOL, std::optional<std::string> endRule,
                            ScopeList nameScopesList, ScopeList contentNameScopesList);
  static StateStackRef pop(const StateStackRef& self);
  static StateStackRef withContentNameScopesList(const StateStackRef& self, const ScopeList& list);
  static StateStackRef withEndRule(const StateStackRef& self, const std::optional<std::string>& endRule);
  Rule* getRule(CompiledGrammar& grammar) const;
  void reset();
  bool hasSameRuleAs(const StateStack& other) const;
  // The number of elements from here to the root whose rule is a begin/while rule. Worked out once per element and
  // kept, so that checking while conditions at each line start does not walk deep states that have none.
  std::int64_t whileRuleCount(CompiledGrammar& grammar);

 private:
  std::int64_t whileRuleCount_ = -1;  // -1 until worked out
};

// Tokens of one line as they are produced; positions handed in are UTF-8 byte offsets.
class LineTokens {
 public:
  LineTokens(std::int64_t lineUTF16Length, std::vector<std::int64_t> bytePositions);
  const std::int64_t lineUTF16Length;
  const std::vector<std::int64_t> bytePositions;
  std::vector<Token> tokens;
  std::int64_t lastEndIndex = 0;

  void produce(const StateStack& stack, std::int64_t endIndex);
  void produceFromScopes(const ScopeList& scopes, std::int64_t endIndex);
  std::vector<Token> getResult(const StateStack& stack, std::int64_t lineLength);
};

struct LocalStackElement {
  ScopeList scopes;
  std::int64_t endPos = 0;
};

struct TokenizeResult {
  std::vector<Token> tokens;
  StateStackRef endState;
};

class TokenizeState {
 public:
  explicit TokenizeState(StateStackRef s) : stack(std::move(s)) {}
  StateStackRef stack;
};

struct Injection {
  std::string selector;
  std::function<bool(const std::vector<std::string>&)> matcher;
  std::int64_t priority = 0;
  std::int64_t ruleId = 0;
};

class CompiledGrammar : public RuleTable {
 public:
  CompiledGrammar(RawGrammar raw, std::weak_ptr<GrammarSource> registry);
  ~CompiledGrammar();

  const RawGrammar raw;
  const std::string scopeName;
  std::weak_ptr<GrammarSource> registry;
  std::int64_t lastRuleId = 0;
  std::int64_t rootId = -1;
  std::optional<RuleRepository> rootRepository;
  std::vector<Injection> injections;
  std::map<std::string, std::shared_ptr<CompiledGrammar>> externalGrammarCache;
  std::mutex tokenizing;
  std::map<std::string, std::int64_t> ruleIdCache;

  std::int64_t registerId();
  std::int64_t compileRoot();
  // Sets up the root raw rule and rootRepository without compiling any rule.
  void prepareRootRepository();
  std::shared_ptr<CompiledGrammar> getExternalGrammar(const std::string& scopeName);

  StateStackRef getInitialStack();
  TokenizeResult tokenizeLine(std::string_view line, const StateStackRef& prevState);
  std::vector<std::vector<Token>> tokenizeLines(std::string_view text);
  // The scanning loop over one line (bytes with their line feed); callers hold `tokenizing`.
  StateStackRef tokenizeString(const char* lineBytes, std::int64_t lineLength, const std::string& lineText,
                               StateStackRef stack, LineTokens& lineTokens);

 private:
  friend class TokenizerLoop;
  StateStackRef tokenizeLineLocked(std::string_view line, StateStackRef state, std::vector<Token>& out);
  RawRule rootRule_;
};

std::vector<std::string> splitLines(std::string_view text);
std::vector<std::int64_t> makeBytePositions(std::string_view lineText);
std::vector<std::string> pushScopes(const std::string& name, std::vector<std::string> scopes);
void handleCaptures(CompiledGrammar& grammar, const std::string& lineText, const StateStackRef& stack,
                    LineTokens& lineTokens, const CaptureList& captures,
                    const std::vector<ScannerCapture>& captureIndices);

// Builds the rules of raw rules into a compiled grammar's table.
namespace RuleFactory {

// keyNamespace tells rules of an included grammar apart from this grammar's own ("" for the grammar's own rules).
std::int64_t getCompiledRuleId(const RawRule& desc, const std::string& key, const RuleRepository& repository,
                               CompiledGrammar& grammar, const std::string& keyNamespace = {});

struct CompiledPatterns {
  std::vector<std::int64_t> ids;
  bool hasMissingPatterns = false;
};
CompiledPatterns compilePatterns(const std::vector<RawRule>* patterns, const std::string& key,
                                 CompiledGrammar& grammar, const RuleRepository& repository,
                                 const std::string& keyNamespace = {});
CaptureList compileCaptures(const RawCaptures* captures, const std::string& keyPrefix, CompiledGrammar& grammar,
                            const RuleRepository& repository, const std::string& keyNamespace = {});

}  // namespace RuleFactory

}  // namespace TolverDiffsHighlight
