/*
 * Builds scope paths as linked elements that point from the innermost scope outwards, and tests
 * selectors against them. Names go through ScopeName::intern, so equal names share one string and
 * can be compared by address. ScopeStack::make creates the elements and, while a ScopeStackReuse
 * is active on the thread, hands back remembered ones. ScopeList wraps the innermost element and
 * presents the path outermost first, which is why its readers walk backwards. The selector
 * functions walk the same parent links, starting from the innermost scope.
 */
#include "TolverDiffsHighlight/ScopeStack.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <unordered_map>

#include "Platform/Text.h"
#include "TolverDiffsHighlight/TextUnits.h"

namespace TolverDiffsHighlight {

namespace {
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
};
}  // namespace

ScopeName ScopeName::intern(std::string_view text) {
  // Entries whose strings nobody holds any more are dropped whenever the table has doubled since the last sweep,
  // so names made from captured text do not pile up. The table is never destroyed, so names can still be made while
  // the program exits.
  static std::mutex lock;
  // The table holds weak references, so it does not itself keep a name alive. The mutex covers
  // lookup, insertion and sweep together, which also keeps two threads from making separate
  // strings for one name.
  static auto* table =
      new std::unordered_map<std::string, std::weak_ptr<const std::string>, NameHash, std::equal_to<>>();
  static std::size_t sweepAt = 1024;
  std::lock_guard guard(lock);
  auto it = table->find(text);
  if (it != table->end()) {
    if (auto existing = it->second.lock()) return ScopeName(std::move(existing));
  }
  auto made = std::make_shared<const std::string>(text);
  // The key is present but its string has expired, so the entry is refilled in place and the table
  // does not grow.
  if (it != table->end()) {
    it->second = made;
  } else {
    table->emplace(std::string(text), made);
    if (table->size() >= sweepAt) {
      // The new entry survives the sweep because `made` still holds its string. With 800 entries
      // left the next sweep comes at 1,600; with 300 left it stays at 1,024.
      std::erase_if(*table, [](const auto& kv) { return kv.second.expired(); });
      sweepAt = std::max<std::size_t>(1024, table->size() * 2);
    }
  }
  return ScopeName(std::move(made));
}

// Members are initialised in declaration order, so scopeName can bind to the text of name_, and
// depth_ has to read the member parent_ because the parameter has been moved from by then.
ScopeStack::ScopeStack(ScopeStackRef parent, ScopeName name)
    : name_(std::move(name)),
      scopeName(name_.str()),
      parent_(std::move(parent)),
      depth_(parent_ ? parent_->depth_ + 1 : 1) {}

ScopeStack::ScopeStack(ScopeStackRef parent, std::string name)
    : ScopeStack(std::move(parent), ScopeName::intern(name)) {}

// Releases a long path in a loop instead of by nested destructor calls, which could exhaust the
// stack. An element held only by `p` gives up its parent before it dies, so its own destructor
// finds nothing to follow. The loop stops at the first element somebody else still holds.
ScopeStack::~ScopeStack() {
  ScopeStackRef p = std::move(parent_);
  while (p && p.use_count() == 1) {
    ScopeStackRef next = std::move(p->parent_);
    p = std::move(next);
  }
}

ScopeStackRef ScopeStack::make(ScopeStackRef parent, std::string name) {
  return make(std::move(parent), ScopeName::intern(name));
}

// The elements made while a ScopeStackReuse lives, by the path they were pushed onto and their name (one slot each;
// a later push that falls in the same slot takes it).
struct ScopeStackReuse::Table {
  static constexpr std::size_t kSlots = 1024;
  std::array<ScopeStackRef, kSlots> slots;
};
static_assert(ScopeStackReuse::Table::kSlots == std::size_t{1} << 10, "make() takes a slot from ten bits of its key");

namespace {
thread_local ScopeStackReuse::Table* tReuse = nullptr;
}  // namespace

ScopeStackReuse::ScopeStackReuse() {
  // A nested instance leaves table_ null, and that is how the destructor knows not to clear the
  // outer one's pointer.
  if (tReuse) return;
  table_ = std::make_unique<Table>();
  tReuse = table_.get();
}

ScopeStackReuse::~ScopeStackReuse() {
  // Runs before table_ is freed, so make() on this thread cannot reach a dead table. The pointer
  // is thread-local, so an instance has to end on the thread that made it.
  if (table_) tReuse = nullptr;
}

ScopeStackRef ScopeStack::make(ScopeStackRef parent, ScopeName name) {
  ScopeStackReuse::Table* table = tReuse;
  if (!table) return std::make_shared<const ScopeStack>(std::move(parent), std::move(name));
  // The slot's element holds its parent, so a parent at the same address is that same parent.
  const std::uint64_t key = reinterpret_cast<std::uintptr_t>(parent.get()) * 0x9E3779B97F4A7C15ull ^
                            reinterpret_cast<std::uintptr_t>(&name.str()) * 0xC2B2AE3D27D4EB4Full;
  ScopeStackRef& slot = table->slots[key >> 54];  // the top ten bits: 1,024 slots
  // The key only chooses the slot. Different pairs can share one, so parent and name are both
  // checked before the element is reused.
  if (slot && slot->parent_ == parent && slot->name_ == name) return slot;
  slot = std::make_shared<const ScopeStack>(std::move(parent), std::move(name));
  return slot;
}

ScopeStackRef ScopeStack::pushing(const ScopeStackRef& self, std::string name) { return make(self, std::move(name)); }

ScopeStackRef ScopeStack::pushing(const std::vector<std::string>& names, ScopeStackRef onto) {
  // Each new element becomes the parent of the next, so the last name ends up innermost. With no
  // names, `onto` comes back unchanged.
  for (const auto& n : names) onto = make(std::move(onto), n);
  return onto;
}

ScopeStackRef ScopeStack::fromNames(const std::vector<std::string>& names) { return pushing(names, nullptr); }

std::vector<std::string> ScopeStack::scopeNames() const {
  std::vector<std::string> out;
  out.reserve(depth_);
  // The links run from the inside out, so the names are collected in reverse and then turned
  // round.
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

// Tests the levels from the innermost outwards by dotted prefix, so "string" is found in a path
// holding "string.quoted".
bool ScopeStack::containsScope(std::string_view word) const {
  for (const ScopeStack* s = this; s; s = s->parent_.get()) {
    if (ScopeSelectorMatcher::segmentMatches(word, s->scopeName)) return true;
  }
  return false;
}

ScopeList::ScopeList(std::initializer_list<std::string> names) {
  for (const auto& n : names) head_ = ScopeStack::make(std::move(head_), n);
}

ScopeList::ScopeList(const std::vector<std::string>& names) : head_(ScopeStack::fromNames(names)) {}

const std::string& ScopeList::operator[](std::size_t index) const {
  const ScopeStack* s = head_.get();
  // With three names, index 0 takes two steps outwards and index 2 none. The index must be below
  // size(), because the unsigned step count would otherwise wrap round.
  for (std::size_t steps = size() - 1 - index; steps > 0; --steps) s = s->parent().get();
  return s->scopeName;
}

ScopeList ScopeList::pushing(const std::vector<ScopeName>& names) const {
  ScopeStackRef head = head_;
  for (const auto& n : names) head = ScopeStack::make(std::move(head), n);
  return ScopeList(std::move(head));
}

ScopeList ScopeList::pushingText(std::string_view text) const {
  if (text.find(' ') == std::string_view::npos) return pushing(ScopeName::intern(text));
  ScopeStackRef head = head_;
  std::size_t start = 0;
  // Setting `space` to the text's size for the last word makes `start` pass the end and stops the
  // loop. "a  b" gives "a" and "b"; a text of spaces alone adds nothing.
  while (start <= text.size()) {
    auto space = text.find(' ', start);
    if (space == std::string_view::npos) space = text.size();
    if (space > start) head = ScopeStack::make(std::move(head), ScopeName::intern(text.substr(start, space - start)));
    start = space + 1;
  }
  return ScopeList(std::move(head));
}

ScopeList::Iterator ScopeList::begin() const {
  // The vector is filled from the back to get outermost-first order. It holds pointers into the
  // path's elements without owning them, so the path must outlive the iterator.
  auto names = std::make_shared<std::vector<const std::string*>>(size());
  std::size_t i = size();
  for (const ScopeStack* s = head_.get(); s; s = s->parent().get()) (*names)[--i] = &s->scopeName;
  return Iterator(std::move(names), 0);
}

bool operator==(const ScopeList& a, const ScopeList& b) {
  if (a.size() != b.size()) return false;
  const ScopeStack* x = a.head();
  const ScopeStack* y = b.head();
  // Equal depths keep the two walks level; once they reach one shared element the rest is the same.
  while (x != y) {
    if (!(x->interned() == y->interned())) return false;
    x = x->parent().get();
    y = y->parent().get();
  }
  return true;
}

bool operator==(const ScopeList& a, const std::vector<std::string>& b) {
  if (a.size() != b.size()) return false;
  std::size_t i = b.size();
  for (const ScopeStack* s = a.head(); s; s = s->parent().get()) {
    // The sizes were found equal, so `i` reaches 0 exactly when the walk ends.
    if (s->scopeName != b[--i]) return false;
  }
  return true;
}

std::ostream& operator<<(std::ostream& out, const ScopeList& list) {
  out << '{';
  bool first = true;
  for (const auto& n : list) {
    out << (first ? " \"" : ", \"") << n << '"';
    first = false;
  }
  return out << (first ? "}" : " }");
}

namespace ScopeSelectorMatcher {

// A word matches a whole name or a prefix that ends at a dot: "string" matches "string.quoted" but
// not "strings". The size test comes first so that the character after the prefix exists when it
// is read.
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
    // Decoding whole scalars lets multi-byte white space separate words too; the bytes of a word
    // are copied unchanged.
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

// Each word takes the nearest matching scope going outwards, and the next word continues from
// there. For the selector "a > b c" the words arrive as "b", ">", "a": "b" may sit at any distance
// above "c", but "a" must be the direct parent of the "b" that was found.
bool parentScopesMatch(const std::vector<std::string>& words, const ScopeStack* current) {
  if (words.empty()) return true;
  std::size_t i = 0;
  while (true) {
    const std::string* w = &words[i];
    bool direct = false;
    if (*w == ">") {
      // A ">" with no word after it has nothing to match, so the selector fails.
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
    // Moves past the matched scope, so one scope cannot satisfy two words.
    current = current->parent().get();
    ++i;
    if (i == words.size()) return true;
  }
}

// The last word has to match the innermost scope itself; the words before it are reversed and
// looked for among its ancestors. An empty selector matches even a null path.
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
