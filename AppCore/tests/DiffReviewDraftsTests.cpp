// Review comment blocks: references, head lines, appending, counting, parsing back, and the receiving conversation.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "AppCore/Git/DiffReviewDrafts.h"

using namespace orvek;
using Subject = DiffDraftComment::Subject;

TEST(DiffCommentTargets, References) {
  struct Case {
    std::optional<DiffLineRange> lines;
    const char* reference;
  };
  // A range that starts and ends on the same line is written as one number, and with no range the
  // reference is the bare path.
  const Case cases[] = {{DiffLineRange{7, 7}, "app.js:7"}, {DiffLineRange{7, 9}, "app.js:7-9"}, {std::nullopt, "app.js"}};
  for (const auto& c : cases) EXPECT_EQ(DiffCommentTarget::file("app.js", c.lines, "", std::nullopt).reference, c.reference);

  GitCommitMessage commit{"1a2b3c4d5e6f", "Fix the parser", "", "ann", false};
  // The hash is cut to its first eight characters, and the line range goes between it and the
  // subject.
  EXPECT_EQ(DiffCommentTarget::commit(commit, DiffLineRange{3, 5}, "").reference, "commit 1a2b3c4d:3-5 (Fix the parser)");
  commit.subject = std::string(40, 's');
  EXPECT_EQ(DiffCommentTarget::commit(commit, std::nullopt, "").reference, "commit 1a2b3c4d (" + std::string(40, 's') + ")");
  // Forty characters is the longest subject kept whole. At 41 it is cut to 37 so that the three
  // dots bring it back to 40.
  commit.subject = std::string(41, 's');
  EXPECT_EQ(DiffCommentTarget::commit(commit, std::nullopt, "").reference,
            "commit 1a2b3c4d (" + std::string(37, 's') + "...)");
  EXPECT_EQ(DiffCommentTarget::commit(commit, std::nullopt, "").highlight, std::nullopt);

  // Every target is a new one, even for the same place.
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) ids.insert(DiffCommentTarget::file("a", std::nullopt, "", std::nullopt).id);
  EXPECT_EQ(ids.size(), 20u);
  // Equality takes in the id, so two targets with the same content still differ.
  EXPECT_NE(DiffCommentTarget::withReference("r", "s", std::nullopt), DiffCommentTarget::withReference("r", "s", std::nullopt));
}

TEST(DiffCommentTargets, HeadLinesAndBlocks) {
  struct Case {
    std::string snippet;
    std::string head;
  };
  // The snippet's leading line breaks are dropped and its first line is then trimmed. A first line
  // of nothing but spaces yields no snippet, even when text follows. Sixty characters fit, and a
  // longer line is cut to 57 plus three dots.
  const std::vector<Case> cases = {
      {"  value = compute()  \nnext()", "> src/app.js:12-18: value = compute()"},
      {"\n\n\tfirst\n", "> src/app.js:12-18: first"},
      {"   \nsecond", "> src/app.js:12-18"},
      {"", "> src/app.js:12-18"},
      {std::string(60, 'x'), "> src/app.js:12-18: " + std::string(60, 'x')},
      {std::string(61, 'x'), "> src/app.js:12-18: " + std::string(57, 'x') + "..."},
      {std::string(61, 'x') + "\u00e9", "> src/app.js:12-18: " + std::string(57, 'x') + "..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DiffCommentTarget::withReference("src/app.js:12-18", c.snippet, std::nullopt).headLine(), c.head)
        << c.snippet;
  }
  auto target = DiffCommentTarget::file("src/app.js", DiffLineRange{12, 18}, "value = compute()", "Consider caching this");
  // The block is built in a fixed order of head line, starred highlight and trimmed comment. The
  // parser relies on the quoted lines coming first.
  EXPECT_EQ(target.message("  Why is this computed twice?\n"),
            "> src/app.js:12-18: value = compute()\n> \u2605 Consider caching this\nWhy is this computed twice?");
  // Without a highlight its line disappears altogether, leaving no empty quote line behind.
  target.highlight.reset();
  EXPECT_EQ(target.message("Why?"), "> src/app.js:12-18: value = compute()\nWhy?");
}

TEST(DiffDraftTexts, AppendAndCount) {
  // Spaces and line breaks at the end of the draft, U+2028 among them, are replaced by one blank
  // line, but a tab is kept. A draft with nothing else in it is dropped, so the block doesn't
  // start with a gap.
  const std::pair<std::string, std::string> appends[] = {
      {"", "B"},
      {" \n\r\n ", "B"},
      {"Hello  \n\n", "Hello\n\nB"},
      {"Hello\t\n", "Hello\t\n\nB"},
      {"Hello\u2028", "Hello\n\nB"},
      {"> a: x\nfix", "> a: x\nfix\n\nB"},
  };
  for (const auto& [draft, result] : appends) EXPECT_EQ(DiffDraftText::appending("B", draft), result) << draft;

  // Consecutive lines that begin with "> " count as one comment, and any other line, even a blank
  // one, ends the run. The space is required, so ">no space" and a bare ">" are ordinary text.
  const std::pair<std::string, std::int64_t> counts[] = {
      {"", 0},
      {"plain text", 0},
      {"> a\n> \u2605 h\n> more\ncomment", 1},
      {"> a\nfix\n> b\nwhy", 2},
      {"> a\n\n> b", 2},
      {">no space\n>\n", 0},
  };
  for (const auto& [draft, count] : counts) EXPECT_EQ(DiffDraftText::commentCount(draft), count) << draft;
}

TEST(DiffDraftTexts, ParseTable) {
  struct Case {
    const char* draft;
    std::vector<DiffDraftComment> comments;
  };
  const std::vector<Case> cases = {
      {"intro\n> app.js:3: x\nfix it\n> commit abcd1234 (Subj)\nwhy?",
       {{Subject::file("app.js", DiffLineRange{3, 3}), std::nullopt, "fix it"},
        {Subject::commit("abcd1234"), std::nullopt, "why?"}}},
      {"> notes: see above\ntext", {{Subject::file("notes"), std::nullopt, "text"}}},
      {"> README", {{Subject::file("README"), std::nullopt, ""}}},
      {"> commit abc (x)\nc", {{Subject::file("commit abc (x)"), std::nullopt, "c"}}},
      {"> commit ABCDEF12:4-2 (s)\nc", {{Subject::commit("ABCDEF12", DiffLineRange{4, 4}), std::nullopt, "c"}}},
      {"> a.c:12-8\nc", {{Subject::file("a.c", DiffLineRange{12, 12}), std::nullopt, "c"}}},
      {"> a.c:99999999999999999999: x\nc", {{Subject::file("a.c"), std::nullopt, "c"}}},
      {"> src/a:b.c:7: code\nc", {{Subject::file("src/a:b.c", DiffLineRange{7, 7}), std::nullopt, "c"}}},
      {"> a.c:1: x\n> \u2605 first\n> \u2605 second\n> ignored\n\n  body  \n\n",
       {{Subject::file("a.c", DiffLineRange{1, 1}), "second", "body"}}},
      {"> a.c:1\n> b.c:2\nc", {{Subject::file("a.c", DiffLineRange{1, 1}), std::nullopt, "c"}}},
      {"> a.c:1\nc\n\n> b.c:2-3\nd\ne",
       {{Subject::file("a.c", DiffLineRange{1, 1}), std::nullopt, "c"},
        {Subject::file("b.c", DiffLineRange{2, 3}), std::nullopt, "d\ne"}}},
      {"just text\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(DiffDraftText::parse(c.draft), c.comments) << c.draft;
}

// Ties the writing side to the reading side: a change to the format of message or appending has to
// be matched in parse. The paths with a space and a colon, and the subject with a colon, are there
// because those characters also separate parts of a head line.
TEST(DiffDraftTexts, BlocksParseBack) {
  GitCommitMessage commit{"0123456789abcdef0123", "Subject: with colon", "", "a", true};
  struct Case {
    DiffCommentTarget target;
    Subject subject;
  };
  const std::vector<Case> cases = {
      {DiffCommentTarget::file("src/app.js", DiffLineRange{12, 18}, "  value()\n", "Cache it"),
       Subject::file("src/app.js", DiffLineRange{12, 18})},
      {DiffCommentTarget::file("dir with space/f.txt", std::nullopt, "", std::nullopt), Subject::file("dir with space/f.txt")},
      {DiffCommentTarget::file("a:1.c", DiffLineRange{4, 4}, "x", std::nullopt), Subject::file("a:1.c", DiffLineRange{4, 4})},
      {DiffCommentTarget::commit(commit, DiffLineRange{2, 2}, "line"), Subject::commit("01234567", DiffLineRange{2, 2})},
  };
  // Introductory text comes first to show that it isn't attached to the first comment.
  std::string draft = "Please look at these:";
  std::vector<DiffDraftComment> expected;
  for (const auto& c : cases) {
    // Each block goes onto the draft built so far, so the order of the cases is the order expected
    // from parse. The spaces around the comment are lost in message and are therefore missing from
    // the expected body.
    draft = DiffDraftText::appending(c.target.message("  comment on " + c.target.reference + "\nsecond line "), draft);
    expected.push_back({c.subject, c.target.highlight, "comment on " + c.target.reference + "\nsecond line"});
  }
  EXPECT_EQ(DiffDraftText::parse(draft), expected);
  // Works because a highlight joins its head line in one quoted run and so isn't counted
  // separately.
  EXPECT_EQ(DiffDraftText::commentCount(draft), static_cast<std::int64_t>(cases.size()));
}

TEST(DiffCommentChats, PickTable) {
  using Candidate = DiffCommentChat::Candidate;
  auto at = [](double t) { return platform::Instant::fromReference(t); };
  // Defaults to a live, top-level conversation on vm1, so that a row differs just in id, directory
  // and date.
  auto make = [&](std::string id, std::optional<std::string> cwd, double t) {
    return Candidate{std::move(id), "vm1", std::nullopt, std::move(cwd), at(t), false, false};
  };
  // This one and the next two match the directory exactly and are the newest, so nothing but the
  // exclusion itself can keep them from being picked.
  auto archived = make("arch", "/srv/app", 100);
  archived.archived = true;
  auto sub = make("sub", "/srv/app", 100);
  sub.isSubagent = true;
  auto other = make("other", "/srv/app", 100);
  other.vmName = "vm2";
  struct Case {
    const char* what;
    std::optional<std::string> cwd;
    std::vector<Candidate> candidates;
    std::optional<std::string> picked;
  };
  // With a directory, an exact match wins over a newer related one, after spaces and trailing
  // slashes are removed. Next come parents and children, compared by whole path parts:
  // /srv/application is no relative of /srv/app. If none is related, nothing is picked. A path of
  // slashes is the root and relates to the rest, while an empty or absent one relates to nothing.
  // With no directory asked for, the newest wins, and equal dates go to the larger id.
  const std::vector<Case> cases = {
      {"exact beats newer related", "/srv/app/", {make("exact", "/srv/app", 1), make("parent", "/srv", 2)}, "exact"},
      {"related parent", "/srv/app", {make("sibling", "/srv/application", 3), make("parent", "/srv", 2)}, "parent"},
      {"related child", " /srv ", {make("child", "/srv/app/x/", 1)}, "child"},
      {"root relates to everything", "/", {make("deep", "/a/b", 1)}, "deep"},
      {"unrelated only", "/srv/app", {make("u", "/home", 5), make("n", std::nullopt, 6)}, std::nullopt},
      {"no directory: newest", std::nullopt, {make("old", "/a", 1), make("new", "/b", 2)}, "new"},
      {"blank directory: newest", "  ", {make("old", "/a", 1), make("new", "/b", 2)}, "new"},
      {"equal dates: larger id", std::nullopt, {make("a", "/a", 1), make("b", "/b", 1)}, "b"},
      {"never archived, subagent or other VM", std::nullopt, {archived, sub, other}, std::nullopt},
      {"skips dead ones", "/srv/app", {archived, sub, other, make("live", "/srv/app", 1)}, "live"},
      {"empty cwd of a candidate is unrelated", "/srv", {make("e", "", 9), make("x", "///", 1)}, "x"},
  };
  for (const auto& c : cases) {
    auto picked = DiffCommentChat::pick("vm1", c.cwd, c.candidates);
    // Reduces the picked candidate to its id, so that "none picked" and a wrong pick both show up
    // as a plain mismatch.
    EXPECT_EQ(picked ? std::optional<std::string>(picked->conversationID) : std::nullopt, c.picked) << c.what;
  }
}
