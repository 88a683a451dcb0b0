// Slack events in the transcript: the line texts, the header's stored-message panel kept across rows made again, the
// open button, the message body's blocks and files, and the mark.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTextDocument>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <string>
#include <vector>

#include "App/Conversation/ChannelEnvironment.h"
#include "App/Look/PlatformShim.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/Transcript/SlackEventViews.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "Transcript/TranscriptRowExpansion.h"

using namespace orvek;

namespace {

using orvek::SlackEvent;
using orvek::SlackEventPresentation;

// The id and the stored text matter to the tests: the header records its open state under "slack:"
// plus the id, image requests carry the id in their path, and the stored text is what the header's
// panel shows unformatted.
orvek::MessageSnapshot slackMessage(const std::string& id, const std::string& stored) {
  orvek::MessageSnapshot::Fields f;
  f.messageID = id;
  f.conversationID = "c1";
  f.type = "user";
  f.displayText = stored;
  return orvek::MessageSnapshot(std::move(f));
}

// The default thread stamp equals the event's own "1.0", which makes the event a top-level
// message. A differing stamp such as "0.5" makes it a thread reply and adds "thread" to its line.
// U1 and C1 have entries in the name maps, so the texts read "Ann" and "general" in place of the
// ids.
SlackEventPresentation presentation(SlackEvent::Kind kind, std::string text, std::string threadTS = "1.0") {
  SlackEventPresentation p;
  p.event.kind = kind;
  p.event.channel = "C1";
  p.event.ts = "1.0";
  p.event.threadTS = std::move(threadTS);
  p.event.user = "U1";
  p.event.emoji = "thumbsup";
  p.event.text = std::move(text);
  p.names.users["U1"] = "Ann";
  p.names.channels["C1"] = "general";
  return p;
}

// The label's text without its markup.
std::string plain(const QString& html) {
  // Going through a document strips tags and decodes entities, so the expectations below hold the
  // words and not the colours or weights of the label.
  QTextDocument doc;
  doc.setHtml(html);
  return doc.toPlainText().toStdString();
}

// The quoted text may have eighty characters, the ellipsis included: eighty letters stay whole,
// while eighty-one become 79 letters and the ellipsis. An empty text still gets its pair of
// quotation marks.
TEST(SlackEventViews, LineTexts) {
  const QColor primary(Qt::black);
  const std::string eighty(80, 'a');
  struct Case {
    const char* name;
    SlackEventPresentation slack;
    std::string expected;
  };
  // For actions, the form Clicked "…" loses its first word and its quotes, and any other text
  // follows "clicked" as it stands. Emoji codes are replaced in both forms.
  const Case cases[] = {
      {"reaction", presentation(SlackEvent::Kind::reaction, "ship it"),
       "Ann reacted " + orvek::SlackMrkdwn::emoji("thumbsup") + " to \u201Cship it\u201D \u00B7 general"},
      {"empty reacted-to text", presentation(SlackEvent::Kind::reaction, ""),
       "Ann reacted " + orvek::SlackMrkdwn::emoji("thumbsup") + " to \u201C\u201D \u00B7 general"},
      {"eighty characters stay whole", presentation(SlackEvent::Kind::reaction, eighty),
       "Ann reacted " + orvek::SlackMrkdwn::emoji("thumbsup") + " to \u201C" + eighty + "\u201D \u00B7 general"},
      {"eighty-one are cut", presentation(SlackEvent::Kind::reaction, eighty + "b"),
       "Ann reacted " + orvek::SlackMrkdwn::emoji("thumbsup") + " to \u201C" + std::string(79, 'a') +
           "\u2026\u201D \u00B7 general"},
      {"thread reply", presentation(SlackEvent::Kind::reaction, "x", "0.5"),
       "Ann reacted " + orvek::SlackMrkdwn::emoji("thumbsup") + " to \u201Cx\u201D \u00B7 general \u00B7 thread"},
      {"clicked form", presentation(SlackEvent::Kind::action, "Clicked \"Deploy :rocket:\""),
       "Ann clicked Deploy " + orvek::SlackMrkdwn::emoji("rocket") + " \u00B7 general"},
      {"other action text", presentation(SlackEvent::Kind::action, "Chose :tada: option"),
       "Ann clicked Chose " + orvek::SlackMrkdwn::emoji("tada") + " option \u00B7 general"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(orvek::SlackEventText::lineLabel(c.slack, primary)), c.expected) << c.name;
  }
  // The header over a message leaves the text "hi" out; it names the author and the channel.
  EXPECT_EQ(plain(orvek::SlackEventText::messageHeaderLabel(presentation(SlackEvent::Kind::message, "hi"), primary)),
            "Ann \u00B7 general");
}

// The open state lives in the expansion object, which outlives both lines and is keyed by message
// id. That is how a row destroyed and built again finds its panel open.
TEST(SlackEventViews, HeaderTogglesThePanelKeptForRowsMadeAgainAndOpensSlack) {
  const auto message = slackMessage("m-line", "<slack_reaction raw/>");
  const auto slack = presentation(SlackEvent::Kind::reaction, "ship it");
  std::vector<QUrl> opened;
  orvek::TranscriptRowExpansion expansion;
  // The links hold a reference to the vector and a pointer to the expansion, so both are declared
  // first and outlive the lines that use them. The image callback in the middle is left empty.
  orvek::SlackViewLinks links{[&](const QUrl& url) { opened.push_back(url); }, {}, &expansion};
  {
    // The inner scope destroys this line before the second one is built, so the second can learn
    // the open state from the expansion alone.
    orvek::SlackEventLine line(message, slack, "Ann reacted", links);
    line.resize(500, 80);
    line.show();
    EXPECT_EQ(line.objectName(), "slack-event-reaction");
    auto* raw = line.findChild<QLabel*>("slack-event-raw");
    ASSERT_NE(raw, nullptr);
    // A child counts as visible only when its window is shown too. The line was shown above, so
    // false here really means a closed panel.
    EXPECT_FALSE(raw->isVisible());
    auto* header = line.findChild<QWidget*>("slack-event-header");
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->accessibleName(), "Ann reacted");
    EXPECT_EQ(header->toolTip(), "C1, ts 1.0");
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(2, header->height() / 2));  // the gap before the label
    EXPECT_TRUE(raw->isVisible());
    EXPECT_EQ(raw->text(), "<slack_reaction raw/>");
    EXPECT_TRUE(expansion.isExpanded("slack:m-line"));
    line.findChild<QToolButton*>("slack-event-open")->click();
  }
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].host(), "slack.com");
  // The row made again shows the panel as it was left; closing it is remembered too.
  orvek::SlackEventLine again(message, slack, "Ann reacted", links);
  again.show();
  EXPECT_TRUE(again.findChild<QLabel*>("slack-event-raw")->isVisible());
  // This goes through toggle() rather than a mouse click, and the change must still reach the
  // shared expansion.
  again.header()->toggle();
  EXPECT_FALSE(expansion.isExpanded("slack:m-line"));
}

// The code fence splits the text into three blocks, and the files part by extension: the PNG, in
// capitals here, goes to the image callback, and the PDF becomes a chip.
TEST(SlackEventViews, MessageBodyShowsBlocksAndFiles) {
  auto slack = presentation(SlackEvent::Kind::message, "before\n```let x = 1```\nafter *bold* <@U1>");
  slack.event.files = {"/home/u/shots/Screen.PNG", "/home/u/report_0123456789abcdef.pdf"};
  std::vector<std::string> images;
  orvek::SlackViewLinks links;
  // The callback makes the widget for an image file. The widget is created with the given parent,
  // so Qt deletes it along with the message view and the test frees nothing.
  links.imageView = [&](const std::string& path, const std::string& messageID, QWidget* parent) -> QWidget* {
    images.push_back(path + " @" + messageID);
    auto* w = new QLabel("image", parent);
    w->setObjectName("slack-test-image");
    return w;
  };
  orvek::SlackMessageView body(slackMessage("m-body", "<slack_message/>"), slack, links);
  body.show();
  auto* text = body.findChild<QWidget*>("slack-mrkdwn");
  ASSERT_NE(text, nullptr);
  // The labels come back in the order in which they were added as children, so comparing their
  // names also checks the order of the blocks. The indexes 1 and 2 below rely on it.
  auto labels = text->findChildren<QLabel*>();
  std::vector<std::string> kinds;
  for (auto* l : labels) kinds.push_back(l->objectName().toStdString());
  EXPECT_EQ(kinds, (std::vector<std::string>{"slack-mrkdwn-text", "slack-mrkdwn-code", "slack-mrkdwn-text"}));
  EXPECT_EQ(labels[1]->text(), "let x = 1");
  EXPECT_NE(labels[2]->text().indexOf("<b>bold</b>"), -1) << labels[2]->text().toStdString();
  EXPECT_NE(labels[2]->text().indexOf("Ann"), -1);
  EXPECT_EQ(images, (std::vector<std::string>{"/home/u/shots/Screen.PNG @m-body"}));
  auto* chip = body.findChild<QToolButton*>("slack-file-chip");
  ASSERT_NE(chip, nullptr);
  // The chip shows a shortened name: the underscore and the hexadecimal run before the extension
  // are dropped, so report_0123456789abcdef.pdf reads report.pdf. The tooltip keeps the full path.
  EXPECT_EQ(chip->text(), "report.pdf");
  EXPECT_EQ(chip->toolTip(), "/home/u/report_0123456789abcdef.pdf");

  // Files without text: no text bubble.
  auto filesOnly = presentation(SlackEvent::Kind::message, "");
  filesOnly.event.files = {"/tmp/a.txt"};
  orvek::SlackMessageView bare(slackMessage("m-bare", ""), filesOnly);
  EXPECT_EQ(bare.findChild<QWidget*>("slack-message-text"), nullptr);
  EXPECT_NE(bare.findChild<QWidget*>("slack-files"), nullptr);
}

// The open callback is set in both rounds, so the fixture flag of the screen's environment is what
// makes the difference.
TEST(SlackEventViews, InFixtureModeTheOpenButtonOpensNothing) {
  const auto slack = presentation(SlackEvent::Kind::reaction, "ship it");
  std::vector<QUrl> opened;
  orvek::TranscriptRowExpansion expansion;
  orvek::SlackViewLinks links{[&](const QUrl& url) { opened.push_back(url); }, {}, &expansion};
  // The vector is shared by both rounds, so the order matters: the fixture round must leave it
  // empty, and the normal round then brings it to one.
  for (const bool fixture : {true, false}) {
    QWidget screen;
    orvek::ChannelEnvironment environment;
    environment.fixtureMode = fixture;
    // The environment is attached before the line is built as a child of this screen, so it is
    // already there when the line or its button looks for it.
    orvek::attachChannelEnvironment(&screen, environment);
    auto* line = new orvek::SlackEventLine(slackMessage("m-fixture", "<slack_reaction/>"), slack, "Ann reacted", links,
                                           &screen);
    line->findChild<QToolButton*>("slack-event-open")->click();
    EXPECT_EQ(opened.size(), fixture ? 0u : 1u) << fixture;
  }
}

// An auth source with no account and no token. The bearer token that the server sees below can
// therefore come only from the environment's authToken.
class NoAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return std::nullopt; }
  std::optional<std::string> activeID() const override { return std::nullopt; }
  std::vector<std::string> accountIDs() const override { return {}; }
};

// One file loads and the other gets a 404, so a single message view shows both outcomes: a pixmap,
// and the text "Image unavailable".
TEST(SlackEventViews, ImageFilesLoadFromTheConversationsAgent) {
  platform::VirtualScheduler vs;
  // The scheduler is installed before the services and views are made. Being declared after the
  // scheduler it refers to, it is also destroyed before it.
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  QImage red(40, 20, QImage::Format_RGB32);
  red.fill(Qt::red);
  const QByteArray png = orvek::pngData(red).value_or(QByteArray());
  server.route("GET", "/agent/api/message/m-img/file", [&](const testsupport::RecordedRequest& r) {
    testsupport::HttpReply reply = testsupport::HttpReply::text(200, png.toStdString(), "image/png");
    // A wrong or absent token turns the reply into a 401. The check for the missing file comes
    // after it and replaces the whole reply, so that file gives 404 either way.
    if (r.header("Authorization") != std::optional<std::string>("Bearer app-token")) reply.status = 401;
    if (r.query.find("missing") != std::string::npos) reply = testsupport::HttpReply::text(404, "gone");
    return reply;
  });
  const auto net =
      orvek::Net::makeServices({}, std::make_shared<orvek::NetInspector>(), orvek::ClientIdentity::current());

  auto slack = presentation(SlackEvent::Kind::message, "");
  slack.event.files = {"/tmp/shot.png", "/tmp/missing.png"};
  QWidget screen;
  orvek::ChannelEnvironment environment;
  environment.drevanURL = server.baseUrl() + "/agent/";
  environment.authToken = "app-token";
  // The API client points at another host than the agent. A request arriving at the loopback
  // server thus shows that the image address was built from drevanURL.
  environment.apiClient =
      std::make_shared<orvek::APIClient>("https://service.example", std::make_shared<NoAuth>(), std::nullopt, net);
  orvek::attachChannelEnvironment(&screen, environment);
  auto* body = new orvek::SlackMessageView(slackMessage("m-img", "<slack_message/>"), slack);
  (new QVBoxLayout(&screen))->addWidget(body);
  screen.show();
  const auto images = body->findChildren<QLabel*>("slack-file-image");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(body->findChild<QToolButton*>("slack-file-chip"), nullptr);
  // The requests finish through the scheduler, so the test drives it until both labels have
  // settled. Checking one alone could leave the other still loading.
  ASSERT_TRUE(vs.runUntil([&] { return !images[0]->pixmap().isNull() && images[1]->text() == "Image unavailable"; }));
  EXPECT_EQ(images[0]->pixmap().size(), QSize(40, 20));
  const auto requests = server.requests();
  ASSERT_FALSE(requests.empty());
  using Items = std::vector<std::pair<std::string, std::string>>;
  // The full list is compared, so an extra query item would fail as well. The path goes to the
  // server as the event gave it, and the first file is asked for first.
  EXPECT_EQ(requests.front().queryItems(), (Items{{"path", "/tmp/shot.png"}}));

  // Outside a conversation screen nothing is fetched.
  orvek::SlackMessageView alone(slackMessage("m-alone", ""), slack);
  alone.show();
  const std::size_t before = server.requestCount();
  EXPECT_EQ(alone.findChildren<QLabel*>("slack-file-image").front()->text(), "Image unavailable");
  EXPECT_EQ(server.requestCount(), before);
}

TEST(SlackEventViews, MarkDrawsItsFourColours) {
  QImage image(240, 240, QImage::Format_ARGB32);
  // Pixels the mark does not touch stay at alpha 0, which the last check relies on. A new QImage
  // has undefined contents until it is filled.
  image.fill(Qt::transparent);
  QPainter p(&image);
  orvek::SlackMark::paint(p, QRectF(0, 0, 240, 240));
  // The painter must finish before the image's pixels are read.
  p.end();
  // The centre of each long bar (u = 10).
  EXPECT_EQ(image.pixelColor(88, 180), QColor(224, 30, 90));
  EXPECT_EQ(image.pixelColor(60, 88), QColor(54, 197, 240));
  EXPECT_EQ(image.pixelColor(150, 60), QColor(46, 182, 125));
  EXPECT_EQ(image.pixelColor(180, 150), QColor(236, 178, 46));
  EXPECT_EQ(image.pixelColor(120, 120).alpha(), 0);  // the middle stays clear
}

}  // namespace
