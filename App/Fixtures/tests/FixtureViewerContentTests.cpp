/*
 * Checks canned transcript records and the sample PDF by decoding them as a consumer would.
 * Records carry some fields as JSON text inside JSON, so the tests parse those again before
 * comparing. Sequence numbers tie the pieces together: the viewer block follows a 36-record
 * transcript, and the optional tails follow the block. The PDF is written to disk, loaded with Qt
 * and sampled by pixel.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtPdf/QPdfDocument>

#include <string>
#include <vector>

#include "App/Fixtures/UITestFixtureData.h"
#include "FixtureRecordSupport.h"
#include "Platform/Json.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;
using fixturerecords::sequences;
using UITestFixtureData::Record;
using ContentSeqs = std::vector<std::int64_t>;

// Parses the JSON text in llm_data and returns a copy of its first content block. Content must be
// a non-empty array of objects.
json::object blockOf(const Record& record) {
  return json::parse(std::string_view(record.at("llm_data").as_string())).at("Content").as_array().front().as_object();
}

class FixtureViewerContentTest : public fixturerecords::PostingFixture {};

TEST_F(FixtureViewerContentTest, ViewerBlockContinuesTheNumbering) {
  // The second argument is the last sequence number already in use, so five records take 37 to 41.
  const auto block = UITestFixtureData::viewerContentMessages("conv-alpha-1", 36);
  EXPECT_EQ(sequences(block), (ContentSeqs{37, 38, 39, 40, 41}));
  const auto card = blockOf(block[0]).at("ToolInput").as_object();
  ASSERT_TRUE(block[1].at("display_data").is_string());  // a JSON text, not a nested object
  const auto display = json::parse(std::string_view(block[1].at("display_data").as_string())).as_array()[0].at("display");
  EXPECT_EQ(display.at("html"), card.at("html"));
  EXPECT_EQ(display.at("title"), card.at("title"));
  EXPECT_EQ(std::count(card.at("html").as_string().begin(), card.at("html").as_string().end(), '\n'), 7);
  const auto image = blockOf(block[3]).at("ToolResult").as_array()[0].as_object();
  // The id in the path is that of the record itself: block[3] has sequence 37 + 3 = 40.
  EXPECT_EQ(image.at("DisplayImageURL"),
            "/api/message/msg-conv-alpha-1-40/download?path=/tmp/drevan-uploads/pasted-image_f1531fcd.png");
  EXPECT_EQ(image.at("DisplayWidth"), 60);
  EXPECT_EQ(image.at("DisplayHeight"), 120);
  EXPECT_EQ(UITestFixtureData::firstText(block[4])->size(), 146u);
  EXPECT_EQ(block[4].at("end_of_turn"), false);
}

TEST_F(FixtureViewerContentTest, RichTranscriptEndsWithTheChosenTails) {
  defaults().set("UITest.RichTranscript", true);
  auto list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  EXPECT_EQ(list.size(), 36u + 5);
  EXPECT_EQ(list.back().at("end_of_turn"), false);

  defaults().set("UITestWorkingTail", true);
  defaults().set("UITestReplyTail", true);
  list = UITestFixtureData::cannedTranscript(env, "conv-alpha-1");
  // The working tail adds 2 records and the reply tail 8, giving 51. A record's index is one below
  // its sequence number, so the tails start at index 41 with sequence 42.
  ASSERT_EQ(list.size(), 36u + 5 + 2 + 8);
  EXPECT_EQ(sequences({list.begin() + 41, list.end()}), (ContentSeqs{42, 43, 44, 45, 46, 47, 48, 49, 50, 51}));
  EXPECT_EQ(blockOf(list[42]).at("ID"), "tu-tail-q");
  // Tail dates are set back from the fixture clock, which stands 0.75 s past kPostingNow.
  const auto clock = platform::Instant::fromUnix(static_cast<double>(fixturerecords::kPostingNow) + 0.75);
  EXPECT_EQ(list[41].at("created_at"), json::value(fixtureDateString(clock.addingSeconds(-40))));
  EXPECT_EQ(list[42].at("created_at"), json::value(fixtureDateString(clock.addingSeconds(-30))));
  // The field holds JSON text, so the quotation marks are part of the value.
  EXPECT_EQ(list[44].at("user_data"), "\"Send ota to my phone?\"");
  EXPECT_EQ(blockOf(list[45]).at("Thinking").as_string().size(), 118u);
  EXPECT_EQ(blockOf(list[47]).at("Display"), (json::object{{"workingDir", "/home/orvek/drevan"}, {"exitCode", 0}}));
  EXPECT_EQ(list.back().at("end_of_turn"), true);
  // From the viewer block on, index 44 is the one record with user text; the others must hold an
  // explicit null.
  for (std::size_t i = 36; i < list.size(); ++i) {
    if (i != 44) {
      EXPECT_TRUE(list[i].at("user_data").is_null()) << i;
    }
  }
}

TEST_F(FixtureViewerContentTest, SamplePDFOpensAsOneLetterPage) {
  const auto bytes = UITestFixtureData::samplePDF();
  ASSERT_FALSE(bytes.empty());
  const auto path = QString::fromStdString(dir_.path() + "/sample.pdf");
  {
    // The inner scope closes the file, flushing the bytes to disk before the document loads it.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(bytes));
  }
  QPdfDocument document;
  ASSERT_EQ(document.load(path), QPdfDocument::Error::None);
  ASSERT_EQ(document.status(), QPdfDocument::Status::Ready);
  EXPECT_EQ(document.pageCount(), 1);
  const auto size = document.pagePointSize(0);
  // US Letter is 8.5 by 11 inches, which at 72 points per inch is 612 by 792.
  EXPECT_NEAR(size.width(), 612, 1);
  EXPECT_NEAR(size.height(), 792, 1);
  // The teal band at the top left and a grey bar below it.
  const auto page = document.render(0, QSize(612, 792));
  ASSERT_FALSE(page.isNull());
  // PDF heights count up from the bottom and image rows down from the top, so a height of 700 is
  // row 92.
  const QColor band = page.pixelColor(100, 792 - 700);
  EXPECT_NEAR(band.redF(), 0.1, 0.02);
  EXPECT_NEAR(band.greenF(), 0.6, 0.02);
  const QColor bar = page.pixelColor(400, 792 - 588);
  EXPECT_NEAR(bar.redF(), 0.75, 0.02);
  // The third bar is 300 wide: grey at x 340, page (white or transparent) at x 400.
  EXPECT_NEAR(page.pixelColor(340, 792 - 508).redF(), 0.75, 0.02);
  const QColor past = page.pixelColor(400, 792 - 508);
  // Alpha is tested first because the colour of a transparent pixel means nothing.
  EXPECT_TRUE(past.alphaF() < 0.05 || past.redF() > 0.95) << past.name(QColor::HexArgb).toStdString();
}

}  // namespace
}  // namespace orvek
