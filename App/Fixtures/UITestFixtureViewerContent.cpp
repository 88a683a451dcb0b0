// Viewer content of the rich transcript: an HTML card rendered by a tool, an image the agent read, a Markdown reply
// with an embedded image and an attachment link; the two optional endings (the working tail, a tool call still
// running, and the reply tail, a finished exchange); and the one-page PDF that attachment downloads of PDFs return.

#include <QtCore/QBuffer>
#include <QtGui/QColor>
#include <QtGui/QPageLayout>
#include <QtGui/QPageSize>
#include <QtGui/QPainter>
#include <QtGui/QPdfWriter>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/Scheduler.h"

namespace orvek {
namespace {

namespace json = boost::json;
using UITestFixtureData::Record;

// Placed in the card's HTML without escaping, so it must stay free of characters such as < and &.
constexpr std::string_view kCardTitle = "orveklet VM networking: today vs. stateless sidecar";
// Serves both as the tool's input and as the query value of the download URL. It is appended there
// without percent-encoding, so a path with a space, & or # would change the URL's meaning.
constexpr std::string_view kImagePath = "/tmp/drevan-uploads/pasted-image_f1531fcd.png";
constexpr std::string_view kShellDirectory = "/home/orvek/drevan";

// The drawing is 520 by 160 units, and the right box ends at x = 500. The inline style lets it
// shrink with its proportions kept where the view is narrower than 520 pixels.
std::string cardDocument() {
  return "<!doctype html><html><body style=\"font-family:-apple-system;margin:16px\">\n"
         "<h2>" + std::string(kCardTitle) + "</h2>\n"
         "<svg viewBox=\"0 0 520 160\" width=\"520\" height=\"160\" style=\"max-width:100%;height:auto\"><rect x=\"10\" y=\"20\" width=\"200\" height=\"120\" rx=\"10\" "
         "fill=\"#d0e4ff\"/>\n"
         "<text x=\"30\" y=\"85\" font-size=\"16\">today: per-VM tap</text>\n"
         "<rect x=\"300\" y=\"20\" width=\"200\" height=\"120\" rx=\"10\" fill=\"#d8f5d0\"/>\n"
         "<text x=\"320\" y=\"85\" font-size=\"16\">sidecar: stateless</text></svg>\n"
         "<p>Flows move to a stateless sidecar; the orveklet keeps only the VM's lease.</p>\n"
         "</body></html>";
}

// The numeric Type tells content blocks apart: 2 is text here, 3 carries thinking, 5 a tool call
// and 6 a tool result.
json::object viewerText(std::string_view text) { return json::object{{"Type", 2}, {"Text", fixture::jsonString(text)}}; }

// The ID is what a later result block names in its ToolUseID, so the two strings must match and
// each call in a transcript needs its own.
json::object toolUse(std::string_view id, std::string_view name, json::object input) {
  return json::object{{"Type", 5}, {"ID", fixture::jsonString(id)}, {"ToolName", fixture::jsonString(name)}, {"ToolInput", std::move(input)}};
}

// Numbers records on from a start value: each appended record takes the next number.
class ViewerBlock {
 public:
  // The start value is the last number already in use, not the first to hand out: with after = 7
  // the first record becomes 8.
  ViewerBlock(std::string_view conversationID, std::int64_t after) : conversationID_(conversationID), counter_(after) {}

  // Appends one record with one content block; returns it for the fields a table sets on top.
  Record& append(std::string_view type, json::object block, bool endOfTurn) {
    ++counter_;
    // Tool results go in as "user" records and so get role 0; any other type gets role 1.
    const json::object llm{{"Role", type == "user" ? 0 : 1}, {"Content", json::array{std::move(block)}}, {"EndOfTurn", endOfTurn}};
    auto record = UITestFixtureData::message(counter_, type, llm, conversationID_);
    // The end-of-turn flag stands both inside the model message and on the record itself; setting
    // both from one argument keeps them in agreement.
    record["end_of_turn"] = endOfTurn;
    records_.push_back(std::move(record));
    // The reference points into the vector and may dangle after the next append, so callers set
    // their extra fields before adding another record.
    return records_.back();
  }

  // Adds two records, the call and its successful result, joined by the same id. Neither ends the
  // turn, so the caller must append a closing reply if the exchange is to finish.
  void appendBashCall(std::string_view id, std::string_view command, std::string_view output) {
    append("agent", toolUse(id, "bash", json::object{{"command", fixture::jsonString(command)}}), false);
    append("user",
           json::object{{"Type", 6},
                        {"ToolUseID", fixture::jsonString(id)},
                        {"ToolError", false},
                        {"ToolResult", json::array{viewerText(output)}},
                        {"Display", json::object{{"workingDir", fixture::jsonString(kShellDirectory)}, {"exitCode", 0}}}},
           false);
  }

  // Gives the number the next append will use without taking it, for content that has to refer to
  // its own record.
  std::int64_t next() const { return counter_ + 1; }
  const std::string& conversationID() const { return conversationID_; }
  // Moves the records out, so it belongs at the end of a block's use.
  std::vector<Record> take() { return std::move(records_); }

 private:
  std::string conversationID_;
  std::int64_t counter_;
  std::vector<Record> records_;
};

}  // namespace

// Appends five records: card call and result, image call and result, then the reply. With after =
// 10 they are numbered 11 to 15. None ends the turn, which leaves room for either tail to follow.
std::vector<Record> UITestFixtureData::viewerContentMessages(std::string_view conversationID, std::int64_t after) {
  ViewerBlock block(conversationID, after);
  const auto html = cardDocument();
  block.append("agent", toolUse("tu-iframe", "output_html", json::object{{"title", fixture::jsonString(kCardTitle)}, {"html", fixture::jsonString(html)}}),
               false);
  auto& card = block.append(
      "user", json::object{{"Type", 6}, {"ToolUseID", "tu-iframe"}, {"ToolResult", json::array{viewerText("rendered")}}}, false);
  // The field is a string holding serialized JSON, not a nested array. It carries the same HTML
  // and title as the tool call, so both places describe one card.
  card["display_data"] = fixture::jsonString(fixture::writeSorted(json::array{json::object{
      {"tool_name", "output_html"},
      {"display", json::object{{"type", "output_iframe"}, {"html", fixture::jsonString(html)}, {"title", fixture::jsonString(kCardTitle)}}}}}));
  block.append("agent", toolUse("tu-image", "read_image", json::object{{"path", fixture::jsonString(kImagePath)}}), false);
  // Must be computed before the result is appended, because the URL names the record that will
  // hold it. With after = 10, three records exist by now and next() gives 14, the number the
  // result then takes.
  const auto imageURL = "/api/message/" + messageID(conversationID, block.next()) + "/download?path=" + std::string(kImagePath);
  block.append("user",
               json::object{{"Type", 6},
                            {"ToolUseID", "tu-image"},
                            {"ToolResult", json::array{json::object{{"Type", 2},
                                                                    {"Text", ""},
                                                                    {"MediaType", "image/png"},
                                                                    {"DisplayImageURL", fixture::jsonString(imageURL)},
                                                                    {"DisplayWidth", 60},
                                                                    {"DisplayHeight", 120}}}}},
               false);
  block.append("agent",
               viewerText("Here's the diagram as a file too, plus the build log:\n\n![network diagram](sandbox:/tmp/"
                         "network.png)\n\n- [build-log.txt](sandbox:/tmp/build-log.txt)"),
               false);
  return block.take();
}

// Both times count back from the environment's clock: the thinking record lies 40 seconds before
// it and the call 30. No result with the call's ID follows and no record ends the turn, so the
// tool still counts as running.
std::vector<Record> UITestFixtureData::workingTailMessages(const FixtureEnv& env, std::string_view conversationID, std::int64_t after) {
  ViewerBlock block(conversationID, after);
  const auto clock = env.viewerContentClock();
  auto& thinking = block.append(
      "agent", json::object{{"Type", 3}, {"Thinking", "The diagram is in. Run the checks before handing it back."}}, false);
  // Replaces the creation time while the reference is still good; the append below may move the
  // records.
  thinking["created_at"] = fixture::jsonString(fixtureDateString(clock.addingSeconds(-40)));
  auto& call = block.append(
      "agent",
      toolUse("tu-tail-q", "bash", json::object{{"command", "./bin/q -S -G --scheme Orvek --only TranscriptWorkBlockTests"}}),
      false);
  call["created_at"] = fixture::jsonString(fixtureDateString(clock.addingSeconds(-30)));
  return block.take();
}

// Appends eight records: a long reply that ends its turn, a question, thinking, two bash pairs and
// the closing reply. With after = 20 they run from 21 to 28, the pairs being 24 and 25, then 26
// and 27.
std::vector<Record> UITestFixtureData::replyTailMessages(std::string_view conversationID, std::int64_t after) {
  ViewerBlock block(conversationID, after);
  std::string steps;
  // Blank lines go between steps and not after the last, giving twelve separate Markdown
  // paragraphs in one text block.
  for (int i = 1; i <= 12; ++i) {
    if (i > 1) steps += "\n\n";
    steps += "Step " + std::to_string(i) + ": the build is green and the change is ready for a look on the phone.";
  }
  block.append("agent", viewerText(steps), true);
  auto& question = block.append("user", viewerText("Send ota to my phone?"), false);
  // The inner quotes are part of the value: the field holds JSON text for a string, repeating the
  // question above word for word.
  question["user_data"] = "\"Send ota to my phone?\"";
  block.append("agent",
               json::object{{"Type", 3},
                            {"Thinking", "I'm weighing whether the user's \"send ota\" means the dev build or the "
                                         "release one; it is the dev build they test with."}},
               false);
  block.appendBashCall("tu-reply-tail-1", "./bin/ota build --dev", "built 1f80fe3a69 (Orvek (dev))");
  block.appendBashCall("tu-reply-tail-2", "./bin/ota push --device fixture-phone", "pushed; the phone has it");
  block.append("agent",
               viewerText("Installed the OTA build (1f80fe3a69) on your phone and opened it. It is the \"Orvek (dev)\" "
                         "app with the hardhat icon, not the regular Orvek app.\n\n"
                         "What changed: opening or closing a work block at the bottom of the chat now slides instead "
                         "of snapping, and pulling past the bottom bounces back.\n\n"
                         "Try it on a chat that ends with a work block with a reply under it, and tell me whether "
                         "anything still jumps."),
               true);
  return block.take();
}

// Returns the PDF's bytes in a string, or an empty string if the buffer cannot be opened or
// painting cannot start.
std::string UITestFixtureData::samplePDF() {
  QBuffer buffer;
  if (!buffer.open(QIODevice::WriteOnly)) return {};
  {
    // The inner scope destroys the painter and the writer before the buffer is read, and the
    // buffer outlives both because it is declared outside.
    QPdfWriter writer(&buffer);
    writer.setResolution(72);  // one device unit per point
    // Letter size without margins is 612 by 792 units at this resolution, which is where the page
    // height used below comes from.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::Letter), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    QPainter painter;
    if (!painter.begin(&writer)) return {};
    // Drawn from the bottom left, as on a PDF page: y counts up from the bottom edge.
    constexpr double pageHeight = 792;
    // Converts a bottom-left origin to the painter's top-left one. For the banner, y = 640 and h =
    // 104 give a top of 792 - 640 - 104 = 48, equal to its left margin.
    auto fill = [&](double x, double y, double w, double h, const QColor& color) {
      painter.fillRect(QRectF(x, pageHeight - y - h, w, h), color);
    };
    fill(48, 640, 516, 104, QColor::fromRgbF(0.1f, 0.6f, 0.6f));
    const QColor grey = QColor::fromRgbF(0.75f, 0.75f, 0.75f);
    // Twelve bars step down 40 points at a time, from y = 580 to y = 140. Every third one (i = 2,
    // 5, 8, 11) is 300 wide instead of 516, like the short last line of a paragraph.
    for (int i = 0; i < 12; ++i) {
      const double y = 580 - 40.0 * i;
      fill(48, y, i % 3 == 2 ? 300 : 516, 16, grey);
    }
    // Finishes the document; without it the buffer would still lack the end of the file until the
    // painter is destroyed.
    painter.end();
  }
  return buffer.data().toStdString();
}

}  // namespace orvek
