#include <gtest/gtest.h>

#include <QUrl>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/Terminal/APITerminalEndpoints.h"
#include "App/TerminalCore/TerminalConnection.h"
#include "App/TerminalCore/TerminalSessionDirectory.h"
#include "App/TerminalCore/VMWebSessionCache.h"
#include "Platform/Net/UrlProtocolRegistry.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

using namespace orvek;
namespace host = orvek::TerminalSessionHost;

namespace {

// A session model as the directory sees it: a name and a count of "seen" marks.
struct FakeSessionModel {
  std::string name;
  int seenMarks = 0;
};

// The directory is a template over the model type, so argument-dependent lookup finds this
// function and the next because they share a namespace with FakeSessionModel.
std::string terminalSessionName(const FakeSessionModel& model) { return model.name; }
// Counting instead of setting a flag lets a test tell a repeated mark from a transition that
// marked nothing.
void markProgramStatusSeen(FakeSessionModel& model) { ++model.seenMarks; }

using Directory = BasicTerminalSessionDirectory<FakeSessionModel>;

// Answers with the same token whichever account is asked for; its single account "A" is also the
// one given to the APIClient and to fetchSessions below.
class DirectoryTestAuth : public AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override { return "tok"; }
  std::optional<std::string> activeID() const override { return "A"; }
  std::vector<std::string> accountIDs() const override { return {"A"}; }
};

class TerminalSessionDirectoryTest : public ::testing::Test {
 protected:
  // Pumping the clock after the post runs whatever the observers queued on the scheduler before
  // the next expectation reads the result.
  void post(std::string_view name) {
    platform::NotificationCenter::defaultCenter().post(std::string(name));
    clock.pump();
  }

  // Declaration order matters: the defaults root needs the directory's path and the installed
  // scheduler needs the clock. Destruction runs in reverse, so each scope ends before the object
  // it refers to.
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
};

}  // namespace

TEST_F(TerminalSessionDirectoryTest, RegistryReplacesAndForgetsReleasedModels) {
  Directory directory;
  auto first = std::make_shared<FakeSessionModel>(FakeSessionModel{"mac-1"});
  directory.registerModel(first, "vm");
  directory.registerModel(first, "vm");
  EXPECT_EQ(directory.entryCount(), 1u);
  EXPECT_EQ(directory.viewModel("vm", "mac-1"), first);
  EXPECT_EQ(directory.viewModel("other", "mac-1"), nullptr);

  // The first model is still alive here, so getting the second one back shows that a newer
  // registration wins under the same VM and name, not that the older entry had expired.
  auto second = std::make_shared<FakeSessionModel>(FakeSessionModel{"mac-1"});
  directory.registerModel(second, "vm");
  EXPECT_EQ(directory.viewModel("vm", "mac-1"), second);

  auto gone = std::make_shared<FakeSessionModel>(FakeSessionModel{"mac-2"});
  directory.registerModel(gone, "vm");
  // The lookup has to notice the released model by itself, since no registration has run yet that
  // could drop the entry.
  gone.reset();
  EXPECT_EQ(directory.viewModel("vm", "mac-2"), nullptr);
  // The temporary pointer is the only owner, so mac-3 is gone once this statement ends. Its entry
  // still counts, giving mac-1 and mac-3, because stale entries were dropped during the
  // registration, while mac-3 was alive.
  directory.registerModel(std::make_shared<FakeSessionModel>(FakeSessionModel{"mac-3"}), "vm2");
  EXPECT_EQ(directory.entryCount(), 2u);  // the released mac-2 entry was dropped
  EXPECT_EQ(directory.viewModel("vm2", "mac-3"), nullptr);
  directory.registerModel(second, "vm");  // the same model again: nothing changes
  // Still two, mac-1 and the dead mac-3: registering an unchanged model does not sweep stale
  // entries.
  EXPECT_EQ(directory.entryCount(), 2u);
  EXPECT_EQ(directory.viewModel("vm", "mac-1"), second);
}

TEST_F(TerminalSessionDirectoryTest, ViewedSessionCountsOnlyWhileTheAppIsActive) {
  // The argument is the initial active state, which the notifications below then change.
  Directory directory(true);
  auto model = std::make_shared<FakeSessionModel>(FakeSessionModel{"s"});
  directory.registerModel(model, "vm");

  EXPECT_FALSE(directory.isViewed("vm", "s"));
  directory.setViewed(Directory::Key{"vm", "s"});
  EXPECT_EQ(model->seenMarks, 1);
  directory.setViewed(Directory::Key{"vm", "s"});  // unchanged: nothing happens
  EXPECT_EQ(model->seenMarks, 1);
  EXPECT_TRUE(directory.isViewed("vm", "s"));
  EXPECT_FALSE(directory.isViewed(std::nullopt, "s"));
  EXPECT_FALSE(directory.isViewed("vm", "t"));

  // Resigning hides the viewed key without forgetting it, which is why becoming active again
  // restores isViewed with no new setViewed call.
  post(kApplicationDidResignActive);
  EXPECT_FALSE(directory.appActive());
  EXPECT_FALSE(directory.isViewed("vm", "s"));
  post(kApplicationDidResignActive);
  post(kApplicationDidBecomeActive);  // reactivation marks the viewed session seen again
  EXPECT_TRUE(directory.isViewed("vm", "s"));
  EXPECT_EQ(model->seenMarks, 2);
  // The app is already active, so this is no transition and the count stays at 2.
  post(kApplicationDidBecomeActive);
  EXPECT_EQ(model->seenMarks, 2);

  // A model registered under the viewed key is marked seen at once.
  auto replacement = std::make_shared<FakeSessionModel>(FakeSessionModel{"s"});
  directory.registerModel(replacement, "vm");
  EXPECT_EQ(replacement->seenMarks, 1);
  directory.setViewed(std::nullopt);
  EXPECT_FALSE(directory.isViewed("vm", "s"));

  // While inactive, choosing a session marks nothing.
  Directory inactive(false);
  auto other = std::make_shared<FakeSessionModel>(FakeSessionModel{"x"});
  inactive.registerModel(other, "vm");
  inactive.setViewed(Directory::Key{"vm", "x"});
  EXPECT_EQ(other->seenMarks, 0);
}

TEST(TerminalSessionHostNames, OnlyHostLabelsFormAHost) {
  struct Case {
    std::string vm;
    std::string suffix;
    std::optional<std::string> expected;
  };
  // The VM name must be one host label: 1 to 63 characters, no hyphen at either end, letter case
  // kept, and the suffix must start with a dot. Characters that end or split the host part of a
  // URL are refused: "evil.com/x" plus ".term.example" would otherwise read as host evil.com with
  // a path.
  const Case cases[] = {
      {"box-1", ".term.example", "box-1.term.example"},
      {"Box1", ".term.example", "Box1.term.example"},
      {"", ".term.example", std::nullopt},
      {"-box", ".term.example", std::nullopt},
      {"box-", ".term.example", std::nullopt},
      {"a.b", ".term.example", std::nullopt},
      {"evil.com/x", ".term.example", std::nullopt},
      {"box@evil.com", ".term.example", std::nullopt},
      {"box:80", ".term.example", std::nullopt},
      {std::string(63, 'a'), ".t", std::string(63, 'a') + ".t"},
      {std::string(64, 'a'), ".t", std::nullopt},
      {"box", "", std::nullopt},
      {"box", "term.example", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::hostName(c.vm, c.suffix), c.expected) << c.vm << " " << c.suffix;
}

TEST(TerminalSessionHostList, ParsesSessionListBodies) {
  struct Case {
    std::string body;
    std::optional<std::vector<std::string>> expected;
  };
  // An object without a string name is skipped, while an element that is no object, such as "a",
  // rejects the whole body. An empty list is a valid answer and stays distinct from none.
  const Case cases[] = {
      {R"({"sessions":[{"name":"a"},{"title":"x"},{"name":"b","cols":80}]})", std::vector<std::string>{"a", "b"}},
      {R"({"sessions":[]})", std::vector<std::string>{}},
      {R"({"sessions":[{"name":7},{"name":"c"}]})", std::vector<std::string>{"c"}},
      {R"({"other":[]})", std::nullopt},
      {R"({"sessions":{}})", std::nullopt},
      {R"({"sessions":["a"]})", std::nullopt},
      {R"([])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(host::parseSessionList(c.body), c.expected) << c.body;
}

TEST(TerminalSessionHostList, CloseBodyIsOneFormField) {
  EXPECT_EQ(host::closeBody("mac-1"), "name=mac-1");
  EXPECT_EQ(host::closeBody("my session"), "name=my%20session");
  // Left unescaped, this name would read as two name fields, with the plus sign decoded as a
  // space.
  EXPECT_EQ(host::closeBody("a&name=b+c"), "name=a%26name%3Db%2Bc");
  EXPECT_EQ(host::closeBody("caf\u00e9"), "name=caf%C3%A9");
}

namespace {

// The terminal host answered in-process (it is only reachable over https); the service runs on a loopback server.
class TerminalSessionHostTest : public TerminalSessionDirectoryTest {
 protected:
  // The base fixture is already constructed, so the suffix is written under the temporary defaults
  // root.
  TerminalSessionHostTest() {
    platform::UserDefaults::standard().set(std::string(TerminalConnection::kHostSuffixKey), std::string(".term.test"));
    protocol_ = platform::UrlProtocol::make(
        [](const platform::UrlRequest& r) { return r.url.host().endsWith(".term.test"); },
        [this](const platform::UrlRequest& r, std::shared_ptr<platform::UrlProtocolClient> client) {
          // The lock covers only recording the request and copying the reply. The client is called
          // after it is released, because the mutex is not recursive and a callback reaching
          // answer or requests would deadlock.
          Reply reply;
          {
            const std::lock_guard lock(mutex_);
            requests_.push_back(r);
            reply = reply_;
          }
          if (reply.fail) {
            client->didFail(platform::UrlError(platform::UrlErrorCode::cannotConnectToHost));
            return;
          }
          client->didReceiveResponse(platform::UrlResponse::http(r.url, reply.status));
          client->didLoadData(QByteArray::fromStdString(reply.body));
          client->didFinishLoading();
        });
    platform::UrlProtocolRegistry::registerProtocol(protocol_);
  }
  // The handler captures this fixture, so it is unregistered before the mutex and the recorded
  // requests are destroyed.
  ~TerminalSessionHostTest() override {
    platform::UrlProtocolRegistry::unregisterProtocol(protocol_);
  }

  struct Reply {
    int status = 200;
    std::string body;
    bool fail = false;
  };
  void answer(Reply reply) {
    const std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  std::vector<platform::UrlRequest> requests() {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // Calling this again replaces the reply for the route, but a session already in the cache hides
  // the change until the cache is cleared.
  void serveWebSession(const std::string& sessionHost, int expiresAtUnix) {
    server.route("POST", "/api/vms/box/web-session",
                 testsupport::HttpReply::json(200, R"({"cookie_value":"sekrit","host":")" + sessionHost +
                                                       R"(","expires_at":)" + std::to_string(expiresAtUnix) + "}"));
  }
  std::optional<std::vector<std::string>> fetch(const std::string& vm = "box") {
    return testsupport::runTask(clock, host::fetchSessions(vm, endpoints, "A", webSessions));
  }

  testsupport::LoopbackHttpServer server;
  // The server must be declared first, as its base URL is read here; the endpoints in turn refer
  // to this client.
  APIClient api{server.baseUrl(), std::make_shared<DirectoryTestAuth>(), std::string("A")};
  APITerminalEndpoints endpoints{api};
  // The test's own web-session cache.
  VMWebSessionCache webSessions;

 private:
  std::shared_ptr<platform::UrlProtocol> protocol_;
  std::mutex mutex_;
  Reply reply_;
  std::vector<platform::UrlRequest> requests_;
};

const int kFarFuture = 2'000'000'000;  // 2033, well beyond the virtual clock

}  // namespace

TEST_F(TerminalSessionHostTest, FetchSendsTheCookieOnlyToItsOwnHost) {
  // The mixed case shows that the session's host is compared with the request's host without
  // regard to letter case.
  serveWebSession("BOX.term.TEST", kFarFuture);
  answer({200, R"({"sessions":[{"name":"a"},{"x":1},{"name":"b"}]})"});
  EXPECT_EQ(fetch(), (std::vector<std::string>{"a", "b"}));
  auto sent = requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].urlString(), "https://box.term.test/terminal/sessions");
  EXPECT_EQ(sent[0].httpMethod, "GET");
  EXPECT_EQ(sent[0].timeoutInterval, 60);
  EXPECT_EQ(sent[0].header("Origin"), "https://box.term.test");
  EXPECT_EQ(sent[0].header("Cookie"), "orvek-auth=sekrit");

  // The cached session is reused, whole each time: the service is asked once and every fetch carries the cookie.
  EXPECT_EQ(fetch(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(fetch(), (std::vector<std::string>{"a", "b"}));
  sent = requests();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& request : sent) EXPECT_EQ(request.header("Cookie"), "orvek-auth=sekrit");
  std::size_t webSessionCalls = 0;
  for (const auto& r : server.requests()) webSessionCalls += r.path == "/api/vms/box/web-session";
  EXPECT_EQ(webSessionCalls, 1u);

  // Without clearing, the next fetch would reuse the cached session and its cookie.
  webSessions.clear();
  // This host begins with the right name, so a prefix comparison would accept it. The request
  // still goes out, only without the cookie.
  serveWebSession("box.term.test.evil", kFarFuture);
  fetch();
  EXPECT_EQ(requests().back().header("Cookie"), std::nullopt);
}

TEST_F(TerminalSessionHostTest, FetchFailuresGiveNone) {
  serveWebSession("box.term.test", kFarFuture);
  struct Case {
    Reply reply;
    std::optional<std::vector<std::string>> expected;
  };
  // Only status 200 counts as success: 201 with a well-formed body still gives none, whereas an
  // empty list under 200 is a real result.
  const Case cases[] = {
      {{401, R"({"sessions":[]})"}, std::nullopt},
      {{201, R"({"sessions":[]})"}, std::nullopt},
      {{200, R"({"other":1})"}, std::nullopt},
      {{200, "<html>"}, std::nullopt},
      {{200, "", true}, std::nullopt},
      {{200, R"({"sessions":[]})"}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    EXPECT_EQ(fetch(), c.expected) << c.reply.status << " " << c.reply.body;
  }
  // A VM name that is no host label never leaves the process.
  const auto before = requests().size();
  EXPECT_EQ(fetch("evil.com/x"), std::nullopt);
  EXPECT_EQ(requests().size(), before);
}

// A web session that cannot be obtained does not fail the fetch; the list is requested anyway and
// its reply decides the result.
TEST_F(TerminalSessionHostTest, FetchWithoutAWebSessionSendsNoCookie) {
  server.route("POST", "/api/vms/box/web-session", testsupport::HttpReply::json(500, "{}"));
  answer({200, R"({"sessions":[{"name":"a"}]})"});
  EXPECT_EQ(fetch(), std::vector<std::string>{"a"});
  EXPECT_EQ(requests().back().header("Cookie"), std::nullopt);
}

TEST_F(TerminalSessionHostTest, CloseSession) {
  const TerminalWebSessionProvider provider = []() -> QCoro::Task<VMWebSession> {
    co_return VMWebSession{"c00kie", "box.term.test", platform::Instant::fromUnix(kFarFuture)};
  };
  const TerminalWebSessionProvider failing = []() -> QCoro::Task<VMWebSession> {
    throw std::runtime_error("no session");
    // Never reached, but the co_return makes the lambda a coroutine, so the exception is held in
    // the task and surfaces when it is awaited, not when the provider is called.
    co_return VMWebSession{};
  };
  struct Case {
    Reply reply;
    bool expected;
  };
  // Closing accepts the whole 2xx range, unlike fetching, which insists on 200.
  const Case cases[] = {
      {{200, ""}, true}, {{204, ""}, true}, {{299, ""}, true}, {{404, ""}, false}, {{500, ""}, false},
      {{200, "", true}, false},
  };
  for (const auto& c : cases) {
    answer(c.reply);
    EXPECT_EQ(testsupport::runTask(clock, host::closeSession("box", "my session", provider)), c.expected)
        << c.reply.status;
  }
  // This is the request of the last case, the failed connection: the handler records a request
  // before deciding how to answer it.
  const auto sent = requests().back();
  EXPECT_EQ(sent.urlString(), "https://box.term.test/terminal/sessions/close");
  EXPECT_EQ(sent.httpMethod, "POST");
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(sent.header("Origin"), "https://box.term.test");
  EXPECT_EQ(sent.header("Referer"), "https://box.term.test/");
  EXPECT_EQ(sent.header("Cookie"), "orvek-auth=c00kie");
  ASSERT_TRUE(sent.httpBody);
  EXPECT_EQ(sent.httpBody->toStdString(), "name=my%20session");

  answer({200, ""});
  EXPECT_TRUE(testsupport::runTask(clock, host::closeSession("box", "s", failing)));
  EXPECT_EQ(requests().back().header("Cookie"), std::nullopt);
  // The provider would succeed and the reply is 200, so the failure comes from the VM name, which
  // is no host label.
  EXPECT_FALSE(testsupport::runTask(clock, host::closeSession("../box", "s", provider)));
}
