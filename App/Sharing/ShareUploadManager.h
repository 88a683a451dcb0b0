#pragma once

// Delivers the shares queued in the app-group container to the agent of their VM. Each staged file goes up in an
// upload task of a share session (ShareSessions.h); once every file has its path on the VM, the chat message (prompt,
// text and "[path]" references) goes to the conversation as one more task. A delivered share leaves the queue, its
// files are deleted and its conversation becomes the VM's share target. A failure leaves the share in the queue,
// failed or marked for review, and a desktop notice follows 90 seconds later unless it is withdrawn first.
//
//   ShareUploadManager manager(ShareUploadManager::Services{...});   // the app makes one (AppServices::shareUploads)
//   co_await manager.reschedulePendingShares();                       // at launch and on every activation
//
// The pass lists the live tasks of the app's, the share command's and the legacy session, resumes recorded
// conversation requests that never started, marks requests whose task is gone for review (their outcome is unknown:
// sending again could duplicate the message), lists the VMs of the accounts whose shares wait for their VM or for
// their agent to be confirmed, resolves the agent URL of shares that wait for their VM, and schedules again what has
// no live task. Every change of a queued item runs under the queue lock through `storeUpdate`. A queue file that
// cannot be used (not the file the app's programs wrote, damaged, unreadable) is told once, with where it is and what
// to do.
//
// The bearer token is sent only to an agent that may carry it (https, or http to a loopback host) and that is the
// agent of a VM of the share's account, as the app-group VM lists or this run's listings know it. A share whose
// agent neither confirms yet (no list stored, or one from before the VM was made) waits for its account's listing,
// and is refused only when a listing fetched in this run does not have it either: it is kept, failed and left to the
// user as a share under review is, with its prompt and files, and one notice says at once why and where its files
// are. A staged file or request body is read only when it is this user's own regular file of one name
// (platform::OwnFile): a link, a hard link or another user's file planted under its name is never read, and a
// multipart body is always built afresh from the staged file. A share refused for such a file, or for an id or file
// name that is not a plain file name, cannot be delivered by any later pass: it leaves the queue with its files (none
// outside the share folder is touched), and one notice says why at once.
//
// Upload progress rewrites the queue at most twice a second per item (one rewrite carries every upload of the item);
// the last value before a completion is always saved.
//
// Threads: any thread may call; session events arrive on each session's own thread; the pass awaits its blocking
// calls (keychain, listing) off the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QCoroTask>

#include "App/Sharing/PendingShare.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareSessions.h"
#include "AppCore/SharedVMCatalog.h"
#include "Platform/Scheduler.h"
#include "Platform/SerialExecutor.h"
#include "Platform/TaskScope.h"

namespace orvek {

// One live task as the pass lists it.
struct ShareBackgroundTask {
  std::string sessionIdentifier;
  std::int64_t taskIdentifier = 0;
  std::optional<std::string> taskDescription;
  friend bool operator==(const ShareBackgroundTask&, const ShareBackgroundTask&) = default;
};

class ShareUploadManager final : public ShareSessionDelegate {
 public:
  using StoreChange = std::function<void(PendingShareItem&)>;

  struct Services {
    // The app token of an account (none: the active account's); none when there is none.
    std::function<std::optional<std::string>(const std::optional<std::string>& accountID)> tokenProvider;
    // Applies a change to the queued item with the id under the queue lock, what its read meets going to `health`
    // (the manager's); true when found and saved. None: PendingShareStore::update.
    std::function<bool(const std::string& id, const StoreChange& change, PendingShareStore::QueueHealth* health)>
        storeUpdate;
    // Opens a session whose delegate is the manager. None: ShareSession::make on `urlSession`.
    std::function<std::shared_ptr<ShareSession>(const std::string& identifier, ShareSessionDelegate* delegate)>
        sessionFactory;
    // The VMs of an account as the service lists them, for shares waiting for their VM.
    std::function<QCoro::Task<std::vector<SharedVMSummary>>(const std::string& token,
                                                            const std::optional<std::string>& accountID)>
        fetchSharedVMSummaries;
    // Whether `agentURL` is the agent of a VM of the account (the app-group lists). None: SharedVMStore's lists.
    std::function<bool(const std::optional<std::string>& accountID, const std::string& vmName,
                       const std::string& agentURL)>
        isAccountAgent;
    // The URL session the shares' sessions load on, unless `sessionFactory` opens them itself.
    std::shared_ptr<platform::UrlSession> urlSession;
    // The timers of the failure notices; required.
    platform::Scheduler* scheduler = nullptr;
  };

  static constexpr double failureNoticeDelaySeconds = 90.0;
  static constexpr double progressSaveIntervalSeconds = 0.5;
  static constexpr const char* failureNoticeTitle = "Upload didn't finish";
  static constexpr const char* droppedNoticeTitle = "Share not sent";
  static constexpr const char* queueNoticeTitle = "Shares not sent";
  static constexpr const char* queueNoticeIdentifier = "share-queue-unreadable";
  static constexpr const char* retryNoticeBody = "Open Orvek to retry your share.";
  static constexpr const char* reviewNoticeBody = "Open Orvek to review your share. Check Drevan before sending again.";
  static constexpr const char* reviewText =
      "Delivery could not be confirmed. Check Drevan on this VM before sharing again to avoid a duplicate. Your prompt "
      "and files are kept here.";
  static constexpr const char* olderShareText =
      "This older share has no conversation destination. Please share it again.";

  explicit ShareUploadManager(Services services);
  // Ends this run's tasks without reporting them, as the end of the process does.
  ~ShareUploadManager() override;
  ShareUploadManager(const ShareUploadManager&) = delete;
  ShareUploadManager& operator=(const ShareUploadManager&) = delete;

  // The pass (launch and every activation).
  QCoro::Task<void> reschedulePendingShares();
  // Starts a pass that ends with the manager at the latest.
  void startReschedule();

  // Sessions: the one of the identifier, opened on first use.
  std::shared_ptr<ShareSession> session(const std::string& identifier);
  // Schedules the item's unfinished uploads in `sessionIdentifier` and starts those the queue accepted.
  void scheduleUploads(const PendingShareItem& item, const std::string& token, const std::string& sessionIdentifier);
  // Claims the item for sending and starts its conversation request (in `session`, else the app's own session).
  void sendConversation(const std::string& itemID, std::shared_ptr<ShareSession> session = {});
  // Retires a session other than the app's own when all its tasks completed and no unfinished item refers to it.
  void finishSessionIfIdle(const std::shared_ptr<ShareSession>& session, const std::string& identifier,
                           const std::vector<std::shared_ptr<ShareTask>>& tasks);

  // Failure notices, shown 90 seconds after they were posted unless withdrawn before.
  void postFailureNotification(const std::string& itemID);
  void removeFailureNotifications(const std::vector<std::string>& itemIDs);

  // The pass's steps.
  std::vector<ShareBackgroundTask> activeBackgroundTasks();
  void markInterruptedSendsForReview(const std::vector<ShareBackgroundTask>& activeTasks,
                                     const std::vector<PendingShareItem>& items);
  void finishIdleSessions(const std::vector<ShareBackgroundTask>& activeTasks);
  // Lists the account's VMs when shares of it wait for their VM or for their agent to be confirmed, and gives those
  // that wait for their VM its agent URL. The arguments are copied before the first suspension; they need only live
  // until the call returns.
  QCoro::Task<void> listAccountVMs(const std::string& token, const std::optional<std::string>& accountID);

  // Session events.
  void didReceiveData(ShareSession& session, ShareTask& task, const QByteArray& data) override;
  void didSendBodyData(ShareSession& session, ShareTask& task, std::int64_t totalBytesSent,
                       std::int64_t totalBytesExpected) override;
  void didComplete(ShareSession& session, ShareTask& task, const std::optional<platform::UrlError>& error) override;
  void didFinishEvents(ShareSession& session) override;

  // Test seams: the sessions this run opened, and the failure notices still waiting for their timer.
  std::vector<std::string> openSessionIdentifiers() const;
  std::vector<std::string> waitingFailureNotices() const;

 private:
  struct ScheduledUpload {
    std::shared_ptr<ShareTask> task;
    std::filesystem::path bodyFile;
  };
  ScheduledUpload scheduleUpload(const PendingShareItem& item, const PendingAttachment& attachment,
                                 const std::string& token, const std::string& sessionIdentifier);
  std::optional<std::string> readToken(const std::optional<std::string>& accountID);
  bool storeUpdate(const std::string& id, const StoreChange& change);
  // Whether the item's agent (it has one) may receive the token: confirmed by the stored list or this run's listing of
  // its account; unchecked while neither has it and no listing was fetched in this run; refused otherwise, or when
  // the URL may carry no token at all.
  enum class AgentCheck { confirmed, unchecked, refused };
  AgentCheck checkAgent(const PendingShareItem& item);
  // Whether the pass must list the item's account to confirm its agent.
  bool awaitsAgentListing(const PendingShareItem& item);
  // True when the item's agent is confirmed; else the item waits (unchecked) or is kept for the user (refused).
  bool agentConfirmed(const PendingShareItem& item);
  // Tells the user once that the queue file cannot be used, and withdraws that notice once it can.
  void reportQueueProblem();
  void resumeSuspendedConversationTask(const std::shared_ptr<ShareTask>& task, const std::string& sessionIdentifier);
  std::vector<ShareBackgroundTask> activeBackgroundTasks(const std::shared_ptr<ShareSession>& session);
  void handleConversationCompletion(ShareSession& session, ShareTask& task, const std::string& itemID,
                                    const std::optional<platform::UrlError>& error, const QByteArray& reply);
  void handleUploadCompletion(ShareSession& session, ShareTask& task, const std::string& itemID,
                              const std::string& attachmentID, const std::optional<platform::UrlError>& error,
                              const QByteArray& reply);
  // Drops the items whose id or file names are not plain file names; true when the item was such one.
  bool dropUnsafeItem(const PendingShareItem& item);
  // Takes a share that may not be worked on out of the queue, deletes its files and tells the user `reason` at once.
  void dropRefusedShare(const std::string& itemID, const std::string& reason);
  // Keeps a share that may not go where it is addressed: failed and under review with its files, so that no pass
  // sends it; tells the user `reason` and where its files are at once.
  void keepRefusedShare(const std::string& itemID, const std::string& reason);
  void saveProgress(const std::string& itemID);

  Services services_;
  platform::Scheduler& scheduler_;
  mutable std::mutex lock_;
  std::map<std::string, QByteArray> responseDataByTaskKey_;
  std::map<std::string, std::shared_ptr<ShareSession>> sessionsByIdentifier_;
  std::map<std::string, platform::TimerHandle> noticeTimers_;
  // The agent URL of each VM of this run's last listing of an account, by account id ("" for none).
  std::map<std::string, std::map<std::string, std::string>> listedAgents_;
  // What this delivery's reads of the queue file met last, and the queue problem the user was told of.
  PendingShareStore::QueueHealth queueHealth_;
  std::optional<std::string> queueProblemTold_;
  struct TaskProgress {
    std::string attachmentID;
    std::string sessionIdentifier;
    std::int64_t taskIdentifier = 0;
    std::int64_t sent = 0;
    std::int64_t expected = 0;
  };
  struct ItemProgress {
    std::map<std::string, TaskProgress> tasks;  // by task key
    std::optional<platform::ContinuousInstant> lastSave;
    bool timerArmed = false;
  };
  std::map<std::string, ItemProgress> progressByItem_;
  // The pass and the held-back progress saves run here.
  std::unique_ptr<platform::SerialExecutor> work_ = std::make_unique<platform::SerialExecutor>("share-uploads");
  platform::TaskScope passes_;
};

}  // namespace orvek
