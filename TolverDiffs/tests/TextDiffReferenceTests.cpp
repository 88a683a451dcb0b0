// The token search must give exactly the edit scripts of the plain forward greedy search it replaced. That
// straightforward form is kept here as the reference (one node per extended path, a diagonal table sized by the
// texts, no shortcuts) and compared with the module on random and real text pairs.

#include "TolverDiffs/TextDiff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace TolverDiffs;

namespace {

struct RefNode {
  std::int64_t count;
  std::int32_t previous;
  std::uint8_t kind;  // 0 common, 1 added, 2 removed
};

// The reference search over byte-comparable tokens (ASCII, no options that change equality).
std::vector<Change> referenceDiff(const std::vector<std::string>& oldTokens, const std::vector<std::string>& newTokens,
                                  const DiffOptions& options) {
  std::map<std::string, std::int32_t> ids;
  std::vector<std::int32_t> oldIds, newIds;
  for (const auto& t : oldTokens) oldIds.push_back(ids.emplace(t, static_cast<std::int32_t>(ids.size())).first->second);
  for (const auto& t : newTokens) newIds.push_back(ids.emplace(t, static_cast<std::int32_t>(ids.size())).first->second);
  const auto n = static_cast<std::int64_t>(oldIds.size());
  const auto m = static_cast<std::int64_t>(newIds.size());
  const bool onePerToken = options.oneChangePerToken;
  std::vector<RefNode> pool;
  auto make = [&](std::int64_t count, std::uint8_t kind, std::int32_t previous) {
    pool.push_back(RefNode{count, previous, kind});
    return static_cast<std::int32_t>(pool.size() - 1);
  };
  auto finish = [&](std::int32_t last) {
    std::vector<RefNode> nodes;
    for (std::int32_t i = last; i >= 0; i = pool[static_cast<std::size_t>(i)].previous) nodes.push_back(pool[static_cast<std::size_t>(i)]);
    std::reverse(nodes.begin(), nodes.end());
    std::vector<Change> out;
    std::size_t oldPos = 0, newPos = 0;
    for (const auto& node : nodes) {
      Change c;
      c.count = node.count;
      c.added = node.kind == 1;
      c.removed = node.kind == 2;
      const auto count = static_cast<std::size_t>(node.count);
      if (c.removed) {
        for (std::size_t k = 0; k < count; ++k) c.value += oldTokens[oldPos + k];
        oldPos += count;
      } else {
        for (std::size_t k = 0; k < count; ++k) c.value += newTokens[newPos + k];
        newPos += count;
        if (!c.added) oldPos += count;
      }
      out.push_back(std::move(c));
    }
    return out;
  };
  auto extractCommon = [&](std::int64_t& oldPos, std::int32_t& last, std::int64_t d) {
    std::int64_t newPos = oldPos - d;
    const std::int64_t start = oldPos;
    while (oldPos + 1 < n && newPos + 1 < m && oldIds[static_cast<std::size_t>(oldPos + 1)] == newIds[static_cast<std::size_t>(newPos + 1)]) {
      ++oldPos;
      ++newPos;
    }
    const std::int64_t common = oldPos - start;
    if (common > 0) {
      if (!onePerToken) last = make(common, 0, last);
      else
        for (std::int64_t k = 0; k < common; ++k) last = make(1, 0, last);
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
  constexpr std::int64_t kAbsent = std::numeric_limits<std::int64_t>::min();
  const std::int64_t offset = limit + 1;
  std::vector<std::int64_t> positions(static_cast<std::size_t>(2 * limit + 3), kAbsent);
  std::vector<std::int32_t> lasts(positions.size(), -1);
  positions[static_cast<std::size_t>(offset)] = firstPos;
  lasts[static_cast<std::size_t>(offset)] = firstLast;
  std::int64_t lower = -(std::int64_t{1} << 61);
  std::int64_t upper = (std::int64_t{1} << 61) - 1;
  for (std::int64_t e = 1; e <= limit; ++e) {
    const std::int64_t from = std::max(-e, lower);
    const std::int64_t to = std::min(e, upper);
    for (std::int64_t d = from; d <= to; d += 2) {
      const auto here = static_cast<std::size_t>(d + offset);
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
      const std::uint8_t kind = insertion ? 1 : 2;
      std::int64_t pos = insertion ? addPos : removePos + 1;
      const std::int32_t from_ = insertion ? lasts[here + 1] : removeLast;
      std::int32_t last;
      if (from_ >= 0 && !onePerToken && pool[static_cast<std::size_t>(from_)].kind == kind)
        last = make(pool[static_cast<std::size_t>(from_)].count + 1, kind, pool[static_cast<std::size_t>(from_)].previous);
      else
        last = make(1, kind, from_);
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

std::vector<std::string> tokenLines(const std::string& text) { return sharedLineDiff().tokens(text, DiffOptions::standard()); }

std::string joined(const std::vector<std::string>& tokens) {
  std::string out;
  for (const auto& t : tokens) out += t;
  return out;
}

// Random edits of a token list: replaced, removed, inserted and moved runs.
std::vector<std::string> mutated(const std::vector<std::string>& tokens, std::mt19937_64& rng, const std::vector<std::string>& alphabet,
                                 int edits) {
  std::vector<std::string> out = tokens;
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = out.empty() ? 0 : rng() % (out.size() + 1);
    switch (rng() % 4) {
      case 0:
        if (at < out.size()) out[at] = alphabet[rng() % alphabet.size()];
        break;
      case 1:
        if (at < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(at), out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), at + 1 + rng() % 3)));
        break;
      case 2:
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), alphabet[rng() % alphabet.size()]);
        break;
      default:
        if (at < out.size()) {
          std::string t = out[at];
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
          out.insert(out.begin() + static_cast<std::ptrdiff_t>(rng() % (out.size() + 1)), t);
        }
    }
  }
  return out;
}

std::string sourceFile(const std::string& relative) {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  std::string base;
  if (root) {
    base = root;
  } else {
    // The build names sources relative to the checkout ("TolverDiffs/tests/..."), so this finds them from its root.
    const std::string here = __FILE__;
    const auto at = here.rfind("TolverDiffs/tests/");
    base = at == 0 || at == std::string::npos ? std::string(".") : here.substr(0, at - 1);
  }
  std::ifstream in(base + "/" + relative, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(TextDiffReference, RandomTokenSequencesGiveTheReferenceScripts) {
  // Small alphabets make many equal tokens and so many ties between paths, where the choice rules matter.
  std::mt19937_64 rng(20261217);
  const std::vector<std::string> alphabet = {"a", "b", "c", "d", "e"};
  for (int round = 0; round < 600; ++round) {
    std::vector<std::string> a, b;
    const std::size_t na = rng() % 40, nb = rng() % 40;
    for (std::size_t i = 0; i < na; ++i) a.push_back(alphabet[rng() % (2 + round % 4)]);
    if (round % 3 == 0) b = mutated(a, rng, alphabet, 1 + static_cast<int>(rng() % 6));
    else
      for (std::size_t i = 0; i < nb; ++i) b.push_back(alphabet[rng() % (2 + round % 4)]);
    DiffOptions options;
    options.oneChangePerToken = round % 5 == 1;
    if (round % 7 == 2) options.maxEditLength = static_cast<std::int64_t>(rng() % 12);
    ASSERT_EQ(diffTokens(a, b, options), referenceDiff(a, b, options))
        << "round " << round << ": " << joined(a) << " -> " << joined(b);
  }
}

TEST(TextDiffReference, RealAndLargeLinePairsGiveTheReferenceScripts) {
  std::mt19937_64 rng(42);
  struct Pair {
    std::string name, oldText, newText;
  };
  std::vector<Pair> pairs;
  // Real source text of this module, edited at random places, and the fixture pair made with git.
  for (const char* file : {"TolverDiffs/TextDiff.cpp", "TolverDiffs/PatchParser.cpp", "TolverDiffs/tests/fixtures/greek-old.txt"}) {
    const std::string text = sourceFile(file);
    ASSERT_FALSE(text.empty()) << file;
    const auto tokens = tokenLines(text);
    for (int edits : {1, 5, 40, 200}) pairs.push_back({std::string(file) + " " + std::to_string(edits), text, joined(mutated(tokens, rng, tokens, edits))});
  }
  pairs.push_back({"greek fixture", sourceFile("TolverDiffs/tests/fixtures/greek-old.txt"), sourceFile("TolverDiffs/tests/fixtures/greek-new.txt")});
  // Larger pairs with 1% and 20% of their lines changed, like the benchmark's, so that the storage grows and is
  // compacted during the search.
  for (int percent : {1, 20}) {
    std::vector<std::string> base;
    for (int i = 0; i < 3000; ++i) base.push_back("line " + std::to_string(rng() % 500) + "\n");
    std::vector<std::string> changed = base;
    for (auto& l : changed)
      if (static_cast<int>(rng() % 100) < percent) l = "changed " + std::to_string(rng() % 50) + "\n";
    pairs.push_back({"generated " + std::to_string(percent) + "%", joined(base), joined(changed)});
  }
  for (const auto& p : pairs) {
    const auto a = tokenLines(p.oldText), b = tokenLines(p.newText);
    ASSERT_EQ(lineDiff(p.oldText, p.newText), referenceDiff(a, b, DiffOptions::standard())) << p.name;
    ASSERT_EQ(lineDiff(p.newText, p.oldText), referenceDiff(b, a, DiffOptions::standard())) << p.name << " reversed";
  }
  // Repeated calls on one thread reuse the search storage: a small diff after a large one is unaffected.
  EXPECT_EQ(lineDiff("a\nb\nc\n", "a\nx\nc\n"), referenceDiff(tokenLines("a\nb\nc\n"), tokenLines("a\nx\nc\n"), DiffOptions::standard()));
}

// Tokens that occur on one side only: the search sets them aside and puts them back; the scripts must stay the
// reference's, with ties, edit bounds and one change per token.
TEST(TextDiffReference, TokensOnOneSideOnlyGiveTheReferenceScripts) {
  std::mt19937_64 rng(20261228);
  const std::vector<std::string> shared = {"a", "b", "c", "d"};
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::string> a, b;
    const std::size_t length = rng() % 16;
    const std::size_t letters = 1 + static_cast<std::size_t>(round % 4);
    for (std::size_t i = 0, na = rng() % (length + 1); i < na; ++i) {
      // About one token in four is the old side's own (some of them repeated).
      a.push_back(rng() % 4 == 0 ? "old" + std::to_string(rng() % 3) : shared[rng() % letters]);
    }
    if (round % 3 == 0) {
      b = mutated(a, rng, {"new0", "new1", "a", "b"}, 1 + static_cast<int>(rng() % 5));
    } else {
      for (std::size_t i = 0, nb = rng() % (length + 1); i < nb; ++i) {
        b.push_back(rng() % 4 == 0 ? "new" + std::to_string(rng() % 3) : shared[rng() % letters]);
      }
    }
    DiffOptions options;
    options.oneChangePerToken = round % 5 == 1;
    if (round % 7 == 2) options.maxEditLength = static_cast<std::int64_t>(rng() % 14);
    ASSERT_EQ(diffTokens(a, b, options), referenceDiff(a, b, options))
        << "round " << round << ": " << joined(a) << " -> " << joined(b);
  }
}

// Real pairs: installed headers that grew from one another, and unrelated sources of this module, both ways.
TEST(TextDiffReference, RealFilePairsWithLinesOnOneSideGiveTheReferenceScripts) {
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  struct Pair {
    std::string oldText, newText, name;
  };
  std::vector<Pair> pairs;
  const std::string bits = "/usr/include/c++/12/bits/";
  for (const auto& [x, y] : std::vector<std::pair<std::string, std::string>>{
           {"stl_map.h", "stl_multimap.h"}, {"stl_set.h", "stl_multiset.h"}, {"unordered_map.h", "unordered_set.h"},
           {"stl_vector.h", "stl_deque.h"}}) {
    const std::string a = read(bits + x), b = read(bits + y);
    if (a.empty() || b.empty()) continue;  // the compiler's headers are where the build's compiler put them
    pairs.push_back({a, b, x + " -> " + y});
  }
  pairs.push_back({sourceFile("TolverDiffs/TextDiff.cpp"), sourceFile("TolverDiffs/PatchParser.cpp"), "unrelated sources"});
  pairs.push_back({sourceFile("TolverDiffs/tests/fixtures/greek-old.txt"), sourceFile("TolverDiffs/tests/fixtures/greek-new.txt"),
                   "greek fixture"});
  ASSERT_GE(pairs.size(), 3u);
  for (const auto& p : pairs) {
    ASSERT_FALSE(p.oldText.empty() || p.newText.empty()) << p.name;
    const auto a = tokenLines(p.oldText), b = tokenLines(p.newText);
    ASSERT_EQ(lineDiff(p.oldText, p.newText), referenceDiff(a, b, DiffOptions::standard())) << p.name;
    ASSERT_EQ(lineDiff(p.newText, p.oldText), referenceDiff(b, a, DiffOptions::standard())) << p.name << " reversed";
    DiffOptions perToken;
    perToken.oneChangePerToken = true;
    ASSERT_EQ(diffTokens(a, b, perToken), referenceDiff(a, b, perToken)) << p.name << " one change per token";
    // An edit bound just below and at the edit length.
    DiffOptions bounded;
    std::int64_t edits = 0;
    for (const auto& c : referenceDiff(a, b, DiffOptions::standard()))
      if (c.added || c.removed) edits += c.count;
    for (std::int64_t limit : {edits - 1, edits}) {
      bounded.maxEditLength = limit;
      ASSERT_EQ(lineDiff(p.oldText, p.newText, bounded), referenceDiff(a, b, bounded)) << p.name << " limit " << limit;
    }
  }
}

// Pairs large enough that the search leaves out what no path within a bound can reach (the bound comes from the
// lines that occur once on each side): installed headers and this module's sources joined, with lines replaced,
// removed, added and moved far (so that lines once on each side cross), both ways, one change per token, and edit
// limits just below and at the edit length.
TEST(TextDiffReference, LargePairsSearchedWithinABoundGiveTheReferenceScripts) {
  std::mt19937_64 rng(20261231);
  std::string base;
  for (const char* file : {"TolverDiffs/TextDiff.cpp", "TolverDiffs/PatchParser.cpp", "TolverDiffs/DiffModel.cpp",
                           "TolverDiffs/LineIteration.cpp", "TolverDiffs/PatchTools.cpp", "TolverDiffs/tests/PatchParserTests.cpp",
                           "TolverDiffs/tests/PatchToolsTests.cpp", "TolverDiffs/tests/LineIterationTests.cpp"}) {
    base += sourceFile(file);
  }
  const auto tokens = tokenLines(base);
  ASSERT_GT(tokens.size(), 3000u);
  // A few repeated lines of the text itself, so that replaced lines are often not new.
  const std::vector<std::string> alphabet = {tokens[10], tokens[20], "}\n", "\n", "  return out;\n", "changed line\n"};
  for (int edits : {3, 60, 600}) {
    const auto changed = mutated(tokens, rng, alphabet, edits);
    const std::string other = joined(changed);
    SCOPED_TRACE(edits);
    ASSERT_EQ(lineDiff(base, other), referenceDiff(tokens, changed, DiffOptions::standard()));
    ASSERT_EQ(lineDiff(other, base), referenceDiff(changed, tokens, DiffOptions::standard()));
    DiffOptions perToken;
    perToken.oneChangePerToken = true;
    ASSERT_EQ(diffTokens(tokens, changed, perToken), referenceDiff(tokens, changed, perToken));
    std::int64_t length = 0;
    for (const auto& c : referenceDiff(tokens, changed, DiffOptions::standard()))
      if (c.added || c.removed) length += c.count;
    for (std::int64_t limit : {length - 1, length}) {
      DiffOptions bounded;
      bounded.maxEditLength = limit;
      ASSERT_EQ(lineDiff(base, other, bounded), referenceDiff(tokens, changed, bounded)) << "limit " << limit;
    }
  }
}

// A large pair in which no line occurs once on each side (each line of both texts is there twice in a row, and a new
// line at both ends keeps the search from trimming a common start or end): the bound then has no chain to lean on.
TEST(TextDiffReference, LargePairsWithNoLineOnceOnEachSideGiveTheReferenceScripts) {
  std::mt19937_64 rng(20261230);
  std::string source;
  for (const char* file : {"TolverDiffs/TextDiff.cpp", "TolverDiffs/PatchParser.cpp", "TolverDiffs/DiffModel.cpp",
                           "TolverDiffs/LineIteration.cpp", "TolverDiffs/PatchTools.cpp"}) {
    source += sourceFile(file);
  }
  const auto doubled = [](const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.insert(out.end(), {line, line});
    return out;
  };
  const auto lines = tokenLines(source);
  const auto tokens = doubled(lines);
  ASSERT_GT(tokens.size(), 4096u);
  const std::vector<std::string> alphabet = {lines[10], "}\n", "\n"};
  for (int edits : {0, 40}) {
    auto changed = doubled(mutated(lines, rng, alphabet, edits));
    changed.insert(changed.begin(), "a new first line\n");
    changed.push_back("a new last line\n");
    SCOPED_TRACE(edits);
    ASSERT_EQ(lineDiff(joined(tokens), joined(changed)), referenceDiff(tokens, changed, DiffOptions::standard()));
    ASSERT_EQ(lineDiff(joined(changed), joined(tokens)), referenceDiff(changed, tokens, DiffOptions::standard()));
  }
}
