#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryFile>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/Fixtures/FixtureNames.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "App/Networking/API/AgentMaintenance.h"
#include "App/Networking/API/AgentValues.h"
#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/StreamResponse.h"
#include "FixtureRecordSupport.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace orvek {
namespace {

namespace json = boost::json;

constexpr std::int64_t kGitNow = fixturerecords::kPostingNow;

// Keeps the last answer a request received, and every data block of a stream.
class AnswerClient final : public platform::UrlProtocolClient {
 public:
  void didReceiveResponse(platform::UrlResponse response) override {
    status = response.statusCode;
    headers = response.headers;
    body.clear();
  }
  void didLoadData(QByteArray data) override {
    body += data.toStdString();
    blocks.push_back(data.toStdString());
  }
  void didFinishLoading() override { finished = true; }
  void didFail(platform::UrlError) override {}
  bool isStopped() const override { return false; }

  int status = 0;
  platform::UrlHeaders headers;
  std::string body;
  std::vector<std::string> blocks;
  bool finished = false;
};

std::shared_ptr<UITestFixtureURLProtocol> startRequest(const std::shared_ptr<FixtureBackend>& backend,
                                                       const std::shared_ptr<AnswerClient>& client) {
  auto proto = std::make_shared<UITestFixtureURLProtocol>(backend);
  platform::UrlRequest request(QUrl(QString::fromStdString("https://" + fixtureVMHost(backend->env().alphaVMName()) +
                                                           "/drevan/api/fixture-test-none")));
  proto->startLoading(request, client);
  client->blocks.clear();
  return proto;
}

// The messages of one event-stream data frame, read with the app's stream decoder.
std::vector<DrevanWire::DrevanMessage> frameMessages(const std::string& frame) {
  EXPECT_TRUE(frame.starts_with("data: "));
  EXPECT_TRUE(frame.ends_with("\n\n"));
  auto payload = frame.substr(6, frame.size() - 8);
  auto response = DrevanWire::APIWireDecoding::decode<DrevanWire::StreamResponse>(payload);
  return response.messages.value_or(std::vector<DrevanWire::DrevanMessage>{});
}

std::optional<QByteArray> chatBody(const json::object& object) {
  return QByteArray::fromStdString(platform::writeJson(object));
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class FixtureGitTest : public fixturerecords::PostingFixture {
 protected:
  void TearDown() override {
    PostingFixture::TearDown();
    auto& registry = backend->streams();
    std::lock_guard guard(registry.lock);
    registry.byConv.clear();
  }

  // An open event stream of the conversation, registered as the stream route registers it.
  std::shared_ptr<UITestFixtureURLProtocol> openStream(const std::string& conversationID,
                                                       const std::shared_ptr<AnswerClient>& client) {
    auto proto = startRequest(backend, client);
    proto->setSSEConversationID(conversationID);
    auto& registry = backend->streams();
    std::lock_guard guard(registry.lock);
    registry.byConv[conversationID] = {WeakRef<UITestFixtureURLProtocol>(proto), 0};
    return proto;
  }
};

TEST_F(FixtureGitTest, GitGraphFollowsTheClock) {
  auto graph = json::parse(UITestFixtureData::gitGraphJSON(clock_.nowWall())).as_object();
  EXPECT_EQ(graph.at("branches"), (json::array{"main"}));
  const auto& commits = graph.at("commits").as_array();
  ASSERT_EQ(commits.size(), 2u);
  const auto& head = commits[0].as_object();
  const auto& base = commits[1].as_object();
  EXPECT_EQ(head.size(), 9u);
  EXPECT_EQ(base.size(), 10u);
  EXPECT_EQ(head.at("timestamp").as_int64(), kGitNow - 1800);
  EXPECT_EQ(base.at("timestamp").as_int64(), kGitNow - 3600);
  EXPECT_EQ(head.at("refs"), (json::array{"HEAD", "feature"}));
  EXPECT_TRUE(head.at("isHead").as_bool());
  EXPECT_FALSE(head.contains("isMergeBase"));
  EXPECT_TRUE(base.at("isMergeBase").as_bool());
  EXPECT_EQ(head.at("parents"), (json::array{"0987654321"}));
  clock_.advance(600.0);
  EXPECT_EQ(json::parse(UITestFixtureData::gitGraphJSON(clock_.nowWall())).at("commits").at(0).at("timestamp").as_int64(),
            kGitNow - 1200);
}

TEST_F(FixtureGitTest, ConstantAnswersDecode) {
  auto agents = DrevanWire::APIWireDecoding::decode<UserAgentsMdResponse>(UITestFixtureData::agentsMdJSON());
  EXPECT_EQ(agents.content.size(), 65u);
  EXPECT_EQ(agents.path, "AGENTS.md");
  EXPECT_EQ(UITestFixtureData::emptyDiffsJSON(), R"({"diffs":[]})");
  EXPECT_EQ(UITestFixtureData::emptyObjectJSON(), "{}");
  EXPECT_EQ(UITestFixtureData::postAcceptedJSON("conv-alpha-1"),
            R"({"conversation_id":"conv-alpha-1","status":"accepted"})");
}

TEST_F(FixtureGitTest, PagingKeepsMessagesAfterTheThreshold) {
  json::array messages;
  for (int seq = 3; seq <= 8; ++seq) messages.push_back(json::object{{"sequence_id", seq}});
  struct Case {
    const char* name;
    json::array messages;
    std::optional<std::int64_t> threshold;
    std::vector<std::int64_t> kept;
    std::optional<std::int64_t> max;
    std::size_t unnumberedKept = 0;
  };
  json::array withUnnumbered = messages;
  withUnnumbered.push_back(json::object{{"text", "no number"}});
  withUnnumbered.push_back(json::object{});
  const std::vector<Case> cases = {
      {"threshold 5", messages, 5, {6, 7, 8}, 8},
      {"threshold at the end", messages, 8, {}, std::nullopt},
      {"no threshold", messages, std::nullopt, {3, 4, 5, 6, 7, 8}, 8},
      {"unnumbered dropped for 0", withUnnumbered, 0, {3, 4, 5, 6, 7, 8}, 8},
      {"unnumbered kept for negative", withUnnumbered, -1, {3, 4, 5, 6, 7, 8}, 8, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::object conversation{{"conversation", json::object{{"conversation_id", "conv-alpha-1"}}},
                              {"messages", c.messages},
                              {"max_sequence_id", 999}};
    if (!c.max) conversation.erase("max_sequence_id");
    auto paged = json::parse(UITestFixtureData::pagedConversationJSON(conversation, c.threshold)).as_object();
    std::vector<std::int64_t> kept;
    std::size_t unnumbered = 0;
    for (const auto& m : paged.at("messages").as_array()) {
      if (auto* seq = m.as_object().if_contains("sequence_id")) {
        kept.push_back(seq->to_number<std::int64_t>());
      } else {
        ++unnumbered;
      }
    }
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(unnumbered, c.unnumberedKept);
    if (c.max) {
      EXPECT_EQ(paged.at("max_sequence_id").as_int64(), *c.max);
    } else {
      EXPECT_FALSE(paged.contains("max_sequence_id"));
    }
  }
  auto noMessages = json::parse(UITestFixtureData::pagedConversationJSON(json::object{{"x", 1}}, 3)).as_object();
  EXPECT_EQ(noMessages.at("messages"), json::array{});
}

TEST_F(FixtureGitTest, ChatPostAnswersAndPushesUserThenEcho) {
  auto streamClient = std::make_shared<AnswerClient>();
  auto stream = openStream("conv-alpha-2", streamClient);
  auto client = std::make_shared<AnswerClient>();
  auto proto = startRequest(backend, client);

  json::array context{json::object{{"source", "terminal"}, {"text", "a"}}, json::object{{"source", "diff"}},
                      json::object{{"text", "c"}}};
  proto->handleChatPost("conv-alpha-2", chatBody(json::object{{"message", "ship it"}, {"app_context", context}}));
  EXPECT_EQ(client->status, 200);
  EXPECT_EQ(client->headers.value("X-Drevan-App-Context"), "0,1,2");
  EXPECT_EQ(client->headers.value("Content-Type"), "application/json");
  EXPECT_EQ(client->body, R"({"conversation_id":"conv-alpha-2","status":"accepted"})");
  EXPECT_TRUE(client->finished);

  // The answer does not wait for the push; the user record arrives after 0.05 s, the echo 0.15 s later.
  EXPECT_TRUE(streamClient->blocks.empty());
  clock_.advance(0.05);
  ASSERT_EQ(streamClient->blocks.size(), 1u);
  auto first = frameMessages(streamClient->blocks[0]);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].type, "user");
  EXPECT_EQ(first[0].sequenceID, kGitNow + 1);
  EXPECT_EQ(first[0].llmMessage()->content.size(), 4u);
  clock_.advance(0.15);
  ASSERT_EQ(streamClient->blocks.size(), 2u);
  auto second = frameMessages(streamClient->blocks[1]);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].derived().displayText, "fixture echo: ship it");

  // A conversation without an open stream: acknowledged, an empty context header, nothing pushed anywhere.
  proto->handleChatPost("conv-beta-1", chatBody(json::object{{"message", "hello"}}));
  EXPECT_EQ(client->status, 200);
  EXPECT_EQ(client->headers.value("X-Drevan-App-Context"), "");
  clock_.advance(1.0);
  EXPECT_EQ(streamClient->blocks.size(), 2u);
  EXPECT_EQ(UITestFixtureData::postedMessages(env, "conv-beta-1").size(), 2u);

  // A stopped stream receives nothing.
  stream->stopLoading();
  proto->handleChatPost("conv-alpha-2", chatBody(json::object{{"message", "more"}}));
  clock_.advance(1.0);
  EXPECT_EQ(streamClient->blocks.size(), 2u);
}

TEST_F(FixtureGitTest, MalformedChatBodiesPostAnEmptyMessage) {
  auto client = std::make_shared<AnswerClient>();
  auto proto = startRequest(backend, client);
  const std::vector<std::optional<QByteArray>> bodies = {std::nullopt, QByteArray("not json"), QByteArray("[1,2]"),
                                                         QByteArray(R"({"message":7,"app_context":"x"})")};
  for (const auto& body : bodies) {
    UITestFixtureData::resetPostedMessagesForTesting(env);
    proto->handleChatPost("conv-beta-1", body);
    EXPECT_EQ(client->status, 200);
    EXPECT_EQ(client->headers.value("X-Drevan-App-Context"), "");
    auto posted = UITestFixtureData::postedMessages(env, "conv-beta-1");
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(UITestFixtureData::firstText(posted[0]), "");
    EXPECT_EQ(UITestFixtureData::firstText(posted[1]), "fixture echo: ");
  }
}

TEST_F(FixtureGitTest, TranscriptionsAreWrittenToTheRunFolderAndPostedOnceAccepted) {
  auto streamClient = std::make_shared<AnswerClient>();
  auto stream = openStream("conv-alpha-2", streamClient);
  auto client = std::make_shared<AnswerClient>();
  auto proto = startRequest(backend, client);
  const auto file = *fixtureRunFilePath(UITestFixtureData::kTranscriptionFileName);

  proto->handleChatPost("conv-alpha-2", chatBody(json::object{{"message", "/transcription hello world"}}));
  EXPECT_EQ(client->status, 202);
  EXPECT_EQ(client->body, R"({"status":"queued"})");
  EXPECT_EQ(readFile(file), "/transcription hello world");
  // The queued recording joins the conversation, on its stream too.
  clock_.advance(1.0);
  const auto sentBlocks = streamClient->blocks.size();
  EXPECT_GE(sentBlocks, 1u);
  ASSERT_EQ(UITestFixtureData::postedMessages(env, "conv-alpha-2").size(), 2u);  // with the echo reply

  setFixtureLaunchArgumentsForTesting(std::vector<std::string>{"p", "-UITestRecordingSendFails"});
  proto->handleChatPost("conv-alpha-2", chatBody(json::object{{"message", "/transcription second"}}));
  EXPECT_EQ(client->status, 503);
  EXPECT_EQ(client->body, "set OPENAI_API_KEY or connect an Orvek LLM integration\n");
  EXPECT_EQ(readFile(file), "/transcription second");
  clock_.advance(1.0);
  // The refused one does not.
  EXPECT_EQ(streamClient->blocks.size(), sentBlocks);
  EXPECT_EQ(UITestFixtureData::postedMessages(env, "conv-alpha-2").size(), 2u);

  // Without the blank, or in another case, it is an ordinary message.
  for (const char* text : {"/transcription", "/Transcription hi"}) {
    proto->handleChatPost("conv-alpha-2", chatBody(json::object{{"message", text}}));
    EXPECT_EQ(client->status, 200) << text;
  }
  EXPECT_EQ(UITestFixtureData::postedMessages(env, "conv-alpha-2").size(), 6u);
  EXPECT_EQ(std::filesystem::path(file).parent_path(), std::filesystem::path(fixtureRunFolder()));
}

TEST_F(FixtureGitTest, UploadNamesAreRefusedUnlessPlain) {
  struct Case {
    const char* name;
    bool raw;
    std::optional<std::string> fileName;
    bool written;
  };
  const std::vector<Case> cases = {
      {"plain raw upload", true, "shot.png", true},
      {"slash", true, "a/b.png", false},
      {"parent", true, "..", false},
      {"dots inside", true, "x..png", false},
      {"absolute", true, "/etc/passwd", false},
      {"empty", true, "", false},
      {"no name", true, std::nullopt, false},
      {"plain upload never writes", false, "shot2.png", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = UITestFixtureData::uploadJSON(c.raw, c.fileName, "PNGDATA");
    const auto path = DrevanWire::APIWireDecoding::decode<DrevanUploadResponse>(answer).path;
    if (c.written) {
      EXPECT_EQ(path, (std::filesystem::path(fixtureRunFolder()) / *c.fileName).string());
      EXPECT_EQ(readFile(path), "PNGDATA");
    } else {
      EXPECT_TRUE(path.starts_with("/tmp/drevan-uploads/")) << path;
      EXPECT_TRUE(path.ends_with(".png"));
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

TEST_F(FixtureGitTest, FormFieldsAndRequestBodies) {
  auto fields = UITestFixtureURLProtocol::formFields(QByteArray("a=1&b=x%20y&a=2&plus=1+2&flag"));
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"a", "1"}, {"b", "x y"}, {"plus", "1+2"}, {"flag", ""}}));
  EXPECT_TRUE(UITestFixtureURLProtocol::formFields(QByteArray("a=\xff\xfe", 5)).empty());

  platform::UrlRequest request(QUrl("https://example.invalid/"));
  EXPECT_FALSE(fixtureRequestBody(request));
  request.httpBody = QByteArray();
  EXPECT_EQ(fixtureRequestBody(request), QByteArray());
  request.httpBody = QByteArray("memory");
  EXPECT_EQ(fixtureRequestBody(request), QByteArray("memory"));

  const auto emptyFile = std::filesystem::path(dir_.path()) / "empty.bin";
  std::ofstream(emptyFile).close();
  request.bodyFilePath = emptyFile.string();
  EXPECT_EQ(fixtureRequestBody(request), QByteArray());
  const auto bigFile = std::filesystem::path(dir_.path()) / "big.bin";
  const std::string big(10000, 'z');
  std::ofstream(bigFile, std::ios::binary) << big;
  request.bodyFilePath = bigFile.string();
  EXPECT_EQ(fixtureRequestBody(request), QByteArray::fromStdString(big));
}

}  // namespace
}  // namespace orvek
