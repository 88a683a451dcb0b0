/*
 * Splits lines of source text into tokens with scopes, driven by a TextMate-style grammar. Raw
 * rules are compiled on first use into a table of numbered rules, and a linked stack of states
 * records which rules are open. For each line, the loop searches the patterns of the top state,
 * then pushes or pops states and emits tokens up to the match. The state left at the end of one
 * line is the input for the next, so lines must be given in order. Offsets are bytes while
 * scanning and UTF-16 units in the tokens.
 */
#include "TolverDiffsHighlight/CompiledGrammar.h"

#include "Platform/Text.h"
#include "TolverDiffsHighlight/TextUnits.h"

namespace TolverDiffsHighlight {

// ---------------------------------------------------------------------------------------------------------------
// State stack

StateStack::StateStack(StateStackRef p, std::int64_t rule, std::int64_t enter, std::int64_t anchor, bool capturedEOL,
                       std::optional<std::string> end, ScopeList names, ScopeList contentNames)
    : parent(std::move(p)),
      ruleId(rule),
      beginRuleCapturedEOL(capturedEOL),
      endRule(std::move(end)),
      nameScopesList(std::move(names)),
      contentNameScopesList(std::move(contentNames)),
      depth(parent ? parent->depth + 1 : 1),
      enterPos(enter),
      anchorPos(anchor) {}

StateStack::~StateStack() {
  // Release the unshared part of the chain in a loop so that deep chains cannot exhaust the stack.
  StateStackRef p = std::move(parent);
  // A use count of 1 means this loop is the sole owner. The parent is moved out first, so the
  // element dies with no chain behind it and its own destructor has nothing to walk. At a shared
  // element the loop stops, because another owner still needs the rest.
  while (p && p.use_count() == 1) {
    StateStackRef next = std::move(p->parent);
    p = std::move(next);
  }
}

// The new element only points at the old one, which is left unchanged, so several states can share
// the same lower part of a stack.
StateStackRef StateStack::push(const StateStackRef& self, std::int64_t ruleId, std::int64_t enterPos,
                               std::int64_t anchorPos, bool capturedEOL, std::optional<std::string> endRule,
                               ScopeList names, ScopeList contentNames) {
  return std::make_shared<StateStack>(self, ruleId, enterPos, anchorPos, capturedEOL, std::move(endRule),
                                      std::move(names), std::move(contentNames));
}

// Popping the root gives the root back, so callers never receive null and the stack never becomes
// empty.
StateStackRef StateStack::pop(const StateStackRef& self) { return self->parent ? self->parent : self; }

// Elements may be shared, so a change is made on a copy of the top element that keeps the same
// parent. When nothing differs the same element is returned, which saves the allocation.
StateStackRef StateStack::withContentNameScopesList(const StateStackRef& self, const ScopeList& list) {
  if (self->contentNameScopesList == list) return self;
  return std::make_shared<StateStack>(self->parent, self->ruleId, self->enterPos, self->anchorPos,
                                      self->beginRuleCapturedEOL, self->endRule, self->nameScopesList, list);
}

StateStackRef StateStack::withEndRule(const StateStackRef& self, const std::optional<std::string>& endRule) {
  if (self->endRule == endRule) return self;
  return std::make_shared<StateStack>(self->parent, self->ruleId, self->enterPos, self->anchorPos,
                                      self->beginRuleCapturedEOL, endRule, self->nameScopesList,
                                      self->contentNameScopesList);
}

Rule* StateStack::getRule(CompiledGrammar& grammar) const { return grammar.getRule(ruleId); }

// Works in place, so other holders of these elements see the cleared positions as well. Positions
// are offsets into one line and mean nothing on the next; left over, they could look like a rule
// entered at the current offset and end the line early.
void StateStack::reset() {
  // Positions are only ever set when an element is made (a pushed element's entry position is never -1), and a reset
  // clears an element with all the elements below it: an element already cleared has every element below it cleared
  // too, so the walk stops there. A deep state a line leaves as it found it then costs the elements made since.
  for (StateStack* el = this; el && (el->enterPos != -1 || el->anchorPos != -1); el = el->parent.get()) {
    el->enterPos = -1;
    el->anchorPos = -1;
  }
}

// Looks for the same rule among the elements entered at the same offset, which finds longer cycles
// too. If rule A is pushed at offset 5, then B at 5, and A again at 5, the walk passes B and finds
// the first A. An element entered elsewhere ends the walk, since the scan has moved in between.
bool StateStack::hasSameRuleAs(const StateStack& other) const {
  for (const StateStack* el = this; el && el->enterPos == other.enterPos; el = el->parent.get()) {
    if (el->ruleId == other.ruleId) return true;
  }
  return false;
}

// Gives the number of while rules from this element down to the root and stores it in the elements
// it passes. For a stack that reads, from the top, while, begin/end, while, root, the total is 2
// and the elements get 2, 1, 1 and 0.
std::int64_t StateStack::whileRuleCount(CompiledGrammar& grammar) {
  auto isWhile = [&](StateStack* el) -> std::int64_t {
    return dynamic_cast<BeginWhileRule*>(el->getRule(grammar)) ? 1 : 0;
  };
  // Count over the run of elements not yet worked out (new ones sit on top of worked-out ones), then hand each
  // element of the run its count from the top down.
  std::int64_t total = 0;
  StateStack* known = this;
  for (; known && known->whileRuleCount_ < 0; known = known->parent.get()) total += isWhile(known);
  if (known) total += known->whileRuleCount_;
  for (StateStack* el = this; el != known; el = el->parent.get()) {
    el->whileRuleCount_ = total;
    total -= isWhile(el);
  }
  return whileRuleCount_;
}

// ---------------------------------------------------------------------------------------------------------------
// Line tokens

LineTokens::LineTokens(std::int64_t length, std::vector<std::int64_t> positions)
    : lineUTF16Length(length), bytePositions(std::move(positions)) {}

void LineTokens::produce(const StateStack& stack, std::int64_t endIndex) {
  produceFromScopes(stack.contentNameScopesList, endIndex);
}

// Takes an end offset in bytes and converts it to UTF-16. A token starts where the last one ended,
// so the tokens follow each other without gaps or overlaps. An offset inside a multi-byte
// character maps to the start of that character.
void LineTokens::produceFromScopes(const ScopeList& scopes, std::int64_t endIndex) {
  const std::int64_t byteCount = static_cast<std::int64_t>(bytePositions.size()) - 1;
  std::int64_t utf16 = endIndex < 1 ? 0
                       : endIndex < byteCount ? bytePositions[static_cast<std::size_t>(endIndex)]
                                              : lineUTF16Length;
  // An end that lies at or before the last one adds nothing. Callers rely on this and may report
  // the same position repeatedly, or an earlier one.
  if (lastEndIndex >= utf16) return;
  tokens.push_back(Token{lastEndIndex, utf16, scopes});
  lastEndIndex = utf16;
}

// The length includes the line feed added for scanning, so a last token that covers just the line
// feed is dropped. An empty line would then have no token at all and gets one with the scopes of
// the end state. The tokens are moved out, so this is called once per line.
std::vector<Token> LineTokens::getResult(const StateStack& stack, std::int64_t lineLength) {
  if (!tokens.empty() && tokens.back().startIndex == lineLength - 1) tokens.pop_back();
  if (tokens.empty()) {
    lastEndIndex = -1;
    tokens.push_back(Token{0, lineLength, stack.contentNameScopesList});
  }
  return std::move(tokens);
}

// ---------------------------------------------------------------------------------------------------------------
// Helpers

std::vector<std::string> splitLines(std::string_view text) {
  // There is one piece more than there are line feeds: "a\n" gives "a" and "", and an empty text
  // gives one empty piece. A "\r" before the line feed stays in its piece.
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      return out;
    }
    out.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

// Maps each byte to the UTF-16 offset of its character, with one more entry for the end. For
// "aé\n" the result is 0, 1, 1, 2, 3: both bytes of "é" share offset 1. Characters above U+FFFF
// advance the offset by 2, as they take a surrogate pair.
std::vector<std::int64_t> makeBytePositions(std::string_view lineText) {
  std::vector<std::int64_t> out;
  out.reserve(lineText.size() + 1);
  std::int64_t utf16 = 0;
  std::size_t i = 0;
  while (i < lineText.size()) {
    unsigned char b = static_cast<unsigned char>(lineText[i]);
    if (b < 0x80) {
      out.push_back(utf16++);
      ++i;
      continue;
    }
    std::size_t start = i;
    char32_t c = text::decodeAt(lineText, i);
    for (std::size_t k = start; k < i; ++k) out.push_back(utf16);
    utf16 += c > 0xFFFF ? 2 : 1;
  }
  out.push_back(utf16);
  return out;
}

std::vector<std::string> pushScopes(const std::string& name, std::vector<std::string> scopes) {
  if (name.find(' ') == std::string::npos) {
    scopes.push_back(name);
    return scopes;
  }
  // One name can hold several scopes separated by spaces. Runs of spaces yield no empty scopes, so
  // "a  b" adds "a" and "b".
  std::size_t start = 0;
  while (start <= name.size()) {
    auto sp = name.find(' ', start);
    if (sp == std::string::npos) sp = name.size();
    if (sp > start) scopes.push_back(name.substr(start, sp - start));
    start = sp + 1;
  }
  return scopes;
}

// ---------------------------------------------------------------------------------------------------------------
// The scanning loop

namespace {

// Bounds the recursion between capture handling and the scanning loop. Beyond this depth a capture
// still gets its own scopes, but its text is not scanned again.
constexpr int kMaxCaptureNesting = 64;

// Holds references only, so the grammar, the text and the token list must outlive it. The nested
// runs share one context, which is how they append to the same tokens and count the same nesting.
struct LoopContext {
  CompiledGrammar& grammar;
  const std::string& lineText;  // the whole line with its line feed
  LineTokens& lineTokens;
  int nesting = 0;
};

StateStackRef runLoop(LoopContext& ctx, std::int64_t lineLength, bool allowA, std::int64_t pos, StateStackRef stack,
                      bool checkWhileConditions);

// Emits tokens for the groups of one match, using a stack of the captures still open. If group 1
// spans 0 to 5 and group 2 spans 2 to 3, the tokens are 0 to 2 with group 1, 2 to 3 with both, and
// 3 to 5 with group 1 again. The captures must contain at least the whole match as entry 0.
void handleCapturesImpl(LoopContext& ctx, const StateStackRef& stack, const CaptureList& captures,
                        const std::vector<ScannerCapture>& caps) {
  if (captures.empty()) return;
  const std::size_t count = std::min(captures.size(), caps.size());
  const std::int64_t maxEnd = caps[0].end;
  std::vector<LocalStackElement> local;
  LineTokens& lt = ctx.lineTokens;
  for (std::size_t i = 0; i < count; ++i) {
    CaptureRule* rule = captures[i];
    const ScannerCapture& c = caps[i];
    // Groups without a rule have a null entry, and empty groups have no text to scope.
    if (!rule || c.start == c.end) continue;
    // A group inside a lookahead can lie beyond the end of the match. That text is not consumed
    // yet and is left to later matches.
    if (c.start > maxEnd) break;
    // Captures that end before this one starts are closed first, innermost first, so their
    // remaining text gets their scopes and not those of the new capture.
    while (!local.empty() && local.back().endPos <= c.start) {
      lt.produceFromScopes(local.back().scopes, local.back().endPos);
      local.pop_back();
    }
    if (!local.empty()) lt.produceFromScopes(local.back().scopes, c.start);
    else lt.produce(*stack, c.start);
    const ScopeList& base = local.empty() ? stack->contentNameScopesList : local.back().scopes;
    if (rule->retokenizeCapturedWithRuleId != 0) {
      // Scanned text of such a capture is scoped from the state, not from enclosing captures, as other TextMate
      // engines do, so that tokens come out the same.
      const ScopeList& outer = stack->contentNameScopesList;
      ScopeList scopes = rule->pushName(outer, ctx.lineText, caps, true).value_or(outer);
      if (ctx.nesting < kMaxCaptureNesting && c.start >= 0 && c.end <= static_cast<std::int64_t>(ctx.lineText.size())) {
        // The captured text is scanned again with the capture's own patterns, up to the end of the capture.
        ScopeList contentScopes = rule->pushContentName(scopes, ctx.lineText, caps).value_or(scopes);
        auto inner = StateStack::push(stack, rule->retokenizeCapturedWithRuleId, c.start, -1, false, std::nullopt,
                                      scopes, std::move(contentScopes));
        ++ctx.nesting;
        // Passing the end of the capture as the line length keeps the inner scan inside it. The
        // returned state is dropped, so rules opened within the capture do not stay open after it.
        runLoop(ctx, c.end, false, c.start, inner, false);
        --ctx.nesting;
      }
      // Covers whatever the inner scan left over, and does nothing if the scan already reached the
      // end.
      lt.produceFromScopes(scopes, c.end);
      continue;
    }
    if (auto scopes = rule->pushName(base, ctx.lineText, caps, false)) local.push_back({std::move(*scopes), c.end});
  }
  while (!local.empty()) {
    lt.produceFromScopes(local.back().scopes, local.back().endPos);
    local.pop_back();
  }
}

struct WhileCheck {
  StateStackRef stack;
  std::int64_t linePos;
  std::int64_t anchorPosition;
  bool allowA;
};

// Before a line is scanned, the open while rules must prove that they continue on it. They are
// checked from the outermost inwards, each starting where the previous condition ended. The first
// one that fails is popped together with everything above it, and the inner conditions are not
// tried.
WhileCheck checkWhile(LoopContext& ctx, std::int64_t lineLength, bool allowA, std::int64_t pos, StateStackRef stack) {
  // When the begin match took the line feed, its end is the start of this line, so \G may match at
  // 0.
  std::int64_t anchorPosition = stack->beginRuleCapturedEOL ? 0 : -1;
  std::vector<std::pair<BeginWhileRule*, StateStackRef>> whileRules;
  std::int64_t remaining = stack->whileRuleCount(ctx.grammar);
  // Collected from the top down and later taken from the back, which gives the outermost rule
  // first. The stored count ends the walk as soon as the last while rule is found.
  for (StateStackRef node = stack; node && remaining > 0; node = node->parent) {
    if (auto* r = dynamic_cast<BeginWhileRule*>(node->getRule(ctx.grammar))) {
      whileRules.emplace_back(r, node);
      --remaining;
    }
  }
  const std::uint64_t serial = Scanner::nextLineSerial();
  while (!whileRules.empty()) {
    auto [rule, node] = whileRules.back();
    whileRules.pop_back();
    CompiledRule& compiled = rule->compileWhileAG(ctx.grammar, node->endRule, allowA, pos == anchorPosition);
    auto m = compiled.scanner.findNextMatch(ctx.lineText.data(), lineLength, pos, serial);
    // The id -2 marks the while condition itself; no match, or another id, means that the rule
    // ends before this line.
    if (!m || compiled.ruleIds[static_cast<std::size_t>(m->index)] != -2) {
      stack = StateStack::pop(node);
      break;
    }
    const auto& caps = m->captureIndices;
    ctx.lineTokens.produce(*node, caps[0].start);
    handleCapturesImpl(ctx, node, rule->whileCaptures, caps);
    ctx.lineTokens.produce(*node, caps[0].end);
    anchorPosition = caps[0].end;
    if (caps[0].end > pos) {
      pos = caps[0].end;
      allowA = false;
    }
  }
  return {stack, pos, anchorPosition, allowA};
}

// Each turn searches from pos with the patterns of the top state and handles one match. Without a
// match, the rest of the line gets the current scopes and the state is returned. Matches that
// consume nothing are checked separately in each branch, since they could otherwise repeat
// forever.
StateStackRef runLoop(LoopContext& ctx, std::int64_t lineLength, bool allowA, std::int64_t pos, StateStackRef stack,
                      bool checkWhileConditions) {
  CompiledGrammar& g = ctx.grammar;
  LineTokens& lt = ctx.lineTokens;
  const char* bytes = ctx.lineText.data();
  std::int64_t anchorPosition = -1;
  if (checkWhileConditions) {
    auto w = checkWhile(ctx, lineLength, allowA, pos, stack);
    stack = std::move(w.stack);
    pos = w.linePos;
    anchorPosition = w.anchorPosition;
    allowA = w.allowA;
  }
  const std::uint64_t serial = Scanner::nextLineSerial();
  while (true) {
    Rule* rule = stack->getRule(g);
    if (!rule) {
      lt.produce(*stack, lineLength);
      return stack;
    }
    // The anchors \A and \G depend on where the scan stands, so the pattern set is chosen anew for
    // each search: \G may match only at the anchor position, which is usually the end of the last
    // begin match.
    CompiledRule& compiled = rule->cachedPatterns(g, stack->endRule).compileAG(allowA, pos == anchorPosition);
    auto match = compiled.scanner.findNextMatch(bytes, lineLength, pos, serial);
    if (!match) {
      lt.produce(*stack, lineLength);
      return stack;
    }
    const std::vector<ScannerCapture> caps = std::move(match->captureIndices);
    const std::int64_t matchedRuleId = compiled.ruleIds[static_cast<std::size_t>(match->index)];
    // Compares the end of the match with pos, so an empty match further along the line still
    // counts as progress.
    const bool hasAdvanced = caps[0].end > pos;

    // The id -1 marks the end pattern of the rule on top of the stack.
    if (matchedRuleId == -1) {
      auto* popped = dynamic_cast<BeginEndRule*>(rule);
      lt.produce(*stack, caps[0].start);
      // The end delimiter belongs to the rule but not to its content, so the content scopes are
      // replaced by the name scopes before the end match is emitted. The root has nothing to
      // return to and keeps its scopes.
      stack = stack->parent ? StateStack::withContentNameScopesList(stack, stack->nameScopesList) : stack;
      if (popped) handleCapturesImpl(ctx, stack, popped->endCaptures, caps);
      lt.produce(*stack, caps[0].end);
      StateStackRef poppedState = stack;
      stack = StateStack::pop(stack);
      // Brings back the anchor that was in force when the rule was entered.
      anchorPosition = poppedState->anchorPos;
      if (!hasAdvanced && poppedState->enterPos == pos) {
        // Pushed and popped without advancing: stop here rather than loop.
        stack = poppedState;
        lt.produce(*stack, lineLength);
        return stack;
      }
    } else {
      Rule* matched = g.getRule(matchedRuleId);
      lt.produce(*stack, caps[0].start);
      if (!matched) {
        lt.produce(*stack, lineLength);
        return stack;
      }
      StateStackRef beforePush = stack;
      const ScopeList& outer = stack->contentNameScopesList;
      ScopeList nameScopes = matched->pushName(outer, ctx.lineText, caps, false).value_or(outer);
      // Plain match rules are pushed as well, so that their captures build on the rule's own name;
      // they are popped again below. The content scopes equal the name scopes for now, because the
      // begin delimiter must not receive the content name.
      stack = StateStack::push(stack, matchedRuleId, pos, anchorPosition, caps[0].end == lineLength, std::nullopt,
                               nameScopes, nameScopes);

      // Shared by begin/end and begin/while rules. A result of true means that the line is
      // finished and the caller must return the current stack.
      auto enterBlock = [&](const CaptureList& beginCaptures, const std::shared_ptr<RegExpSource>& endSource,
                            bool endHasBackReferences) -> bool {
        handleCapturesImpl(ctx, stack, beginCaptures, caps);
        lt.produce(*stack, caps[0].end);
        anchorPosition = caps[0].end;
        stack = StateStack::withContentNameScopesList(
            stack, matched->pushContentName(nameScopes, ctx.lineText, caps).value_or(nameScopes));
        if (endHasBackReferences) {
          // The closing pattern can depend on what the begin pattern matched, for example a
          // heredoc that ends with the word it was opened with. The resolved text is kept in the
          // state and not in the rule, as the same rule can be open with different endings.
          stack = StateStack::withEndRule(stack, endSource->resolveBackReferences(ctx.lineText, caps));
        }
        if (!hasAdvanced && beforePush->hasSameRuleAs(*stack)) {
          // The same rule was pushed again without advancing.
          stack = StateStack::pop(stack);
          lt.produce(*stack, lineLength);
          return true;
        }
        return false;
      };

      if (auto* be = dynamic_cast<BeginEndRule*>(matched)) {
        if (enterBlock(be->beginCaptures, be->end, be->endHasBackReferences)) return stack;
      } else if (auto* bw = dynamic_cast<BeginWhileRule*>(matched)) {
        if (enterBlock(bw->beginCaptures, bw->whileSrc, bw->whileHasBackReferences)) return stack;
      } else {
        auto* mr = dynamic_cast<MatchRule*>(matched);
        if (mr) handleCapturesImpl(ctx, stack, mr->captures, caps);
        lt.produce(*stack, caps[0].end);
        stack = StateStack::pop(stack);
        // An empty match at pos would be found again on the next turn. The enclosing state is
        // popped too, and the rest of the line is emitted with what remains.
        if (!hasAdvanced) {
          stack = StateStack::pop(stack);
          lt.produce(*stack, lineLength);
          return stack;
        }
      }
    }
    if (caps[0].end > pos) {
      // The position only moves forward, and once it has moved \A can no longer match on this
      // line.
      pos = caps[0].end;
      allowA = false;
    }
  }
}

}  // namespace

void handleCaptures(CompiledGrammar& grammar, const std::string& lineText, const StateStackRef& stack,
                    LineTokens& lineTokens, const CaptureList& captures,
                    const std::vector<ScannerCapture>& captureIndices) {
  LoopContext ctx{grammar, lineText, lineTokens};
  handleCapturesImpl(ctx, stack, captures, captureIndices);
}

StateStackRef CompiledGrammar::tokenizeString(const char* lineBytes, std::int64_t lineLength,
                                              const std::string& lineText, StateStackRef stack,
                                              LineTokens& lineTokens) {
  (void)lineBytes;  // the loop scans lineText's own bytes, which are the same
  LoopContext ctx{*this, lineText, lineTokens};
  // Only a line that starts in the root state may match \A, and this holds for later lines that
  // start there as well.
  const bool allowA = stack->parent == nullptr;
  return runLoop(ctx, lineLength, allowA, 0, std::move(stack), true);
}

// ---------------------------------------------------------------------------------------------------------------
// Compiled grammar

CompiledGrammar::CompiledGrammar(RawGrammar r, std::weak_ptr<GrammarSource> reg)
    : raw(std::move(r)), scopeName(raw.scopeName), registry(std::move(reg)) {
  // Slot 0 stays empty because 0 is used as "no rule" for captures that are not scanned again.
  ruleId2desc.resize(1);
}

CompiledGrammar::~CompiledGrammar() = default;

// Reserves an empty slot and returns its id. The table grows by one with each id, so the id is
// also the index, and the rule can be filled in later.
std::int64_t CompiledGrammar::registerId() {
  ++lastRuleId;
  ruleId2desc.emplace_back();
  return lastRuleId;
}

// The repository stores pointers into raw and to rootRule_, so both must stay in place while it is
// in use. The "$self" and "$base" entries are written last and replace grammar entries of the same
// name.
void CompiledGrammar::prepareRootRepository() {
  rootRule_ = RawRule{};
  rootRule_.name = scopeName;
  rootRule_.patterns = raw.patterns;
  RuleRepository repo;
  if (raw.repository) {
    for (const auto& [name, rule] : raw.repository->map) repo[name] = &rule;
  }
  repo["$self"] = &rootRule_;
  repo["$base"] = &rootRule_;
  rootRepository = std::move(repo);
}

std::int64_t CompiledGrammar::compileRoot() {
  prepareRootRepository();
  return RuleFactory::getCompiledRuleId(rootRule_, "$self", *rootRepository, *this);
}

std::shared_ptr<CompiledGrammar> CompiledGrammar::getExternalGrammar(const std::string& scope) {
  if (scope == scopeName) {
    // Not owned: an alias of this object that keeps nothing alive.
    return std::shared_ptr<CompiledGrammar>(std::shared_ptr<CompiledGrammar>{}, this);
  }
  if (auto it = externalGrammarCache.find(scope); it != externalGrammarCache.end()) return it->second;
  auto reg = registry.lock();
  // A missing registry or an unknown scope gives null and is not remembered, so a later call asks
  // again. Found grammars stay in the cache, which keeps alive the raw rules that the compiled
  // repositories point to.
  if (!reg) return nullptr;
  auto g = reg->rawGrammar(scope);
  if (!g) return nullptr;
  auto compiled = std::make_shared<CompiledGrammar>(std::move(*g), registry);
  // Its rules are compiled into the including grammar's table (see the rule factory), so only its root repository
  // is needed here. Building its own table as well would recurse without end for grammars that include each other.
  compiled->prepareRootRepository();
  externalGrammarCache.emplace(scope, compiled);
  return compiled;
}

// Compiles the root under the lock if needed, so tokenizeLines calls it before taking the lock
// itself. The root state has no positions, and its scope is "unknown" if the root rule has no
// name.
StateStackRef CompiledGrammar::getInitialStack() {
  if (rootId == -1) {
    std::lock_guard guard(tokenizing);
    if (rootId == -1) rootId = compileRoot();
  }
  Rule* root = getRule(rootId);
  const std::string_view name = root && root->nameTemplate ? std::string_view(*root->nameTemplate) : "unknown";
  const ScopeList scopes = ScopeList().pushing(ScopeName::intern(name));
  return std::make_shared<StateStack>(nullptr, rootId, -1, -1, false, std::nullopt, scopes, scopes);
}

// The caller must hold the tokenizing lock, because compiling fills the shared tables and the
// reset changes shared states.
StateStackRef CompiledGrammar::tokenizeLineLocked(std::string_view line, StateStackRef state, std::vector<Token>& out) {
  if (rootId == -1) rootId = compileRoot();
  state->reset();
  std::string lineText;
  lineText.reserve(line.size() + 1);
  // The regex library expects well-formed UTF-8 and may read past a truncated sequence at the end of the text.
  if (platform::isValidUtf8(line)) lineText.append(line);
  else lineText.append(text::repairedUtf8(line));
  // Patterns may match the line feed, so it is added back here; getResult later removes a token
  // that holds nothing else.
  lineText.push_back('\n');
  auto positions = makeBytePositions(lineText);
  const std::int64_t utf16Length = positions.back();
  LineTokens lineTokens(utf16Length, std::move(positions));
  StateStackRef end = tokenizeString(lineText.data(), static_cast<std::int64_t>(lineText.size()), lineText,
                                     std::move(state), lineTokens);
  out = lineTokens.getResult(*end, utf16Length);
  return end;
}

TokenizeResult CompiledGrammar::tokenizeLine(std::string_view line, const StateStackRef& prevState) {
  std::lock_guard guard(tokenizing);
  TokenizeResult result;
  result.endState = tokenizeLineLocked(line, prevState, result.tokens);
  return result;
}

// Each line starts from the end state of the line before. The lock is taken per line, so other
// callers can get their turn between the lines of a long text.
std::vector<std::vector<Token>> CompiledGrammar::tokenizeLines(std::string_view text) {
  const ScopeStackReuse reuse;  // the text's tokens share the paths they were given the same way
  StateStackRef state = getInitialStack();
  std::vector<std::vector<Token>> out;
  for (const auto& piece : splitLines(text)) {
    std::lock_guard guard(tokenizing);
    std::vector<Token> tokens;
    state = tokenizeLineLocked(piece, std::move(state), tokens);
    out.push_back(std::move(tokens));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------------
// Rule factory

namespace RuleFactory {

namespace {

// True for a rule whose listed patterns all failed to resolve. A rule that never listed patterns
// has none missing and is not affected.
template <class R>
bool lostAllPatterns(const Rule* r) {
  auto* t = dynamic_cast<const R*>(r);
  return t && t->hasMissingPatterns && t->patterns.empty();
}

// The specific captures replace the general ones as a whole; the two are not merged.
const RawCaptures* pickCaptures(const std::optional<RawCaptures>& specific, const std::optional<RawCaptures>& general) {
  if (specific) return &*specific;
  if (general) return &*general;
  return nullptr;
}

}  // namespace

std::int64_t getCompiledRuleId(const RawRule& desc, const std::string& key, const RuleRepository& repository,
                               CompiledGrammar& grammar, const std::string& ns) {
  if (auto it = grammar.ruleIdCache.find(key); it != grammar.ruleIdCache.end()) return it->second;
  const std::int64_t id = grammar.registerId();
  // The id is cached before the rule is built, so a rule that includes itself, directly or through
  // others, finds its id instead of recursing forever. The cache looks at nothing but the key, so
  // a key must stand for one rule in one repository.
  grammar.ruleIdCache.emplace(key, id);

  RuleRepository merged;
  const RuleRepository* repo = &repository;
  if (desc.repository) {
    // Entries of the rule's own repository hide outer ones of the same name, for this rule and
    // those nested in it.
    merged = repository;
    for (const auto& [name, rule] : desc.repository->map) merged[name] = &rule;
    repo = &merged;
  }

  std::unique_ptr<Rule> rule;
  // The order decides when a rule has several of these fields: match wins over begin, and while
  // wins over end.
  if (desc.match) {
    auto caps = compileCaptures(desc.captures ? &*desc.captures : nullptr, key + ".cap", grammar, *repo, ns);
    rule = std::make_unique<MatchRule>(id, desc.name, *desc.match, std::move(caps));
  } else if (desc.begin && desc.while_) {
    auto pats = compilePatterns(desc.patterns ? &*desc.patterns : nullptr, key, grammar, *repo, ns);
    auto bc = compileCaptures(pickCaptures(desc.beginCaptures, desc.captures), key + ".beginCap", grammar, *repo, ns);
    auto wc = compileCaptures(pickCaptures(desc.whileCaptures, desc.captures), key + ".whileCap", grammar, *repo, ns);
    rule = std::make_unique<BeginWhileRule>(id, desc.name, desc.contentName, *desc.begin, std::move(bc), *desc.while_,
                                            std::move(wc), std::move(pats.ids), pats.hasMissingPatterns);
  } else if (desc.begin) {
    auto pats = compilePatterns(desc.patterns ? &*desc.patterns : nullptr, key, grammar, *repo, ns);
    auto bc = compileCaptures(pickCaptures(desc.beginCaptures, desc.captures), key + ".beginCap", grammar, *repo, ns);
    auto ec = compileCaptures(pickCaptures(desc.endCaptures, desc.captures), key + ".endCap", grammar, *repo, ns);
    // A begin rule without an end pattern gets kNeverMatches in its place, so there is still an
    // end pattern to compile.
    rule = std::make_unique<BeginEndRule>(id, desc.name, desc.contentName, *desc.begin, std::move(bc),
                                          desc.end ? *desc.end : kNeverMatches, std::move(ec),
                                          desc.applyEndPatternLast.value_or(false), std::move(pats.ids),
                                          pats.hasMissingPatterns);
  } else {
    CompiledPatterns pats;
    if (desc.patterns) {
      pats = compilePatterns(&*desc.patterns, key, grammar, *repo, ns);
    } else if (desc.include) {
      // A bare include is handled as a list with one pattern, so it resolves in the same way as
      // the others.
      std::vector<RawRule> single(1);
      single[0].include = desc.include;
      pats = compilePatterns(&single, key, grammar, *repo, ns);
    }
    rule = std::make_unique<IncludeOnlyRule>(id, desc.name, desc.contentName, std::move(pats.ids),
                                             pats.hasMissingPatterns);
  }
  grammar.ruleId2desc[static_cast<std::size_t>(id)] = std::move(rule);
  return id;
}

// Resolves each pattern to a rule id and keeps the listed order. Includes that cannot be resolved
// are left out, and the result records that some are missing.
CompiledPatterns compilePatterns(const std::vector<RawRule>* patterns, const std::string& key,
                                 CompiledGrammar& grammar, const RuleRepository& repository, const std::string& ns) {
  CompiledPatterns result;
  if (!patterns) return result;
  std::size_t k = 0;
  for (const RawRule& pattern : *patterns) {
    std::int64_t id = -1;
    if (!pattern.include) {
      id = getCompiledRuleId(pattern, key + "/p" + std::to_string(k), repository, grammar, ns);
    } else {
      const std::string& inc = *pattern.include;
      if (inc == "$base" || inc == "$self") {
        if (auto it = repository.find(inc); it != repository.end() && it->second) {
          if (inc == "$self") {
            id = getCompiledRuleId(*it->second, ns + inc, repository, grammar, ns);
          } else {
            // "$base" is the including grammar's top level: inside an included grammar its rules must resolve in
            // the including grammar's own repository.
            const RuleRepository& baseRepo = ns.empty() || !grammar.rootRepository ? repository : *grammar.rootRepository;
            id = getCompiledRuleId(*it->second, inc, baseRepo, grammar, std::string());
          }
        }
      } else {
        auto hash = inc.find('#');
        if (hash == 0) {
          std::string name = inc.substr(1);
          if (auto it = repository.find(name); it != repository.end() && it->second) {
            id = getCompiledRuleId(*it->second, ns + "#" + name, repository, grammar, ns);
          }
        } else {
          std::string scope = hash == std::string::npos ? inc : inc.substr(0, hash);
          auto ext = grammar.getExternalGrammar(scope);
          if (ext && ext->rootRepository) {
            const bool own = ext.get() == &grammar;
            // Rules of another grammar are compiled into this grammar's own table, so that every id in a list
            // names a rule of the grammar that scans it; "$base" keeps pointing at this grammar's base.
            RuleRepository extRepo = own ? *grammar.rootRepository : *ext->rootRepository;
            if (!own) {
              if (auto b = grammar.rootRepository->find("$base"); b != grammar.rootRepository->end())
                extRepo["$base"] = b->second;
            }
            // The prefix separates the cache keys of grammars that share one table: "#string" from
            // an included scope "source.x" becomes "source.x #string" and cannot collide with this
            // grammar's own "#string".
            const std::string extNs = own ? std::string() : scope + " ";
            if (hash == std::string::npos) {
              if (auto it = extRepo.find("$self"); it != extRepo.end() && it->second)
                id = getCompiledRuleId(*it->second, extNs + "$self", extRepo, grammar, extNs);
            } else {
              std::string name = inc.substr(hash + 1);
              if (auto it = extRepo.find(name); it != extRepo.end() && it->second)
                id = getCompiledRuleId(*it->second, extNs + "#" + name, extRepo, grammar, extNs);
            }
          }
        }
      }
    }
    // Counts skipped patterns too, so the number in a key is the position in the raw list.
    ++k;
    if (id == -1) continue;
    // A rule that is still being built has an empty slot here; it cannot be judged yet, so its id
    // is kept.
    if (Rule* r = grammar.getRule(id)) {
      if (lostAllPatterns<IncludeOnlyRule>(r) || lostAllPatterns<BeginEndRule>(r) || lostAllPatterns<BeginWhileRule>(r))
        continue;
    }
    result.ids.push_back(id);
  }
  result.hasMissingPatterns = result.ids.size() != patterns->size();
  return result;
}

// The result is indexed by group number, with null for groups without a rule. Keys "1" and "3"
// give four slots, of which 0 and 2 are null. Keys that are not usable numbers are ignored.
CaptureList compileCaptures(const RawCaptures* captures, const std::string& keyPrefix, CompiledGrammar& grammar,
                            const RuleRepository& repository, const std::string& ns) {
  CaptureList out;
  if (!captures || captures->entries.empty()) return out;
  std::int64_t maxIndex = 0;
  std::vector<std::pair<std::int64_t, const std::pair<const std::string, RawRule>*>> usable;
  for (const auto& entry : captures->entries) {
    auto n = parseDecimal(entry.first);
    if (!n || *n < 0 || *n > 1'000'000) continue;  // larger numbers can never be a group of a real pattern
    usable.emplace_back(*n, &entry);
    maxIndex = std::max(maxIndex, *n);
  }
  out.resize(static_cast<std::size_t>(maxIndex) + 1);
  for (const auto& [n, entry] : usable) {
    const RawRule& raw = entry->second;
    std::int64_t retokenize = 0;
    // A capture with its own patterns is also compiled as an ordinary rule, which is the one used
    // to scan the captured text again.
    if (raw.patterns) retokenize = getCompiledRuleId(raw, keyPrefix + "[" + entry->first + "]", repository, grammar, ns);
    std::int64_t id = grammar.registerId();
    auto rule = std::make_unique<CaptureRule>(id, raw.name, raw.contentName, retokenize);
    // The list keeps a plain pointer, while the grammar's table owns the rule, so the list must
    // not outlive the grammar.
    out[static_cast<std::size_t>(n)] = rule.get();
    grammar.ruleId2desc[static_cast<std::size_t>(id)] = std::move(rule);
  }
  return out;
}

}  // namespace RuleFactory

}  // namespace TolverDiffsHighlight
