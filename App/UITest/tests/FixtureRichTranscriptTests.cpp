/*
 * Checks the long transcript that the fixture generates when UITest.RichTranscript is on, along
 * with the data served around it: usage figures, queued messages, background jobs and screenshots.
 * Tests set further switches and then call build(), which reads them at that moment, so the order
 * matters. Expected values are tied to positions in the list: an index is the sequence number less
 * one, and a repetition takes 23 records. Queue cancellations are remembered between calls, unlike
 * the transcript, which is built anew each time.
 */
#include <gtest/gtest.h>

#include <QtGui/QImage>

#include <numeric>
#include <set>
#include <string>
#include <vector>

#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSnapshots.h"
#include "FixtureRouterTestSupport.h"
#include "Platform/Json.h"
#include "Transcript/ChannelMessageGroup.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturerecords::sequences;
using UITestFixtureData::Record;

json::object modelOf(const Record& record) {
  return json::parse(std::string_view(record.at("llm_data").as_string())).as_object();
}

// Reads a usage member that is null, an object or a list, each but the null stored as JSON text. A
// list gives its first entry and must not be empty; a null gives nullopt; a missing key throws.
std::optional<json::object> usageOf(const Record& record, std::string_view key) {
  const auto& value = record.at(key);
  if (value.is_null()) return std::nullopt;
  auto parsed = json::parse(std::string_view(value.as_string()));
  if (parsed.is_array()) return parsed.as_array()[0].as_object();
  return parsed.as_object();
}

class FixtureRichTranscriptTest : public fixturerecords::PostingFixture {
 protected:
  // The base's set-up comes first, so the switch is set on top of whatever it prepares.
  void SetUp() override {
    PostingFixture::SetUp();
    defaults().set("UITest.RichTranscript", true);
  }
  std::vector<Record> build() { return UITestFixtureData::richTranscriptMessages(env, "conv-alpha-1"); }
};

TEST_F(FixtureRichTranscriptTest, OneRepetition) {
  const auto list = build();
  ASSERT_EQ(list.size(), 36u);
  std::vector<std::int64_t> expected(36);
  std::iota(expected.begin(), expected.end(), 1);
  EXPECT_EQ(sequences(list), expected);
  std::set<std::string> callIDs;
  for (const auto& record : list) {
    // These records have an other_usage_data member, which the plain message records lack; at()
    // would throw if it weren't there.
    EXPECT_EQ(record.at("generation"), 1);
    EXPECT_TRUE(record.at("usage_data").is_null());
    EXPECT_TRUE(record.at("other_usage_data").is_null());
    const auto model = modelOf(record);
    for (const auto& block : model.at("Content").as_array()) {
      // Type 5 is a tool use. The set keeps distinct ids, so an id used twice would bring the
      // count below 13.
      if (block.at("Type") == 5) callIDs.insert(std::string(block.at("ID").as_string()));
    }
  }
  EXPECT_EQ(callIDs.size(), 13u);
  EXPECT_TRUE(callIDs.contains("tu-rich-13"));
  EXPECT_EQ(list[0].at("created_at"), "2027-01-15T08:00:01.000Z");
  EXPECT_EQ(list[0].at("user_data"),
            "\"The cd guidance isn't sticking. Can you make mixed change_dir batches safe and add a regression test?\"");
  // The failing test is the only error result; the here-document's result is an empty text block.
  const auto failing = modelOf(list[11]).at("Content").as_array()[0].as_object();
  EXPECT_EQ(failing.at("ToolUseID"), "tu-rich-5");
  EXPECT_EQ(failing.at("ToolError"), true);
  EXPECT_EQ(failing.at("Display").at("exitCode"), 1);
  EXPECT_EQ(modelOf(list[13]).at("Content").as_array()[0].at("ToolResult").as_array()[0].at("Text"), "");
  // if_contains answers null for a missing key, where at() would throw; this result must have no
  // Display at all.
  EXPECT_EQ(modelOf(list[7]).at("Content").as_array()[0].as_object().if_contains("Display"), nullptr);  // apply_patch
  // Index 22, sequence 23, closes the first repetition's turn.
  EXPECT_EQ(list[22].at("end_of_turn"), true);
  EXPECT_TRUE(list[21].at("display_data").is_string());
  // The list ends on a tool call, with no result after it.
  EXPECT_EQ(std::string(modelOf(list.back()).at("Content").as_array()[0].at("ToolInput").at("command").as_string()),
            "npm --prefix ui run lint -- --fix src/vue/components/ToolError.vue");
}

TEST_F(FixtureRichTranscriptTest, ElevenRepetitionsCompactOnce) {
  defaults().set("UITestRichTranscriptRepeat", 11);
  const auto list = build();
  ASSERT_EQ(list.size(), 275u);
  EXPECT_EQ(list[231].at("type"), "inplacecompaction");  // sequence 232
  // The marker still belongs to the old generation. Numbering runs on across it, so the last of
  // the 275 records is number 275.
  EXPECT_EQ(list[231].at("generation"), 1);
  EXPECT_EQ(list[232].at("generation"), 2);  // the summary opens the new generation
  EXPECT_EQ(list.back().at("sequence_id"), 275);
}

TEST_F(FixtureRichTranscriptTest, UsageFollowsTheSimulatedCache) {
  defaults().set("UITestRichUsage", true);
  defaults().set("UITestRichTranscriptRepeat", 11);
  const auto list = build();
  EXPECT_EQ(list[0].at("created_at"), "2027-01-15T08:00:02.000Z");
  EXPECT_FALSE(usageOf(list[0], "usage_data"));
  // Repeats the fixture's estimate: a quarter of the text's length rounded up, times six. A text
  // of 100 bytes gives 25 * 6 = 150, one of 101 bytes gives 26 * 6 = 156.
  const auto t1 = static_cast<std::int64_t>((list[0].at("llm_data").as_string().size() + 3) / 4) * 6;
  EXPECT_EQ(list[1].at("created_at"), "2027-01-15T08:00:08.000Z");
  EXPECT_EQ(usageOf(list[1], "other_usage_data")->at("purpose"), "slug");
  EXPECT_EQ(usageOf(list[1], "usage_data")->at("cache_read_input_tokens"), 0);
  // The first reply finds nothing cached and writes nearly all of it. With t1 at 150 it writes
  // 14147 tokens, and the next reply reads 14150.
  EXPECT_EQ(usageOf(list[1], "usage_data")->at("cache_creation_input_tokens"), 14000 + t1 - 3);
  EXPECT_EQ(list[2].at("created_at"), "2027-01-15T08:00:21.000Z");
  EXPECT_EQ(usageOf(list[2], "usage_data")->at("cache_read_input_tokens"), 14000 + t1);
  // Second repetition: a 12-minute gap leaves the cache cold; sixth repetition: a 2-minute gap keeps it warm.
  EXPECT_EQ(usageOf(list[23 + 1], "usage_data")->at("cache_read_input_tokens"), 0);
  // Index 5 * 23 + 1 = 116 is the second record of the sixth repetition, just as index 24 is that
  // of the second.
  EXPECT_GT(usageOf(list[5 * 23 + 1], "usage_data")->at("cache_read_input_tokens").as_int64(), 0);
  // The summary after the compaction marker carries the compaction record.
  EXPECT_EQ(usageOf(list[232], "other_usage_data")->at("purpose"), "compaction");
  // Compaction replaces the context, so the first reply after it starts with a cold cache again.
  EXPECT_EQ(usageOf(list[234], "usage_data")->at("cache_read_input_tokens"), 0);
}

TEST_F(FixtureRichTranscriptTest, ReachesEveryRowKind) {
  // One repetition stays in generation 1; it takes the longer transcript to reach the compaction
  // and the divider between generations.
  defaults().set("UITestRichTranscriptRepeat", 11);
  defaults().set("UITestRichUsage", true);
  // Goes through cannedTranscript instead of build(), so it also shows that the switch turns this
  // conversation into the rich one.
  auto list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  const auto derivation = fixturerecords::derive(list);
  std::set<ChannelMessageRow::Kind> rowKinds;
  std::set<ChannelMessageGroupKind::Case> groupKinds;
  for (const auto& row : derivation.rows()) rowKinds.insert(row.kind());
  for (const auto& group : derivation.groups()) groupKinds.insert(group.kind.value);
  // The row kinds must match exactly, while the group kinds below need only be present, so another
  // group kind may turn up without failing the test.
  EXPECT_EQ(rowKinds, (std::set<ChannelMessageRow::Kind>{ChannelMessageRow::Kind::daySeparator,
                                                         ChannelMessageRow::Kind::timestamp,
                                                         ChannelMessageRow::Kind::group,
                                                         ChannelMessageRow::Kind::workBlock}));
  using C = ChannelMessageGroupKind::Case;
  for (const auto kind : {C::generationDivider, C::user, C::agentText, C::agentThinking, C::tools, C::inPlaceCompaction,
                          C::carriedForward, C::compactionSummary}) {
    EXPECT_TRUE(groupKinds.contains(kind)) << static_cast<int>(kind);
  }
}

TEST_F(FixtureRichTranscriptTest, SideDataAroundTheTranscript) {
  EXPECT_EQ(UITestFixtureData::userTextModelMessage("hi").size(), 2u);
  auto extras = UITestFixtureData::richConversationExtras(env);
  EXPECT_EQ(extras.at("working"), true);
  EXPECT_EQ(extras.at("running_background_jobs"), 1);
  auto queued = json::parse(std::string_view(extras.at("queued_messages").as_string())).as_array();
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_EQ(queued[0].at("created_at"), "2027-01-15T08:00:40.000Z");
  EXPECT_EQ(queued[3].at("created_at"), "2027-01-15T08:00:43.000Z");
  EXPECT_TRUE(queued[1].at("user_data").is_object());

  // The cancelled id is remembered for this environment, so the extras have to be fetched again to
  // see it. With the second message gone, q-fixture-3 moves to index 1.
  UITestFixtureData::cancelQueued(env, std::string_view("q-fixture-2"));
  queued = json::parse(std::string_view(UITestFixtureData::richConversationExtras(env).at("queued_messages").as_string())).as_array();
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[1].at("id"), "q-fixture-3");
  // No id cancels the whole queue. The member then holds the text "[]" rather than going missing,
  // and the background job count is left alone.
  UITestFixtureData::cancelQueued(env, std::nullopt);
  EXPECT_EQ(UITestFixtureData::richConversationExtras(env).at("queued_messages"), "[]");
  EXPECT_EQ(UITestFixtureData::richConversationExtras(env).at("running_background_jobs"), 1);
  defaults().set("UITestReplyTail", true);
  EXPECT_EQ(UITestFixtureData::richConversationExtras(env),
            (json::object{{"working", false}, {"queued_messages", "[]"}, {"running_background_jobs", 0}}));
  // Clears the remembered cancellations, so that they don't reach beyond this test.
  UITestFixtureData::resetConversationSetsForTesting(env);

  const auto jobs = json::parse(UITestFixtureData::richBackgroundJobsJSON()).as_array();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].at("started_at"), "2027-01-15T08:00:30.000Z");
  EXPECT_EQ(std::string_view(jobs[0].at("tail").as_string()).size(), 80u);
}

TEST_F(FixtureRichTranscriptTest, GeneratedScreenshots) {
  const auto png = UITestFixtureData::richScreenshotPNG("/tmp/rich-error.png");
  ASSERT_TRUE(png);
  QImage image;
  ASSERT_TRUE(image.loadFromData(QByteArray::fromStdString(*png), "PNG"));
  EXPECT_EQ(image.size(), QSize(800, 500));
  const QColor top = image.pixelColor(5, 5);  // the band: background lightened by 35 % white
  // Mixing 35 % white into a red of 0.4 gives 0.4 + 0.35 * 0.6 = 0.61. The tolerance of 0.02 is
  // about five of 255 levels and absorbs rounding to eight bits.
  EXPECT_NEAR(top.redF(), 0.4 + 0.35 * 0.6, 0.02);
  const QColor bottom = image.pixelColor(5, 495);
  EXPECT_NEAR(bottom.redF(), 0.4, 0.02);
  // The height is measured from the bottom edge: 500 - 0.2 * 500 is row 400, at about column 560.
  const QColor bar = image.pixelColor(static_cast<int>(0.7 * 800), static_cast<int>(500 - 0.2 * 500));
  EXPECT_NEAR(bar.redF(), 0.9, 0.02);
  EXPECT_EQ(QImage::fromData(QByteArray::fromStdString(*UITestFixtureData::richScreenshotPNG("/tmp/rich-phone.png"))).size(),
            QSize(390, 844));
  EXPECT_FALSE(UITestFixtureData::richScreenshotPNG("sandbox:/tmp/rich-error.png"));
  EXPECT_FALSE(UITestFixtureData::richScreenshotPNG("/tmp/other.png"));

  // The transcript's screenshot names a plain path on the agent (the app appends it to the agent's path), which
  // the fixture answers with the generated image.
  std::optional<std::string> shot;
  for (const auto& record : build()) {
    if (!record.at("display_data").is_string()) continue;
    // Kept in a variable because the loop refers into it; a parse written straight into the loop's
    // range could be destroyed before the first pass.
    const json::value entries = json::parse(std::string_view(record.at("display_data").as_string()));
    for (const auto& entry : entries.as_array()) {
      const auto& display = entry.at("display").as_object();
      if (display.at("type") == "screenshot") shot = std::string(display.at("url").as_string());
    }
  }
  ASSERT_TRUE(shot);
  // A query or fragment would be cut off by url.path() below, and the file step would then see a
  // different path.
  EXPECT_EQ(shot->find_first_of("?#"), std::string::npos) << *shot;
  platform::UrlRequest request(QUrl(QString::fromStdString(fixturetest::alphaURL(env, "/drevan" + *shot))));
  request.httpMethod = "GET";
  const auto answer = UITestFixtureData::filesStep(env, 37, "GET", request.url.path().toStdString(), request,
                                                   std::nullopt, kFixtureEpoch);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->contentType, "image/png");
  // Equal bytes mean that drawing the same picture twice gives the same file, and that the
  // transcript's address leads to this very picture.
  EXPECT_EQ(answer->body, *png);
}

}  // namespace
}  // namespace orvek
