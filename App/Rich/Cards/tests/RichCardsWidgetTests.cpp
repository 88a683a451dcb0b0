/*
 * Drives the card widgets without a real web engine: fake pages and host callbacks record what the
 * cards ask for, and a virtual scheduler moves time. The MCP app tests follow one session, shared
 * by two cards for the same message, through loading, a consent question and full screen. The
 * context notes test goes from stored JSON to a toggled view. The output card tests feed page
 * heights in by hand and check clamping, caching and the fallback sheet.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/Rich/Cards/McpAppCard.h"
#include "App/Rich/Cards/McpAppContextNotes.h"
#include "App/Rich/Cards/McpAppSession.h"
#include "App/Rich/Cards/OutputIframeCard.h"
#include "App/Rich/Cards/OutputIframePrepare.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"

namespace orvek {
namespace {

using testsupport::HttpReply;

class CardAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// A page that loads nothing and never posts a message, so a session that becomes ready here does
// so without a word from its page. It owns its widget and deletes it when the session's page goes.
struct CardPage : McpAppWebPage {
  std::vector<std::string> scripts;
  QWidget* widget = new QWidget();
  ~CardPage() override { delete widget; }
  void load(const std::string&) override {}
  void runScript(const std::string& s) override { scripts.push_back(s); }
  QWidget* view() override { return widget; }
  void close() override {}
};

// The default id matters: two cards built from this message without another id ask for the same
// session.
MessageSnapshot appMessage(std::optional<std::string> userData, std::string id = "m1") {
  MessageSnapshot::Fields f;
  f.messageID = std::move(id);
  f.conversationID = "c1";
  f.type = "tool";
  f.userData = std::move(userData);
  return MessageSnapshot(f);
}

// The server and tool names in this record give the title "counter.show" that the tests expect.
const char kRecord[] =
    R"({"server":"counter","resource":"ui://counter/view","tool":{"name":"show"},)"
    R"("result":{"content":[{"type":"text","text":"count is 1"}]}})";

// Made outside the coroutine: GCC 12 mishandles braced temporaries inside co_await expressions.
QCoro::Task<bool> askToSave(McpAppSession& s) {
  return s.confirm(McpAppHost::Consent{McpAppHost::Consent::Kind::save, "report.pdf (1,234 B)"});
}

// The scheduler is declared first and so outlives the server, the client and the sessions that run
// on it.
struct CardRig {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer agent;
  std::shared_ptr<APIClient> api = std::make_shared<APIClient>(agent.baseUrl(), std::make_shared<CardAuth>());
  std::unique_ptr<McpAppSessions> sessions;
  int invalidations = 0;

  CardRig() {
    agent.route("GET", "/api/mcp/servers/counter/app",
                HttpReply::json(200, R"({"html":"<p>","policy":"","prefersBorder":true})"));
    McpAppSessionServices services;
    // The sessions read virtual time, so a test passes a delay with advance instead of waiting.
    services.clock = &vs;
    services.makePage = [](const McpAppWebPageOptions&) { return std::make_unique<CardPage>(); };
    services.log = [](const std::string&) {};
    sessions = std::make_unique<McpAppSessions>(std::move(services));
  }
  // The host keeps a raw pointer to the sessions and a callback into the rig, so a card must be
  // destroyed before its rig; declaring the rig first in each test does that. Without a connection
  // the agent URL stays empty.
  McpAppCardHost host(bool connected = true) {
    McpAppCardHost h;
    h.sessions = sessions.get();
    if (connected) h.drevanURL = agent.baseUrl();
    h.api = api;
    h.invalidateRowSize = [this] { ++invalidations; };
    return h;
  }
  // Gives null when no child has the name. Callers that use the result at once rely on the child
  // being there.
  template <class T>
  static T* find(QWidget* root, const char* name) {
    return root->findChild<T*>(QString::fromLatin1(name));
  }
};

TEST(McpAppCardWidget, NamesWhyThereIsNoView) {
  CardRig rig;
  McpAppCard unreadable(appMessage(std::string("not a record")), rig.host());
  EXPECT_EQ(CardRig::find<QLabel>(&unreadable, "mcp-app-title")->text(), "MCP view");
  EXPECT_EQ(CardRig::find<QLabel>(&unreadable, "mcp-app-unavailable")->text(), "This view's record is unreadable.");
  // The record is readable here, so the title can name the tool although there is no agent to ask.
  McpAppCard offline(appMessage(std::string(kRecord)), rig.host(false));
  EXPECT_EQ(CardRig::find<QLabel>(&offline, "mcp-app-title")->text(), "counter.show");
  EXPECT_EQ(CardRig::find<QLabel>(&offline, "mcp-app-unavailable")->text(), "Not connected to Drevan.");
  EXPECT_TRUE(rig.sessions->sessions().empty()) << "no session without a record and an agent";
}

TEST(McpAppCardWidget, FollowsItsSessionThroughLoadConsentAndFullScreen) {
  CardRig rig;
  auto card = std::make_unique<McpAppCard>(appMessage(std::string(kRecord)), rig.host());
  McpAppCard again(appMessage(std::string(kRecord)), rig.host());
  ASSERT_TRUE(card->session());
  EXPECT_EQ(card->session(), again.session()) << "one session per message";
  auto session = card->session();
  card->resize(500, 400);
  card->show();
  rig.vs.runUntilIdle();
  EXPECT_TRUE(CardRig::find<QWidget>(card.get(), "mcp-app-loading")->isVisible());
  // The phase is read with peek, a plain look at the value from outside the widgets.
  ASSERT_TRUE(rig.vs.runUntil([&] { return session->phase.peek() == McpAppSession::Phase::ready(); }));
  rig.vs.runUntilIdle();
  QWidget* slot = CardRig::find<QWidget>(card.get(), "mcp-app-slot");
  EXPECT_TRUE(slot->isVisible());
  EXPECT_EQ(slot->height(), 300);
  // A widget has one parent, and two cards share this session's view, so either card's slot may
  // hold it.
  EXPECT_TRUE(session->webView()->parentWidget() == slot || again.findChild<QWidget*>("mcp-app-slot") ==
                                                               session->webView()->parentWidget());
  EXPECT_GT(session->width(), 0) << "the card tells the session its width";

  // A save request shows the consent bar; its buttons wait half a second.
  std::optional<bool> answer;
  // The lambda captures nothing and takes the session and the result pointer as parameters.
  // Parameters are copied into the coroutine's frame, while captures would die with the temporary
  // lambda as soon as the call returns at its first suspension.
  auto asking = [](std::shared_ptr<McpAppSession> s, std::optional<bool>* out) -> QCoro::Task<> {
    *out = co_await askToSave(*s);
  }(session, &answer);
  rig.vs.runUntilIdle();
  QWidget* bar = CardRig::find<QWidget>(card.get(), "mcp-app-consent");
  auto* allow = CardRig::find<QPushButton>(bar, "mcp-app-consent-allow");
  EXPECT_TRUE(bar->isVisible());
  EXPECT_EQ(allow->text(), "Save");
  EXPECT_EQ(CardRig::find<QLabel>(bar, "mcp-app-consent-question")->text(), "counter.show asks to save:");
  // The button is visible but disabled at first, so a click already under way when the bar appears
  // cannot answer the question.
  EXPECT_FALSE(allow->isEnabled());
  rig.vs.advance(0.5);
  rig.vs.runUntilIdle();
  EXPECT_TRUE(allow->isEnabled());
  allow->click();
  rig.vs.runUntilIdle();
  // Comparing the optional with true also fails while there is no answer at all.
  EXPECT_EQ(answer, true);
  EXPECT_FALSE(bar->isVisible());

  session->setDisplayMode(McpAppHost::DisplayMode::fullscreen);
  rig.vs.runUntilIdle();
  QWidget* placeholder = CardRig::find<QWidget>(card.get(), "mcp-app-fullscreen-placeholder");
  EXPECT_TRUE(placeholder->isVisible());
  // The placeholder is at least as tall as the inline view was, so the row does not shrink while
  // the view is away in the sheet.
  EXPECT_GE(placeholder->height(), 300);
  auto* sheet = card->window()->findChild<QDialog*>("mcp-app-fullscreen");
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->isVisible());
  EXPECT_EQ(session->webView()->parentWidget()->objectName(), "mcp-app-fullscreen-slot");
  // Closing the dialog has to reach the session as well: its display mode returns to inline, and
  // that brings the view back into a card's slot.
  sheet->reject();  // Escape
  rig.vs.runUntilIdle();
  EXPECT_EQ(session->displayMode.peek(), McpAppHost::DisplayMode::inlineMode);
  EXPECT_EQ(session->webView()->parentWidget()->objectName(), "mcp-app-slot") << "the view comes back, not reloaded";
  // The local shared pointer keeps the session object alive in any case; what is checked is that
  // losing a card does not close it.
  card.reset();
  EXPECT_FALSE(session->isClosed()) << "the session outlives its card";
}

TEST(McpAppContextNotesWidget, ReadsAppContextEntriesAndToggles) {
  auto user = [](std::optional<std::string> llm) {
    MessageSnapshot::Fields f;
    f.messageID = "u";
    f.llmData = std::move(llm);
    return MessageSnapshot(f);
  };
  // The first message yields two notes: the map entry, and the app_context entry without source
  // and text, which becomes two empty strings. Content that is an object instead of an array, text
  // that is not JSON and a message without data yield none. The last message adds the third note.
  const auto notes = McpAppContextNotes::contexts(std::vector<MessageSnapshot>{
      user(std::string(R"({"Content":[{"Display":{"type":"app_context","source":"map","text":"Paris"}},)"
                       R"({"Text":"x"},{"Display":{"type":"other","source":"s"}},{"Display":{"type":"app_context"}}]})")),
      user(std::string(R"({"Content":{"Display":{"type":"app_context"}}})")),
      user(std::string("app_context but not json")),
      user(std::nullopt),
      user(std::string(R"({"Content":[{"Display":{"type":"app_context","source":"b","text":"t"}}]})")),
  });
  EXPECT_EQ(notes, (std::vector<McpAppContext>{{"map", "Paris"}, {"", ""}, {"b", "t"}}));
  EXPECT_EQ(McpAppContextNotes::make({user(std::nullopt)}, nullptr), nullptr) << "no notes, no view";

  int invalidations = 0;
  // The view is made without a parent, so the caller owns it.
  std::unique_ptr<QWidget> view(McpAppContextNotes::make(
      {user(std::string(R"({"Content":[{"Display":{"type":"app_context","source":"map","text":"Paris"}}]})"))},
      [&] { ++invalidations; }));
  ASSERT_TRUE(view);
  view->show();
  auto* toggle = view->findChild<QPushButton*>("message-app-context");
  QWidget* text = view->findChild<QWidget*>("message-app-context-text");
  EXPECT_EQ(toggle->accessibleName(), "Context from map");
  EXPECT_FALSE(text->isVisible());
  toggle->click();
  EXPECT_TRUE(text->isVisible());
  toggle->click();
  EXPECT_FALSE(text->isVisible());
  // Opening and closing both change the row's height, so two clicks ask for two new measurements.
  EXPECT_EQ(invalidations, 2);
}

// Stands in for the card's host and records its calls. The callbacks capture the rig, so it must
// outlive the card.
struct OutputRig {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  PreparedPageCache cache;
  int invalidations = 0;
  std::vector<std::string> copied;
  std::vector<std::string> opened;
  std::string shownHTML;
  std::function<void(double)> report;

  OutputIframeCardHost host(bool tabs) {
    OutputIframeCardHost h;
    h.cache = &cache;
    h.invalidateRowSize = [this] { ++invalidations; };
    // The return value tells the card whether a tab took the page; false makes it fall back to its
    // own sheet.
    h.openInNewTab = [this, tabs](const std::string& html, const std::string&) {
      if (tabs) opened.push_back(html);
      return tabs;
    };
    h.copy = [this](const std::string& t) { copied.push_back(t); };
    h.makeWebView = [this](const std::string& html, std::function<void(double)> onHeight, QWidget* parent) {
      shownHTML = html;
      // A view made without a height callback leaves the earlier one in place, so a test can still
      // report heights to the card.
      if (onHeight) report = onHeight;
      return new QWidget(parent);
    };
    return h;
  }
};

TEST(OutputIframeCardWidget, PreparesShowsAndSizesThePage) {
  OutputRig rig;
  // A title of nothing but spaces counts as no title, hence "HTML Output" in the header's name.
  OutputIframeCard card(OutputIframeData{"<p>x</p>", std::string("  "), {}}, rig.host(true));
  EXPECT_EQ(OutputIframeCard::displayTitle(OutputIframeData{"", std::nullopt, {}}), "HTML Output");
  EXPECT_EQ(card.findChild<QPushButton*>("tool-html-output-header")->accessibleName(), "Open HTML Output in a new tab");
  // Preparing is asynchronous even with no library to fetch, so the page is not ready until the
  // scheduler has run.
  EXPECT_FALSE(card.isPrepared());
  card.copyHTML();
  EXPECT_EQ(rig.copied.back(), "<p>x</p>") << "while preparing, the raw page";
  rig.vs.runUntilIdle();
  ASSERT_TRUE(card.isPrepared());
  EXPECT_EQ(rig.shownHTML, "<p>x</p>" + OutputIframePrepare::heightScript(false));
  EXPECT_EQ(rig.cache.count(), 1u);

  // Showing the page may already have asked for a new row size; the steps below count from zero.
  rig.invalidations = 0;
  struct Step {
    double report, height;
    int invalidations;
  };
  // A report of 20 is raised to 80 and one of 5000 cut to 600. From 300, a report of 300.8 is
  // ignored and asks for no new row size, while 301.5 is taken as it is: small changes do not make
  // the row jitter.
  for (const Step& s : {Step{20, 80, 1}, Step{5000, 600, 2}, Step{300, 300, 3}, Step{300.8, 300, 3},
                        Step{301.5, 301.5, 4}}) {
    rig.report(s.report);
    EXPECT_EQ(card.contentHeight(), s.height) << s.report;
    EXPECT_EQ(rig.invalidations, s.invalidations) << s.report;
  }
  card.openInNewTab();
  EXPECT_EQ(rig.opened.back(), card.currentPage());

  // The title differs from the first card's and the page is still found, because the cache key is
  // made of the HTML and the libraries. No scheduler run is needed in between.
  OutputIframeCard again(OutputIframeData{"<p>x</p>", std::nullopt, {}}, rig.host(true));
  EXPECT_TRUE(again.isPrepared()) << "the cache answers at once";
}

TEST(OutputIframeCardWidget, FailureAndTheSheetWithoutTabs) {
  OutputRig rig;
  // The card wants a library but the host gives no agent URL, so preparing fails.
  OutputIframeCard card(OutputIframeData{"<p>y</p>", std::string("Chart"), {"excalidraw"}}, rig.host(false));
  rig.vs.runUntilIdle();
  EXPECT_TRUE(card.failed());
  EXPECT_TRUE(card.findChild<QWidget*>("tool-html-output-failed"));
  EXPECT_EQ(rig.cache.count(), 0u) << "failures are not cached";
  card.openInNewTab();
  ASSERT_TRUE(card.fullScreenSheet());
  EXPECT_EQ(rig.shownHTML, "<p>y</p>") << "the sheet shows the raw page";
  card.fullScreenSheet()->findChild<QPushButton*>("tool-html-output-done")->click();
}

}  // namespace
}  // namespace orvek
