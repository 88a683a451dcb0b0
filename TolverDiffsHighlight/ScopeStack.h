#pragma once

// Immutable linked scope paths (head = innermost scope) and the scope-selector tests over them.

#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace TolverDiffsHighlight {

// A scope name held once per process: every holder of an equal name shares one string, so names compare by pointer
// and a name pushed at many levels of a path is stored once. A string lives while any holder keeps it.
class ScopeName {
 public:
  static ScopeName intern(std::string_view text);
  const std::string& str() const { return *text_; }
  friend bool operator==(const ScopeName& a, const ScopeName& b) { return a.text_ == b.text_; }

 private:
  explicit ScopeName(std::shared_ptr<const std::string> text) : text_(std::move(text)) {}
  std::shared_ptr<const std::string> text_;
};

class ScopeStack;
using ScopeStackRef = std::shared_ptr<const ScopeStack>;

// While one lives on a thread, a name pushed onto a path onto which the same name was pushed before on that thread
// gives the element made then, not a new one: a tokenizer pushes the same few names onto the same few paths for every
// token of a text. The elements it remembers (a bounded number) are let go when it ends; one made while another lives
// on the same thread does nothing.
class ScopeStackReuse {
 public:
  ScopeStackReuse();
  ~ScopeStackReuse();
  ScopeStackReuse(const ScopeStackReuse&) = delete;
  ScopeStackReuse& operator=(const ScopeStackReuse&) = delete;

  struct Table;

 private:
  std::unique_ptr<Table> table_;  // null when one further out is in use
};

class ScopeStack {
 public:
  ScopeStack(ScopeStackRef parent, std::string scopeName);
  ScopeStack(ScopeStackRef parent, ScopeName scopeName);
  ~ScopeStack();
  ScopeStack(const ScopeStack&) = delete;
  ScopeStack& operator=(const ScopeStack&) = delete;

  const ScopeStackRef& parent() const { return parent_; }

 private:
  const ScopeName name_;  // declared before scopeName, which refers to its text

 public:
  const std::string& scopeName;

  // The number of elements of the path that ends here (1 for an element without a parent).
  std::size_t depth() const { return depth_; }
  const ScopeName& interned() const { return name_; }

  static ScopeStackRef make(ScopeStackRef parent, std::string scopeName);
  static ScopeStackRef make(ScopeStackRef parent, ScopeName scopeName);
  static ScopeStackRef pushing(const ScopeStackRef& self, std::string scopeName);
  static ScopeStackRef pushing(const std::vector<std::string>& names, ScopeStackRef onto);
  static ScopeStackRef fromNames(const std::vector<std::string>& names);

  std::vector<std::string> scopeNames() const;
  std::string pathString() const;
  bool containsScope(std::string_view word) const;

 private:
  mutable ScopeStackRef parent_;  // cleared only while the element is released
  const std::size_t depth_;
};

// The scope names of a token or a tokenizer state, outermost first. It is a handle on a scope path: copying it copies
// one pointer, and a list made by pushing names onto another shares all of that other list's elements. Reading it
// like an array walks the path, so code on hot paths works with head() instead.
class ScopeList {
 public:
  ScopeList() = default;
  explicit ScopeList(ScopeStackRef head) : head_(std::move(head)) {}
  ScopeList(std::initializer_list<std::string> names);
  ScopeList(const std::vector<std::string>& names);

  const ScopeStackRef& path() const { return head_; }
  const ScopeStack* head() const { return head_.get(); }
  std::size_t size() const { return head_ ? head_->depth() : 0; }
  bool empty() const { return !head_; }
  // The name at an index, outermost first; walks from the innermost name.
  const std::string& operator[](std::size_t index) const;
  const std::string& front() const { return (*this)[0]; }
  const std::string& back() const { return head_->scopeName; }
  std::vector<std::string> names() const { return head_ ? head_->scopeNames() : std::vector<std::string>{}; }

  // This list with one name appended.
  ScopeList pushing(const ScopeName& name) const { return ScopeList(ScopeStack::make(head_, name)); }
  // This list with interned names appended in order.
  ScopeList pushing(const std::vector<ScopeName>& names) const;
  // This list with a scope-name text appended: a text with spaces is split at them and each non-empty word is
  // appended; a text without spaces is appended whole (even when empty).
  ScopeList pushingText(std::string_view text) const;

  // Walks the names outermost first (the iterator collects the path once, when it is made).
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::string;
    using difference_type = std::ptrdiff_t;
    using pointer = const std::string*;
    using reference = const std::string&;
    Iterator() = default;
    reference operator*() const { return *(*names_)[index_]; }
    pointer operator->() const { return (*names_)[index_]; }
    Iterator& operator++() {
      ++index_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++index_;
      return old;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.index_ == b.index_; }

   private:
    friend class ScopeList;
    Iterator(std::shared_ptr<const std::vector<const std::string*>> names, std::size_t index)
        : names_(std::move(names)), index_(index) {}
    std::shared_ptr<const std::vector<const std::string*>> names_;
    std::size_t index_ = 0;
  };
  using iterator = Iterator;
  using const_iterator = Iterator;
  Iterator begin() const;
  Iterator end() const { return Iterator(nullptr, size()); }

  // Equal when both hold the same names in the same order; shared elements end the comparison early.
  friend bool operator==(const ScopeList& a, const ScopeList& b);
  friend bool operator==(const ScopeList& a, const std::vector<std::string>& b);
  friend std::ostream& operator<<(std::ostream& out, const ScopeList& list);

 private:
  ScopeStackRef head_;
};

namespace ScopeSelectorMatcher {

bool matches(std::string_view selector, const ScopeStack* scopes);
// Ancestor words innermost first, possibly with ">"; the search for ancestors starts at `stack`.
bool parentScopesMatch(const std::vector<std::string>& parentScopes, const ScopeStack* stack);
bool segmentMatches(std::string_view word, std::string_view scopeName);
std::vector<std::string> selectorWords(std::string_view selector);

}  // namespace ScopeSelectorMatcher

}  // namespace TolverDiffsHighlight
