/*
 * Builds small transcripts by hand and checks how ContextComposition splits a call's reported
 * input tokens among the parts of its context. Texts are sized so that four bytes count as one
 * token, which lets the expected numbers be worked out on paper before the estimates are scaled to
 * the reported size. The points that come out are then read back through the category list, the
 * breakdown texts and the growth between two calls. The last two tests cover the step that gives a
 * tool call its part and detail, from the shell command line or from the tool's name.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "App/Conversation/ContextComposition.h"
#include "UsageTestMessages.h"

using namespace orvek;

namespace {

// Makes a snapshot from its content JSON and its usage JSON. Messages given no usage data add
// context but yield no point of their own; a changed generation starts a new segment.
MessageSnapshot sized(std::int64_t sequence, std::string type, std::string llm, std::optional<std::string> usageData,
                      std::int64_t generation = 1) {
  auto f = usagetest::base(sequence, std::move(type), generation);
  f.llmData = std::move(llm);
  f.usageData = std::move(usageData);
  return MessageSnapshot(std::move(f));
}

// One text block of the given length. The bytes are plain letters, so nothing needs JSON escaping
// and 40 bytes come to 10 estimated tokens.
std::string textBlock(std::size_t bytes) { return R"({"Content":[{"Type":2,"Text":")" + std::string(bytes, 'x') + "\"}]}"; }

}  // namespace

TEST(ContextCategoryTest, LabelsColoursAndParts) {
  EXPECT_EQ(categoryLabel(ContextCategory::codeSearch), "bash \u00b7 code search");
  EXPECT_EQ(categoryOf(ContextPart::reasoning), ContextCategory::text);
  EXPECT_EQ(categoryOf(ContextPart::repoEdit), ContextCategory::repoEdit);
  // Raw values come from outside the enum, so a number without a category or part must give
  // nothing instead of a bad cast.
  EXPECT_FALSE(contextCategoryFromRaw(11));
  EXPECT_FALSE(contextPartFromRaw(13));
  const auto grey = categoryColor(ContextCategory::bashOther);
  EXPECT_NEAR(grey.red, 0.54, 1e-9);
  EXPECT_NEAR(grey.green, 0.54, 1e-9);
  // The band's colours repeat: index 6 gets the colour of index 0.
  EXPECT_EQ(tokenBandColor(TokenBand::input, 0), tokenBandColor(TokenBand::input, 6));
  EXPECT_EQ(tokenBandColor(TokenBand::input, 3), colorFromHSL(160, 0.64, 0.22));

  Composition c;
  // Indexes 0, 1 and 2 are the user, assistant and reasoning parts, which together form the text
  // category: 10 + 20 + 5 = 35. Index 9 is the repo edit part and stays out of that sum.
  c.tokens[0] = 10, c.tokens[1] = 20, c.tokens[2] = 5, c.tokens[9] = 7;
  EXPECT_EQ(c.tokensFor(ContextCategory::text), 35);
  EXPECT_EQ(c.tokensFor(ContextCategory::repoEdit), 7);
  Composition three;
  three.tokens[4] = 3;
  three.tokens[5] = -5;
  // Halves round away from zero on both sides: 3 * 0.5 = 1.5 becomes 2, and -5 * 0.5 = -2.5
  // becomes -3.
  EXPECT_EQ(three.scaled(0.5).tokens[4], 2);
  EXPECT_EQ(three.scaled(0.5).tokens[5], -3);
  EXPECT_EQ(Composition{}.scaled(7), Composition{});
}

TEST(ContextCompositionTest, CalibratesToReportedSizes) {
  const auto points = ContextComposition::build({
      sized(1, "user", textBlock(40), std::nullopt),
      sized(2, "agent", textBlock(40), R"({"input_tokens":1000})"),
      sized(2, "agent", textBlock(4000), R"({"input_tokens":99})"),  // duplicate: ignored
  });
  // Both texts are estimated at 10 tokens, so the reported 1000 is split 500 to 500. Had the
  // second message with sequence 2 counted, there would be another point or a total of 99.
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].total, 1000);
  EXPECT_EQ(points[0].parts.tokens[0], 500);
  EXPECT_EQ(points[0].parts.tokens[1], 500);
  // The prompt is what the call was sent, so it holds the user's 500 tokens but not the answer the
  // call itself produced; parts include that answer.
  EXPECT_EQ(points[0].prompt.tokens[0], 500);
  EXPECT_EQ(points[0].prompt.tokens[1], 0);
  EXPECT_EQ(ContextComposition::categories(points), std::vector<ContextCategory>{ContextCategory::text});
  EXPECT_TRUE(ContextComposition::build({usagetest::user(1)}).empty());
  EXPECT_TRUE(ContextComposition::categories({}).empty());
}

TEST(ContextCompositionTest, AttributesToolsAndMedia) {
  // The compact input is 20 bytes long, and its first word, rg, makes this bash call a code
  // search.
  const std::string use =
      R"({"Content":[{"Type":5,"ID":"t1","ToolName":"bash","ToolInput":{"command":"rg foo"}}]})";
  // The result names t1, so its 400 bytes, 100 tokens, are charged to the rg call that caused it
  // and not to a part for results.
  const std::string result =
      R"({"Content":[{"Type":6,"ToolUseID":"t1","ToolResult":[{"Type":2,"Text":")" + std::string(400, 'r') + R"("}]}]})";
  // Neither id belongs to a known tool use. The first result falls back to "other" with 1 token,
  // while the block of type 8 is counted as web search with 2 tokens.
  const std::string orphan = R"({"Content":[{"Type":6,"ToolUseID":"zz","ToolResult":[{"Type":2,"Text":"abcd"}]},
      {"Type":8,"ToolUseID":"yy","ToolResult":[{"Type":2,"Text":"abcdefgh"}]}]})";
  const auto points = ContextComposition::build({
      sized(1, "agent", use, R"({"input_tokens":6})"),
      sized(2, "user", result, std::nullopt),
      sized(3, "user", orphan, std::nullopt),
      sized(4, "agent", R"({"ExcludedFromContext":true,"Content":[{"Type":2,"Text":"xxxx"}]})", R"({"input_tokens":109})"),
  });
  // The estimates for the second call add up to 6 + 100 + 1 + 2 = 109, exactly the reported size,
  // so scaling changes nothing. The text of the excluded message adds no token; if it did, the sum
  // would be 110.
  ASSERT_EQ(points.size(), 2u);
  // The tool use: 1 token for "bash" and 5 for the 20 bytes of its compact input.
  EXPECT_EQ(points[0].parts.tokens[static_cast<int>(ContextPart::codeSearch)], 6);
  EXPECT_EQ(points[0].toolBreakdown.at(ContextCategory::codeSearch).at("rg"), 6);
  EXPECT_EQ(points[1].parts.tokens[static_cast<int>(ContextPart::codeSearch)], 106);
  EXPECT_EQ(points[1].toolBreakdown.at(ContextCategory::otherTools).at("other"), 1);
  EXPECT_EQ(points[1].toolBreakdown.at(ContextCategory::browserWeb).at("web_search"), 2);
  EXPECT_EQ(points[1].breakdownText(ContextCategory::codeSearch), "rg 106");
  // A category without any breakdown rows still gets a text.
  EXPECT_EQ(points[1].breakdownText(ContextCategory::system), "Tool output");

  // An image before the first call leaves that call's parts all zero.
  const auto media = ContextComposition::build({
      sized(1, "user", R"({"Content":[{"Type":2,"MediaType":"image/png"}]})", std::nullopt),
      sized(2, "agent", R"({"Content":[]})", R"({"input_tokens":500})"),
  });
  ASSERT_EQ(media.size(), 1u);
  EXPECT_EQ(media[0].parts, Composition{});
  // Here the message has no content list at all, and the whole reported size goes to the assistant
  // part. The model name is read from the usage data.
  const auto plain = ContextComposition::build({sized(1, "agent", "{}", R"({"input_tokens":500,"model":"m"})")});
  EXPECT_EQ(plain[0].parts.tokens[1], 500);
  EXPECT_EQ(plain[0].model, "m");
}

TEST(ContextCompositionTest, CompactionsStartSegments) {
  // The compaction trims the input of tool call t1 and replaces message 1 with the summary "s", so
  // the calls after it see a much smaller context.
  auto compaction = usagetest::base(4, "inplacecompaction");
  compaction.userData =
      R"({"trims":[{"sequence_id":2,"tool_use_id":"t1"}],"squishes":[{"from_sequence_id":1,"to_sequence_id":1,"summary":"s"}]})";
  // The name "cat" takes 1 token and the 400 bytes of input take 100, which gives the 101 tokens
  // expected below. As a tool name, unlike as a shell command, "cat" belongs to the other tools.
  const std::string use = R"({"Content":[{"Type":5,"ID":"t1","ToolName":"cat","ToolInput":")" + std::string(400, 'i') + "\"}]}";
  const auto points = ContextComposition::build({
      sized(1, "user", textBlock(400), std::nullopt),
      sized(2, "agent", use, R"({"input_tokens":201})"),
      sized(3, "agent", textBlock(40), R"({"input_tokens":211})"),
      MessageSnapshot(compaction),
      sized(5, "agent", textBlock(40), R"({"input_tokens":100})"),
      sized(6, "agent", textBlock(40), R"({"input_tokens":100})", 2),
  });
  // The calls are the messages 2, 3, 5 and 6. The compaction between 3 and 5 opens segment 1, and
  // the generation change at 6 opens segment 2.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[1].segment, 0);
  EXPECT_EQ(points[2].segment, 1);
  EXPECT_EQ(points[3].segment, 2);
  EXPECT_FALSE(ContextComposition::largestGrowth(points, 2, {ContextCategory::text}));
  // Growth compares prompts, not parts: the tool call was the output of call 0 and first appears
  // in the prompt of call 1. By parts, the 10 tokens of new assistant text would have won.
  const auto growth = ContextComposition::largestGrowth(points, 1, {ContextCategory::text, ContextCategory::otherTools});
  ASSERT_TRUE(growth);
  EXPECT_EQ(growth->first, "other tools");  // the tool call's 101 tokens; no text was added in between
  EXPECT_EQ(growth->second, 101);
  // After the compaction the tool input is its placeholder and the user text the squash summary; the stretch is
  // calibrated on its own to the reported 100 tokens.
  EXPECT_NEAR(static_cast<double>(points[2].parts.sum()), 100.0, 2.0);
  EXPECT_EQ(points[2].toolBreakdown.at(ContextCategory::otherTools).size(), 1u);

  CompositionPoint point;
  // Details with a count of zero are left out, so sed is missing from the text, and 1500 is
  // shortened to 1.5k.
  point.toolBreakdown[ContextCategory::fileRead] = {{"cat", 1500}, {"ls", 1500}, {"sed", 0}};
  EXPECT_EQ(point.breakdownText(ContextCategory::fileRead), "cat 1.5k \u00b7 ls 1.5k");
  // The text category lists its three parts by name instead, and here a zero is shown.
  point.parts.tokens = {1200, 300, 0};
  EXPECT_EQ(point.breakdownText(ContextCategory::text), "user 1.2k \u00b7 assistant 300 \u00b7 reasoning 0");
}

TEST(ShellClassifierTest, ClassifiesCommandLines) {
  struct Case {
    const char* line;
    ContextPart part;
    const char* detail;
  };
  // The first command that is recognised decides, so echo gives way to rm, and the unknown a and b
  // give way to jq. Assignments, redirections, cd and wrappers such as sudo or timeout are passed
  // over along with their options. For git the subcommand counts, and branch is a read only with
  // --list. An unknown program gives its base name, and a line with no program left gives "shell".
  const Case cases[] = {
      {"cd src && npm test", ContextPart::buildTest, "npm"},
      {"FOO=1 BAR=2 make -j4", ContextPart::buildTest, "make"},
      {"CC=/usr/bin/clang make", ContextPart::buildTest, "make"},
      {"2>/dev/null make", ContextPart::buildTest, "make"},
      {"sudo -u root systemctl restart web", ContextPart::system, "systemctl"},
      {"timeout 30 go test ./...", ContextPart::buildTest, "go"},
      {"timeout -k 5 30 pytest", ContextPart::buildTest, "pytest"},
      {"env -i PATH=/bin python3 x.py", ContextPart::scriptQuery, "python3"},
      {"cat log.txt | grep error", ContextPart::fileRead, "cat"},
      {"echo hi; rm -rf build", ContextPart::repoEdit, "rm"},
      {"./run.sh --fast", ContextPart::bashOther, "run.sh"},
      {"/usr/bin/python3 -c x", ContextPart::scriptQuery, "python3"},
      {"git -C repo status", ContextPart::repoRead, "git status"},
      {"git -c 'user.name=A B' log", ContextPart::repoRead, "git log"},
      {"git commit -m fix", ContextPart::repoEdit, "git commit"},
      {"git branch", ContextPart::repoEdit, "git branch"},
      {"git branch --list", ContextPart::repoRead, "git branch"},
      {"git --version", ContextPart::repoEdit, "git"},
      {"", ContextPart::bashOther, "shell"},
      {"cd /tmp", ContextPart::bashOther, "shell"},
      {"sudo", ContextPart::bashOther, "shell"},
      {"ls\nnpm test", ContextPart::fileRead, "ls"},
      {"\"ls\" -la", ContextPart::fileRead, "ls"},
      {"a || b && jq .", ContextPart::scriptQuery, "jq"},
  };
  for (const auto& c : cases) {
    const auto got = ContextComposition::classifyCommand(c.line);
    EXPECT_EQ(got.part, c.part) << c.line;
    EXPECT_EQ(got.detail, c.detail) << c.line;
  }
}

TEST(ShellClassifierTest, AttributesTools) {
  using ContextComposition::attribution;
  // The input may arrive as a JSON object, as a string that holds such an object, or as the bare
  // command line; all three must lead to the same ls.
  const auto object = boost::json::parse(R"({"command":"ls -la"})");
  const boost::json::value text = boost::json::string(R"({"command":"ls -la"})");
  const boost::json::value plain = boost::json::string("ls -la");
  EXPECT_EQ(attribution("bash", &object).detail, "ls");
  EXPECT_EQ(attribution("bash", &text).detail, "ls");
  EXPECT_EQ(attribution("bash", &plain).part, ContextPart::fileRead);
  // A bash call without input gives "other", which differs from the "shell" of an empty command
  // line.
  EXPECT_EQ(attribution("bash", nullptr), (ContextComposition::Attribution{ContextPart::bashOther, "other"}));
  EXPECT_EQ(attribution("write_file", nullptr).part, ContextPart::repoEdit);
  EXPECT_EQ(attribution("browser", nullptr).part, ContextPart::browserWeb);
  // A tool without a part of its own keeps its name as the detail, so it stays visible in the
  // breakdown.
  EXPECT_EQ(attribution("read_image", nullptr), (ContextComposition::Attribution{ContextPart::otherTools, "read_image"}));
  EXPECT_EQ(attribution(std::nullopt, nullptr).detail, "other");
  EXPECT_EQ(ContextComposition::inputText(&object), R"({"command":"ls -la"})");
  EXPECT_EQ(ContextComposition::inputText(nullptr), "");
  // The quotes at the two ends need not be of the same kind.
  EXPECT_EQ(ContextComposition::stripQuotes("'a\""), "a");
  // The value opened in word 0 closes in word 1, so the result is the index of the word after it.
  // A quoted git option value with a space inside has this shape.
  EXPECT_EQ(ContextComposition::skipQuotedValue({"'a", "b'", "c"}, 0), 2u);
}
