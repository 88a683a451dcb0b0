// The upload manager against a real agent on 127.0.0.1: a queued share is uploaded and delivered, a failed upload
// is noticed 90 seconds later and retried by the next pass, a restart reviews what was being sent and reschedules
// unfinished uploads, a share whose agent no VM list confirms yet waits for its account's listing, one aimed at an
// agent that may not receive the token is kept for the user with one notice, one whose files are not the ones the
// share command stored is dropped with one notice, a queue file that cannot be used is told once, and the share
// command's preparing lock keeps the pass away from an item.

#include <gtest/gtest.h>
#include <atomic>
#include <future>


#include <fstream>
#include <mutex>
#include <sstream>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareUploadManager.h"
#include "FileLockHolder.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Logging.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/PlantedFiles.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

namespace fs = std::filesystem;
using Stage = PendingShareItem::Stage;
using testsupport::HttpReply;

class RecordingCentre final : public UserNotificationCenter {
 public:
  void add(const NotificationRequest& request, std::function<void(std::optional<NotificationError>)> done) override {
    {
      std::lock_guard guard(mutex);
      added.push_back(request);
    }
    done(std::nullopt);
  }
  void getNotificationSettings(std::function<void(NotificationSettings)> done) override { done({}); }
  void requestAuthorization(NotificationAuthorizationOptions,
                            std::function<void(bool, std::optional<NotificationError>)> done) override {
    done(true, std::nullopt);
  }
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override {
    std::lock_guard guard(mutex);
    removed.insert(removed.end(), identifiers.begin(), identifiers.end());
  }
  std::vector<NotificationRequest> adds() {
    std::lock_guard guard(mutex);
    return added;
  }
  std::vector<std::string> removals() {
    std::lock_guard guard(mutex);
    return removed;
  }

 private:
  std::mutex mutex;
  std::vector<NotificationRequest> added;
  std::vector<std::string> removed;
};

class ShareUploadManagerTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot defaultsRoot{dir.path()};
  platform::VirtualScheduler clock;
  platform::ScopedScheduler installed{clock};
  std::shared_ptr<RecordingCentre> centre = std::make_shared<RecordingCentre>();
  BlockingIPC::ScopedNotificationCenter notices{centre};
  testsupport::LoopbackHttpServer agent;
  std::optional<std::string> token = "secret-token";

  void SetUp() override {
    agent.route("POST", "/api/upload", [](const testsupport::RecordedRequest& r) {
      const auto name = r.body.find("filename=\"");
      const auto end = r.body.find('"', name + 10);
      return HttpReply::json(200, R"({"path":"/uploads/)" + r.body.substr(name + 10, end - name - 10) + R"("})");
    });
    agent.route("POST", "/api/upload/raw", [](const testsupport::RecordedRequest& r) {
      return HttpReply::json(200, R"({"path":"/raw/)" + r.queryItems().at(0).second + R"("})");
    });
    agent.route("POST", "/api/conversations/new", HttpReply::json(200, R"({"status":"accepted","conversation_id":"c-new"})"));
    agent.route("POST", "/api/conversation/c-old/chat", HttpReply::json(200, R"({"status":"queued"})"));
    SharedVMStore::save({boxVM()}, "acct");
  }

  // The service's VM listing of the account "acct" (every other account has no VM); none: the listing fails.
  std::optional<std::vector<SharedVMSummary>> listing;
  int listings = 0;

  SharedVMSummary boxVM() {
    SharedVMSummary vm;
    vm.vmName = "box";
    vm.status = "running";
    vm.drevanURL = agent.baseUrl();
    return vm;
  }
  // As before the app stored the account's VMs (a first launch that ended before its listing did).
  void forgetStoredVMs() {
    SharedAppConfiguration::sharedDefaults().removeObject("cached_vm_summaries.account.acct");
  }

  int queueWrites = 0;

  std::unique_ptr<ShareUploadManager> makeManager() {
    ShareUploadManager::Services services;
    services.storeUpdate = [this](const std::string& id, const ShareUploadManager::StoreChange& change,
                                  PendingShareStore::QueueHealth* health) {
      ++queueWrites;
      return PendingShareStore::update(id, change, health);
    };
    services.tokenProvider = [this](const std::optional<std::string>&) { return token; };
    services.fetchSharedVMSummaries = [this](const std::string&, const std::optional<std::string>& account)
        -> QCoro::Task<std::vector<SharedVMSummary>> {
      ++listings;
      if (!listing) throw std::runtime_error("listing failed");
      co_return account == "acct" ? *listing : std::vector<SharedVMSummary>{};
    };
    services.scheduler = &clock;
    services.urlSession = platform::UrlSession::shared();
    return std::make_unique<ShareUploadManager>(std::move(services));
  }

  fs::path shares() { return SharedAppConfiguration::ensurePendingSharesDirectory(); }

  // An item with one staged file per name, for the loopback agent's VM.
  PendingShareItem itemWith(std::string id, std::vector<std::string> files) {
    PendingShareItem item;
    item.id = std::move(id);
    item.vmName = "box";
    item.accountID = "acct";
    item.drevanURL = agent.baseUrl();
    item.prompt = "  look at this \n";
    item.prefersNewConversation = true;
    item.stage = files.empty() ? Stage::uploaded : Stage::uploadPending;
    int n = 0;
    for (auto& name : files) {
      PendingAttachment a;
      a.id = "a" + std::to_string(++n);
      a.filename = name;
      a.mimeType = "text/plain";
      a.localFileName = item.id + "." + a.id + ".staged";
      a.multipartBodyFileName = item.id + "." + a.id + ".body";
      std::ofstream(shares() / *a.localFileName) << "contents of " << name;
      item.attachments.push_back(std::move(a));
    }
    return item;
  }

  void enqueue(const std::vector<PendingShareItem>& items) {
    PendingShareStore::QueueLock lock;
    PendingShareStore::saveItems(items);
  }

  void pass(ShareUploadManager& manager) { testsupport::runTask(clock, manager.reschedulePendingShares()); }

  // A pass, and the one notice it posts at once (none when it posts none).
  std::optional<NotificationRequest> passWithOneNotice(ShareUploadManager& manager) {
    const auto before = centre->adds().size();
    pass(manager);
    if (!waitFor([&] { return centre->adds().size() == before + 1; })) return std::nullopt;
    return centre->adds().back();
  }

  bool waitFor(const std::function<bool()>& done) { return clock.runUntil(done, std::chrono::seconds(20)); }

  std::optional<PendingShareItem> stored(const std::string& id) { return PendingShareStore::item(id); }

  std::vector<testsupport::RecordedRequest> requestsTo(const std::string& path) {
    std::vector<testsupport::RecordedRequest> out;
    for (auto& r : agent.requests()) {
      if (r.path == path) out.push_back(r);
    }
    return out;
  }
};

TEST_F(ShareUploadManagerTest, DeliversAShareAndRemembersItsConversation) {
  struct Case {
    bool raw;
    std::string uploadPath;
    std::string uploaded;
  };
  for (const auto& c : {Case{false, "/api/upload", "[/uploads/notes.txt]"},
                        Case{true, "/api/upload/raw", "[/raw/notes.txt]"}}) {
    SCOPED_TRACE(c.uploadPath);
    if (c.raw) SharedVMStore::markRawUploadSupported(agent.baseUrl());
    auto item = itemWith(c.raw ? "s2" : "s1", {"notes.txt"});
    enqueue({item});
    auto manager = makeManager();
    pass(*manager);
    const auto staged = shares() / *item.attachments[0].localFileName;
    ASSERT_TRUE(waitFor([&] { return !stored(item.id) && !fs::exists(staged); }));

    const auto uploads = requestsTo(c.uploadPath);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].header("Authorization"), "Bearer secret-token");
    if (c.raw) {
      EXPECT_EQ(uploads[0].body, "contents of notes.txt");
      EXPECT_EQ(uploads[0].header("Content-Type"), "text/plain");
    } else {
      EXPECT_NE(uploads[0].body.find("contents of notes.txt"), std::string::npos);
      EXPECT_TRUE(uploads[0].header("Content-Type")->starts_with("multipart/form-data; boundary=orvek-share-"));
    }
    const auto sends = requestsTo("/api/conversations/new");
    ASSERT_FALSE(sends.empty());
    EXPECT_EQ(sends.back().body, R"({"message":"look at this\n\n)" + c.uploaded + R"("})");
    // Delivered: the target names the conversation, the files and the notice are gone.
    ASSERT_TRUE(SharedConversationTarget::loadAll().contains("box"));
    EXPECT_EQ(SharedConversationTarget::loadAll().at("box").conversationID, "c-new");
    EXPECT_FALSE(fs::exists(shares() / (item.id + ".conversation.json")));
    EXPECT_TRUE(manager->waitingFailureNotices().empty());
  }
}

TEST_F(ShareUploadManagerTest, FailedUploadIsNoticedAfterNinetySecondsAndRetriedByTheNextPass) {
  agent.route("POST", "/api/upload", HttpReply::text(413, "too big"));
  auto item = itemWith("s1", {"big.bin"});
  enqueue({item});
  auto manager = makeManager();
  pass(*manager);
  ASSERT_TRUE(waitFor([&] { return stored("s1")->stage == Stage::failed && !manager->waitingFailureNotices().empty(); }));
  EXPECT_EQ(stored("s1")->lastError, "This file is larger than Drevan's upload limit.");
  EXPECT_NE(stored("s1")->sendNeedsReview, true);
  ASSERT_EQ(manager->waitingFailureNotices(), std::vector<std::string>{"share-upload-failed.s1"});

  clock.advance(89.0);
  clock.runUntilIdle();
  EXPECT_TRUE(centre->adds().empty());
  clock.advance(1.0);
  ASSERT_TRUE(waitFor([&] { return centre->adds().size() == 1; }));
  EXPECT_EQ(centre->adds()[0].title, "Upload didn't finish");
  EXPECT_EQ(centre->adds()[0].body, "Open Orvek to retry your share.");

  // The agent takes it now: the next pass withdraws the notice and delivers.
  agent.route("POST", "/api/upload", HttpReply::json(200, R"({"path":"/uploads/big.bin"})"));
  pass(*manager);
  EXPECT_TRUE(waitFor([&] {
    const auto removals = centre->removals();
    return std::find(removals.begin(), removals.end(), "share-upload-failed.s1") != removals.end();
  }));
  ASSERT_TRUE(waitFor([&] { return !stored("s1") && !fs::exists(shares() / *item.attachments[0].localFileName); }));
}

// A pass that runs while a failed upload's completion is still being handled (its task not yet gone from the
// session's list) takes the failed upload up again instead of waiting on a task that is over.
TEST_F(ShareUploadManagerTest, APassDuringAFailedUploadsCompletionRetriesIt) {
  agent.route("POST", "/api/upload", HttpReply::text(413, "too big"));
  auto item = itemWith("s1", {"big.bin"});
  enqueue({item});
  // The completion's store write (on the session's thread) holds until the main thread's pass is done.
  std::promise<void> passDone;
  auto passed = passDone.get_future().share();
  std::atomic<bool> held{false};
  ShareUploadManager::Services hooked;
  hooked.storeUpdate = [&, passed](const std::string& id, const ShareUploadManager::StoreChange& change,
                                   PendingShareStore::QueueHealth* health) {
    const bool wrote = PendingShareStore::update(id, change, health);
    const auto now = PendingShareStore::item(id, health);
    if (now && now->stage == Stage::failed && !held.exchange(true)) passed.wait_for(std::chrono::seconds(20));
    return wrote;
  };
  hooked.tokenProvider = [this](const std::optional<std::string>&) { return token; };
  hooked.fetchSharedVMSummaries = [this](const std::string&,
                                         const std::optional<std::string>&) -> QCoro::Task<std::vector<SharedVMSummary>> {
    if (!listing) throw std::runtime_error("listing failed");
    co_return *listing;
  };
  hooked.scheduler = &clock;
  hooked.urlSession = platform::UrlSession::shared();
  auto manager = std::make_unique<ShareUploadManager>(std::move(hooked));
  pass(*manager);
  ASSERT_TRUE(waitFor([&] { return held.load() && stored("s1") && stored("s1")->stage == Stage::failed; }));
  agent.route("POST", "/api/upload", HttpReply::json(200, R"({"path":"/uploads/big.bin"})"));
  pass(*manager);
  passDone.set_value();
  EXPECT_TRUE(waitFor([&] { return !stored("s1") && !fs::exists(shares() / *item.attachments[0].localFileName); }))
      << "the share stayed at stage " << (stored("s1") ? static_cast<int>(stored("s1")->stage) : -1);
}

TEST_F(ShareUploadManagerTest, ARestartReviewsInterruptedSendsAndReschedulesUnfinishedUploads) {
  // The first run's tasks hang in the agent until the run ends.
  agent.routeStream("POST", "/api/upload");
  agent.routeStream("POST", "/api/conversation/c-old/chat");
  auto uploading = itemWith("up", {"one.txt"});
  auto sending = itemWith("send", {});
  sending.prefersNewConversation = false;
  sending.targetConversationID = "c-old";
  enqueue({uploading, sending});
  {
    auto first = makeManager();
    pass(*first);
    ASSERT_TRUE(waitFor([&] { return agent.streamCount() == 2; }));
    EXPECT_EQ(stored("up")->stage, Stage::uploading);
    EXPECT_EQ(stored("send")->stage, Stage::sending);
  }  // the process ends: its tasks die without a word

  agent.route("POST", "/api/upload", HttpReply::json(200, R"({"path":"/uploads/one.txt"})"));
  auto second = makeManager();
  pass(*second);
  const auto reviewed = stored("send");
  ASSERT_TRUE(reviewed);
  EXPECT_EQ(reviewed->stage, Stage::failed);
  EXPECT_EQ(reviewed->sendNeedsReview, true);
  EXPECT_EQ(reviewed->lastError, ShareUploadManager::reviewText);
  // The unfinished upload went up again in this run and the share was delivered.
  ASSERT_TRUE(waitFor([&] { return !stored("up") && !fs::exists(shares() / *uploading.attachments[0].localFileName); }));
  EXPECT_EQ(requestsTo("/api/conversations/new").size(), 1u);

  // A share under review is never sent again, and its notice stays: its body asks for a review.
  clock.advance(90.0);
  ASSERT_TRUE(waitFor([&] { return !centre->adds().empty(); }));
  EXPECT_EQ(centre->adds().back().body, "Open Orvek to review your share. Check Drevan before sending again.");
  const auto removalsBefore = centre->removals();
  pass(*second);
  EXPECT_EQ(stored("send")->stage, Stage::failed);
  const auto removalsAfter = centre->removals();
  EXPECT_EQ(std::count(removalsAfter.begin(), removalsAfter.end(), "share-upload-failed.send"),
            std::count(removalsBefore.begin(), removalsBefore.end(), "share-upload-failed.send"));
  EXPECT_EQ(agent.streamCount(), 2u);
}

// The token goes only to an agent of a VM of the share's account. A share that the stored VM list does not confirm
// (no list stored yet, as after a first launch that ended before its listing) waits for the account's listing
// instead of being judged on the list it has: once the list arrives, or the pass's own listing has its VM, it is
// sent; while no listing answers it waits, untouched and without a word.
TEST_F(ShareUploadManagerTest, AShareQueuedBeforeTheVMListIsKnownIsSentOnceTheListArrives) {
  struct Case {
    std::string name;
    std::vector<std::string> files;
    bool listingAnswers;  // the pass's own listing has the VM; else the app's account refresh stores the list
  };
  const std::vector<Case> cases{{"files, the stored list arrives", {"notes.txt"}, false},
                                {"message only, the stored list arrives", {}, false},
                                {"files, the pass lists the VMs", {"notes.txt"}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forgetStoredVMs();
    listing.reset();
    const auto item = itemWith("early-" + std::to_string(&c - cases.data()), c.files);
    enqueue({item});
    const auto requestsBefore = agent.requestCount();
    const auto sendsBefore = requestsTo("/api/conversations/new").size();
    const auto uploadsBefore = requestsTo("/api/upload").size();
    auto manager = makeManager();
    pass(*manager);
    pass(*manager);
    clock.advance(90.0);
    clock.runUntilIdle();
    const auto waiting = stored(item.id);
    ASSERT_TRUE(waiting) << "the share was dropped";
    EXPECT_EQ(waiting->stage, item.stage);
    EXPECT_FALSE(waiting->lastError);
    for (const auto& a : item.attachments) EXPECT_TRUE(fs::exists(shares() / *a.localFileName));
    EXPECT_TRUE(centre->adds().empty());
    EXPECT_EQ(agent.requestCount(), requestsBefore);

    if (c.listingAnswers) {
      listing = std::vector<SharedVMSummary>{boxVM()};
    } else {
      SharedVMStore::save({boxVM()}, "acct");
    }
    pass(*manager);
    ASSERT_TRUE(waitFor([&] { return !stored(item.id); }));
    const auto sends = requestsTo("/api/conversations/new");
    ASSERT_EQ(sends.size(), sendsBefore + 1);
    EXPECT_NE(sends.back().body.find("look at this"), std::string::npos);
    EXPECT_EQ(requestsTo("/api/upload").size(), uploadsBefore + c.files.size());
    EXPECT_TRUE(centre->adds().empty());
  }
}

// A share whose agent the account's listing, fetched in this run, does not have (or that may carry no token at all)
// is not sent, and not deleted either: it stays in the queue with its prompt and files, failed and left to the user
// as a share under review is, and one notice says at once why and where its files are. No later pass or launch
// sends it or says a word more. The token goes nowhere.
TEST_F(ShareUploadManagerTest, AShareRefusedAgainstAFetchedListIsKeptForTheUser) {
  const std::string refusal = "This share is addressed to a server that is not one of your VMs, so it was not sent.";
  struct Case {
    std::string name;
    std::vector<std::string> files;
    std::function<void(PendingShareItem&)> change;
  };
  const std::vector<Case> cases{
      {"agent of no VM of the account", {"x.txt"},
       [](PendingShareItem& i) { i.drevanURL = "https://elsewhere.example"; }},
      {"message only, to an agent of no VM", {}, [](PendingShareItem& i) { i.drevanURL = "https://elsewhere.example"; }},
      {"plain http to another host", {"x.txt"}, [](PendingShareItem& i) { i.drevanURL = "http://box.example"; }},
      {"other account", {"x.txt"}, [](PendingShareItem& i) { i.accountID = "someone-else"; }},
  };
  listing = std::vector<SharedVMSummary>{boxVM()};
  for (const bool stored_ : {true, false}) {
    if (!stored_) forgetStoredVMs();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (stored_ ? ", the list stored" : ", no list stored"));
      auto item = itemWith("s-" + std::to_string(&c - cases.data()) + (stored_ ? "-stored" : "-listed"), c.files);
      c.change(item);
      enqueue({item});
      const auto before = centre->adds().size();
      platform::LogCapture log;
      auto manager = makeManager();
      const auto notice = passWithOneNotice(*manager);
      ASSERT_TRUE(notice);
      EXPECT_EQ(notice->identifier, "share-upload-failed." + item.id);
      EXPECT_EQ(notice->title, "Share not sent");
      EXPECT_EQ(notice->body,
                refusal + (c.files.empty()
                               ? " Its message is kept in " + PendingShareStore::queueFile().string() +
                                     "; share it again to one of your VMs."
                               : " Its files are kept in " + PendingShareStore::pendingSharesDirectory().string() +
                                     "; share them again to one of your VMs."));
      const auto kept = stored(item.id);
      ASSERT_TRUE(kept);
      EXPECT_EQ(kept->stage, Stage::failed);
      EXPECT_EQ(kept->sendNeedsReview, true);
      EXPECT_EQ(kept->lastError, refusal);
      EXPECT_EQ(kept->prompt, item.prompt);
      for (const auto& a : item.attachments) {
        EXPECT_EQ(fs::file_size(shares() / *a.localFileName), std::string("contents of x.txt").size());
      }
      const auto lines = log.messages().size();
      EXPECT_GT(lines, 0u);

      pass(*manager);
      auto relaunched = makeManager();
      pass(*relaunched);
      clock.advance(90.0);
      clock.runUntilIdle();
      EXPECT_EQ(centre->adds().size(), before + 1);
      EXPECT_EQ(log.messages().size(), lines);
      EXPECT_EQ(stored(item.id), kept);
      PendingShareStore::take(item.id);
    }
  }
  EXPECT_EQ(agent.requestCount(), 0u);
}

// A share that names a file outside the share folder can never be worked on: it leaves the queue (nothing outside
// the folder is touched), and one notice says why at once, without waiting for the 90 seconds of a failure that a
// later pass may mend.
TEST_F(ShareUploadManagerTest, AShareNamingAFileOutsideTheShareFolderIsDroppedWithOneNotice) {
  auto item = itemWith("outside", {"x.txt"});
  item.attachments[0].localFileName = "../../secret";
  enqueue({item});
  platform::LogCapture log;
  auto manager = makeManager();
  const auto notice = passWithOneNotice(*manager);
  ASSERT_TRUE(notice);
  EXPECT_EQ(notice->identifier, "share-upload-failed.outside");
  EXPECT_EQ(notice->title, "Share not sent");
  EXPECT_EQ(notice->body, "The shared item names a file outside the share folder. Please share it again.");
  EXPECT_FALSE(stored("outside"));
  const auto lines = log.messages().size();
  EXPECT_GT(lines, 0u);

  // Nothing is left to refuse again: neither another pass nor the next launch says a word more.
  pass(*manager);
  pass(*makeManager());
  clock.advance(90.0);
  clock.runUntilIdle();
  EXPECT_EQ(centre->adds().size(), 1u);
  EXPECT_EQ(log.messages().size(), lines);
  EXPECT_EQ(agent.requestCount(), 0u);
}

// A staged file that the share command did not leave there (a link to a file elsewhere, a FIFO, another user's
// file, a second name of another file of the user's) is never read, for a multipart upload or a raw one: nothing
// goes to the agent, the share leaves the queue with its files (the link itself, not what it points at), and one
// notice says so at once.
TEST_F(ShareUploadManagerTest, AShareWhoseStagedFileIsNotTheStoredCopyIsDroppedWithOneNotice) {
  const fs::path secret = fs::path(dir.path()) / "elsewhere" / "id_ed25519";
  fs::create_directories(secret.parent_path());
  std::ofstream(secret) << "PRIVATE KEY";
  int n = 0;
  for (const bool raw : {false, true}) {
    if (raw) SharedVMStore::markRawUploadSupported(agent.baseUrl());
    for (const auto kind : {testsupport::Planted::link, testsupport::Planted::fifo, testsupport::Planted::foreignFile,
                            testsupport::Planted::hardLink}) {
      SCOPED_TRACE(std::string(raw ? "raw, " : "multipart, ") + testsupport::plantedName(kind));
      auto item = itemWith("s" + std::to_string(++n), {"notes.txt"});
      const fs::path staged = shares() / *item.attachments[0].localFileName;
      if (!testsupport::plant(kind, staged, secret, "PRIVATE KEY")) continue;  // giving a file away needs root
      enqueue({item});
      const auto before = centre->adds().size();
      platform::LogCapture log;
      auto manager = makeManager();
      const auto notice = passWithOneNotice(*manager);
      ASSERT_TRUE(notice);
      EXPECT_EQ(notice->identifier, "share-upload-failed." + item.id);
      EXPECT_EQ(notice->body,
                "A file of this share is not the copy Orvek stored, so the share was not sent. Please share it again.");
      EXPECT_FALSE(stored(item.id));
      EXPECT_FALSE(fs::exists(fs::symlink_status(staged)));
      EXPECT_FALSE(fs::exists(shares() / *item.attachments[0].multipartBodyFileName));
      EXPECT_EQ(dir.readFile("elsewhere/id_ed25519"), "PRIVATE KEY");

      pass(*manager);
      pass(*makeManager());
      clock.advance(90.0);
      clock.runUntilIdle();
      EXPECT_EQ(centre->adds().size(), before + 1);
      for (const auto& line : log.messages()) EXPECT_EQ(line.find("Upload finished"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(agent.requestCount(), 0u);
}

// A request body found in the share folder is never sent: whatever lies under its name (a link, a second name of
// another file, a file that even starts like a body with a boundary line), the body is built again from the staged
// copy.
TEST_F(ShareUploadManagerTest, ARequestBodyIsAlwaysBuiltFromTheStagedCopy) {
  const fs::path secret = fs::path(dir.path()) / "elsewhere" / "notes";
  fs::create_directories(secret.parent_path());
  const std::string secretBytes = "--orvek-share-0\r\nContent-Type: text/plain\r\n\r\nPRIVATE NOTES\r\n--orvek-share-0--\r\n";
  std::ofstream(secret, std::ios::binary) << secretBytes;
  enum class Left { link, hardLink, ownFile };
  int n = 0;
  for (const auto left : {Left::link, Left::hardLink, Left::ownFile}) {
    SCOPED_TRACE(n);
    auto item = itemWith("s" + std::to_string(++n), {"notes.txt"});
    const fs::path body = shares() / *item.attachments[0].multipartBodyFileName;
    switch (left) {
      case Left::link: ASSERT_TRUE(testsupport::plantLink(body, secret)); break;
      case Left::hardLink: ASSERT_TRUE(testsupport::plantHardLink(body, secret)); break;
      case Left::ownFile: std::ofstream(body, std::ios::binary) << secretBytes; break;
    }
    enqueue({item});
    const auto before = requestsTo("/api/upload").size();
    auto manager = makeManager();
    pass(*manager);
    ASSERT_TRUE(waitFor([&] { return !stored(item.id); }));
    const auto uploads = requestsTo("/api/upload");
    ASSERT_EQ(uploads.size(), before + 1);
    EXPECT_NE(uploads.back().body.find("contents of notes.txt"), std::string::npos);
    EXPECT_EQ(uploads.back().body.find("PRIVATE NOTES"), std::string::npos);
    EXPECT_EQ(dir.readFile("elsewhere/notes"), secretBytes);
  }
}

// A queue file that cannot be used (a link planted in its place, a damaged file) leaves the shares queued in it
// stuck: the user is told once where it is and what to do, and the log says it once, not on every read of every
// pass. Once the queue can be read again the notice is withdrawn.
TEST_F(ShareUploadManagerTest, AQueueFileThatCannotBeUsedIsToldOnce) {
  const fs::path queue = PendingShareStore::queueFile();
  const fs::path elsewhere = fs::path(dir.path()) / "elsewhere" / "queue.json";
  fs::create_directories(elsewhere.parent_path());
  std::ofstream(elsewhere) << encodePendingShareItems({itemWith("planted", {"a.txt"})});
  struct Case {
    std::string name;
    std::function<void()> plant;
    std::string problem;
    std::string logged;
  };
  const std::vector<Case> cases{
      {"a symbolic link", [&] { ASSERT_TRUE(testsupport::plantLink(queue, elsewhere)); },
       "it is a symbolic link, not a file Orvek wrote", "The share queue pending-shares.json is a symbolic link; not read"},
      {"damaged", [&] { std::ofstream(queue, std::ios::trunc) << "[{\"id\":"; }, "it is damaged",
       "Reading the share queue failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    enqueue({itemWith("stuck", {"b.txt"})});
    PendingShareStore::loadAll();  // read as it is before anything is planted
    c.plant();
    const auto before = centre->adds().size();
    const auto requestsBefore = agent.requestCount();
    platform::LogCapture log;
    auto manager = makeManager();
    for (int i = 0; i < 3; ++i) pass(*manager);
    ASSERT_EQ(centre->adds().size(), before + 1);
    const auto notice = centre->adds().back();
    EXPECT_EQ(notice.identifier, "share-queue-unreadable");
    EXPECT_EQ(notice.title, "Shares not sent");
    EXPECT_EQ(notice.body, "Orvek could not read its share queue, " + queue.string() + ": " + c.problem +
                               ". The shares queued in it were not sent. Remove the file, then share them again.");
    const auto lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.find(c.logged) != std::string::npos; }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(agent.requestCount(), requestsBefore);

    // The file removed, the queue reads (as empty) again: the notice goes, and a new share is sent.
    fs::remove(queue);
    enqueue({itemWith("after", {})});
    pass(*manager);
    ASSERT_TRUE(waitFor([&] { return !stored("after"); }));
    const auto removals = centre->removals();
    EXPECT_NE(std::find(removals.begin(), removals.end(), "share-queue-unreadable"), removals.end());
    EXPECT_EQ(centre->adds().size(), before + 1);
  }
}

TEST_F(ShareUploadManagerTest, MissingTokenOrStagedFileFailsTheShare) {
  auto lost = itemWith("lost", {"a.txt", "b.txt"});
  fs::remove(shares() / *lost.attachments[1].localFileName);
  enqueue({lost});
  auto manager = makeManager();
  pass(*manager);
  // The first file goes up; the second is reported once the first finished and the next pass finds it gone.
  ASSERT_TRUE(waitFor([&] { return stored("lost")->attachments[0].uploadedPath.has_value(); }));
  EXPECT_EQ(stored("lost")->stage, Stage::uploading);
  pass(*manager);
  EXPECT_EQ(stored("lost")->stage, Stage::failed);
  EXPECT_EQ(stored("lost")->lastError, "The shared file is no longer available. Please share it again.");

  token.reset();
  auto noToken = itemWith("signed-out", {"c.txt"});
  enqueue({noToken});
  pass(*manager);
  EXPECT_EQ(stored("signed-out")->lastError, "Open the Orvek app and sign in first.");
}

// The share command holds an item's preparing lock while it stages the item: the pass leaves it alone.
TEST_F(ShareUploadManagerTest, AnItemBeingPreparedInAnotherProcessIsLeftForALaterPass) {
  auto item = itemWith("prep", {});
  enqueue({item});
  const auto lockFile = SharedAppConfiguration::appGroupContainerURL() / "prep.preparing.lock";
  sharingtest::LockHolder holder(lockFile);
  auto manager = makeManager();
  pass(*manager);
  EXPECT_EQ(stored("prep")->stage, Stage::uploaded);
  EXPECT_EQ(agent.requestCount(), 0u);

  holder.release();
  pass(*manager);
  ASSERT_TRUE(waitFor([&] { return !stored("prep") && !fs::exists(lockFile); }));
}

TEST_F(ShareUploadManagerTest, ASharesVMIsResolvedFromItsAccountsListing) {
  auto waiting = itemWith("wait", {});
  waiting.stage = Stage::awaitingVM;
  waiting.drevanURL.reset();
  enqueue({waiting});
  auto manager = makeManager();
  // The listing fails, then lacks the VM, then has it stopped: the share keeps waiting, without a notice.
  SharedVMSummary box;
  box.vmName = "box";
  box.status = "stopped";
  box.drevanURL = agent.baseUrl();
  for (auto answer : std::vector<std::optional<std::vector<SharedVMSummary>>>{std::nullopt, {{}}, {{box}}}) {
    listing = answer;
    pass(*manager);
    EXPECT_EQ(stored("wait")->stage, Stage::awaitingVM);
  }
  EXPECT_EQ(listings, 3);
  EXPECT_TRUE(manager->waitingFailureNotices().empty());
  // Running: the agent URL is taken and, without files, the conversation request goes out in the same pass.
  box.status = "running";
  listing = std::vector<SharedVMSummary>{box};
  pass(*manager);
  ASSERT_TRUE(waitFor([&] { return !stored("wait") && !fs::exists(shares() / "wait.conversation.json"); }));
  EXPECT_EQ(requestsTo("/api/conversations/new").size(), 1u);
}

TEST_F(ShareUploadManagerTest, UploadProgressRewritesTheQueueAtMostTwiceASecondPerShare) {
  auto manager = makeManager();
  const std::string sessionID = SharedAppConfiguration::shareUploadSessionIdentifier();
  auto session = manager->session(sessionID);
  auto item = itemWith("big", {"one.bin", "two.bin"});
  std::vector<std::shared_ptr<ShareTask>> tasks;
  for (auto& a : item.attachments) {
    tasks.push_back(session->uploadTask(platform::UrlRequest(agent.url("/api/upload")), shares() / *a.localFileName));
    tasks.back()->setTaskDescription(ShareTaskDescription::upload(item.id, a.id));
    a.uploadTaskIdentifier = tasks.back()->taskIdentifier();
  }
  item.stage = Stage::uploading;
  item.backgroundSessionIdentifier = sessionID;
  enqueue({item});
  // A burst of progress from both uploads: one write at once, one more with the newest values half a second later.
  for (std::int64_t sent = 1; sent <= 50; ++sent) {
    for (auto& task : tasks) manager->didSendBodyData(*session, *task, sent * 1000, 100'000);
  }
  EXPECT_EQ(queueWrites, 1);
  clock.advance(0.5);
  ASSERT_TRUE(waitFor([&] { return queueWrites == 2; }));
  const auto big = stored("big");  // held: a range over a member of a temporary would outlive it
  ASSERT_TRUE(big.has_value());
  for (const auto& a : big->attachments) {
    EXPECT_EQ(a.bytesSent, 50'000);
    EXPECT_EQ(a.totalBytesExpected, 100'000);
  }
  // An unknown total leaves the known one; the value held back at a completion is saved before it is recorded.
  manager->didSendBodyData(*session, *tasks[0], 60'000, -1);
  manager->didSendBodyData(*session, *tasks[0], 70'000, -1);
  manager->didComplete(*session, *tasks[0], platform::UrlError(platform::UrlErrorCode::timedOut));
  EXPECT_EQ(stored("big")->attachments[0].bytesSent, 70'000);
  EXPECT_EQ(stored("big")->attachments[0].totalBytesExpected, 100'000);
  EXPECT_EQ(stored("big")->stage, Stage::failed);
  for (auto& task : tasks) task->cancel();
}

}  // namespace
}  // namespace orvek

namespace orvek {
namespace {

TEST_F(ShareUploadManagerTest, AForeignSessionIsRetiredOnlyWhenIdleAndNoUnfinishedShareRefersToIt) {
  auto manager = makeManager();
  const std::string foreign = SharedAppConfiguration::extensionShareUploadSessionIdentifier();
  const std::string own = SharedAppConfiguration::shareUploadSessionIdentifier();
  ASSERT_NE(foreign, own);

  // The app's own session is never retired.
  auto app = manager->session(own);
  manager->finishSessionIfIdle(app, own, app->currentTasks());
  EXPECT_FALSE(app->isInvalidated());

  auto session = manager->session(foreign);
  // A task that has not completed keeps it.
  auto task = session->uploadTask(platform::UrlRequest{}, dir.path() + "/none");
  manager->finishSessionIfIdle(session, foreign, session->currentTasks());
  EXPECT_FALSE(session->isInvalidated());

  // So does an unfinished share recorded in it, whatever its stage, while a failed one does not.
  auto item = itemWith("busy", {"a.txt"});
  item.backgroundSessionIdentifier = foreign;
  for (Stage stage : {Stage::uploadPending, Stage::uploading, Stage::uploaded, Stage::sending}) {
    item.stage = stage;
    enqueue({item});
    manager->finishSessionIfIdle(session, foreign, {});
    EXPECT_FALSE(session->isInvalidated()) << static_cast<int>(stage);
  }
  item.stage = Stage::failed;
  auto other = itemWith("elsewhere", {"b.txt"});  // busy, but in another session
  other.backgroundSessionIdentifier = own;
  enqueue({item, other});
  manager->finishSessionIfIdle(session, foreign, {});
  EXPECT_TRUE(session->isInvalidated());
  const auto open = manager->openSessionIdentifiers();
  EXPECT_EQ(std::count(open.begin(), open.end(), foreign), 0);
  // Asked again, it opens afresh.
  auto again = manager->session(foreign);
  EXPECT_NE(again, session);
  EXPECT_FALSE(again->isInvalidated());
  task->cancel();
}

}  // namespace
}  // namespace orvek
