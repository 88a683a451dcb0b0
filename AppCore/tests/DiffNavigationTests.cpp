// Moving through a diff by change and by file, and the single-key map.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppCore/Git/DiffNavigation.h"

using namespace orvek;

namespace {

using Kind = DiffNavAnchor::Kind;
using Mods = TranscriptKeyMap::Modifiers;

// A header's anchor id is the entry id itself, so "A" names both the entry and its header. Chunks
// add a suffix, as in "A#chunk-0".
DiffNavAnchor header(const std::string& entry) { return {entry, entry, Kind::fileHeader}; }
DiffNavAnchor chunk(const std::string& entry, int i) { return {entry + "#chunk-" + std::to_string(i), entry, Kind::chunk}; }

// The flag is true for files. The tests give commit messages false, which keeps them from being
// offered as a target that has yet to load.
std::vector<DiffNavigator::Entry> files(std::initializer_list<const char*> ids) {
  std::vector<DiffNavigator::Entry> out;
  for (const char* id : ids) out.push_back({id, true});
  return out;
}

// A field left out means that the move has nowhere to go.
struct Expect {
  std::optional<DiffNavTarget> nextChange;
  std::optional<DiffNavTarget> previousChange;
  std::optional<std::string> nextFile;
  std::optional<std::string> previousFile;
};

}  // namespace

TEST(DiffNavigatorMoves, Table) {
  const auto anchorA1 = DiffNavTarget::anchor("A#chunk-0");
  struct Case {
    const char* what;
    // Filled in as the entries in list order, the anchors currently present, and the id of the
    // anchor the cursor is on.
    DiffNavigator nav;
    Expect expect;
  };
  // A change is a chunk, so headers are passed over. When a neighbouring file has no chunk yet,
  // the target is the entry itself, with false going forward and true going back: from B#chunk-0,
  // an unloaded C gives entry("C", false) and an unloaded A gives entry("A", true). File moves go
  // from header to header and skip the current file's own, so B#chunk-1 leads back to A. A cursor
  // that names no anchor acts like no cursor, and the next change is then A#chunk-0.
  const std::vector<Case> cases = {
      {"nothing at all", {{}, {}, std::nullopt}, {}},
      {"no cursor, two loaded files",
       {files({"A", "B"}), {header("A"), chunk("A", 0), header("B"), chunk("B", 0)}, std::nullopt},
       {anchorA1, std::nullopt, "A", std::nullopt}},
      {"no cursor, no anchors",
       {files({"A", "B", "C"}), {}, std::nullopt},
       {DiffNavTarget::entry("B", false), std::nullopt, std::nullopt, std::nullopt}},
      {"cursor on B's chunk, C not loaded",
       {files({"A", "B", "C"}), {header("A"), chunk("A", 0), header("B"), chunk("B", 0), header("C")}, "B#chunk-0"},
       {DiffNavTarget::entry("C", false), anchorA1, "C", "A"}},
      {"only B loaded, cursor on its chunk",
       {files({"A", "B"}), {header("A"), header("B"), chunk("B", 0)}, "B#chunk-0"},
       {std::nullopt, DiffNavTarget::entry("A", true), std::nullopt, "A"}},
      {"commit message chunk before a file",
       {{{"commit-message:X", false}, {"A", true}},
        {header("commit-message:X"), chunk("commit-message:X", 0), header("A"), chunk("A", 0)},
        "A#chunk-0"},
       {std::nullopt, DiffNavTarget::anchor("commit-message:X#chunk-0"), std::nullopt, "commit-message:X"}},
      {"commit messages are never entry targets",
       {{{"commit-message:X", false}, {"A", true}}, {header("A"), chunk("A", 0)}, "A#chunk-0"},
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
      {"cursor names no anchor",
       {files({"A", "B"}), {header("A"), chunk("A", 0), header("B")}, "gone"},
       {anchorA1, std::nullopt, "A", std::nullopt}},
      {"cursor on a later chunk of B",
       {files({"A", "B"}), {header("A"), chunk("A", 0), header("B"), chunk("B", 0), chunk("B", 1)}, "B#chunk-1"},
       {std::nullopt, DiffNavTarget::anchor("B#chunk-0"), std::nullopt, "A"}},
      {"cursor on the first header",
       {files({"A", "B"}), {header("A"), chunk("A", 0), header("B")}, "A"},
       {anchorA1, std::nullopt, "B", std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The navigators are const, so the four moves are separate questions about the same cursor and
    // their order doesn't matter.
    EXPECT_EQ(c.nav.nextChange(), c.expect.nextChange);
    EXPECT_EQ(c.nav.previousChange(), c.expect.previousChange);
    EXPECT_EQ(c.nav.nextFile(), c.expect.nextFile);
    EXPECT_EQ(c.nav.previousFile(), c.expect.previousFile);
  }
}

TEST(DiffNavigatorMoves, AnchorForEntry) {
  // Entry and anchor lists need not agree: "ghost" has a header but no entry.
  DiffNavigator nav{{{"commit-message:X", false}, {"A", true}},
                    {header("commit-message:X"), chunk("commit-message:X", 0), header("A"), chunk("A", 0),
                     header("ghost")},
                    std::nullopt};
  // A commit message is reached at its first chunk, while a file is reached at its header.
  EXPECT_EQ(nav.anchorID("commit-message:X"), "commit-message:X#chunk-0");
  EXPECT_EQ(nav.anchorID("A"), "A");
  EXPECT_EQ(nav.anchorID("ghost"), "ghost") << "a header with that entry id is found without an entry";
  EXPECT_EQ(nav.anchorID("missing"), std::nullopt);
  // With no chunk to go to, a commit message falls back to its header.
  DiffNavigator bare{{{"commit-message:Y", false}}, {header("commit-message:Y")}, std::nullopt};
  EXPECT_EQ(bare.anchorID("commit-message:Y"), "commit-message:Y");
}

TEST(DiffKeyMapTable, Commands) {
  using F = DiffKeyMap::Focus;
  using C = DiffNavCommand;
  struct Case {
    std::optional<std::string> chars;
    // Held as a raw bit mask so that a row can combine modifiers with |. It is wrapped in Mods for
    // the call.
    std::int64_t mods;
    F focus;
    // Tells whether the viewed toggle is on offer. Without it "v" is not a command.
    bool viewed;
    std::optional<C> command;
  };
  // Shift is accepted with the punctuation keys, since some layouts need it to type them, but it
  // can't be combined with others: shift and option together give nothing. "v" takes no modifier
  // and must be lower case. The text has to be exactly one of the keys, so ".." doesn't match, and
  // a focus of text or foreign turns the map off.
  const std::vector<Case> cases = {
      {".", 0, F::other, false, C::nextChange},
      {".", Mods::shift, F::other, false, C::nextChange},
      {".", Mods::command, F::other, false, std::nullopt},
      {".", Mods::shift | Mods::option, F::other, false, std::nullopt},
      {",", 0, F::other, false, C::previousChange},
      {">", Mods::shift, F::other, false, C::nextFile},
      {"<", Mods::shift, F::other, false, C::previousFile},
      {"<", Mods::control, F::other, false, std::nullopt},
      {"v", 0, F::other, true, C::toggleViewed},
      {"v", Mods::shift, F::other, true, std::nullopt},
      {"v", 0, F::other, false, std::nullopt},
      {"V", 0, F::other, true, std::nullopt},
      {"..", 0, F::other, false, std::nullopt},
      {".", 0, F::text, false, std::nullopt},
      {".", 0, F::foreign, false, std::nullopt},
      {std::nullopt, 0, F::other, true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiffKeyMap::command(c.chars, Mods{c.mods}, c.focus, c.viewed), c.command)
        << c.chars.value_or("<none>") << " mods " << c.mods << " focus " << static_cast<int>(c.focus);
  }
  const std::pair<std::optional<std::string>, bool> candidates[] = {{".", true}, {",", true}, {">", true}, {"<", true},
                                                                    {"x", false}, {std::nullopt, false}};
  // This test sees neither modifiers nor focus, so a candidate can still be turned down by
  // command. It must accept each key that command could act on, which is why "v" follows the
  // viewed flag here too.
  for (const auto& [chars, expected] : candidates) EXPECT_EQ(DiffKeyMap::isCandidate(chars, false), expected);
  EXPECT_FALSE(DiffKeyMap::isCandidate("v", false));
  EXPECT_TRUE(DiffKeyMap::isCandidate("v", true));
}
