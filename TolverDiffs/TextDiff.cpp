#include "TolverDiffs/TextDiff.h"

#include "Platform/Text.h"
#include "TolverDiffs/PatchParserInternal.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

namespace TolverDiffs {

namespace {

// The edit-script nodes of all paths of one search. Paths share their chains; a node only points back, at an
// older node. Nodes are appended to one array (so making one is cheap and stays in cache) and the nodes that no
// stored path reaches any more are dropped by a compaction that runs once the array holds four times what the
// last one kept, so the array stays small and the work per node constant. Nothing is ever freed recursively.
class ComponentArena {
 public:
  struct Node {
    std::int64_t count;
    std::int32_t previous;
    std::uint8_t kind;  // 0 common, 1 added, 2 removed
  };

  std::int32_t make(std::int64_t count, std::uint8_t kind, std::int32_t previous) {
    nodes_.push_back(Node{count, previous, kind});
    return static_cast<std::int32_t>(nodes_.size() - 1);
  }

  const Node& operator[](std::int32_t i) const { return nodes_[static_cast<std::size_t>(i)]; }

  bool wantsCompaction() const { return nodes_.size() >= threshold_; }

  // Keeps only the nodes reachable from the given roots (updated in place), in their order.
  template <class Roots>
  void compact(Roots&& forEachRoot) {
    std::vector<std::uint8_t> live(nodes_.size(), 0);
    forEachRoot([&](std::int32_t& root) {
      for (std::int32_t i = root; i >= 0 && !live[static_cast<std::size_t>(i)]; i = nodes_[static_cast<std::size_t>(i)].previous)
        live[static_cast<std::size_t>(i)] = 1;
    });
    std::vector<std::int32_t> moved(nodes_.size(), -1);
    std::size_t next = 0;
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      if (!live[i]) continue;
      Node n = nodes_[i];
      if (n.previous >= 0) n.previous = moved[static_cast<std::size_t>(n.previous)];
      moved[i] = static_cast<std::int32_t>(next);
      nodes_[next++] = n;
    }
    nodes_.resize(next);
    forEachRoot([&](std::int32_t& root) {
      if (root >= 0) root = moved[static_cast<std::size_t>(root)];
    });
    threshold_ = std::max<std::size_t>(4 * next, kMinimumThreshold);
  }

 private:
  static constexpr std::size_t kMinimumThreshold = std::size_t{1} << 16;
  std::vector<Node> nodes_;
  std::size_t threshold_ = kMinimumThreshold;
};


constexpr std::uint8_t kCommon = 0, kAdded = 1, kRemoved = 2;

}  // namespace

const DiffOptions& DiffOptions::standard() {
  static const DiffOptions value{};
  return value;
}

std::string Diff::prepareInput(std::string_view text, const DiffOptions&) const { return std::string(text); }

std::vector<std::string> Diff::tokens(std::string_view text, const DiffOptions&) const {
  std::vector<std::string> out;
  platform::forEachGraphemeCluster(text, [&](std::string_view c) { out.emplace_back(c); });
  return out;
}

std::vector<std::string> Diff::droppingEmptyTokens(std::vector<std::string> tokens) const {
  tokens.erase(std::remove_if(tokens.begin(), tokens.end(), [](const std::string& t) { return t.empty(); }), tokens.end());
  return tokens;
}

std::string Diff::baseKey(std::string_view token, const DiffOptions& options) {
  if (options.ignoreCase) return platform::nfd(platform::lowercased(token));
  return platform::nfd(token);
}

std::string Diff::equalityKey(std::string_view token, const DiffOptions& options) const { return baseKey(token, options); }

bool Diff::isOwnKey(std::string_view token, const DiffOptions& options) const {
  return !options.ignoreCase && platform::isAscii(token);
}

bool Diff::tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const {
  if (oldToken == newToken) return true;
  return equalityKey(oldToken, options) == equalityKey(newToken, options);
}

std::string Diff::joinTokens(std::span<const std::string> tokens) const {
  std::size_t size = 0;
  for (const auto& t : tokens) size += t.size();
  std::string out;
  out.reserve(size);
  for (const auto& t : tokens) out += t;
  return out;
}

std::vector<Change> Diff::finishChanges(std::vector<Change> changes, const DiffOptions&) const { return changes; }

std::vector<Change> Diff::diff(std::string_view oldInput, std::string_view newInput, const DiffOptions& options) const {
  std::string oldRepaired, newRepaired;
  oldInput = detail::validUtf8(oldInput, oldRepaired);
  newInput = detail::validUtf8(newInput, newRepaired);
  std::string oldText = prepareInput(oldInput, options);
  std::string newText = prepareInput(newInput, options);
  return diffPrepared(oldText, newText, options);
}

std::vector<Change> Diff::diffWithoutPreparing(std::string_view oldInput, std::string_view newInput,
                                               const DiffOptions& options) const {
  std::string oldRepaired, newRepaired;
  oldInput = detail::validUtf8(oldInput, oldRepaired);
  newInput = detail::validUtf8(newInput, newRepaired);
  return diffPrepared(oldInput, newInput, options);
}

std::vector<Change> Diff::diffPrepared(std::string_view oldText, std::string_view newText, const DiffOptions& options) const {
  auto oldTokens = droppingEmptyTokens(tokens(oldText, options));
  auto newTokens = droppingEmptyTokens(tokens(newText, options));
  return diffTokens(oldTokens, newTokens, options);
}

std::vector<Change> Diff::buildChanges(const std::vector<Component>& components, const std::vector<std::string>& newTokens,
                                       const std::vector<std::string>& oldTokens, const DiffOptions& options) const {
  std::vector<Change> changes;
  changes.reserve(components.size());
  std::size_t newPos = 0, oldPos = 0;
  for (const auto& c : components) {
    auto count = static_cast<std::size_t>(c.count);
    Change change;
    change.added = c.added;
    change.removed = c.removed;
    change.count = c.count;
    if (!c.removed) {
      std::size_t end = std::min(newPos + count, newTokens.size());
      change.value = joinTokens(std::span<const std::string>(newTokens.data() + newPos, end - newPos));
      newPos = end;
      if (!c.added) oldPos = std::min(oldPos + count, oldTokens.size());
    } else {
      std::size_t end = std::min(oldPos + count, oldTokens.size());
      change.value = joinTokens(std::span<const std::string>(oldTokens.data() + oldPos, end - oldPos));
      oldPos = end;
    }
    changes.push_back(std::move(change));
  }
  return finishChanges(std::move(changes), options);
}

std::vector<Change> Diff::diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                                     const DiffOptions& options) const {
  // Intern the comparison keys so that the search compares integers. A token that is its own key is viewed in
  // place; computed keys live in `keys`, reserved up front so that the views stay valid.
  std::vector<std::int32_t> oldIds(oldTokens.size()), newIds(newTokens.size());
  {
    const std::size_t total = oldTokens.size() + newTokens.size();
    std::vector<std::string> keys;
    keys.reserve(total);
    std::unordered_map<std::string_view, std::int32_t> ids;
    ids.reserve(total);
    auto intern = [&](const std::string& token) {
      std::string_view key = token;
      if (!isOwnKey(token, options)) {
        keys.push_back(equalityKey(token, options));
        key = keys.back();
      }
      return ids.emplace(key, static_cast<std::int32_t>(ids.size())).first->second;
    };
    for (std::size_t i = 0; i < oldTokens.size(); ++i) oldIds[i] = intern(oldTokens[i]);
    for (std::size_t i = 0; i < newTokens.size(); ++i) newIds[i] = intern(newTokens[i]);
  }

  const auto n = static_cast<std::int64_t>(oldTokens.size());
  const auto m = static_cast<std::int64_t>(newTokens.size());
  const bool onePerToken = options.oneChangePerToken;
  ComponentArena pool;

  auto finish = [&](std::int32_t last) {
    std::vector<Component> components;
    for (std::int32_t i = last; i >= 0; i = pool[i].previous)
      components.push_back(Component{pool[i].count, pool[i].kind == kAdded, pool[i].kind == kRemoved});
    std::reverse(components.begin(), components.end());
    return buildChanges(components, newTokens, oldTokens, options);
  };

  // Follows the common run from oldPos on diagonal d, extending the chain `last`; returns the new position reached.
  // Each id array ends with a sentinel that matches nothing (-1 old, -2 new), so a common run stops at the end
  // of either text without a bounds test.
  oldIds.push_back(-1);
  newIds.push_back(-2);
  const std::int32_t* oldAt = oldIds.data() + 1;  // oldAt[i] is the token after old position i
  const std::int32_t* newAt = newIds.data() + 1;
  auto extractCommon = [&](std::int64_t& oldPos, std::int32_t& last, std::int64_t d) __attribute__((always_inline)) {
    std::int64_t newPos = oldPos - d;
    const std::int64_t start = oldPos;
    while (oldAt[oldPos] == newAt[newPos]) {
      ++newPos;
      ++oldPos;
    }
    const std::int64_t common = oldPos - start;
    if (common > 0) {
      if (!onePerToken) {
        last = pool.make(common, kCommon, last);
      } else {
        for (std::int64_t k = 0; k < common; ++k) last = pool.make(1, kCommon, last);
      }
    }
    return newPos;
  };

  std::int64_t firstPos = -1;
  std::int32_t firstLast = -1;
  std::int64_t newPos = extractCommon(firstPos, firstLast, 0);
  if (firstPos + 1 >= n && newPos + 1 >= m) return finish(firstLast);

  std::int64_t limit = n + m;
  if (options.maxEditLength && *options.maxEditLength < limit) limit = *options.maxEditLength;
  if (limit <= 0) return {};

  // The furthest path per diagonal, for diagonals -limit - 1 .. limit + 1 (stored with an offset): its old
  // position (kAbsent when the diagonal holds no path) and its last node.
  constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
  const std::int64_t offset = limit + 1;
  const auto tableSize = static_cast<std::size_t>(2 * limit + 3);
  std::vector<std::int64_t> positions(tableSize, kAbsent);
  std::vector<std::int32_t> lasts(tableSize, -1);
  positions[static_cast<std::size_t>(offset)] = firstPos;
  lasts[static_cast<std::size_t>(offset)] = firstLast;

  std::int64_t lower = -(std::int64_t{1} << 61);
  std::int64_t upper = (std::int64_t{1} << 61) - 1;

  for (std::int64_t e = 1; e <= limit; ++e) {
    if (pool.wantsCompaction()) {
      pool.compact([&](auto&& visit) {
        for (std::size_t i = 0; i < tableSize; ++i)
          if (positions[i] != kAbsent) visit(lasts[i]);
      });
    }
    const std::int64_t from = std::max(-e, lower);
    const std::int64_t to = std::min(e, upper);
    for (std::int64_t d = from; d <= to; d += 2) {
      const auto here = static_cast<std::size_t>(d + offset);
      // The path of diagonal d - 1 is taken out of the table; the one of d + 1 stays.
      const std::int64_t removePos = positions[here - 1];
      const std::int32_t removeLast = lasts[here - 1];
      positions[here - 1] = kAbsent;
      const std::int64_t addPos = positions[here + 1];
      const bool canAdd = addPos != kAbsent && addPos - d >= 0 && addPos - d < m;
      const bool canRemove = removePos != kAbsent && removePos + 1 < n;
      if (!canAdd && !canRemove) {
        positions[here] = kAbsent;
        continue;
      }
      const bool insertion = !canRemove || (canAdd && removePos < addPos);
      const std::uint8_t kind = insertion ? kAdded : kRemoved;
      std::int64_t pos = insertion ? addPos : removePos + 1;
      const std::int32_t from_ = insertion ? lasts[here + 1] : removeLast;
      std::int32_t last;
      if (from_ >= 0 && !onePerToken && pool[from_].kind == kind) last = pool.make(pool[from_].count + 1, kind, pool[from_].previous);
      else last = pool.make(1, kind, from_);

      const std::int64_t reached = extractCommon(pos, last, d);
      if (pos + 1 >= n && reached + 1 >= m) return finish(last);

      positions[here] = pos;
      lasts[here] = last;
      if (pos + 1 >= n) upper = std::min(upper, d - 1);
      if (reached + 1 >= m) lower = std::max(lower, d + 1);
    }
  }
  return {};
}

std::vector<std::string> LineDiff::tokens(std::string_view input, const DiffOptions& options) const {
  std::string stripped;
  std::string_view text = input;
  if (options.stripTrailingCr) {
    stripped.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n') continue;
      stripped.push_back(input[i]);
    }
    text = stripped;
  }
  std::vector<std::string> out;
  out.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) * (options.newlineIsToken ? 2 : 1) + 1);
  std::size_t lineStart = 0;
  std::size_t i = 0;
  // "\r" and "\n" never occur inside a multi-byte UTF-8 sequence, so the walk can go by bytes.
  while (i < text.size()) {
    char c = text[i];
    std::size_t breakLength = 0;
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') breakLength = 2;
    else if (c == '\n') breakLength = 1;
    if (breakLength == 0) {
      ++i;
      continue;
    }
    if (options.newlineIsToken) {
      out.emplace_back(text.substr(lineStart, i - lineStart));
      out.emplace_back(text.substr(i, breakLength));
    } else {
      out.emplace_back(text.substr(lineStart, i + breakLength - lineStart));
    }
    i += breakLength;
    lineStart = i;
  }
  if (lineStart < text.size()) out.emplace_back(text.substr(lineStart));
  return out;
}

std::string LineDiff::equalityKey(std::string_view token, const DiffOptions& options) const {
  std::string_view prepared = token;
  if (options.ignoreWhitespace) {
    if (!(options.newlineIsToken && token.find('\n') != std::string_view::npos)) prepared = platform::trimmed(token);
  } else if (options.ignoreNewlineAtEof && !options.newlineIsToken) {
    if (!prepared.empty() && prepared.back() == '\n' && !(prepared.size() >= 2 && prepared[prepared.size() - 2] == '\r'))
      prepared.remove_suffix(1);
  }
  return baseKey(prepared, options);
}

bool LineDiff::isOwnKey(std::string_view token, const DiffOptions& options) const {
  return !options.ignoreWhitespace && !options.ignoreNewlineAtEof && Diff::isOwnKey(token, options);
}

bool LineDiff::tokensEqual(std::string_view oldToken, std::string_view newToken, const DiffOptions& options) const {
  return equalityKey(oldToken, options) == equalityKey(newToken, options);
}

const CharacterDiff& sharedCharacterDiff() {
  static const CharacterDiff instance;
  return instance;
}

const LineDiff& sharedLineDiff() {
  static const LineDiff instance;
  return instance;
}

std::vector<Change> characterDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  return sharedCharacterDiff().diffWithoutPreparing(oldText, newText, options);
}

std::vector<Change> lineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  return sharedLineDiff().diffWithoutPreparing(oldText, newText, options);
}

std::vector<Change> trimmedLineDiff(std::string_view oldText, std::string_view newText, const DiffOptions& options) {
  DiffOptions o = options;
  o.ignoreWhitespace = true;
  return sharedLineDiff().diffWithoutPreparing(oldText, newText, o);
}

std::vector<Change> diffTokens(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                               const DiffOptions& options) {
  return sharedCharacterDiff().diffTokens(oldTokens, newTokens, options);
}

}  // namespace TolverDiffs
