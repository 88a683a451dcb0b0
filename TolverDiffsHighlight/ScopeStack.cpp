#include "TolverDiffsHighlight/ScopeStack.h"

#include <algorithm>

#include "Platform/Text.h"
#include "TolverDiffsHighlight/TextUnits.h"

namespace TolverDiffsHighlight {

ScopeStack::ScopeStack(ScopeStackRef parent, std::string name) : scopeName(std::move(name)), parent_(std::move(parent)) {}

ScopeStack::~ScopeStack() {
  ScopeStackRef p = std::move(parent_);
  while (p && p.use_count() == 1) {
    ScopeStackRef next = std::move(p->parent_);
    p = std::move(next);
  }
}

ScopeStackRef ScopeStack::make(ScopeStackRef parent, std::string name) {
  return std::make_shared<const ScopeStack>(std::move(parent), std::move(name));
}

ScopeStackRef ScopeStack::pushing(const ScopeStackRef& self, std::string name) { return make(self, std::move(name)); }

ScopeStackRef ScopeStack::pushing(const std::vector<std::string>& names, ScopeStackRef onto) {
  for (const auto& n : names) onto = make(std::move(onto), n);
  return onto;
}

ScopeStackRef ScopeStack::fromNames(const std::vector<std::string>& names) { return pushing(names, nullptr); }

std::vector<std::string> ScopeStack::scopeNames() const {
  std::vector<std::string> out;
  for (const ScopeStack* s = this; s; s = s->parent_.get()) out.push_back(s->scopeName);
  std::reverse(out.begin(), out.end());
  return out;
}

std::string ScopeStack::pathString() const {
  std::string out;
  for (const auto& n : scopeNames()) {
    if (!out.empty()) out += ' ';
    out += n;
  }
  return out;
}

bool ScopeStack::containsScope(std::string_view word) const {
  for (const ScopeStack* s = this; s; s = s->parent_.get()) {
    if (ScopeSelectorMatcher::segmentMatches(word, s->scopeName)) return true;
  }
  return false;
}

namespace ScopeSelectorMatcher {

bool segmentMatches(std::string_view word, std::string_view name) {
  if (name == word) return true;
  return name.size() > word.size() && name.substr(0, word.size()) == word && name[word.size()] == '.';
}

std::vector<std::string> selectorWords(std::string_view selector) {
  std::vector<std::string> words;
  std::string current;
  std::size_t i = 0;
  while (i < selector.size()) {
    std::size_t start = i;
    char32_t c = text::decodeAt(selector, i);
    if (platform::isWhitespaceOrNewline(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(selector.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool parentScopesMatch(const std::vector<std::string>& words, const ScopeStack* current) {
  if (words.empty()) return true;
  std::size_t i = 0;
  while (true) {
    const std::string* w = &words[i];
    bool direct = false;
    if (*w == ">") {
      if (i == words.size() - 1) return false;
      ++i;
      w = &words[i];
      direct = true;
    }
    while (true) {
      if (!current) return false;
      if (segmentMatches(*w, current->scopeName)) break;
      if (direct) return false;
      current = current->parent().get();
    }
    current = current->parent().get();
    ++i;
    if (i == words.size()) return true;
  }
}

bool matches(std::string_view selector, const ScopeStack* scopes) {
  auto words = selectorWords(selector);
  if (words.empty()) return true;
  if (!scopes) return false;
  if (!segmentMatches(words.back(), scopes->scopeName)) return false;
  std::vector<std::string> ancestors(words.rbegin() + 1, words.rend());
  return parentScopesMatch(ancestors, scopes->parent().get());
}

}  // namespace ScopeSelectorMatcher

}  // namespace TolverDiffsHighlight
