#pragma once

// Immutable linked scope paths (head = innermost scope) and the scope-selector tests over them.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

class ScopeStack;
using ScopeStackRef = std::shared_ptr<const ScopeStack>;

class ScopeStack {
 public:
  ScopeStack(ScopeStackRef parent, std::string scopeName);
  ~ScopeStack();
  ScopeStack(const ScopeStack&) = delete;
  ScopeStack& operator=(const ScopeStack&) = delete;

  const ScopeStackRef& parent() const { return parent_; }
  const std::string scopeName;

  static ScopeStackRef make(ScopeStackRef parent, std::string scopeName);
  static ScopeStackRef pushing(const ScopeStackRef& self, std::string scopeName);
  static ScopeStackRef pushing(const std::vector<std::string>& names, ScopeStackRef onto);
  static ScopeStackRef fromNames(const std::vector<std::string>& names);

  std::vector<std::string> scopeNames() const;
  std::string pathString() const;
  bool containsScope(std::string_view word) const;

 private:
  mutable ScopeStackRef parent_;  // cleared only while the element is released
};

namespace ScopeSelectorMatcher {

bool matches(std::string_view selector, const ScopeStack* scopes);
// Ancestor words innermost first, possibly with ">"; the search for ancestors starts at `stack`.
bool parentScopesMatch(const std::vector<std::string>& parentScopes, const ScopeStack* stack);
bool segmentMatches(std::string_view word, std::string_view scopeName);
std::vector<std::string> selectorWords(std::string_view selector);

}  // namespace ScopeSelectorMatcher

}  // namespace TolverDiffsHighlight
