// The note sent with a recording, the composer's recording elements, and recording sends and attachment uploads
// through the conversation model against the loopback agent, on the virtual clock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "App/Composer/ChatAttachments.h"
#include "App/Composer/ComposerRecordingSend.h"
#include "App/RecordableBrowser/BrowserActivityRecorder.h"
#include "App/RecordableBrowser/BrowserPageBridge.h"
#include "App/Conversation/LocalDraftStore.h"
#include "ConversationAgentServer.h"
#include "AppCore/BrowserActivityLog.h"
#include "Platform/Json.h"
#include "Platform/MainQueue.h"
#include "FileMicrophone.h"

namespace {

using namespace orvek;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

// Pins how the note is put together: the context and the paths are parts, empty parts drop out,
// and what is left is joined with one blank line. With no part left the note is empty, not a run
// of newlines.
TEST(RecordingNote, ContextAndExistingPathsJoinedWithAnEmptyLine) {
  struct Case {
    std::string context;
    std::vector<std::optional<std::string>> paths;
    std::string note;
  };
  // The first and last rows show two ways for a path to be missing: nullopt and an empty string
  // both leave no gap. "context" with an empty path and "/b.json" gives a single "\n\n", not two.
  const std::vector<Case> cases = {
      {"Fix the login bug.", {"/uploads/browser.json", std::nullopt}, "Fix the login bug.\n\n/uploads/browser.json"},
      {"", {std::nullopt, std::nullopt}, ""},
      {"", {"/a.json", "/b.json"}, "/a.json\n\n/b.json"},
      {"context", {std::string(), "/b.json"}, "context\n\n/b.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingNoteText(c.context, c.paths), c.note) << c.context;
  EXPECT_EQ(recordingContentType(ComposerRecordingMode::voice), "audio/mp4");
  EXPECT_EQ(recordingContentType(ComposerRecordingMode::screen), "video/mp4");
}

// The text is trimmed at both ends before it is judged empty, so " \n " with one path gives just
// "[/u/a.png]" with no leading blank line. Several paths share one line, each in its own brackets
// with a space between.
TEST(RecordingContext, TrimmedTextThenBracketedPaths) {
  struct Case {
    std::string text;
    std::vector<std::string> paths;
    std::string context;
  };
  const std::vector<Case> cases = {
      {"  fix it \n", {}, "fix it"},
      {"fix it", {"/u/a.png", "/u/b.txt"}, "fix it\n\n[/u/a.png] [/u/b.txt]"},
      {" \n ", {"/u/a.png"}, "[/u/a.png]"},
      {"", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingContextText(c.text, c.paths), c.context) << c.text;
}

// Wires the loopback agent, a conversation model and a recorder to one send request. The request's
// callbacks and the agent's handlers work on this fixture's members, so a test steers the send by
// changing them and reads the outcome from field, sendError and the agent's request log.
class ComposerRecordingSendTest : public convtest::ChannelModelFixture {
 protected:
  ComposerRecordingSendTest() {
    // Answers an attachment upload with a path made from the file name in the multipart body. The
    // searched text filename=" is 10 characters long, so at + 10 is the first character of the
    // name and the next quote ends it: "notes.txt" comes back as /uploads/notes.txt.
    agent.onRequest("POST", "/api/upload", [](const RecordedRequest& r) {
      const auto at = r.body.find("filename=\"");
      const auto end = r.body.find('"', at + 10);
      return HttpReply::json(200, R"({"path":"/uploads/)" + r.body.substr(at + 10, end - at - 10) + R"("})");
    });
    // Recording media and the logs beside it take this route, which carries the name in the query
    // and the bare file as the body. Echoing the name back lets tests predict the path that ends
    // up in the chat message.
    agent.onRequest("POST", "/api/upload/raw", [this](const RecordedRequest& r) {
      if (failRecordingUploads) return HttpReply::text(500, "disk full");
      for (const auto& [name, value] : r.queryItems()) {
        if (name == "filename") return HttpReply::json(200, R"({"path":"/uploads/)" + value + R"("})");
      }
      return HttpReply::text(400, "no name");
    });
    agent.onRequest("POST", "/api/conversation/c1/chat",
                    [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });
    agent.addMessages("c1", numberedMessages("c1", 1, 1));
    model = makeModelWithCatalog("c1");
    request.model = model;
    // The request holds a plain pointer to the fixture's bucket. The bucket is declared before the
    // request, so it is destroyed after it.
    request.bucket = &bucket;
    request.drafts = std::make_shared<LocalDraftStore>(platform::UserDefaults::suite(composerDraftsSuiteName()));
    // The draft key is built from the same VM and conversation that the tests pass to
    // startRecording. Tests save and load through request.draftKey, so they look at the very draft
    // the send handles.
    request.draftKey = LocalDraftStore::draftKey(vmName, "c1", std::nullopt, std::nullopt);
    // Reading and writing the composer's text both go to field. That lets a test tell a send that
    // cleared the text from one that left it alone, and replace localText to simulate typing
    // during a send.
    request.localText = [this] { return field; };
    request.setLocalText = [this](std::string text) { field = std::move(text); };
    request.setSendError = [this](std::optional<std::string> text) { sendError = std::move(text); };
  }

  // The returned function keeps its own shared reference to the model, so an upload does not
  // depend on the fixture's member still pointing to it.
  AttachmentUploadFunction modelUpload() {
    return [model = model](QByteArray bytes, std::string name, std::string mime) {
      return model->uploadAttachment(std::move(bytes), std::move(name), std::move(mime));
    };
  }

  // Collects the "message" text of the chat posts in the agent's log. The log is read afresh on
  // each call and covers the whole test, so later checks compare against running totals.
  std::vector<std::string> chatMessages() const {
    std::vector<std::string> out;
    for (const auto& r : agent.requestsFor("POST", "/api/conversation/c1/chat")) {
      out.push_back(std::string(platform::parseJson(r.body).as_object().at("message").as_string()));
    }
    return out;
  }

  std::shared_ptr<ChannelViewModel> model;
  AttachmentBucket bucket;
  // Only a microphone factory is given here, no screen source, so starting a screen recording on
  // this recorder ends in a start error. Tests that need a running screen recording build their
  // own recorder with a fourth argument.
  ComposerRecorder recorder{std::filesystem::path(dir.path()) / "recordings",
                            [] { return std::make_unique<FileMicrophone>(); }, vs};
  ComposerRecordingSendRequest request;
  std::string field;
  std::optional<std::string> sendError;
  bool failRecordingUploads = false;
};

TEST_F(ComposerRecordingSendTest, AttachmentsUploadThroughTheConversationModel) {
  auto notes = bucket.add("notes.txt", "text/plain", "remember", modelUpload());
  // add() returns while the upload is still under way; the status is final only once the bucket
  // reports that nothing is uploading.
  ASSERT_TRUE(settle([&] { return !bucket.isUploading(); }));
  EXPECT_EQ(notes->status.peek(), ChatAttachment::Status::uploaded("/uploads/notes.txt"));
  const auto uploads = agent.requestsFor("POST", "/api/upload");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_NE(uploads[0].body.find("remember"), std::string::npos);

  model->drevanURL.set(std::nullopt);  // no agent address: the upload fails and the chip says so
  auto orphan = bucket.add("orphan.txt", "text/plain", "x", modelUpload());
  ASSERT_TRUE(settle([&] { return !bucket.isUploading(); }));
  EXPECT_EQ(orphan->status.peek().kind, ChatAttachment::Status::Kind::failed);
  EXPECT_FALSE(orphan->status.peek().text.empty());
}

// Runs one recording through a refused send and then a good one. The refused attempt must leave
// the recorder running, because the second call sends that same recording.
TEST_F(ComposerRecordingSendTest, ARecordingGoesWithTheFieldAndAttachmentsAndCleansUpAfterwards) {
  auto notes = bucket.add("notes.txt", "text/plain", "n", modelUpload());
  ASSERT_TRUE(settle([&] { return !bucket.isUploading(); }));
  field = "  fix the login bug \n";
  // The draft is stored before the send so that its absence at the end proves the send removed it,
  // rather than that it was never there.
  request.drafts->save(field, request.draftKey);
  run(recorder.startRecording(ComposerRecordingMode::voice, model.get(), std::nullopt, vmName, "c1"));
  ASSERT_TRUE(recorder.isRecording(model.get()));

  // While an attachment uploads, nothing is sent and the recording goes on.
  agent.onRequest("POST", "/api/upload", [](const RecordedRequest&) { return HttpReply::text(500, "slow"); });
  // No settle() between this add and the send: the attachment has to be still uploading when the
  // send looks at the bucket. The agent's 500 then ends it as failed, which no longer blocks the
  // next send.
  auto pending = bucket.add("pending.txt", "text/plain", "p", modelUpload());
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(sendError, kWaitForAttachmentsMessage);
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::recording);
  ASSERT_TRUE(settle([&] { return !bucket.isUploading(); }));
  EXPECT_EQ(pending->status.peek().kind, ChatAttachment::Status::Kind::failed);

  vs.advance(platform::seconds(3));
  run(sendComposerRecording(recorder, request));
  EXPECT_FALSE(sendError);
  const auto uploads = agent.requestsFor("POST", "/api/upload/raw");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].header("Content-Type"), "audio/mp4");
  EXPECT_EQ(uploads[0].body, "recorded audio");
  std::string uploadedName;
  for (const auto& [name, value] : uploads[0].queryItems()) {
    if (name == "filename") uploadedName = value;
  }
  EXPECT_TRUE(uploadedName.starts_with("rec-") && uploadedName.ends_with(".m4a")) << uploadedName;
  // The message is the command and media path, a newline, then the context: "  fix the login bug
  // \n" trimmed, a blank line, and the bracketed path of the uploaded attachment. The failed
  // pending.txt has no path and is not mentioned.
  EXPECT_EQ(chatMessages(), std::vector<std::string>{"/transcription /uploads/" + uploadedName +
                                                     "\nfix the login bug\n\n[/uploads/notes.txt]"});
  EXPECT_TRUE(bucket.items.peek().empty());  // the failed one went too: it was there when the send began
  EXPECT_EQ(field, "");
  EXPECT_EQ(request.drafts->load(request.draftKey), std::nullopt);
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::idle);
  (void)notes;
}

// Three sends of one recording: the first fails before any upload, the second after the media
// upload, the third succeeds. After each failure the recorder must stay stopped with the recording
// held, or the next attempt would have nothing to send.
TEST_F(ComposerRecordingSendTest, FailuresKeepEverythingAndARetrySkipsTheUploadedMedia) {
  field = "context";
  request.drafts->save(field, request.draftKey);
  run(recorder.startRecording(ComposerRecordingMode::voice, model.get(), std::nullopt, vmName, "c1"));

  // No agent address: the recorder keeps the recording with the text.
  const auto url = model->drevanURL.peek();
  // The address is saved above and put back afterwards, so only this first send runs without one.
  model->drevanURL.set(std::nullopt);
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::stopped);
  EXPECT_EQ(recorder.sendError.peek(), kRecordingUnreachableMessage);
  EXPECT_EQ(field, "context");
  EXPECT_EQ(request.drafts->load(request.draftKey), "context");
  model->drevanURL.set(url);

  // The chat message fails after the media went up; the retry sends only the message.
  agent.onRequest("POST", "/api/conversation/c1/chat",
                  [](const RecordedRequest&) { return HttpReply::text(500, "agent busy"); });
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::stopped);
  ASSERT_TRUE(recorder.recording.peek());
  // The path kept on the recording is what lets the retry skip the media. The check further down
  // that the raw upload count is still 1 relies on it: the second send uploaded once, the third
  // not at all.
  EXPECT_TRUE(recorder.recording.peek()->uploadedPath);
  EXPECT_TRUE(recorder.sendError.peek());
  EXPECT_EQ(field, "context");
  agent.onRequest("POST", "/api/conversation/c1/chat",
                  [](const RecordedRequest&) { return HttpReply::json(200, R"({"status":"ok"})"); });

  // The user typed meanwhile: the new text and its draft stay after the send.
  request.localText = [this] {
    // Hands the send the old text and changes field straight after, as if the user typed once the
    // text had been read. The send goes out with "context"; since field no longer holds that text,
    // neither it nor the new draft may be cleared.
    const std::string current = field;
    field = "typed meanwhile";
    request.drafts->save(field, request.draftKey);
    return current;
  };
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(agent.requestsFor("POST", "/api/upload/raw").size(), 1u);
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::idle);
  EXPECT_EQ(field, "typed meanwhile");
  EXPECT_EQ(request.drafts->load(request.draftKey), "typed meanwhile");
}

// Two composers look at one shared recorder. Each owner is known only by its address, so a plain
// int is enough for the second one.
TEST_F(ComposerRecordingSendTest, ElementsFollowTheRecorderAndItsOwner) {
  int other = 0;
  EXPECT_EQ(composerRecordingElements(recorder, model.get()), ComposerRecordingElements{});
  // The recorder has no screen source, so this start fails. The error belongs to the owner that
  // asked: the model's composer shows it and the other composer does not.
  run(recorder.startRecording(ComposerRecordingMode::screen, model.get(), std::nullopt, vmName, "c1"));
  auto here = composerRecordingElements(recorder, model.get());
  ASSERT_TRUE(here.startError);
  EXPECT_FALSE(here.startError->settingsURL);
  EXPECT_FALSE(composerRecordingElements(recorder, &other).startError);
  recorder.startError.set(std::nullopt);

  ComposerRecording left;
  left.file = std::filesystem::path(dir.path()) / "left.m4a";
  recorder.unsent.set({left});
  // With the other owner recording, the model's composer gets no bar but still lists the leftover
  // recording, marked busy because the recorder is taken. The composer that is recording shows the
  // bar and leaves the leftover out.
  run(recorder.startRecording(ComposerRecordingMode::voice, &other, std::nullopt, vmName, "c2"));
  here = composerRecordingElements(recorder, model.get());
  EXPECT_FALSE(here.recordingBar);
  EXPECT_EQ(here.unsent, left);
  EXPECT_TRUE(here.unsentBusy);
  const auto there = composerRecordingElements(recorder, &other);
  EXPECT_TRUE(there.recordingBar);
  EXPECT_FALSE(there.unsent);
}

}  // namespace

namespace {

TEST_F(ComposerRecordingSendTest, AScreenRecordingSendsItsPointerTrackBesideTheMedia) {
  ComposerRecorder screenRecorder{std::filesystem::path(dir.path()) / "screen",
                                  [] { return std::make_unique<FileMicrophone>(); }, vs,
                                  [] { return std::make_unique<FileMicrophone>(); }};
  // Reports the same position on each read, so the track needs no real pointer or display.
  struct StillPointer final : PointerSource {
    std::optional<PointerState> read() override { return PointerState{{120, 80}, 0}; }
  };
  // The recorder supplies the start instant, which puts the track on the recording's clock. The
  // geometry uses 1280 by 800 throughout with its origin at 0,0, and the capture area passed in is
  // ignored.
  screenRecorder.cursorTracker = [this](platform::Instant startedAt, std::optional<ScreenArea>) {
    return std::make_unique<CursorTrackRecorder>(
        std::make_unique<StillPointer>(), CaptureGeometry({0, 0, 1280, 800}, {0, 0, 1280, 800}, {1280, 800}),
        startedAt, vs);
  };
  int owner = 0;
  run(screenRecorder.startRecording(ComposerRecordingMode::screen, &owner, std::nullopt, "vm1", "c1"));
  vs.advance(platform::seconds(2));
  run(screenRecorder.stopRecording());
  field = "look at this";
  // The recording is already stopped and belongs to an int, not to the model. The destination
  // comes from the request, so the message still reaches its conversation.
  run(sendComposerRecording(screenRecorder, request));
  std::vector<std::string> names;
  for (const auto& upload : agent.requestsFor("POST", "/api/upload/raw")) {
    for (const auto& [name, value] : upload.queryItems()) {
      if (name == "filename") names.push_back(value);
    }
  }
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].ends_with(".mp4"));
  // The track's name is the full media name plus a suffix, extension included: x.mp4 gives
  // x.mp4.cursor.json. The media goes up first, so names[0] is the video.
  EXPECT_EQ(names[1], names[0] + ".cursor.json");
  const auto messages = chatMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("look at this\n\nCursor track for this recording: [/uploads/" + names[1]),
            std::string::npos)
      << messages[0];

  // A voice recording has no track to send and asks nothing of the agent.
  ComposerRecording voice;
  // Only a path is set and no file is written, so the call has to return nothing without either
  // media or track on disk.
  voice.file = std::filesystem::path(dir.path()) / "voice.m4a";
  EXPECT_FALSE(run(uploadCursorTrack(voice, "/uploads/voice.m4a", model->api, "http://0.0.0.0:1")));
}

}  // namespace

namespace {

// The pane's page, as the browser log sees it: an address, and nothing held back at a wrap-up.
class LoggedPage final : public BrowserPageHost {
 public:
  std::optional<std::string> currentURL() const override { return "https://vm1.example/login"; }
  std::optional<std::string> currentTitle() const override { return "Login"; }
  // Replies within the call, so a caller waiting for the page's answer is not held up. The
  // callback may be empty and is checked first.
  void evaluate(const std::string&, const BrowserFrame&, Result done) override {
    if (done) done(std::vector<std::string>{});
  }
  void focusPage() override {}
};

// Sends three recordings in turn: one with a click in its log, one with page loads only, and one
// whose log upload fails. Upload and message counts add up across all three.
TEST_F(ComposerRecordingSendTest, TheBrowserLogGoesBesideTheMediaAndTheMessageNamesIt) {
  BrowserActivityRecorder browser(platform::mainExecutor());
  LoggedPage page;
  BrowserPageBridge bridge("vm1", browser, vs);
  bridge.attach(&page);
  // The recorder keeps a plain pointer to a local of this test but lives in the fixture, which
  // outlasts it. The pointer is therefore cleared at the end, before browser is destroyed.
  recorder.browserActivity = &browser;
  const auto uploadedNames = [this] {
    std::vector<std::string> names;
    for (const auto& upload : agent.requestsFor("POST", "/api/upload/raw")) {
      for (const auto& [name, value] : upload.queryItems()) {
        if (name == "filename") names.push_back(value);
      }
    }
    return names;
  };

  run(recorder.startRecording(ComposerRecordingMode::voice, model.get(), std::nullopt, vmName, "c1"));
  vs.advance(platform::seconds(1));
  // The page reports wall time in milliseconds, hence the factor 1000. The clock moved one second
  // after the start, so the decoded log must show this click at t == 1, in seconds from the start
  // of the recording.
  bridge.receive("{\"type\":\"click\",\"ts\":" + std::to_string(vs.nowWall().unixSeconds() * 1000.0) + "}",
                 BrowserFrame{0});
  vs.advance(platform::seconds(1));
  field = "the button does nothing";
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::idle);
  std::vector<std::string> names = uploadedNames();
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].ends_with(".m4a"));
  EXPECT_EQ(names[1], names[0] + ".browser.json");
  const auto uploads = agent.requestsFor("POST", "/api/upload/raw");
  EXPECT_EQ(uploads[1].header("Content-Type"), "application/json");
  const BrowserActivityLog sent = BrowserActivityLog::decode(uploads[1].body);
  // Two events although the test sent one: the log opens with a "page" entry for the attached
  // page, ahead of the click.
  ASSERT_EQ(sent.events.size(), 2u);
  EXPECT_EQ(sent.events[0].type, "page");
  EXPECT_EQ(sent.events[1].type, "click");
  EXPECT_EQ(sent.events[1].t, 1);
  EXPECT_EQ(chatMessages(), std::vector<std::string>{"/transcription /uploads/" + names[0] +
                                                     "\nthe button does nothing\n\nBrowser activity log, on the "
                                                     "transcript's clock: [/uploads/" + names[1] + "]"});
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(dir.path()) / "recordings" / names[1]))
      << "the sent recording's files are gone";

  // A log of page loads only is not sent, and the message carries no line for it.
  run(recorder.startRecording(ComposerRecordingMode::voice, model.get(), std::nullopt, vmName, "c1"));
  vs.advance(platform::seconds(1));
  field = "";
  run(sendComposerRecording(recorder, request));
  names = uploadedNames();
  // Two uploads from the first send plus one now: only the media went up. With no text and no log,
  // the message ends right after the media path, without a trailing newline.
  ASSERT_EQ(names.size(), 3u);
  EXPECT_TRUE(names[2].ends_with(".m4a"));
  ASSERT_EQ(chatMessages().size(), 2u);
  EXPECT_EQ(chatMessages()[1], "/transcription /uploads/" + names[2]);

  // A failed log upload fails the send; the recording stays with its media uploaded for the retry.
  agent.onRequest("POST", "/api/upload/raw", [](const RecordedRequest& r) {
    for (const auto& [name, value] : r.queryItems()) {
      // Only names ending in .browser.json fail, so the media upload before it succeeds and the
      // send breaks between the two.
      if (name == "filename" && value.ends_with(".browser.json")) return HttpReply::text(500, "disk full");
      if (name == "filename") return HttpReply::json(200, R"({"path":"/uploads/)" + value + R"("})");
    }
    return HttpReply::text(400, "no name");
  });
  run(recorder.startRecording(ComposerRecordingMode::voice, model.get(), std::nullopt, vmName, "c1"));
  // The click is needed: a log with only page loads is not uploaded, and the failing reply would
  // never be reached.
  bridge.receive("{\"type\":\"click\",\"ts\":" + std::to_string(vs.nowWall().unixSeconds() * 1000.0) + "}",
                 BrowserFrame{0});
  run(sendComposerRecording(recorder, request));
  EXPECT_EQ(recorder.phase.peek(), ComposerRecorder::Phase::stopped);
  ASSERT_TRUE(recorder.recording.peek());
  EXPECT_TRUE(recorder.recording.peek()->uploadedPath);
  EXPECT_TRUE(recorder.sendError.peek());
  // Still the two messages of the earlier sends: the log is uploaded before the chat message, so
  // its failure keeps the message from going out.
  EXPECT_EQ(chatMessages().size(), 2u);
  recorder.browserActivity = nullptr;
}

}  // namespace
