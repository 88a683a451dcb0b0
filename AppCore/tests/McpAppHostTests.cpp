/*
 * Feeds an McpAppHost the JSON-RPC text a view would send and checks both the messages that come
 * back and the effects it asks for. HostRig supplies the effects as recorders: a test fills in the
 * options, calls make(), then sends messages with post() or call(), which run all ready work
 * before they return. Effects that take time wait on a virtual clock and finish when the test
 * advances it. Presses are dated by a separate number, now, which that clock does not move. The
 * answers, the delay and the live context are read at each use, so a test may change them between
 * requests.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AppCore/Mcp/McpAppHost.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

using namespace orvek;

namespace orvek {
namespace {

using Mode = McpAppHost::DisplayMode;

// A failed parse marks the test as failed but does not stop it: the caller goes on with a default
// value.
McpJSON hostJson(std::string_view text) {
  auto v = McpJSON::parse(text);
  EXPECT_TRUE(v) << text;
  return v.value_or(McpJSON());
}

// Braced lists stay out of coroutine bodies (GCC 12 mishandles their temporaries there).
McpJSON toolResult(const std::string& name) {
  // The tool's name comes back as the text, so an answer shows which call it belongs to.
  return McpJSON::object({{"content", McpJSON::array({McpJSON::object({{"type", "text"}, {"text", name}})})}});
}
McpJSON resourceResult(const std::string& uri) { return McpJSON::object({{"uri", uri}}); }

// A host on the virtual clock whose effects record what they were asked.
struct HostRig {
  // The scheduler is declared first and the host last. Members are destroyed in reverse order, so
  // the host goes while the scheduler and the records its effects write to still exist.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::vector<McpJSON> sent;
  // Seconds, as the host's clock effect reports them. Advancing the virtual scheduler leaves this
  // unchanged, so the age of a press is whatever the test sets.
  double now = 1000;
  std::vector<McpAppHost::Consent> asked;
  bool consentAnswer = true;
  bool composeAnswer = true;
  double effectDelay = 0;  // seconds a tool call or consent takes on the virtual clock
  std::vector<std::pair<std::string, McpJSON>> toolCalls;
  std::vector<std::string> composed;
  std::vector<QUrl> opened;
  std::vector<std::vector<McpAppDownload>> downloads;
  // An entry without a value records that the host cleared the context, which differs from no
  // entry at all.
  std::vector<std::optional<McpAppContext>> contexts;
  std::vector<std::pair<std::optional<double>, std::optional<double>>> sizes;
  std::vector<std::string> logs;
  std::vector<Mode> modeRequests;
  Mode mode = Mode::inlineMode;
  std::optional<Mode> modeAnswer;  // what onDisplayMode answers; none: the requested mode
  McpJSON::Object liveContext;
  McpAppHost::Options options;
  std::unique_ptr<McpAppHost> host;

  HostRig(bool hasServer = true) {
    options.source = "files.browse";
    options.hostName = "Orvek";
    options.hostVersion = "1.2";
    options.hasServer = hasServer;
    options.platform = "desktop";
    options.locale = "en-GB";
    options.timeZone = "Europe/London";
  }

  McpAppHost& make() {
    McpAppHost::Effects e;
    e.send = [this](const McpJSON& m) { sent.push_back(m); };
    e.context = [this] {
      auto c = liveContext;
      // The mode in force overwrites any displayMode a test put in liveContext.
      c.insert_or_assign("displayMode", McpJSON(McpAppHost::rawText(mode)));
      return c;
    };
    // The call is recorded before the wait, so toolCalls counts handlers that started, not ones
    // that finished. After the wait only name is used; it is a by-value parameter kept in the
    // coroutine's frame, so it stays valid even if the host and this closure are gone by then.
    e.callTool = [this](std::string name, McpJSON args) -> QCoro::Task<McpJSON> {
      toolCalls.emplace_back(name, args);
      if (effectDelay > 0) co_await platform::sleep(platform::seconds(effectDelay));
      // Two tool names pick the two ways to fail: an ordinary exception, which the host answers
      // with -32000 and the exception's text, and an RPCError, whose own code and message are
      // passed on.
      if (name == "boom") throw std::runtime_error("tool exploded");
      if (name == "rpc") throw McpAppHost::RPCError(-32099, "custom");
      co_return toolResult(name);
    };
    e.readResource = [](std::string uri) -> QCoro::Task<McpJSON> { co_return resourceResult(uri); };
    e.confirm = [this](McpAppHost::Consent c) -> QCoro::Task<bool> {
      asked.push_back(c);
      if (effectDelay > 0) co_await platform::sleep(platform::seconds(effectDelay));
      co_return consentAnswer;
    };
    e.compose = [this](std::string text) -> QCoro::Task<bool> {
      composed.push_back(text);
      co_return composeAnswer;
    };
    e.openURL = [this](const QUrl& u) { opened.push_back(u); };
    e.download = [this](std::vector<McpAppDownload> items) { downloads.push_back(std::move(items)); };
    e.setModelContext = [this](std::optional<McpAppContext> c) { contexts.push_back(std::move(c)); };
    e.onSize = [this](std::optional<double> w, std::optional<double> h) { sizes.emplace_back(w, h); };
    // Both the return value and the stored mode follow modeAnswer when it is set, which lets a
    // test play an app that declines the requested mode.
    e.onDisplayMode = [this](Mode m) {
      modeRequests.push_back(m);
      mode = modeAnswer.value_or(m);
      return mode;
    };
    e.log = [this](const std::string& line) { logs.push_back(line); };
    e.now = [this] { return now; };
    host = std::make_unique<McpAppHost>(options, std::move(e));
    return *host;
  }

  // Runs whatever is ready but leaves the clock alone. With effectDelay at 0 the answer is in sent
  // on return; with a delay the request stays pending until the test advances the scheduler.
  void post(std::string_view text) {
    host->receive(hostJson(text));
    vs.runUntilIdle();
  }
  // Sends one request and answers the response that carries its id (null: none was sent).
  McpJSON call(int id, const std::string& method, const std::string& params = "{}") {
    // Earlier messages are dropped, so afterwards sent holds only what this request caused.
    sent.clear();
    post(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":")" + method + R"(","params":)" + params +
         "}");
    for (const auto& m : sent) {
      if (m["id"] && *m["id"] == McpJSON(id)) return m;
    }
    return McpJSON();
  }
  // A response without a result gives a default value, so a comparison fails cleanly instead of
  // following a null pointer.
  static McpJSON result(const McpJSON& response) { return response["result"] ? *response["result"] : McpJSON(); }
  static std::pair<int, std::string> error(const McpJSON& response) {
    const McpJSON* e = response["error"];
    // No error reads as code 0 with empty text, which matches none of the expected errors.
    if (e == nullptr) return {0, ""};
    return {static_cast<int>(*(*e)["code"]->numberValue()), *(*e)["message"]->stringValue()};
  }
};

// ---- Framing and lifecycle ----

TEST(McpAppHostFraming, MalformedMessagesAreDroppedWithoutAnswer) {
  HostRig rig;
  rig.make();
  // These cover a non-object, a missing, numeric or wrong version, a missing or non-string method,
  // and a response to nothing the host asked. The last names an unknown method under a null id:
  // were it taken as a request, it would draw a -32601 error.
  for (const char* m : {R"([1])", R"({})", R"({"id":1,"method":"ping"})", R"({"jsonrpc":2,"id":1,"method":"ping"})",
                        R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1})",
                        R"({"jsonrpc":"2.0","id":1,"method":5})", R"({"jsonrpc":"2.0","id":1,"result":{}})",
                        R"({"jsonrpc":"2.0","id":null,"method":"no/such"})"}) {
    rig.post(m);
    EXPECT_TRUE(rig.sent.empty()) << m;
  }
  // A dropped message must not leave its id behind as pending.
  EXPECT_EQ(rig.host->pendingCount(), 0u);
}

TEST(McpAppHostFraming, RequestsAreAnsweredWithTheirIdUnchanged) {
  HostRig rig;
  rig.make();
  // The id is a string and must come back as one. The array in params does not matter to ping.
  // Object keys are written in alphabetical order, which is why the expected text starts with id.
  rig.post(R"({"jsonrpc":"2.0","id":"abc","method":"ping","params":[1,2]})");
  ASSERT_EQ(rig.sent.size(), 1u);
  EXPECT_EQ(rig.sent[0].jsonText(), R"({"id":"abc","jsonrpc":"2.0","result":{}})");

  struct Case {
    std::string method;
    std::string params;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"no/such", "{}", -32601, "Unknown method no/such"},
      {"tools/call", R"({"name":5})", -32602, "Which tool?"},
      {"tools/call", R"({"name":"boom"})", -32000, "tool exploded"},
      {"tools/call", R"({"name":"rpc"})", -32099, "custom"},
      {"resources/read", R"({"uri":1})", -32602, "Which resource?"},
      {"ui/open-link", R"({"url":"mailto:a@b.c"})", -32602, "Views may only open http(s) links."},
      {"ui/open-link", R"({"url":"https:///nohost"})", -32602, "Views may only open http(s) links."},
      {"ui/open-link", R"({"url":7})", -32602, "Views may only open http(s) links."},
      {"ui/message", R"({"role":"assistant","content":[{"type":"text","text":"hi"}]})", -32602,
       "Views send text messages from the user."},
      {"ui/message", R"({"role":"user","content":[]})", -32602, "Views send text messages from the user."},
      {"ui/message", R"({"role":"user","content":[{"type":"text","text":"/compact"}]})", -32602,
       "Views send messages, not commands."},
      {"ui/message", R"({"role":"user","content":[{"type":"text","text":"  !rm -rf"}]})", -32602,
       "Views send messages, not commands."},
      {"ui/message", R"({"role":"user","content":[{"type":"text","text":"a\u200bb"}]})", -32602,
       "Views can't ask with text the user can't see."},
      {"ui/message", R"({"role":"user","content":[{"type":"text","text":"hello"}]})", -32602,
       "Sending a message needs a click in the view."},
      {"ui/download-file", R"({"contents":[]})", -32602, "Nothing to download."},
      {"ui/download-file", R"({"contents":"x"})", -32602, "Nothing to download."},
      {"ui/download-file",
       R"({"contents":[{"type":"resource","resource":{"uri":"ui://x/a\u202etxt.exe","text":"x"}}]})", -32602,
       "Views can't ask with text the user can't see."},
  };
  int id = 10;
  for (const auto& c : cases) {
    const auto response = rig.call(id++, c.method, c.params);
    EXPECT_EQ(HostRig::error(response), std::make_pair(c.code, c.message)) << c.method << " " << c.params;
  }
  EXPECT_TRUE(rig.asked.empty()) << "no refused request reached the user";
  EXPECT_TRUE(rig.composed.empty());

  HostRig noServer(false);
  noServer.make();
  // The call names no tool, but the error is about the server: that check comes before the one on
  // the parameters.
  EXPECT_EQ(HostRig::error(noServer.call(1, "tools/call")), std::make_pair(-32601, std::string("This view has no MCP server.")));
  EXPECT_EQ(HostRig::error(noServer.call(2, "resources/read", R"({"uri":"x"})")),
            std::make_pair(-32601, std::string("This view has no MCP server.")));
}

TEST(McpAppHostFraming, PendingIdsDecideWhichResponsesLeave) {
  HostRig rig;
  rig.make();
  // Keeps the three tool calls that follow unfinished until the clock moves, so the duplicate and
  // the cancellation both meet a pending id.
  rig.effectDelay = 1;
  rig.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})");
  rig.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"again"}})");  // duplicate id
  rig.post(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"cancelled"}})");
  // Cancelling withdraws the answer, not the work: the handler still runs to its end. The next
  // line cancels an id that was never used, which must change nothing.
  rig.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":2}})");
  rig.post(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":99}})");
  rig.post(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  ASSERT_EQ(rig.sent.size(), 1u) << "a fast request is not held up by slow ones";
  EXPECT_EQ(*rig.sent[0]["id"], McpJSON(3));
  rig.vs.advance(1.0);
  ASSERT_EQ(rig.toolCalls.size(), 3u) << "every handler runs";
  ASSERT_EQ(rig.sent.size(), 2u) << "one answer for the doubled id, none for the cancelled one";
  EXPECT_EQ(*rig.sent[1]["id"], McpJSON(1));

  rig.sent.clear();
  rig.post(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"late"}})");
  // Closes the host with request 4 still waiting, then sends a ping. Neither the late result nor
  // the new request may produce a message.
  rig.host->close();
  rig.vs.advance(1.0);
  rig.post(R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_TRUE(rig.sent.empty()) << "nothing leaves a closed host";
}

TEST(McpAppHostFraming, ARequestOutlivingItsHostEndsQuietly) {
  HostRig rig;
  rig.make();
  rig.effectDelay = 1;
  rig.post(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"slow"}})");
  // Destroys the host while its tool call sleeps. The clock then passes the one-second mark, so
  // the handler resumes with no host left to answer through and must not touch it.
  rig.host.reset();
  rig.vs.advance(2.0);
  EXPECT_TRUE(rig.sent.empty());
}

TEST(McpAppHostLifecycle, InitializedDeliversToolInputAndResultOnce) {
  HostRig rig;
  rig.options.toolInput = hostJson(R"({"path":"/a"})");
  rig.make();
  // Messages from before initialisation are dropped, not queued: after "initialized" arrives, the
  // tool input is all that is sent.
  rig.host->hostContextChanged({{"theme", McpJSON("dark")}});
  rig.host->teardown();
  EXPECT_TRUE(rig.sent.empty()) << "nothing goes to a view before it initialised";

  rig.post(R"({"jsonrpc":"2.0","method":"ui/notifications/initialized"})");
  rig.post(R"({"jsonrpc":"2.0","method":"ui/notifications/initialized"})");
  ASSERT_EQ(rig.sent.size(), 1u) << "tool input only, and once";
  EXPECT_EQ(rig.sent[0].jsonText(),
            R"({"jsonrpc":"2.0","method":"ui/notifications/tool-input","params":{"arguments":{"path":"/a"}}})");

  rig.sent.clear();
  rig.host->hostContextChanged({{"theme", McpJSON("dark")}});
  rig.host->teardown();
  rig.host->teardown();
  ASSERT_EQ(rig.sent.size(), 3u);
  EXPECT_EQ(*rig.sent[0]["method"], McpJSON("ui/notifications/host-context-changed"));
  // The host numbers its own requests from 1. The teardown attempted before initialisation used up
  // no number, and each later one takes the next, so a repeated teardown is sent again as 2.
  EXPECT_EQ(rig.sent[1].jsonText(), R"({"id":1,"jsonrpc":"2.0","method":"ui/resource-teardown","params":{}})");
  EXPECT_EQ(*rig.sent[2]["id"], McpJSON(2));
  // This id belongs to the host's own numbering, not the view's. A response gets no reply.
  rig.post(R"({"jsonrpc":"2.0","id":1,"result":{}})");  // the view's reply to teardown
  EXPECT_EQ(rig.sent.size(), 3u);

  HostRig withResult;
  withResult.options.toolInput = hostJson("{}");
  withResult.options.toolResult = hostJson(R"({"content":[]})");
  withResult.make();
  withResult.post(R"({"jsonrpc":"2.0","method":"ui/notifications/initialized"})");
  // An empty object still counts as tool input. The input goes first and the result second.
  ASSERT_EQ(withResult.sent.size(), 2u);
  EXPECT_EQ(withResult.sent[1].jsonText(),
            R"({"jsonrpc":"2.0","method":"ui/notifications/tool-result","params":{"content":[]}})");
}

TEST(McpAppHostLifecycle, SizeAndLogNotifications) {
  HostRig rig;
  rig.make();
  rig.post(R"({"jsonrpc":"2.0","method":"ui/notifications/size-changed","params":{"width":320,"height":"tall"}})");
  rig.post(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":"hi"}})");
  rig.post(R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})");
  ASSERT_EQ(rig.sizes.size(), 1u);
  EXPECT_EQ(rig.sizes[0].first, 320.0);
  // A height that is not a number is left out, while the valid width beside it is still reported.
  EXPECT_FALSE(rig.sizes[0].second);
  // The data is logged as JSON text after the source name, so a string keeps its quotes. Without
  // data the line ends after the colon and space.
  EXPECT_EQ(rig.logs, (std::vector<std::string>{"files.browse: \"hi\"", "files.browse: "}));
}

// ---- Methods ----

TEST(McpAppHostMethods, InitializeStatesCapabilitiesAndContext) {
  HostRig rig;
  rig.options.tool = hostJson(R"({"name":"browse"})");
  rig.options.toolCallID = "msg-1";
  rig.options.sandbox = hostJson(R"({"csp":{},"permissions":{}})");
  // The live context and the options both give a locale, so the result shows which wins; the theme
  // is given here alone and passes through.
  rig.liveContext = {{"locale", McpJSON("xx")}, {"theme", McpJSON("light")}};
  rig.make();
  const McpJSON r = HostRig::result(rig.call(1, "ui/initialize"));
  EXPECT_EQ(*r["protocolVersion"], McpJSON("2026-01-26"));
  EXPECT_EQ(r["hostInfo"]->jsonText(), R"({"name":"Orvek","version":"1.2"})");
  EXPECT_EQ(r["hostCapabilities"]->jsonText(),
            R"({"downloadFile":{},"logging":{},"message":{"text":{}},"openLinks":{},)"
            R"("sandbox":{"csp":{},"permissions":{}},"serverResources":{},"serverTools":{},)"
            R"("updateModelContext":{"structuredContent":{},"text":{}}})");
  const McpJSON& ctx = *r["hostContext"];
  EXPECT_EQ(*ctx["locale"], McpJSON("en-GB")) << "the host's own entries win";
  EXPECT_EQ(*ctx["theme"], McpJSON("light"));
  EXPECT_EQ(ctx["toolInfo"]->jsonText(), R"({"id":"msg-1","tool":{"name":"browse"}})");
  EXPECT_EQ(ctx["availableDisplayModes"]->jsonText(), R"(["inline","fullscreen"])");
  EXPECT_EQ(ctx["deviceCapabilities"]->jsonText(), R"({"hover":true,"touch":false})");
  EXPECT_EQ(*ctx["userAgent"], McpJSON("Orvek"));

  // Here precedence runs the other way from locale: a toolInfo in the live context replaces the
  // one built from toolCallID and tool.
  rig.liveContext = {{"toolInfo", McpJSON("theirs")}};
  EXPECT_EQ(*HostRig::result(rig.call(2, "ui/initialize"))["hostContext"]->operator[]("toolInfo"), McpJSON("theirs"));

  HostRig noServer(false);
  noServer.make();
  // Without a server, the two capabilities that need one are absent, in line with the errors
  // tools/call and resources/read then give.
  const McpJSON caps = *HostRig::result(noServer.call(1, "ui/initialize"))["hostCapabilities"];
  EXPECT_FALSE(caps["serverTools"]);
  EXPECT_FALSE(caps["serverResources"]);
}

TEST(McpAppHostMethods, ToolsResourcesAndModelContext) {
  HostRig rig;
  rig.make();
  EXPECT_EQ(HostRig::result(rig.call(1, "tools/call", R"({"name":"count"})")).jsonText(),
            R"({"content":[{"text":"count","type":"text"}]})");
  EXPECT_EQ(rig.toolCalls.back().second, McpJSON(McpJSON::Object{})) << "missing arguments are an empty object";
  // Arguments that are present are handed to the tool as they are, even an array.
  rig.call(2, "tools/call", R"({"name":"count","arguments":[1]})");
  EXPECT_EQ(rig.toolCalls.back().second, hostJson("[1]"));
  EXPECT_EQ(HostRig::result(rig.call(3, "resources/read", R"({"uri":"ui://r"})")).jsonText(), R"({"uri":"ui://r"})");

  EXPECT_EQ(HostRig::result(rig.call(4, "ui/update-model-context",
                                     R"({"content":[{"type":"text","text":"picked a"}],"structuredContent":{"n":1}})"))
                .jsonText(),
            "{}");
  // An image gives no text, yet the effect is still called, with no value, so that the previous
  // note goes away.
  rig.call(5, "ui/update-model-context", R"({"content":[{"type":"image"}]})");
  ASSERT_EQ(rig.contexts.size(), 2u);
  // The note is the text and then the structured content as compact JSON, joined by a line break
  // and labelled with the host's source.
  EXPECT_EQ(rig.contexts[0], (McpAppContext{"files.browse", "picked a\n{\"n\":1}"}));
  EXPECT_FALSE(rig.contexts[1]) << "no text clears the note";
}

TEST(McpAppHostMethods, ConsentGuardsLinksAndDownloads) {
  HostRig rig;
  rig.make();
  EXPECT_EQ(HostRig::result(rig.call(1, "ui/open-link", R"({"url":"HTTPS://Example.com/a%20b"})")).jsonText(), "{}");
  ASSERT_EQ(rig.opened.size(), 1u);
  ASSERT_EQ(rig.asked.size(), 1u);
  // The user is asked about the normalised address: scheme and host in lower case, path and its
  // %20 untouched.
  EXPECT_EQ(rig.asked[0], (McpAppHost::Consent{McpAppHost::Consent::Kind::open, "https://example.com/a%20b"}));

  // A refusal by the user is an ordinary result with isError set, not a JSON-RPC error; errors are
  // for requests the host itself turns down.
  rig.consentAnswer = false;
  EXPECT_EQ(HostRig::result(rig.call(2, "ui/open-link", R"({"url":"http://example.com"})")).jsonText(),
            R"({"isError":true})");
  EXPECT_EQ(rig.opened.size(), 1u);
  const std::string contents =
      R"({"contents":[{"type":"resource","resource":{"uri":"ui://x/r.txt","text":"hi"}},)"
      R"({"type":"resource_link","uri":"https://example.com/f.zip"}]})";
  EXPECT_EQ(HostRig::result(rig.call(3, "ui/download-file", contents)).jsonText(), R"({"isError":true})");
  EXPECT_TRUE(rig.downloads.empty());
  EXPECT_EQ(rig.asked.back().kind, McpAppHost::Consent::Kind::save);
  // An embedded file is listed by the last part of its URI and its size, here the two bytes of
  // "hi". Comparing eight characters leaves the rest of the size text open. The linked file
  // follows on its own line with its full address.
  EXPECT_EQ(rig.asked.back().detail.substr(0, 8), "r.txt (2");
  EXPECT_NE(rig.asked.back().detail.find("\nhttps://example.com/f.zip"), std::string::npos);

  rig.consentAnswer = true;
  EXPECT_EQ(HostRig::result(rig.call(4, "ui/download-file", contents)).jsonText(), "{}");
  ASSERT_EQ(rig.downloads.size(), 1u);
  // One consent covers the whole request, and both items arrive in a single download call.
  EXPECT_EQ(rig.downloads[0].size(), 2u);

  // A yes that arrives after the host closed counts as no.
  rig.effectDelay = 1;
  rig.post(R"({"jsonrpc":"2.0","id":9,"method":"ui/open-link","params":{"url":"https://late.example"}})");
  rig.host->close();
  rig.vs.advance(1.0);
  EXPECT_EQ(rig.opened.size(), 1u);
}

TEST(McpAppHostMethods, APressAllowsOneMessageWithinFiveSeconds) {
  struct Case {
    const char* name;
    double pressAge;                  // seconds before the request
    std::optional<double> hostPress;  // seconds after the view press
    bool allowed;
  };
  // The limit is strict: 4.9 seconds passes and exactly 5.0 does not. A press elsewhere in the app
  // cancels the view's press when it is later or at the same moment; one half a second earlier
  // does not.
  const Case cases[] = {
      {"fresh", 4.9, std::nullopt, true},
      {"exactly five seconds", 5.0, std::nullopt, false},
      {"older", 7.0, std::nullopt, false},
      {"press elsewhere at the same time", 1.0, 0.0, false},
      {"press elsewhere later", 2.0, 1.0, false},
      {"press elsewhere earlier", 1.0, -0.5, true},
  };
  const std::string message = R"({"role":"user","content":[{"type":"text","text":" hello "}]})";
  for (const auto& c : cases) {
    HostRig rig;
    rig.make();
    const double pressedAt = rig.now - c.pressAge;
    rig.host->notePress(pressedAt);
    // The other press is always reported second, even where it is dated earlier, so the outcome
    // depends on the times and not on the order of the calls.
    if (c.hostPress) rig.host->noteHostPress(pressedAt + *c.hostPress);
    const auto response = rig.call(1, "ui/message", message);
    if (c.allowed) {
      EXPECT_EQ(HostRig::result(response).jsonText(), "{}") << c.name;
      // The spaces around " hello " are trimmed before the text reaches the composer.
      EXPECT_EQ(rig.composed, std::vector<std::string>{"hello"});
      const auto again = rig.call(2, "ui/message", message);
      EXPECT_EQ(HostRig::error(again).second, "Sending a message needs a click in the view.") << "one press, one use";
    } else {
      EXPECT_EQ(HostRig::error(response).second, "Sending a message needs a click in the view.") << c.name;
      EXPECT_TRUE(rig.composed.empty()) << c.name;
    }
  }
  HostRig unsent;
  // The press is valid, but the composer reports that nothing was sent. The view gets isError
  // rather than an error about a missing click.
  unsent.composeAnswer = false;
  unsent.make();
  unsent.host->notePress(unsent.now);
  EXPECT_EQ(HostRig::result(unsent.call(1, "ui/message", message)).jsonText(), R"({"isError":true})");
}

TEST(McpAppHostMethods, DisplayModeRequests) {
  HostRig rig;
  rig.make();
  // Returns the mode named in the answer, or "?" when there is none, so an error response cannot
  // pass for a mode.
  auto mode = [&](int id, const std::string& params) {
    const McpJSON r = HostRig::result(rig.call(id, "ui/request-display-mode", params));
    return r["mode"] ? *r["mode"]->stringValue() : std::string("?");
  };
  EXPECT_EQ(mode(1, R"({"mode":"fullscreen"})"), "inline") << "full screen needs a press";
  EXPECT_TRUE(rig.modeRequests.empty());
  // An unknown mode is not an error: the answer names the current mode.
  EXPECT_EQ(mode(2, R"({"mode":"sideways"})"), "inline");
  rig.host->notePress(rig.now - 1);
  EXPECT_EQ(mode(3, R"({"mode":"fullscreen"})"), "fullscreen");
  EXPECT_EQ(mode(4, R"({"mode":"inline"})"), "inline") << "inline needs no press";
  EXPECT_EQ(rig.modeRequests, (std::vector<Mode>{Mode::fullscreen, Mode::inlineMode}));
  // The app declines this time. The request still reaches the effect and is counted, which makes
  // three in modeRequests.
  rig.modeAnswer = Mode::inlineMode;
  rig.host->notePress(rig.now);
  EXPECT_EQ(mode(5, R"({"mode":"fullscreen"})"), "inline") << "the answer names the mode in force";

  // Entries that are not strings or not known modes are skipped, which leaves inline as the one
  // mode the view supports.
  rig.call(6, "ui/initialize", R"({"appCapabilities":{"availableDisplayModes":["inline",3,"x"]}})");
  // A fresh press makes sure that the refusal comes from the declared modes and not from a missing
  // press.
  rig.host->notePress(rig.now + 0.5);
  rig.modeAnswer.reset();
  EXPECT_EQ(mode(7, R"({"mode":"fullscreen"})"), "inline") << "the view declared inline only";
  rig.call(8, "ui/initialize", R"({"appCapabilities":{"availableDisplayModes":[]}})");
  // The current mode is inline already, so the answer would read the same if the request were
  // granted. The unchanged count is what shows the refusal.
  EXPECT_EQ(mode(9, R"({"mode":"inline"})"), "inline");
  EXPECT_EQ(rig.modeRequests.size(), 3u) << "an empty list refuses every request";
  // Initialising again without capabilities lifts the earlier limits: a missing list allows every
  // mode, whereas an empty one allows none.
  rig.call(10, "ui/initialize", R"({})");
  EXPECT_EQ(mode(11, R"({"mode":"inline"})"), "inline");
  EXPECT_EQ(rig.modeRequests.size(), 4u) << "no capabilities: unrestricted";
}

}  // namespace
}  // namespace orvek
