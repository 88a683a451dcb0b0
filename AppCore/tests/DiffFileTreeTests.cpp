// The file list tree of a diff: compaction, sorting with a fixed collation, importance order, collapsing, and the
// status letters.

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <string>
#include <vector>

#include "AppCore/Git/DiffFileTree.h"

using namespace orvek;
using DiffFileTree::Row;

namespace {

// Sorting depends on the default QLocale, which is shared by the whole process. The fixture sets
// US English so the expected order doesn't vary with the machine, and puts the old default back so
// later tests are not affected.
class DiffFileTreeOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before setDefault, because a default-constructed QLocale copies whatever default
    // is current.
    previous_ = QLocale();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  }
  void TearDown() override { QLocale::setDefault(previous_); }

 private:
  QLocale previous_;
};

// The id keeps the path exactly as given, stray slashes included, so a row can be traced to its
// input even when its label was tidied.
DiffFileListItem file(const std::string& path) {
  return DiffFileListItem{"file:" + path, path, std::string("modified"), 1, 0, 0, false};
}
// Has no status, unlike a file, and its label is the text shown, not a path to be split into
// folders.
DiffFileListItem message(const std::string& hash, const std::string& label) {
  return DiffFileListItem{"commit-message:" + hash, label, std::nullopt, 0, 0, 0, false};
}

// One row as text: depth, kind, label, id (and "closed" for a collapsed folder).
std::string describe(const Row& row) {
  std::string out = std::to_string(row.depth) + " ";
  // The open flag exists only on folder rows, so "closed" can't appear on a file line.
  if (const auto* folder = std::get_if<Row::Folder>(&row.kind)) {
    out += "dir '" + row.label + "' " + row.id() + (folder->isOpen ? "" : " closed");
  } else {
    out += "'" + row.label + "' " + row.id();
  }
  return out;
}

std::vector<std::string> describeAll(const std::vector<Row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(describe(r));
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace

TEST_F(DiffFileTreeOrder, SortedTreeTable) {
  struct Case {
    const char* what;
    std::vector<DiffFileListItem> items;
    // Holds folder paths as they appear in a row's id after compaction. For a/b shown as one row,
    // "a/b" closes it and "a" has no effect.
    std::set<std::string> collapsed;
    Lines rows;
  };
  // A folder whose sole child is another folder is joined with it, so a/b/c.txt and a/b/d.txt sit
  // at depth 1 below 'a / b'. Once x also holds 1.txt it keeps its own row and y goes one level
  // deeper. Empty path parts are dropped, and an item with no parts left gets no row. Digits
  // compare as numbers, so file2 comes before file10 and v9 before v10.
  const std::vector<Case> cases = {
      {"compacted chain", {file("a/b/c.txt"), file("a/b/d.txt")}, {},
       {"0 dir 'a / b' dir:a/b", "1 'c.txt' file:a/b/c.txt", "1 'd.txt' file:a/b/d.txt"}},
      {"folder holding a file is not compacted", {file("x/1.txt"), file("x/y/2.txt")}, {},
       {"0 dir 'x' dir:x", "1 dir 'y' dir:x/y", "2 '2.txt' file:x/y/2.txt", "1 '1.txt' file:x/1.txt"}},
      {"stray slashes", {file("/x//y.txt"), file(""), file("///")}, {}, {"0 dir 'x' dir:x", "1 'y.txt' file:/x//y.txt"}},
      {"numbers and case", {file("file10.txt"), file("B.txt"), file("file2.txt"), file("a.txt")}, {},
       {"0 'a.txt' file:a.txt", "0 'B.txt' file:B.txt", "0 'file2.txt' file:file2.txt", "0 'file10.txt' file:file10.txt"}},
      {"folders before files, commit messages first",
       {file("z.txt"), message("h2", "Second"), file("lib/x.c"), message("h1", "First")}, {},
       {"0 dir 'Commit messages' dir:Commit messages", "1 'Second' commit-message:h2", "1 'First' commit-message:h1",
        "0 dir 'lib' dir:lib", "1 'x.c' file:lib/x.c", "0 'z.txt' file:z.txt"}},
      {"collapsed compacted folder", {file("a/b/c.txt"), file("a/b/d.txt"), file("e.txt")}, {"a/b"},
       {"0 dir 'a / b' dir:a/b closed", "0 'e.txt' file:e.txt"}},
      {"collapsing the outer key of a compacted row does nothing", {file("a/b/c.txt")}, {"a"},
       {"0 dir 'a / b' dir:a/b", "1 'c.txt' file:a/b/c.txt"}},
      {"numbered folders", {file("v10/a"), file("v9/a")}, {},
       {"0 dir 'v9' dir:v9", "1 'a' file:v9/a", "0 dir 'v10' dir:v10", "1 'a' file:v10/a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last argument chooses the order: false sorts by name, true keeps the order in which the
    // items were given.
    EXPECT_EQ(describeAll(DiffFileTree::rows(c.items, c.collapsed, false)), c.rows);
  }
  EXPECT_EQ(DiffFileTree::fileOrder({file("b/x"), message("h", "M"), file("a.txt"), file("")}, false),
            (Lines{"commit-message:h", "file:b/x", "file:a.txt"}));
}

TEST_F(DiffFileTreeOrder, ImportanceTable) {
  struct Case {
    const char* what;
    std::vector<DiffFileListItem> items;
    std::set<std::string> collapsed;
    Lines rows;
  };
  // Items keep their given order, so a folder is opened again when its files are apart. For a/x,
  // b/y, a/z the second 'a' row gets the id dir:a#1, because row ids must stay distinct.
  // Neighbours share the folders they have in common: going from s/a/1 to s/b/2 leaves 's' open
  // and adds just 'b'. Commit messages still move to the front.
  const std::vector<Case> cases = {
      {"folders repeat when their files are apart", {file("a/x"), file("b/y"), file("a/z")}, {},
       {"0 dir 'a' dir:a", "1 'x' file:a/x", "0 dir 'b' dir:b", "1 'y' file:b/y", "0 dir 'a' dir:a#1", "1 'z' file:a/z"}},
      {"collapsed folder shows once, closed", {file("a/x"), file("a/y")}, {"a"}, {"0 dir 'a' dir:a closed"}},
      {"given order kept, messages first", {file("z.txt"), message("h", "Msg"), file("a.txt")}, {},
       {"0 dir 'Commit messages' dir:Commit messages", "1 'Msg' commit-message:h", "0 'z.txt' file:z.txt",
        "0 'a.txt' file:a.txt"}},
      {"nested chains share their common part", {file("s/a/1"), file("s/b/2"), file("s/a/3")}, {},
       {"0 dir 's' dir:s", "1 dir 'a' dir:s/a", "2 '1' file:s/a/1", "1 dir 'b' dir:s/b", "2 '2' file:s/b/2",
        "1 dir 'a' dir:s/a#1", "2 '3' file:s/a/3"}},
      {"collapsed inner folder repeated", {file("s/a/1"), file("s/b/2"), file("s/a/3")}, {"s/a"},
       {"0 dir 's' dir:s", "1 dir 'a' dir:s/a closed", "1 dir 'b' dir:s/b", "2 '2' file:s/b/2",
        "1 dir 'a' dir:s/a#1 closed"}},
      {"collapsed messages folder", {message("h", "Msg"), file("a.txt")}, {"Commit messages"},
       {"0 dir 'Commit messages' dir:Commit messages closed", "0 'a.txt' file:a.txt"}},
      {"items without a name are skipped", {file("a/x"), file("//"), file("a/y")}, {},
       {"0 dir 'a' dir:a", "1 'x' file:a/x", "1 'y' file:a/y"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Collapsing goes by the path without the repeat suffix, so "s/a" closes both dir:s/a and
    // dir:s/a#1.
    EXPECT_EQ(describeAll(DiffFileTree::rows(c.items, c.collapsed, true)), c.rows);
  }
  // Moving the message to the front is the one change to the given order.
  EXPECT_EQ(DiffFileTree::fileOrder({file("a/x"), file("b/y"), message("h", "M"), file("a/z")}, true),
            (Lines{"commit-message:h", "file:a/x", "file:b/y", "file:a/z"}));
}

TEST(DiffFileListStatus, Letters) {
  // Words, single letters in either case and a letter followed by digits are accepted. A status
  // that isn't an addition, deletion, rename or copy falls back to M, as typechange and unmerged
  // do. Empty and absent both give no letter.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {"Added", "A"},    {"a", "A"},         {"deleted", "D"},  {"D", "D"},          {"R087", "R"},
      {"renamed", "R"},  {"copied", "C"},    {"c", "C"},        {"modified", "M"},   {"typechange", "M"},
      {"unmerged", "M"}, {"", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [status, letter] : cases) {
    EXPECT_EQ(DiffFileListItem::statusLetter(status), letter) << status.value_or("<none>");
  }
  EXPECT_TRUE(message("h", "x").isCommitMessage());
  EXPECT_FALSE(file("x").isCommitMessage());
}

TEST_F(DiffFileTreeOrder, CLocaleStillFoldsCaseAndNumbers) {
  // Plain code order would put "B.txt" before "a.txt" and "file10" before "file2". The comparison
  // must therefore fold case and read numbers itself under the C locale. TearDown undoes this
  // change of default as well.
  QLocale::setDefault(QLocale::c());
  EXPECT_LT(DiffFileTree::localizedStandardCompare("a.txt", "B.txt"), 0);
  EXPECT_LT(DiffFileTree::localizedStandardCompare("file2.txt", "file10.txt"), 0);
  EXPECT_EQ(DiffFileTree::fileOrder({file("file10.txt"), file("B.txt"), file("file2.txt"), file("a.txt")}, false),
            (Lines{"file:a.txt", "file:B.txt", "file:file2.txt", "file:file10.txt"}));
}
