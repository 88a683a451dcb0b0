// The quick-feedback model: configuration, the send rule, and the whole send against a loopback agent server->

#include <gtest/gtest.h>

#include <fstream>

#include <boost/json.hpp>


#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/NetInspector.h"
#include "App/TellDrevan/TellDrevanModel.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"
#include "TestSupport/PngBytes.h"

using namespace orvek::TellDrevan;
using namespace orvek;
using testsupport::HttpReply;

namespace {

// The app's HTTP path over the process's URL session, recording into `inspector`.
Net::ServicesPtr httpPath(std::shared_ptr<NetInspector> inspector = std::make_shared<NetInspector>()) {
  // A default argument is evaluated at each call, so callers that pass no inspector each get their
  // own. A test that reads the log has to pass one in and keep its own pointer to it.
  return Net::makeServices({}, std::move(inspector), ClientIdentity::current());
}

QByteArray pngBytes(int w = 8, int h = 6) { return testsupport::pngBytes(w, h); }

// The `from` helper stands a map in for the settings source: a key that isn't in the map reads as
// nullopt, which is a different case from a key with an empty value. Both are refused for the URL.
TEST(TellDrevanConfig, NeedsAnInHouseBuildAndAUsableURL) {
  auto from = [](std::map<std::string, std::string> values, bool enabled) {
    // The lookup borrows `values`, which lives only until this lambda returns, so it is good for
    // the duration of the call and no longer.
    return Config::from(
        [&](std::string_view key) -> std::optional<std::string> {
          auto it = values.find(std::string(key));
          if (it == values.end()) return std::nullopt;
          return it->second;
        },
        enabled);
  };
  // The URL is a usable one here, so only the `false` flag can be the reason for the refusal.
  EXPECT_FALSE(from({{"TellDrevanURL", "https://fb.example/"}}, false));
  EXPECT_FALSE(from({{"TellDrevanURL", ""}}, true));
  EXPECT_FALSE(from({{"TellDrevanURL", "not a url"}}, true));
  EXPECT_FALSE(from({}, true));
  auto config = from({{"TellDrevanURL", "https://fb.example/base/"}}, true);
  ASSERT_TRUE(config);
  // A missing working folder is no reason to refuse the configuration; it reads as an empty
  // string.
  EXPECT_EQ(config->cwd, "");
  EXPECT_EQ(from({{"TellDrevanURL", "https://fb.example/"}, {"TellDrevanCwd", "/src/app"}}, true)->cwd, "/src/app");
}

// Runs a real model against a loopback server on virtual time. A test sets its routes, builds a
// model with makeModel, drives it with send, then reads the server's requests, the model's phase
// and the collected progress texts.
class TellDrevanSendTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the scheduler has to be declared before the scope
  // that installs it; that way the installation ends first.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  testsupport::TempDir temp;
  // Held by pointer so that a test looping over cases can put a new server in place, with no
  // routes or requests left from the case before.
  std::unique_ptr<testsupport::LoopbackHttpServer> server = std::make_unique<testsupport::LoopbackHttpServer>();
  std::shared_ptr<NetInspector> inspector = std::make_shared<NetInspector>();
  std::vector<std::string> progress;

  // The server's base URL is read here, so a test that replaces the server must do so before it
  // calls this. The context, hardware and build summary end up in the footer of the sent message.
  std::unique_ptr<Model> makeModel(bool mono, std::string cwd = "/work/app") {
    Model::Inputs in;
    in.config = Config{QUrl(QString::fromStdString(server->baseUrl() + "/agent/")), std::move(cwd)};
    in.context = "dark mode";
    in.net = httpPath(inspector);
    in.defaults = &scratch.defaults();
    in.hardware = [] { return std::string("Test Board"); };
    in.buildSummary = [] { return std::string("Orvek 1.0 (7)\nlinux 6.1"); };
    in.temporaryFolder = temp.path();
    auto model = std::make_unique<Model>(std::move(in));
    // Set in both directions because the choice is stored in the defaults, which the models of one
    // test share; a new model would otherwise start with whatever an earlier one stored.
    model->setMonoThread(mono);
    return model;
  }
  // Drives one send to its end, whether it succeeds or fails, so callers check the phase
  // afterwards. The ASSERT inside leaves only this helper, not the test that called it.
  void send(Model& model) {
    bool done = false;
    // Runs at each poll and records a status only when it differs from the last one recorded, so a
    // status that lasts for several polls gives one entry.
    auto watch = [&]() {
      const Phase& p = model.phase.peek();
      if (p.kind == Phase::Kind::sending && (progress.empty() || progress.back() != p.status)) {
        progress.push_back(p.status);
      }
    };
    // The model and the flag are parameters rather than captures: a coroutine keeps its parameters
    // in its frame, while captures live in the lambda object, a temporary that is gone after this
    // statement.
    auto task = [](Model& m, bool& flag) -> QCoro::Task<void> {
      auto sending = m.send();
      co_await std::move(sending);
      flag = true;
    }(model, done);
    ASSERT_TRUE(vs.runUntil([&] {
      watch();
      return done;
    }));
  }
  // Joins method and target into one string for each request, so a single comparison checks the
  // number of requests, their order and where they went.
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : server->requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST_F(TellDrevanSendTest, ANoteWithoutAttachmentsStartsAConversation) {
  // The space in the id is deliberate: the conversation link has to carry it percent-encoded, so
  // "c 1" ends up as "/agent/c/c%201".
  server->route("POST", "/agent/api/conversations/new", HttpReply::json(200, R"({"conversation_id":"c 1"})"));
  auto model = makeModel(false);
  model->includeScreenshot.set(false);
  // The outer spaces and the newline are there to be trimmed; the expected message begins with
  // "fix the button".
  model->text.set("  fix the button \n");
  model->diagnostics.set("timing: 3 lines");
  ASSERT_TRUE(model->canSend());
  send(*model);
  ASSERT_EQ(model->phase.peek().kind, Phase::Kind::sent) << model->error.peek().value_or("");
  EXPECT_EQ(model->phase.peek().conversation.toString(QUrl::FullyEncoded).toStdString(), server->baseUrl() + "/agent/c/c%201");
  // The checks below read the last request's body: with other requests they would read the wrong one.
  ASSERT_EQ(paths(), (std::vector<std::string>{"POST /agent/api/conversations/new"}));
  const auto body = boost::json::parse(server->lastRequest()->body).as_object();
  EXPECT_EQ(body.at("cwd").as_string(), "/work/app");
  // The trimmed note comes first, then a rule and the footer, then the diagnostics after a blank
  // line. The newline inside the build summary turns into a comma, giving "Orvek 1.0 (7), linux
  // 6.1".
  EXPECT_EQ(body.at("message").as_string(),
            "fix the button\n\n---\nSent with Tell Drevan from Orvek 1.0 (7), linux 6.1 on a Linux machine (Test "
            "Board), dark mode.\n\ntiming: 3 lines");
  EXPECT_EQ(server->lastRequest()->header("Authorization"), std::nullopt);
  EXPECT_EQ(progress, (std::vector<std::string>{"Starting a conversation\u2026"}));
  // It went through the app's HTTP path: it carries the client's headers and the network log lists it.
  EXPECT_TRUE(server->lastRequest()->header("X-Orvek-Client").has_value());
  // Waits for the log entry instead of taking it for granted that it is there as soon as the send
  // ends.
  ASSERT_TRUE(vs.runUntil([&] { return !inspector->recent().empty(); }));
  const auto& logged = inspector->recent().front();
  EXPECT_EQ(logged.method, "POST");
  EXPECT_EQ(logged.path, "/agent/api/conversations/new");
  EXPECT_EQ(logged.status, std::optional<int>(200));
  EXPECT_EQ(logged.note, std::optional<std::string>("Tell Drevan"));
  EXPECT_TRUE(inspector->inFlight().empty());
}

TEST_F(TellDrevanSendTest, UploadsNameTheirFilesAndTheMessageQuotesThePaths) {
  // Each upload is answered with its own path, /up/1 and onwards, so the message shows which reply
  // was used and in which order.
  int upload = 0;
  server->route("POST", "/agent/api/upload/raw", [&](const testsupport::RecordedRequest&) {
    return HttpReply::json(200, R"({"path":"/up/)" + std::to_string(++upload) + R"("})");
  });
  server->route("POST", "/agent/api/conversations/new", HttpReply::json(200, R"({"conversation_id":"c1"})"));
  auto model = makeModel(false);
  // The `true` marks this image as the screenshot, which gives it the fixed name
  // "Orvek-screen.png". The others are named by their position in the whole list, so the second is
  // "Orvek-2.png" and the third "Orvek-3.mov".
  auto shot = Attachment::image(pngBytes(), true);
  auto photo = Attachment::image(pngBytes(4, 4));
  ASSERT_TRUE(shot && photo);
  const auto movieFile = std::filesystem::path(temp.path()) / "clip.mov";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the model reads the file.
  std::ofstream(movieFile) << "not really a movie";
  model->attachments.setAlways({*shot, *photo, Attachment::movie(movieFile)});
  send(*model);
  ASSERT_EQ(model->phase.peek().kind, Phase::Kind::sent) << model->error.peek().value_or("");
  auto requests = server->requests();
  // Three uploads and the new conversation. The ASSERT also guards the indexing below.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].queryItems(), (std::vector<std::pair<std::string, std::string>>{{"filename", "Orvek-screen.png"}}));
  EXPECT_EQ(requests[1].queryItems()[0].second, "Orvek-2.png");
  EXPECT_EQ(requests[2].queryItems()[0].second, "Orvek-3.mov");
  EXPECT_EQ(requests[2].body, "not really a movie");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/octet-stream");
  // The count runs over attachments of all kinds; only the noun changes, so the movie is "video 3
  // of 3" and not the first video.
  EXPECT_EQ(progress, (std::vector<std::string>{"Uploading image 1 of 3\u2026", "Uploading image 2 of 3\u2026",
                                                "Uploading video 3 of 3\u2026", "Starting a conversation\u2026"}));
  const std::string message(boost::json::parse(requests[3].body).at("message").as_string());
  // Finding the text at position 0 makes this a prefix check. The note is empty, so the message
  // opens directly with the bracketed paths.
  EXPECT_EQ(message.rfind("[/up/1] [/up/2] [/up/3]\n\n---\nSent with Tell Drevan from ", 0), 0u) << message;
  EXPECT_NE(message.find("dark mode. The first image is the screen I was looking at."), std::string::npos);
}

TEST_F(TellDrevanSendTest, TheMonoThreadIsFoundMadeOrUnarchived) {
  // `lookupStatus` holds the body of the lookup's reply and `lookupCode` its HTTP status.
  // `expected` is the full list of requests the send should make in that case.
  struct Case {
    std::string lookupStatus;
    int lookupCode;
    std::vector<std::string> expected;
  } cases[] = {
      {R"({"conversation_id":"m1","archived":false})", 200,
       {"GET /agent/api/conversation-by-slug/mono-thread", "POST /agent/api/conversation/m1/chat"}},
      {R"({"conversation_id":"m1","archived":true})", 200,
       {"GET /agent/api/conversation-by-slug/mono-thread", "POST /agent/api/conversation/m1/unarchive",
        "POST /agent/api/conversation/m1/chat"}},
      {"no", 404,
       {"GET /agent/api/conversation-by-slug/mono-thread", "POST /agent/api/conversations/draft",
        "POST /agent/api/conversation/d1/rename", "POST /agent/api/conversation/r1/chat"}},
  };
  for (const auto& c : cases) {
    server = std::make_unique<testsupport::LoopbackHttpServer>();
    progress.clear();
    server->route("GET", "/agent/api/conversation-by-slug/mono-thread", HttpReply::json(c.lookupCode, c.lookupStatus));
    // Every case gets the same routes, so the choice between chatting, unarchiving and drafting is
    // left to the model and shows in the list of requests.
    server->route("POST", "/agent/api/conversations/draft", HttpReply::json(200, R"({"conversation_id":"d1"})"));
    // The rename answers with another id than the draft did. The message must go to r1, the id
    // from this latest reply, and not to d1.
    server->route("POST", "/agent/api/conversation/d1/rename", HttpReply::json(200, R"({"conversation_id":"r1"})"));
    server->route("POST", "/agent/api/conversation/m1/unarchive", HttpReply::json(200, R"({"conversation_id":"m1"})"));
    server->route("POST", "/agent/api/conversation/m1/chat", HttpReply::json(200, "{}"));
    server->route("POST", "/agent/api/conversation/r1/chat", HttpReply::json(200, "{}"));
    // Built after the server was replaced, since the model takes the address of the server that
    // exists at this point.
    auto model = makeModel(true);
    model->text.set("hello");
    send(*model);
    EXPECT_EQ(model->phase.peek().kind, Phase::Kind::sent) << model->error.peek().value_or("");
    ASSERT_EQ(paths(), c.expected);
    const auto requests = server->requests();
    const auto& last = requests.back();
    EXPECT_EQ(boost::json::parse(last.body).at("queue"), true);
    if (c.lookupCode == 404) {
      // With the lookup at 404 the order is lookup, draft, rename, chat, so index 2 is the rename
      // that gives the draft its slug.
      EXPECT_EQ(boost::json::parse(requests[2].body).at("slug").as_string(), "mono-thread");
      // Four requests but two texts: making and renaming the draft show no status of their own.
      EXPECT_EQ(progress, (std::vector<std::string>{"Finding the mono-thread\u2026", "Sending to the mono-thread\u2026"}));
    }
    // Only the archived case makes three requests, so index 1 is the unarchive call, which is sent
    // without a body.
    if (c.expected.size() == 3) {
      EXPECT_TRUE(requests[1].body.empty());
    }
  }
}

TEST_F(TellDrevanSendTest, FailuresLeaveTheNoteWithTheirText) {
  // A 401 gives a fixed text whatever its body says. Other failing codes quote the trimmed body,
  // and an empty one leaves the text ending after the colon and space. A 200 whose path is a
  // number fails as unreadable data.
  struct Case {
    HttpReply reply;
    std::string error;
  } cases[] = {
      {HttpReply::text(401, "who?"), std::string(kNotSignedInText)},
      {HttpReply::text(500, "  broken\n"), "Drevan said 500: broken"},
      {HttpReply::text(502, ""), "Drevan said 502: "},
      {HttpReply::json(200, R"({"path":3})"), "The data couldn't be read because it isn't in the correct format."},
  };
  for (const auto& c : cases) {
    server = std::make_unique<testsupport::LoopbackHttpServer>();
    server->route("POST", "/agent/api/upload/raw", c.reply);
    auto model = makeModel(false);
    model->text.set("note");
    // The image makes the upload the first request of the send, so that is where each case fails.
    model->addImages({pngBytes()});
    send(*model);
    // The phase goes back to composing, with the note and its attachment still in place, so the
    // user can send again.
    EXPECT_EQ(model->phase.peek().kind, Phase::Kind::composing);
    EXPECT_EQ(model->error.peek(), c.error);
    EXPECT_EQ(server->requestCount(), 1u);  // nothing after the failed upload
    EXPECT_EQ(model->attachments.peek().size(), 1u);
    EXPECT_EQ(model->text.peek(), "note");
  }
}

TEST(TellDrevanModel, SendRuleScreenshotAndMonoThreadSetting) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::ScratchDefaults scratch;
  Model::Inputs in;
  in.config = Config{QUrl("https://fb.example"), ""};
  in.net = httpPath();
  in.defaults = &scratch.defaults();
  Model model(in);
  EXPECT_FALSE(model.canSend());
  // Text made only of spaces counts as no text.
  model.text.set("   ");
  EXPECT_FALSE(model.canSend());
  model.attachments.setAlways({*Attachment::image(pngBytes(), true)});
  EXPECT_TRUE(model.canSend());
  model.includeScreenshot.set(false);
  // Switching the screenshot off keeps it out of the send but leaves it in `attachments`, where
  // the count further down still includes it.
  EXPECT_TRUE(model.outgoingAttachments().empty());
  EXPECT_FALSE(model.canSend());
  // A file that is still loading blocks the send even though there is text, since the send would
  // leave without it.
  model.loading.set(1);
  model.text.set("hi");
  EXPECT_FALSE(model.canSend());
  model.loading.set(0);
  EXPECT_TRUE(model.canSend());
  // The phase is set by hand to show that a running send blocks a second one.
  model.phase.set(Phase::sending("x"));
  EXPECT_FALSE(model.canSend());

  EXPECT_EQ(model.destinationText(), "Starts a conversation on fb.example.");
  model.setMonoThread(true);
  EXPECT_TRUE(scratch.defaults().boolForKey(kMonoThreadKey));
  EXPECT_EQ(Model(in).monoThread(), true);  // a new model starts with the stored choice
  EXPECT_EQ(model.destinationText(), "Adds to the mono-thread on fb.example.");
  // A file URL has no host, so the text falls back to the name Drevan. The defaults are dropped
  // because they now hold the mono-thread choice; without a store the model starts with it off.
  in.config = Config{QUrl("file:///x"), "/repo"};
  in.defaults = nullptr;
  EXPECT_EQ(Model(in).destinationText(), "Starts a conversation in /repo on Drevan.");

  model.addImages({QByteArray("not an image"), pngBytes()});
  // The bytes that are no image are left out: one screenshot from above plus one valid image makes
  // two.
  EXPECT_EQ(model.attachments.peek().size(), 2u);
  // The id is copied out before the list it sits in changes.
  const QUuid first = model.attachments.peek()[0].id;
  model.removeAttachment(first);
  EXPECT_EQ(model.attachments.peek().size(), 1u);
}

TEST(TellDrevanModel, PickedFilesLoadInOrderAndMoviesAreCopied) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::TempDir temp;
  const std::filesystem::path dir(temp.path());
  // A folder apart from the picked files, so that the parent path of the movie tells a copy from
  // the original.
  std::filesystem::create_directories(dir / "tmp");
  Model::Inputs in;
  in.config = Config{QUrl("https://fb.example"), ""};
  in.net = httpPath();
  in.temporaryFolder = dir / "tmp";
  Model model(in);
  const auto png = dir / "a.png";
  {
    // The inner block closes the file before the model is asked to read it.
    std::ofstream out(png, std::ios::binary);
    const QByteArray bytes = pngBytes();
    out.write(bytes.constData(), bytes.size());
  }
  std::ofstream(dir / "clip") << "x";
  std::ofstream(dir / "b.mov") << "movie";
  // One of the three paths doesn't exist. It is passed over without stopping the rest, so the
  // image and the movie arrive in the order picked.
  vs.run(model.addPicked({png, dir / "missing.png", dir / "b.mov"}));
  // The count must return to zero even though one file failed; a count left above zero would keep
  // the note from being sent.
  EXPECT_EQ(model.loading.peek(), 0);
  ASSERT_EQ(model.attachments.peek().size(), 2u);
  EXPECT_EQ(model.attachments.peek()[0].kind, Attachment::Kind::image);
  const auto& movie = model.attachments.peek()[1];
  EXPECT_EQ(movie.kind, Attachment::Kind::video);
  EXPECT_EQ(movie.ext, "mov");
  // std::get throws if the body holds bytes instead of a path, so this line also checks that a
  // movie is kept as a file.
  const auto copied = std::get<std::filesystem::path>(movie.body);
  EXPECT_EQ(copied.parent_path(), dir / "tmp");
  EXPECT_EQ(copied.filename().string().rfind("tell-drevan-", 0), 0u);
  // A file without an extension is treated as "mov".
  EXPECT_EQ(Attachment::movie(dir / "clip").ext, "mov");
}

TEST(TellDrevanTexts, ProgressAndFileNames) {
  // The index counts from zero and the text from one. A single attachment gets no numbers, while
  // index 1 of 2 reads "2 of 2".
  EXPECT_EQ(uploadProgressText(Attachment::Kind::image, 0, 1), "Uploading the image\u2026");
  EXPECT_EQ(uploadProgressText(Attachment::Kind::audio, 1, 2), "Uploading recording 2 of 2\u2026");
  Attachment voice;
  voice.kind = Attachment::Kind::audio;
  voice.ext = "wav";
  // A recording has its own stem but the same numbering, so index 1 gives 2.
  EXPECT_EQ(uploadFileName(voice, 1), "Orvek-voice-2.wav");
  EXPECT_THROW(checkReply("x", false, 200), FeedbackError);  // not an HTTP answer counts as status 0
  try {
    // The quoted body is cut to 300 characters, so of the 400 sent here 100 are dropped.
    checkReply(QByteArray(400, 'a'), true, 503);
  } catch (const FeedbackError& e) {
    EXPECT_EQ(std::string(e.what()), "Drevan said 503: " + std::string(300, 'a'));
  }
}

}  // namespace
