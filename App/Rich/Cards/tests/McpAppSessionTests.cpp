#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QWidget>

#include <memory>
#include <string>
#include <vector>

#include "App/Composer/McpViewDrafts.h"
#include "App/Conversation/McpAppContextCenter.h"
#include "App/Networking/API/APIClient.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

using testsupport::HttpReply;
using Mode = McpAppHost::DisplayMode;

class SessionAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// The page behind the bridge interface: records what the session loads and runs, and lets the test post as the
// page would.
struct FakePage : McpAppWebPage {
  std::string loaded;
  std::vector<std::string> scripts;
  std::unique_ptr<QWidget> widget = std::make_unique<QWidget>();
  // Outlive the page, which its session drops when it closes.
  std::shared_ptr<std::vector<std::string>> allScripts = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<bool> closed = std::make_shared<bool>(false);
  void load(const std::string& html) override { loaded = html; }
  void runScript(const std::string& script) override {
    scripts.push_back(script);
    allScripts->push_back(script);
  }
  QWidget* view() override { return widget.get(); }
  void close() override { *closed = true; }
  void post(const std::string& json) { onMessage(json); }
};

McpAppRecord counterRecord() {
  return *McpAppRecord::parse(std::string(
      R"({"server":"counter","server_id":"srv-1","resource":"ui://counter/view","tool":{"name":"show"},)"
      R"("arguments":{"start":1},"result":{"content":[{"type":"text","text":"1"}]}})"));
}

struct SessionRig {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer agent;
  std::shared_ptr<APIClient> api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<SessionAuth>());
  McpViewDrafts drafts;
  McpAppContextCenter notes;
  std::vector<QUrl> opened;
  std::vector<std::vector<McpAppDownload>> saved;
  std::vector<FakePage*> pages;
  std::unique_ptr<McpAppSessions> sessions;

  SessionRig() {
    agent.route("GET", "/api/mcp/servers/counter/app",
                HttpReply::json(200, R"({"uri":"ui://counter/view","html":"<!DOCTYPE html><p>n</p>",)"
                                     R"("policy":"default-src 'none'","permissions":{"clipboardWrite":{}},)"
                                     R"("prefersBorder":false})"));
    agent.route("POST", "/api/mcp/servers/counter/app-call",
                HttpReply::json(200, R"({"content":[{"type":"text","text":"2"}]})"));
    McpAppSessionServices services;
    services.drafts = &drafts;
    services.contextNotes = &notes;
    services.clock = &vs;
    services.makePage = [this](const McpAppWebPageOptions&) {
      auto page = std::make_unique<FakePage>();
      pages.push_back(page.get());
      return page;
    };
    services.openURL = [this](const QUrl& u) { opened.push_back(u); };
    services.saveDownloads = [this](std::vector<McpAppDownload> items) { saved.push_back(std::move(items)); };
    services.log = [](const std::string&) {};
    sessions = std::make_unique<McpAppSessions>(std::move(services));
  }

  std::shared_ptr<McpAppSession> started(const std::string& messageID = "m1") {
    auto s = sessions->session(counterRecord(), messageID, "c1", agent.baseUrl(), api);
    auto task = s->start();
    EXPECT_TRUE(vs.runUntil([&] { return s->phase.peek() != McpAppSession::Phase::loading(); }));
    vs.runUntilIdle();
    return s;
  }
  FakePage& page(const McpAppSession& s) {
    for (auto* p : pages) {
      if (p->view() == s.webView()) return *p;
    }
    throw std::runtime_error("no page");
  }
  // The last message the host delivered, parsed back from its script.
  McpJSON lastDelivered(FakePage& p) {
    const std::string prefix = "window.__orvekMcpAppDeliver(";
    if (p.scripts.empty()) return McpJSON();
    const std::string& s = p.scripts.back();
    EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
    return McpJSON::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1)).value_or(McpJSON());
  }
  void initialize(FakePage& p) {
    p.post(R"({"jsonrpc":"2.0","id":1,"method":"ui/initialize","params":{}})");
    vs.runUntilIdle();
    p.post(R"({"jsonrpc":"2.0","method":"ui/notifications/initialized"})");
    vs.runUntilIdle();
  }
};

TEST(McpAppSession, LoadsOnceAndWiresThePageToItsHost) {
  SessionRig rig;
  int resizes = 0;
  auto s = rig.sessions->session(counterRecord(), "m1", "c1", rig.agent.baseUrl(), rig.api);
  s->willResize = [&] { ++resizes; };
  auto first = s->start();
  auto second = s->start();
  ASSERT_TRUE(rig.vs.runUntil([&] { return s->phase.peek() == McpAppSession::Phase::ready(); }));
  rig.vs.runUntilIdle();
  ASSERT_EQ(rig.agent.requests().size(), 1u) << "a session loads once";
  const auto request = rig.agent.requests()[0];
  EXPECT_EQ(request.header("X-Drevan-Conversation-Id"), "c1");
  EXPECT_EQ(request.header("X-Drevan-Mcp-App-Server"), "srv-1");
  EXPECT_EQ(resizes, 1);
  EXPECT_FALSE(s->prefersBorder.peek());
  FakePage& page = rig.page(*s);
  EXPECT_EQ(page.loaded,
            "<!DOCTYPE html><meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\"><p>n</p>");

  s->dark = true;
  s->updateGeometry(500.5, 700);
  page.post(R"({"jsonrpc":"2.0","id":1,"method":"ui/initialize","params":{}})");
  rig.vs.runUntilIdle();
  const McpJSON init = rig.lastDelivered(page);
  const McpJSON& ctx = *(*init["result"])["hostContext"];
  EXPECT_EQ(*ctx["theme"], McpJSON("dark"));
  EXPECT_EQ(ctx["containerDimensions"]->jsonText(), R"({"maxHeight":560,"width":501})");
  EXPECT_EQ(*ctx["displayMode"], McpJSON("inline"));
  EXPECT_EQ((*(*init["result"])["hostCapabilities"])["sandbox"]->jsonText(),
            R"({"csp":{},"permissions":{"clipboardWrite":{}}})");
  EXPECT_EQ(*(*ctx["toolInfo"])["id"], McpJSON("m1"));

  page.post(R"({"jsonrpc":"2.0","method":"ui/notifications/initialized"})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(*rig.lastDelivered(page)["method"], McpJSON("ui/notifications/tool-result"));
  page.post("not json");
  page.post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"inc","arguments":{"by":2}}})");
  ASSERT_TRUE(rig.vs.runUntil([&] { return rig.agent.requests().size() == 2; }));
  ASSERT_TRUE(rig.vs.runUntil([&] {
    const McpJSON last = rig.lastDelivered(page);
    return last["id"] && *last["id"] == McpJSON(2);
  }));
  EXPECT_EQ(rig.agent.requests()[1].body, R"({"arguments":{"by":2},"tool":"inc"})");
  EXPECT_EQ(rig.lastDelivered(page)["result"]->jsonText(), R"({"content":[{"text":"2","type":"text"}]})");

  // Closing tears the view down first; nothing reaches the page afterwards.
  const auto scripts = page.allScripts;
  const auto closed = page.closed;
  const auto before = scripts->size();
  rig.sessions->closeSessions(rig.api.get());
  ASSERT_EQ(scripts->size(), before + 1);
  EXPECT_NE(scripts->back().find("\"method\":\"ui/resource-teardown\""), std::string::npos);
  EXPECT_TRUE(*closed);
  EXPECT_TRUE(rig.sessions->sessions().empty()) << "an account's sessions go with its client";
}

TEST(McpAppSession, AFailedLoadShowsItsReason) {
  SessionRig rig;
  rig.agent.route("GET", "/api/mcp/servers/counter/app", HttpReply::text(500, "  boom  "));
  auto s = rig.started();
  EXPECT_EQ(s->phase.peek(), McpAppSession::Phase::failed("boom"));
  EXPECT_EQ(s->webView(), nullptr);
  EXPECT_EQ(s->host(), nullptr);
}

TEST(McpAppSession, HeightsGeometryAndDisplayMode) {
  SessionRig rig;
  auto s = rig.started();
  int resizes = 0;
  s->willResize = [&] { ++resizes; };
  struct Case {
    double reported, windowHeight, height;
  };
  for (const Case& c : {Case{10, 800, 60}, Case{299.2, 800, 300}, Case{5000, 800, 640}, Case{5000, 300, 400}}) {
    s->updateGeometry(400, c.windowHeight);
    s->applyHeight(c.reported);
    EXPECT_EQ(s->height.peek(), c.height) << c.reported << " in " << c.windowHeight;
  }
  resizes = 0;
  s->applyHeight(400.4);
  EXPECT_EQ(resizes, 0) << "less than a point changes nothing";

  FakePage& page = rig.page(*s);
  rig.initialize(page);
  const auto before = page.scripts.size();
  s->updateGeometry(400.5, 300.5);  // half a point in both: ignored
  s->updateGeometry(0, 900);        // no width: ignored
  s->setDisplayMode(Mode::inlineMode);
  EXPECT_EQ(page.scripts.size(), before);
  s->updateGeometry(400, 301.5);
  s->setDisplayMode(Mode::fullscreen);
  ASSERT_EQ(page.scripts.size(), before + 2);
  EXPECT_EQ((*rig.lastDelivered(page)["params"]).jsonText(), R"({"displayMode":"fullscreen"})");
}

TEST(McpAppSession, ConsentArmsAfterHalfASecondAndHoldsHeightsBack) {
  SessionRig rig;
  auto s = rig.started();
  FakePage& page = rig.page(*s);
  rig.initialize(page);
  page.post(R"({"jsonrpc":"2.0","id":5,"method":"ui/open-link","params":{"url":"https://example.com/"}})");
  rig.vs.runUntilIdle();
  ASSERT_TRUE(s->consent.peek());
  EXPECT_EQ(s->consent.peek()->consent.kind, McpAppHost::Consent::Kind::open);
  EXPECT_FALSE(s->consentReady.peek());
  page.post(R"({"jsonrpc":"2.0","id":6,"method":"ui/open-link","params":{"url":"https://other.example/"}})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(rig.lastDelivered(page)["error"]->jsonText(),
            R"({"code":-32000,"message":"Another request is waiting for the user."})");
  page.post(R"({"jsonrpc":"2.0","method":"ui/notifications/size-changed","params":{"height":500}})");
  page.post(R"({"jsonrpc":"2.0","method":"ui/notifications/size-changed","params":{"height":520}})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(s->height.peek(), 300) << "heights wait for the answer";
  rig.vs.advance(0.49);
  EXPECT_FALSE(s->consentReady.peek());
  rig.vs.advance(0.02);
  EXPECT_TRUE(s->consentReady.peek());
  s->answerConsent(true);
  rig.vs.runUntilIdle();
  EXPECT_EQ(s->height.peek(), 520);
  EXPECT_FALSE(s->consent.peek());
  ASSERT_EQ(rig.opened.size(), 1u);
  EXPECT_EQ(rig.lastDelivered(page).jsonText(), R"({"id":5,"jsonrpc":"2.0","result":{}})");
  s->answerConsent(false);  // nothing pending: nothing happens

  // A question still open when the session closes is answered no.
  page.post(R"({"jsonrpc":"2.0","id":7,"method":"ui/download-file","params":{"contents":[)"
            R"({"type":"resource","resource":{"uri":"ui://x/a.txt","text":"hi"}}]}})");
  rig.vs.runUntilIdle();
  ASSERT_TRUE(s->consent.peek());
  s->close();
  rig.vs.runUntilIdle();
  EXPECT_TRUE(rig.saved.empty());
}

TEST(McpAppSession, ComposeContextNotesAndPresses) {
  SessionRig rig;
  auto s = rig.started();
  auto other = rig.started("m2");
  FakePage& page = rig.page(*s);
  rig.initialize(page);
  rig.initialize(rig.page(*other));

  page.post(R"({"jsonrpc":"2.0","id":3,"method":"ui/update-model-context","params":{"content":[{"type":"text","text":"n=2"}]}})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(rig.notes.pending(s->conversationKey()), (std::vector<McpAppContext>{{"counter.show", "n=2"}}));

  rig.drafts.registerComposer(s->conversationKey(), QUuid::createUuid(), [] { return false; });
  s->setDisplayMode(Mode::fullscreen);
  page.onPress();
  page.post(R"({"jsonrpc":"2.0","id":4,"method":"ui/message","params":{"role":"user","content":[{"type":"text","text":"hi"}]}})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(s->displayMode.peek(), Mode::inlineMode) << "composing returns the view to the card";
  const auto draft = rig.drafts.draft(s->conversationKey());
  ASSERT_TRUE(draft);
  EXPECT_EQ(draft->source, "counter.show");
  EXPECT_EQ(draft->owner, s.get());

  // A press in this view counts as a press elsewhere for the other view: its fresh press no longer counts.
  FakePage& otherPage = rig.page(*other);
  otherPage.onPress();
  rig.vs.advance(0.1);
  page.onPress();
  otherPage.post(R"({"jsonrpc":"2.0","id":9,"method":"ui/request-display-mode","params":{"mode":"fullscreen"}})");
  rig.vs.runUntilIdle();
  EXPECT_EQ(rig.lastDelivered(otherPage)["result"]->jsonText(), R"({"mode":"inline"})");

  // Closing the session withdraws its open offer.
  rig.sessions->closeSessions(rig.api.get());
  EXPECT_EQ(draft->sent, false);
}

TEST(McpAppSessions, EightSessionsTheLeastRecentlyRequestedGoes) {
  SessionRig rig;
  std::vector<std::shared_ptr<McpAppSession>> made;
  for (int i = 0; i < 8; ++i) made.push_back(rig.sessions->session(counterRecord(), "m" + std::to_string(i), "c", "u", rig.api));
  EXPECT_EQ(rig.sessions->session(counterRecord(), "m0", "other", "u", nullptr), made[0]) << "found, not remade";
  EXPECT_EQ(rig.sessions->sessions().back(), made[0]);
  EXPECT_EQ(made[0]->api(), rig.api) << "the later call's client is not used";
  auto ninth = rig.sessions->session(counterRecord(), "m8", "c", "u", rig.api);
  EXPECT_EQ(rig.sessions->sessions().size(), 8u);
  EXPECT_TRUE(made[1]->isClosed()) << "m1 was requested least recently";
  EXPECT_FALSE(made[0]->isClosed());
  auto again = rig.sessions->session(counterRecord(), "m1", "c", "u", rig.api);
  EXPECT_NE(again, made[1]);
  EXPECT_EQ(again->phase.peek(), McpAppSession::Phase::loading());
  EXPECT_NE(rig.sessions->session(counterRecord(), "m1", "c", "v", rig.api), again) << "another VM, another session";
}

TEST(McpAppSession, SavedFilesStayInTheFolderUnderFreeNames) {
  testsupport::TempDir dir;
  const std::string folder = dir.path();
  QFile existing(QString::fromStdString(folder + "/report.pdf"));
  ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
  existing.close();
  std::vector<std::string> errors;
  std::vector<std::string> revealed;
  McpAppSession::saveDownloads({McpAppDownload::file("report.pdf", "application/pdf", "1"),
                                McpAppDownload::file("report.pdf", "application/pdf", "2"),
                                McpAppDownload::file("a/b.txt", "text/plain", "x"),
                                McpAppDownload::file("..", "text/plain", "y")},
                               folder, nullptr, [&](const std::string& e) { errors.push_back(e); },
                               [&](const std::vector<std::string>& paths) { revealed = paths; });
  EXPECT_EQ(revealed.size(), 4u);
  const QStringList names = QDir(QString::fromStdString(folder)).entryList(QDir::Files, QDir::Name);
  EXPECT_EQ(names, (QStringList{"a-b.txt", "file", "report 2.pdf", "report 3.pdf", "report.pdf"}));
  EXPECT_TRUE(errors.empty());
  EXPECT_TRUE(QDir(QString::fromStdString(folder)).exists()) << "nothing was written outside";
}

}  // namespace
}  // namespace orvek
