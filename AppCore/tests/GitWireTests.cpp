// Decoding of the agent's git replies with the wire date rule, and the values derived from them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AppCore/Git/GitWire.h"
#include "DrevanWire/APIWireDecoding.h"
#include "Platform/Json.h"

using namespace orvek;

namespace {

template <class T>
T wireDecode(const std::string& json) {
  return DrevanWire::APIWireDecoding::decode<T>(json);
}

template <class T>
bool wireDecodes(const std::string& json) {
  try {
    wireDecode<T>(json);
    return true;
  } catch (const platform::JsonError&) {
    return false;
  }
}

const char* kDiffInfo =
    R"({"id":"abc","message":"Fix","author":"Ann","timestamp":"2026-10-01T12:00:00Z","filesCount":2,)"
    R"("additions":5,"deletions":1})";

std::string withMember(const std::string& object, const std::string& member) {
  return object.substr(0, object.size() - 1) + "," + member + "}";
}

std::string withoutMember(const std::string& object, const std::string& key) {
  auto parsed = platform::parseJson(object);
  parsed.as_object().erase(key);
  return boost::json::serialize(parsed);
}

}  // namespace

TEST(GitWireDecoding, DiffInfoRequiredAndOptional) {
  auto info = wireDecode<GitDiffInfo>(kDiffInfo);
  EXPECT_EQ(info.id, "abc");
  EXPECT_EQ(info.timestamp, platform::Instant::fromUnix(1790856000));
  EXPECT_EQ(info.filesCount, 2);
  EXPECT_FALSE(info.refs || info.isMergeBase || info.hasHighlights);

  // Every required key, missing or null, fails the decode; a wrong kind fails too.
  for (const char* key : {"id", "message", "author", "timestamp", "filesCount", "additions", "deletions"}) {
    SCOPED_TRACE(key);
    auto without = withoutMember(kDiffInfo, key);
    EXPECT_FALSE(wireDecodes<GitDiffInfo>(without));
    EXPECT_FALSE(wireDecodes<GitDiffInfo>(withMember(without, std::string("\"") + key + "\":null")));
    EXPECT_FALSE(wireDecodes<GitDiffInfo>(withMember(without, std::string("\"") + key + "\":[]")));
  }

  struct Case {
    std::string member;
    std::function<void(const GitDiffInfo&)> check;
  };
  const std::vector<Case> cases = {
      {R"("isMergeBase":null)", [](const GitDiffInfo& d) { EXPECT_EQ(d.isMergeBase, std::nullopt); }},
      {R"("isMergeBase":false)", [](const GitDiffInfo& d) { EXPECT_EQ(d.isMergeBase, false); }},
      {R"("hasHighlights":true)", [](const GitDiffInfo& d) { EXPECT_EQ(d.hasHighlights, true); }},
      {R"("refs":["main","origin/main"])",
       [](const GitDiffInfo& d) { EXPECT_EQ(d.refs, (std::vector<std::string>{"main", "origin/main"})); }},
      {R"("refs":[],"unknown":{"x":1})", [](const GitDiffInfo& d) { EXPECT_EQ(d.refs, std::vector<std::string>{}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    c.check(wireDecode<GitDiffInfo>(withMember(kDiffInfo, c.member)));
  }
  // A null flag is absent, which is not the same value as false.
  EXPECT_NE(wireDecode<GitDiffInfo>(withMember(kDiffInfo, R"("isMergeBase":null)")),
            wireDecode<GitDiffInfo>(withMember(kDiffInfo, R"("isMergeBase":false)")));
  // Snake-case keys are not the wire's keys.
  EXPECT_FALSE(wireDecodes<GitDiffInfo>(
      R"({"id":"a","message":"m","author":"x","timestamp":"2026-10-01T12:00:00Z","files_count":1,"additions":0,"deletions":0})"));
  // An optional of the wrong kind still fails.
  EXPECT_FALSE(wireDecodes<GitDiffInfo>(withMember(kDiffInfo, R"("isMergeBase":"yes")")));
}

TEST(GitWireDecoding, DiffInfoDateRule) {
  struct Case {
    const char* text;
    std::optional<double> unix;
  };
  const Case cases[] = {
      {"2026-10-01T12:00:00Z", 1790856000.0},
      {"2026-10-01T12:00:00.250Z", 1790856000.25},
      {"2026-10-01T14:00:00+02:00", 1790856000.0},
      {"2026-10-01 12:00:00", std::nullopt},
      {"yesterday", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto json = withMember(withoutMember(kDiffInfo, "timestamp"), std::string(R"("timestamp":")") + c.text + "\"");
    if (c.unix) {
      EXPECT_DOUBLE_EQ(wireDecode<GitDiffInfo>(json).timestamp.unixSeconds(), *c.unix);
    } else {
      try {
        wireDecode<GitDiffInfo>(json);
        ADD_FAILURE() << "decoded";
      } catch (const platform::JsonError& e) {
        EXPECT_EQ(e.description(), std::string("Cannot decode date: ") + c.text);
      }
    }
  }
}

TEST(GitWireDecoding, RepliesTable) {
  struct Case {
    const char* what;
    std::function<bool()> decodes;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"diffs reply", [] { return wireDecodes<GitDiffsResponse>(std::string(R"({"diffs":[)") + kDiffInfo + R"(],"gitRoot":"/r"})"); }, true},
      {"diffs reply without gitRoot", [] { return wireDecodes<GitDiffsResponse>(R"({"diffs":[]})"); }, false},
      {"diffs reply with a bad date inside", [] {
         return wireDecodes<GitDiffsResponse>(std::string(R"({"gitRoot":"/r","diffs":[)") + kDiffInfo + "," +
                                              withMember(withoutMember(kDiffInfo, "timestamp"), R"("timestamp":"x")") + "]}");
       }, false},
      {"file without oldPath", [] { return wireDecodes<GitFileInfo>(R"({"path":"a","status":"added","additions":1,"deletions":0,"isGenerated":false})"); }, true},
      {"file without isGenerated", [] { return wireDecodes<GitFileInfo>(R"({"path":"a","status":"added","additions":1,"deletions":0})"); }, false},
      {"file list", [] { return wireDecodes<std::vector<GitFileInfo>>(R"([{"path":"a","status":"m","additions":1,"deletions":0,"isGenerated":true,"oldPath":null}])"); }, true},
      {"file diff minimal", [] { return wireDecodes<GitFileDiffContent>(R"({"path":"a","oldContent":"","newContent":"x"})"); }, true},
      {"file diff without newContent", [] { return wireDecodes<GitFileDiffContent>(R"({"path":"a","oldContent":""})"); }, false},
      {"graph empty object", [] { return wireDecodes<GitGraphResponse>("{}"); }, true},
      {"graph commit without isHead", [] { return wireDecodes<GitGraphResponse>(R"({"commits":[{"hash":"h","shortHash":"h","subject":"s","author":"a","email":"e","timestamp":1}]})"); }, false},
      {"graph commit timestamp as text", [] { return wireDecodes<GitGraphCommit>(R"({"hash":"h","shortHash":"h","subject":"s","author":"a","email":"e","timestamp":"1","isHead":true})"); }, false},
      {"commit messages", [] { return wireDecodes<std::vector<GitCommitMessage>>(R"([{"hash":"h","subject":"s","body":"","author":"a","isHead":false}])"); }, true},
      {"commit message without body", [] { return wireDecodes<std::vector<GitCommitMessage>>(R"([{"hash":"h","subject":"s","author":"a","isHead":false}])"); }, false},
      {"commit detail", [] { return wireDecodes<GitCommitDetail>(R"({"hash":"h","subject":"s","body":"b","files":[{"path":"p","additions":1,"deletions":2,"binary":false}],"insTotal":1,"delTotal":2})"); }, true},
      {"commit detail file without binary", [] { return wireDecodes<GitCommitDetail>(R"({"hash":"h","subject":"s","body":"b","files":[{"path":"p","additions":1,"deletions":2}],"insTotal":1,"delTotal":2})"); }, false},
      {"highlights reply with empty highlights", [] { return wireDecodes<GitHighlightsResponse>(R"({"hash":"h","highlights":{}})"); }, true},
      {"highlights reply without highlights", [] { return wireDecodes<GitHighlightsResponse>(R"({"hash":"h"})"); }, false},
      {"highlight without comment", [] { return wireDecodes<CommitHighlights>(R"({"highlights":[{"file":"a","line":1}]})"); }, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decodes(), c.expected) << c.what;
}

TEST(GitWireDecoding, DefaultsAndAbsences) {
  auto empty = wireDecode<CommitHighlights>("{}");
  EXPECT_EQ(empty.version, 1);
  EXPECT_TRUE(empty.files.empty());
  EXPECT_TRUE(empty.highlights.empty());
  EXPECT_EQ(wireDecode<CommitHighlights>(R"({"version":null,"files":null})"), empty);

  auto graph = wireDecode<GitGraphResponse>("{}");
  EXPECT_FALSE(graph.commits || graph.gitRoot || graph.currentBranch || graph.githubBase);
  auto emptyCommits = wireDecode<GitGraphResponse>(R"({"commits":[]})");
  ASSERT_TRUE(emptyCommits.commits);
  EXPECT_TRUE(emptyCommits.commits->empty());

  auto diff = wireDecode<GitFileDiffContent>(
      R"({"path":"p","oldContent":"a","newContent":"b","tooLarge":true,"limitReason":"over 5 MB","newBytes":9000000})");
  EXPECT_EQ(diff.tooLarge, true);
  EXPECT_EQ(diff.binary, std::nullopt);
  EXPECT_EQ(diff.limitReason, "over 5 MB");
  EXPECT_EQ(diff.oldBytes, std::nullopt);
  EXPECT_EQ(diff.newBytes, 9000000);

  // Integers are read exactly, beyond the range a double holds.
  auto big = wireDecode<GitFileInfo>(
      R"({"path":"a","status":"m","additions":9007199254740993,"deletions":0,"isGenerated":false})");
  EXPECT_EQ(big.additions, 9007199254740993LL);
}

TEST(GitWireDerived, GroupedByFileIsStableByLine) {
  CommitHighlights h;
  h.highlights = {{"a.c", 9, "x"}, {"b.c", 1, "w"}, {"a.c", 3, "y"}, {"a.c", 3, "z"}};
  auto grouped = CommitHighlights::groupedByFile(h);
  ASSERT_EQ(grouped.size(), 2u);
  EXPECT_EQ(grouped["a.c"], (std::vector<CommitHighlights::Highlight>{{"a.c", 3, "y"}, {"a.c", 3, "z"}, {"a.c", 9, "x"}}));
  EXPECT_EQ(grouped["b.c"].size(), 1u);
  EXPECT_TRUE(CommitHighlights::groupedByFile(CommitHighlights{}).empty());
}

TEST(GitWireDerived, OrderedByHighlightedFiles) {
  CommitHighlights h;
  h.files = {"b", "a", "b"};
  std::vector<GitFileInfo> files;
  for (const char* p : {"c", "a", "b", "d"}) files.push_back(GitFileInfo{p, "modified", 0, 0, false, std::nullopt});
  auto ordered = h.ordered(files, [](const GitFileInfo& f) { return f.path; });
  std::vector<std::string> paths;
  for (const auto& f : ordered) paths.push_back(f.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"b", "a", "c", "d"}));

  // Two items of one listed path keep their received order.
  std::vector<std::pair<std::string, int>> items = {{"x", 1}, {"a", 2}, {"x", 3}};
  CommitHighlights only;
  only.files = {"x"};
  auto out = only.ordered(items, [](const auto& i) { return i.first; });
  EXPECT_EQ(out, (std::vector<std::pair<std::string, int>>{{"x", 1}, {"x", 3}, {"a", 2}}));
}

TEST(GitWireDerived, RenamedFromAndLocalMergeBase) {
  struct RenameCase {
    const char* oldPath;
    const char* path;
    const char* shown;
  };
  const RenameCase renames[] = {
      {"src/a.txt", "src/b.txt", "a.txt"},
      {"old/a.txt", "new/a.txt", "old/a.txt"},
      {"a.txt", "b.txt", "a.txt"},
      {"x/a.txt", "a.txt", "x/a.txt"},
      {"Src/a.txt", "src/a.txt", "Src/a.txt"},  // folders compare as exact text
  };
  for (const auto& r : renames) {
    GitFileInfo f{r.path, "renamed", 0, 0, false, std::string(r.oldPath)};
    EXPECT_EQ(f.renamedFrom(), r.shown) << r.oldPath << " -> " << r.path;
  }
  EXPECT_EQ((GitFileInfo{"a", "modified", 0, 0, false, std::nullopt}).renamedFrom(), std::nullopt);

  struct BaseCase {
    std::optional<bool> isMergeBase;
    std::optional<std::vector<std::string>> refs;
    bool local;
  };
  using Refs = std::vector<std::string>;
  const BaseCase bases[] = {
      {true, std::nullopt, true},          {true, Refs{"main", "release"}, true}, {true, Refs{"origin/main"}, false},
      {true, Refs{"main", "up/x"}, false}, {std::nullopt, std::nullopt, false},  {false, Refs{"main"}, false},
  };
  for (const auto& b : bases) {
    GitGraphCommit c;
    c.isMergeBase = b.isMergeBase;
    c.refs = b.refs;
    EXPECT_EQ(c.isLocalMergeBase(), b.local);
    EXPECT_EQ(c.refNames(), b.refs.value_or(Refs{}));
  }
  GitGraphCommit noParents;
  EXPECT_TRUE(noParents.parentHashes().empty());
}
