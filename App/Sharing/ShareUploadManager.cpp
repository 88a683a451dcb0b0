/*
 * Takes queued shares from the stored queue to an agent in two steps: each attachment goes up as
 * its own task, then one conversation request sends the message. A reschedule pass on the work
 * executor lists live tasks, reviews interrupted sends, resolves VMs and schedules what is left;
 * session callbacks record progress and results and start the conversation after the last upload.
 * The stored queue is the shared truth: a task is recorded there by session and task identifier
 * before it is resumed, and a completion that matches no record is ignored. Maps guarded by lock_
 * hold the sessions, reply bytes, progress, agent lists and notice timers of this run.
 */
#include "App/Sharing/ShareUploadManager.h"

#include <stdexcept>
#include <algorithm>
#include <filesystem>
#include <system_error>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/AuthTokenStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Sharing/PendingShareStore.h"
#include "App/Sharing/ShareRequests.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Paths.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/SerialExecutor.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

namespace fs = std::filesystem;
using Stage = PendingShareItem::Stage;
using StoreChange = ShareUploadManager::StoreChange;

const platform::Logger& log() {
  static const platform::Logger logger("ShareUpload");
  return logger;
}

std::string text(ShareUploadError::Kind kind) { return ShareUploadError(kind).errorDescription(); }

// Shows a notice now, not after the delay of a failure that a later pass may mend.
void showNow(const NotificationRequest& request) {
  BlockingIPC::onNotificationQueue([request](UserNotificationCenter& centre) {
    BlockingIPC::addNotificationRequest(centre, request, [](auto error) {
      if (error) log().debug(std::string("Could not show a share notice: ") + error->what());
    });
  });
}

// True for an item without attachments as well, so a share that is only text counts as uploaded
// and can go straight to its conversation request.
bool allUploaded(const PendingShareItem& item) {
  return std::all_of(item.attachments.begin(), item.attachments.end(),
                     [](const PendingAttachment& a) { return a.uploadedPath.has_value(); });
}

bool hasText(const std::optional<std::string>& value) { return value && !value->empty(); }

bool needsReview(const PendingShareItem& item) { return item.sendNeedsReview == true; }

// The item stands where the scheduling of uploads must not touch it.
bool isSendingOrSent(const PendingShareItem& item) {
  // Any one of the three is enough. An item under review is included although its stage is failed,
  // so neither the upload scheduling nor a refusal overwrites the reason the user was given.
  return item.stage == Stage::sending || item.conversationSend || needsReview(item);
}

// The pointer leads into the item's own vector and holds only until attachments are added or
// removed.
PendingAttachment* attachmentWithID(PendingShareItem& item, std::string_view id) {
  for (auto& a : item.attachments) {
    if (a.id == id) return &a;
  }
  return nullptr;
}
const PendingAttachment* attachmentWithID(const PendingShareItem& item, std::string_view id) {
  for (const auto& a : item.attachments) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

// ---- changes applied under the queue lock ----

StoreChange markFailed(std::string message) {
  // Leaves needsReview false, so callers use this for failures that happened before a conversation
  // request was handed to a session. The text is captured by value because the change runs later,
  // inside the store's update.
  return [message = std::move(message)](PendingShareItem& item) {
    item.stage = Stage::failed;
    item.lastError = message;
    item.sendNeedsReview = false;
  };
}

// Without a snapshot, or when the stored item still stands where the snapshot saw it: failed and under review.
StoreChange markNeedsReview(std::optional<PendingShareItem> snapshot, std::optional<std::string> first,
                            std::optional<std::string> second, bool* changed) {
  // The changed flag is written through the caller's pointer, so it must start as false and
  // outlive the update. It stays false when the stored item moved on after the snapshot, and
  // callers then post no notice.
  return [snapshot = std::move(snapshot), first = std::move(first), second = std::move(second),
          changed](PendingShareItem& item) {
    if (snapshot && (item.stage != snapshot->stage || item.conversationSend != snapshot->conversationSend ||
                     item.sendNeedsReview != snapshot->sendNeedsReview)) {
      return;
    }
    *changed = true;
    item.stage = Stage::failed;
    item.sendNeedsReview = true;
    std::string message;
    // Joins the parts that are present with a line break: an error text and the review text give
    // two lines, while an absent first part gives the review text alone with no empty line before
    // it.
    for (const auto* part : {&first, &second}) {
      if (!*part) continue;
      if (!message.empty()) message += "\n";
      message += **part;
    }
    item.lastError = message;
  };
}

}  // namespace

namespace {

// Turns a null scheduler into an exception before the constructor's initializer list binds a
// reference to it.
platform::Scheduler& requiredScheduler(platform::Scheduler* scheduler) {
  if (!scheduler) throw std::invalid_argument("ShareUploadManager: no scheduler");
  return *scheduler;
}

}  // namespace

// Fills in each service the caller left out, so the rest of the class can call storeUpdate,
// sessionFactory and isAccountAgent without testing them. scheduler_ is initialized from
// services_, not from the moved-from parameter, so services_ has to be initialized first.
ShareUploadManager::ShareUploadManager(Services services)
    : services_(std::move(services)), scheduler_(requiredScheduler(services_.scheduler)) {
  if (!services_.storeUpdate) {
    services_.storeUpdate = [](const std::string& id, const StoreChange& change,
                               PendingShareStore::QueueHealth* health) {
      return PendingShareStore::update(id, change, health);
    };
  }
  if (!services_.sessionFactory) {
    // A URL session is needed only for the default factory; a caller that supplies its own factory
    // may leave it out.
    if (!services_.urlSession) throw std::invalid_argument("ShareUploadManager: no URL session");
    services_.sessionFactory = [session = services_.urlSession](const std::string& identifier,
                                                                ShareSessionDelegate* delegate) {
      return ShareSession::make(identifier, delegate, session);
    };
  }
  if (!services_.isAccountAgent) {
    services_.isAccountAgent = [](const std::optional<std::string>& accountID, const std::string& vmName,
                                  const std::string& agentURL) {
      std::vector<SharedVMSummary> summaries;
      if (accountID) {
        std::lock_guard guard(SharedVMStore::lock());
        summaries = SharedVMStore::load(*accountID);
      } else {
        summaries = SharedVMStore::loadLegacy().value_or(std::vector<SharedVMSummary>{});
      }
      // Both the VM's name and its URL must match the same entry. A stored VM "a" with another URL
      // does not confirm an agent, even if a VM "b" has that URL.
      return std::any_of(summaries.begin(), summaries.end(), [&](const SharedVMSummary& s) {
        return s.vmName == vmName && s.drevanURL == agentURL;
      });
    };
  }
}

// Ends the passes first, since they and the callbacks bound to them use the members taken apart
// here.
ShareUploadManager::~ShareUploadManager() {
  passes_.end();
  std::map<std::string, std::shared_ptr<ShareSession>> sessions;
  std::map<std::string, platform::TimerHandle> timers;
  {
    // The maps are emptied under the lock but their contents are handled after it. detach() waits
    // for an event that is being delivered, and that event's handler may itself need lock_, so
    // detaching while holding it could block for ever.
    std::lock_guard guard(lock_);
    sessions.swap(sessionsByIdentifier_);
    timers.swap(noticeTimers_);
  }
  for (auto& [id, timer] : timers) timer.cancel();
  for (auto& [id, session] : sessions) session->detach();
}

// Hands queueHealth_ along with every update, so a queue file that cannot be read is noticed by
// whichever access meets it and reported by reportQueueProblem.
bool ShareUploadManager::storeUpdate(const std::string& id, const StoreChange& change) {
  return services_.storeUpdate(id, change, &queueHealth_);
}

// An empty token counts as no token, so callers have just one case to test before they build a
// request.
std::optional<std::string> ShareUploadManager::readToken(const std::optional<std::string>& accountID) {
  if (!services_.tokenProvider) return std::nullopt;
  auto token = services_.tokenProvider(accountID);
  if (!token || token->empty()) return std::nullopt;
  return token;
}

std::vector<std::string> ShareUploadManager::openSessionIdentifiers() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, session] : sessionsByIdentifier_) ids.push_back(id);
  return ids;
}

// Returns notice identifiers, not item ids. A timer that has fired stays in the map until its
// notice is removed or replaced, so those are filtered out here.
std::vector<std::string> ShareUploadManager::waitingFailureNotices() const {
  std::lock_guard guard(lock_);
  std::vector<std::string> ids;
  for (const auto& [id, timer] : noticeTimers_) {
    if (timer.isPending()) ids.push_back(id);
  }
  return ids;
}

// ---------------------------------------------------------------------------------------------------------------------
// Sessions and scheduling

std::shared_ptr<ShareSession> ShareUploadManager::session(const std::string& identifier) {
  // Creates the session on first use and keeps one per identifier. The factory runs under lock_,
  // so two threads asking for the same identifier cannot end up with two sessions. After
  // finishSessionIfIdle has erased an entry, the next call makes a fresh one.
  BlockingIPC::check(BlockingIPC::kBackgroundSessionLabel);
  std::lock_guard guard(lock_);
  auto& slot = sessionsByIdentifier_[identifier];
  if (!slot) slot = services_.sessionFactory(identifier, this);
  return slot;
}

// The item must have an agent URL; it is dereferenced without a test, and the callers check it
// with hasText first. The result has three values because "no list yet" must not be treated as
// "not on the list": the first leaves the share waiting, the second refuses it for good.
ShareUploadManager::AgentCheck ShareUploadManager::checkAgent(const PendingShareItem& item) {
  const std::string& agent = *item.drevanURL;
  if (!platform::mayCarryBearerToken(QUrl(QString::fromStdString(agent)))) return AgentCheck::refused;
  bool listed = false;
  bool confirmed = false;
  {
    std::lock_guard guard(lock_);
    // Shares without an account use the empty string as their key, the same one listAccountVMs
    // writes under.
    if (const auto it = listedAgents_.find(item.accountID.value_or("")); it != listedAgents_.end()) {
      listed = true;
      const auto vm = it->second.find(item.vmName);
      confirmed = vm != it->second.end() && vm->second == agent;
    }
  }
  // The stored list may be newer than this run's listing (the app lists the account's VMs on its own, too).
  if (!confirmed) confirmed = services_.isAccountAgent(item.accountID, item.vmName, agent);
  if (confirmed) return AgentCheck::confirmed;
  // An agent found in neither list is refused only if this run has listed the account's VMs.
  // Suppose the share names VM "a" with URL X: a listing with "a" at Y and no stored match gives
  // refused, while no listing at all gives unchecked.
  return listed ? AgentCheck::refused : AgentCheck::unchecked;
}

bool ShareUploadManager::awaitsAgentListing(const PendingShareItem& item) {
  if (item.stage == Stage::awaitingVM || isSendingOrSent(item) || !hasText(item.drevanURL)) return false;
  if (!platform::mayCarryBearerToken(QUrl(QString::fromStdString(*item.drevanURL)))) return false;  // no list helps
  // A refused agent counts as waiting too, not just an unchecked one. The pass therefore fetches a
  // new listing of the account before scheduleUploads or sendConversation decides, and a VM added
  // since the last listing is not refused on old data.
  return checkAgent(item) != AgentCheck::confirmed;
}

bool ShareUploadManager::agentConfirmed(const PendingShareItem& item) {
  // Has a side effect in the refused case: the share is put under review and the user is told.
  // Call it only when about to send; awaitsAgentListing asks the same question through checkAgent
  // and changes nothing.
  switch (checkAgent(item)) {
    case AgentCheck::confirmed: return true;
    case AgentCheck::unchecked:
      // No list says either way yet: the share stays as it is until its account's VMs are listed.
      log().debug("Share " + item.id + " waits for the list of its account's VMs");
      return false;
    case AgentCheck::refused: break;
  }
  log().error("Refusing to send a share's token to an agent that is not one of its account's VMs");
  keepRefusedShare(item.id, text(ShareUploadError::Kind::untrustedAgent));
  return false;
}

// Returns a suspended task that is not recorded in the queue yet. The caller has to store its
// identifier before resuming it, or cancel it. Problems are thrown as ShareUploadError, and
// isRefusal() on that error tells the caller whether to drop the whole share or only note a failed
// attachment.
ShareUploadManager::ScheduledUpload ShareUploadManager::scheduleUpload(const PendingShareItem& item,
                                                                       const PendingAttachment& attachment,
                                                                       const std::string& token,
                                                                       const std::string& sessionIdentifier) {
  if (!hasText(item.drevanURL)) throw ShareUploadError(ShareUploadError::Kind::missingDrevanURL);
  if (!attachment.localFileName) throw ShareUploadError(ShareUploadError::Kind::missingStagedFile);
  // The stored name is joined to the share folder below, so it must be a single component;
  // something like "../x" would lead out of the folder.
  if (!isSinglePathComponent(*attachment.localFileName)) throw ShareUploadError(ShareUploadError::Kind::invalidFileName);
  const fs::path folder = SharedAppConfiguration::pendingSharesDirectoryURL();
  const fs::path staged = folder / *attachment.localFileName;
  // Only the copy the share command stored goes up: a link, a second name of another file (a hard link) or anything
  // else planted under its name is refused here, and the body builder and the session open the file the same way
  // when they read it.
  if (const platform::OwnFile file(staged, platform::OwnFile::Names::one); !file) {
    // A file that could not be opened without being refused is reported as missing. A refused one
    // gets its own error kind, and the log says what was wrong with it.
    if (!file.refused()) throw ShareUploadError(ShareUploadError::Kind::missingStagedFile);
    log().error("The staged file of attachment " + attachment.id + " " + file.problemText());
    throw ShareUploadError(ShareUploadError::Kind::untrustedFile);
  }
  platform::UrlRequest request;
  fs::path body;
  const auto& agent = *item.drevanURL;
  // The agent's address decides the form of the upload: the staged file itself as the raw body,
  // with its name in the query, or a multipart body written next to it in the share folder.
  if (SharedVMStore::isRawUploadSupported(agent)) {
    request = agentPostRequest(agent, "/api/upload/raw", {{"filename", attachment.filename}}, token, attachment.mimeType);
    body = staged;
  } else {
    if (!attachment.multipartBodyFileName) throw ShareUploadError(ShareUploadError::Kind::missingStagedFile);
    if (!isSinglePathComponent(*attachment.multipartBodyFileName)) {
      throw ShareUploadError(ShareUploadError::Kind::invalidFileName);
    }
    body = folder / *attachment.multipartBodyFileName;
    // Built from the staged file every time: a body found under the name, whoever left it there, is never sent.
    const std::string boundary =
        PendingShareStore::writeMultipartBody(attachment, attachment.filename, attachment.mimeType, staged);
    request = agentPostRequest(agent, "/api/upload", {}, token, "multipart/form-data; boundary=" + boundary);
  }
  auto task = session(sessionIdentifier)->uploadTask(std::move(request), body);
  // The description is the only link from a task back to its share and attachment. didComplete
  // drops a completion whose description is missing or cannot be parsed.
  task->setTaskDescription(ShareTaskDescription::upload(item.id, attachment.id));
  return {task, body};
}

// Works in three steps: create a suspended task for each attachment not uploaded yet, record the
// identifiers in one queue update, then resume the tasks the update accepted and cancel the
// others. Resuming earlier would let a completion arrive before its identifier is stored, and
// handleUploadCompletion would ignore it.
void ShareUploadManager::scheduleUploads(const PendingShareItem& item, const std::string& token,
                                         const std::string& sessionIdentifier) {
  if (dropUnsafeItem(item)) return;
  if (hasText(item.drevanURL) && !agentConfirmed(item)) return;
  // Three versions of the item are used below: snapshot is what the caller saw, worked carries the
  // new task identifiers and sizes, and stored is what the queue holds by the time of the update.
  const PendingShareItem snapshot = item;
  PendingShareItem worked = item;
  std::vector<std::pair<std::string, std::shared_ptr<ShareTask>>> scheduled;
  std::optional<ShareUploadError> refusal;
  for (auto& attachment : worked.attachments) {
    if (attachment.uploadedPath) continue;
    try {
      auto upload = scheduleUpload(worked, attachment, token, sessionIdentifier);
      attachment.uploadTaskIdentifier = upload.task->taskIdentifier();
      attachment.bytesSent = 0;
      std::error_code ec;
      const auto size = fs::file_size(upload.bodyFile, ec);
      attachment.totalBytesExpected = ec ? std::nullopt : std::optional<std::int64_t>(static_cast<std::int64_t>(size));
      scheduled.emplace_back(attachment.id, upload.task);
    } catch (const ShareUploadError& e) {
      // One refused attachment condemns the whole share, so the loop stops here. Other errors are
      // noted in lastError and the remaining attachments are still tried; with two attachments of
      // which one fails, the other is uploaded anyway.
      if (e.isRefusal()) {
        refusal = e;
        break;
      }
      log().error("Failed to schedule upload for attachment " + attachment.id + ": " + e.errorDescription());
      worked.lastError = e.errorDescription();
    } catch (const std::exception& e) {
      const std::string description = platform::errorText(e);
      log().error("Failed to schedule upload for attachment " + attachment.id + ": " + description);
      worked.lastError = description;
    }
  }
  if (refusal) {
    // These tasks were never resumed or recorded, so their cancelled completions match nothing in
    // the queue and change nothing.
    for (const auto& [attachmentID, task] : scheduled) task->cancel();
    dropRefusedShare(item.id, refusal->errorDescription());
    return;
  }
  worked.stage = !scheduled.empty() ? Stage::uploading : allUploaded(worked) ? Stage::uploaded : Stage::failed;

  std::set<std::string> accepted;
  const bool saved = storeUpdate(item.id, [&](PendingShareItem& stored) {
    // The item may have been claimed for its conversation after the snapshot was taken. Nothing is
    // accepted then, and the new tasks are cancelled below.
    if (isSendingOrSent(stored)) return;
    for (const auto& [attachmentID, task] : scheduled) {
      PendingAttachment* s = attachmentWithID(stored, attachmentID);
      const PendingAttachment* o = attachmentWithID(snapshot, attachmentID);
      const PendingAttachment* w = attachmentWithID(worked, attachmentID);
      if (!s || !o || !w) continue;
      // Takes the attachment only if nobody else has since the snapshot. If the snapshot had task
      // 5 and the queue now says 9, another scheduler was faster: its task stands and the one made
      // here is not accepted.
      if (s->uploadedPath || s->uploadTaskIdentifier != o->uploadTaskIdentifier ||
          stored.sessionIdentifier() != snapshot.sessionIdentifier()) {
        continue;
      }
      s->uploadTaskIdentifier = w->uploadTaskIdentifier;
      s->bytesSent = w->bytesSent;
      s->totalBytesExpected = w->totalBytesExpected;
      accepted.insert(attachmentID);
    }
    if (!accepted.empty()) {
      stored.backgroundSessionIdentifier = sessionIdentifier;
      stored.stage = Stage::uploading;
      stored.lastError.reset();
    } else if (!allUploaded(stored)) {
      // With no task accepted, the item is marked failed only if it is exactly as the snapshot saw
      // it. Any difference means someone else has worked on it, and their result must not be
      // overwritten with this error.
      if (stored == snapshot) {
        stored.stage = Stage::failed;
        stored.lastError = worked.lastError;
      }
    } else {
      stored.stage = Stage::uploaded;
    }
  });
  for (const auto& [attachmentID, task] : scheduled) {
    // Without a successful save even the accepted tasks are cancelled, because the queue on disk
    // does not know them.
    if (saved && accepted.contains(attachmentID)) {
      task->resume();
    } else {
      task->cancel();
    }
  }
  // Reads the item again instead of using worked, since the update may have kept a newer state in
  // which nothing failed.
  if (auto current = PendingShareStore::item(item.id, &queueHealth_);
      current && saved && current->stage == Stage::failed) {
    postFailureNotification(item.id);
  }
}

// Called from the reschedule pass and, after the last upload, from a session's callback. Two locks
// in turn keep the message from going out twice: the preparing lock, held until the method
// returns, and the claim that moves the stored item to the sending stage.
void ShareUploadManager::sendConversation(const std::string& itemID, std::shared_ptr<ShareSession> givenSession) {
  std::optional<int> preparing;
  try {
    preparing = PendingShareStore::tryLockPreparing(itemID);
  } catch (const std::exception&) {
    return;  // a later pass tries again
  }
  if (!preparing) return;  // the share command is still preparing it
  // Gives the preparing lock back on each way out, including the early returns and the exceptions
  // below.
  struct Release {
    int fd;
    ~Release() { PendingShareStore::releasePreparing(fd); }
  } release{*preparing};

  // The agent is checked before the item is claimed: one that no list confirms yet leaves the item as it is.
  const auto current = PendingShareStore::item(itemID, &queueHealth_);
  if (!current || !hasText(current->drevanURL) || isSendingOrSent(*current) || !agentConfirmed(*current)) return;
  std::optional<PendingShareItem> snapshot;
  const bool claimed = storeUpdate(itemID, [&](PendingShareItem& item) {
    // Repeats the tests under the queue lock, because the item can change between the read above
    // and this update. The URL has to be the one agentConfirmed approved, since the token is sent
    // to it.
    if (item.stage == Stage::sending || needsReview(item) || item.conversationSend || !allUploaded(item) ||
        item.drevanURL != current->drevanURL) {
      return;
    }
    item.stage = Stage::sending;
    item.lastError.reset();
    // The copy is made after the stage is set, and its presence shows that this call made the
    // claim. If the change returned early, snapshot stays empty and the method ends.
    snapshot = item;
  });
  if (!claimed || !snapshot) return;

  // Runs before any path is built, since the name of the request body below is formed from the
  // item's id.
  if (dropUnsafeItem(*snapshot)) return;
  try {
    const auto token = readToken(snapshot->accountID);
    if (!token) throw ShareUploadError(ShareUploadError::Kind::missingAuth);
    std::string path;
    std::optional<std::string> existing;
    // A new conversation needs no target. Otherwise the share must name one, and that id is also
    // kept as existing, so the completion can use it when it works out the conversation's id from
    // the reply.
    if (snapshot->prefersNewConversation == true) {
      path = "/api/conversations/new";
    } else if (!snapshot->targetConversationID) {
      throw ShareUploadError::serverMessage(olderShareText);
    } else {
      path = "/api/conversation/" + *snapshot->targetConversationID + "/chat";
      existing = snapshot->targetConversationID;
    }
    platform::UrlRequest request = agentPostRequest(*snapshot->drevanURL, path, {}, *token, "application/json");
    const std::string body = ShareConversationRequest{snapshot->conversationMessage(), std::nullopt}.encode();
    const fs::path folder = SharedAppConfiguration::ensurePendingSharesDirectory();
    const fs::path bodyFile = folder / (itemID + std::string(PendingShareStore::conversationBodySuffix));
    if (auto ec = platform::Paths::writeFileAtomically(bodyFile, body, false)) {
      throw std::system_error(ec, "write the conversation request");
    }
    auto session = givenSession ? givenSession : this->session(SharedAppConfiguration::shareUploadSessionIdentifier());
    if (!session->identifier()) throw ShareUploadError(ShareUploadError::Kind::invalidResponse);
    auto task = session->uploadTask(std::move(request), bodyFile);
    task->setTaskDescription(ShareTaskDescription::conversation(itemID));
    bool recorded = false;
    // Records the session and task identifiers before the task is resumed, because
    // handleConversationCompletion accepts only a task that matches them.
    const bool saved = storeUpdate(itemID, [&](PendingShareItem& item) {
      if (item.stage != Stage::sending || needsReview(item)) return;
      item.conversationSend = PendingConversationSend{*session->identifier(), task->taskIdentifier(),
                                                      bodyFile.filename().string(), existing};
      recorded = true;
    });
    if (saved && recorded) {
      task->resume();
    } else {
      // Reached when the save failed or the item left the sending stage. An item still marked as
      // sending without a recorded task is picked up by markInterruptedSendsForReview in a later
      // pass.
      task->cancel();
    }
  } catch (const std::exception& e) {
    // Nothing has been resumed when an exception from building the request, writing its body or
    // making the task lands here, so the share is marked as an ordinary failure and not put under
    // review.
    if (storeUpdate(itemID, markFailed(platform::errorText(e)))) postFailureNotification(itemID);
  }
}

void ShareUploadManager::finishSessionIfIdle(const std::shared_ptr<ShareSession>& session,
                                             const std::string& identifier,
                                             const std::vector<std::shared_ptr<ShareTask>>& tasks) {
  // The app's own upload session is never closed here, because new uploads and conversations are
  // scheduled on it. The rest applies to the other identifiers, which are kept only while a task
  // or a queued item needs them.
  if (identifier == SharedAppConfiguration::shareUploadSessionIdentifier()) return;
  for (const auto& task : tasks) {
    if (task->state() != ShareTask::State::completed) return;
  }
  for (const auto& item : PendingShareStore::loadAll(&queueHealth_)) {
    const bool refers = item.sessionIdentifier() == identifier ||
                        (item.conversationSend && item.conversationSend->sessionIdentifier == identifier);
    const bool busy = item.stage == Stage::uploadPending || item.stage == Stage::uploading ||
                      item.stage == Stage::uploaded || item.stage == Stage::sending;
    // A session without tasks is still needed while an item in progress refers to it, for instance
    // one whose uploads are done but whose conversation has not been sent.
    if (refers && busy) return;
  }
  {
    std::lock_guard guard(lock_);
    auto it = sessionsByIdentifier_.find(identifier);
    // Erases the entry only if it still holds this very session; another thread may have replaced
    // it. The caller's shared pointer keeps the session alive for the call below.
    if (it != sessionsByIdentifier_.end() && it->second == session) sessionsByIdentifier_.erase(it);
  }
  session->finishTasksAndInvalidate();
}

// Returns true when the item was found unsafe, and the caller must then stop working on it. The id
// itself may be the bad name, so it is logged only if it is a single path component.
bool ShareUploadManager::dropUnsafeItem(const PendingShareItem& item) {
  const auto unsafe = item.unsafeFileName();
  if (!unsafe) return false;
  log().error("Share " + (isSinglePathComponent(item.id) ? item.id : std::string("(unnamed)")) +
              " names a file outside the share folder");
  dropRefusedShare(item.id, text(ShareUploadError::Kind::invalidFileName));
  return true;
}

void ShareUploadManager::dropRefusedShare(const std::string& itemID, const std::string& reason) {
  // Another pass would refuse it again: it is not kept, failed, for ever. Its files go with it (a link among them
  // is removed itself, not what it points at; names outside the share folder are left alone).
  const auto removed = PendingShareStore::take(itemID, &queueHealth_);
  if (!removed) return;  // gone already, or the queue could not be saved: the next pass tries again
  PendingShareStore::removeFiles(*removed);
  log().error("Dropped share " + (isSinglePathComponent(itemID) ? itemID : std::string("(unnamed)")) + ": " + reason);
  // Said at once: no later pass brings the share back, and the app may end before a delayed notice would show.
  removeFailureNotifications({itemID});
  showNow({shareFailureNoticeIdentifier(itemID), droppedNoticeTitle, {}, reason, {}});
}

void ShareUploadManager::keepRefusedShare(const std::string& itemID, const std::string& reason) {
  // Under review no pass sends it again or withdraws its notice; the prompt and the files stay for the user.
  std::optional<PendingShareItem> kept;
  // An item that is sending, sent or already under review is left alone. kept then stays empty, so
  // a refusal repeated by a later call does not show the notice a second time.
  const bool saved = storeUpdate(itemID, [&](PendingShareItem& stored) {
    if (isSendingOrSent(stored)) return;
    stored.stage = Stage::failed;
    stored.sendNeedsReview = true;
    stored.lastError = reason;
    kept = stored;
  });
  if (!saved || !kept) return;  // already kept, or the queue could not be saved: the next pass tries again
  log().error("Kept share " + itemID + " for the user: " + reason);
  removeFailureNotifications({itemID});
  const std::string where = kept->attachments.empty()
                                ? " Its message is kept in " + PendingShareStore::queueFile().string() +
                                      "; share it again to one of your VMs."
                                : " Its files are kept in " + PendingShareStore::pendingSharesDirectory().string() +
                                      "; share them again to one of your VMs.";
  showNow({shareFailureNoticeIdentifier(itemID), droppedNoticeTitle, {}, reason + where, {}});
}

void ShareUploadManager::reportQueueProblem() {
  const auto problem = queueHealth_.problem();
  {
    std::lock_guard guard(lock_);
    // Speaks only when the state changes: the same problem met on each pass is told once, a
    // different one replaces the notice, and a queue that can be read again takes it away.
    if (problem == queueProblemTold_) return;
    queueProblemTold_ = problem;
  }
  if (!problem) {
    BlockingIPC::onNotificationQueue([](UserNotificationCenter& centre) {
      centre.removeDeliveredNotifications({queueNoticeIdentifier});
    });
    return;
  }
  showNow({queueNoticeIdentifier, queueNoticeTitle, {},
           "Orvek could not read its share queue, " + PendingShareStore::queueFile().string() + ": " + *problem +
               ". The shares queued in it were not sent. Remove the file, then share them again.",
           {}});
}

// ---------------------------------------------------------------------------------------------------------------------
// Failure notices

void ShareUploadManager::postFailureNotification(const std::string& itemID) {
  const auto item = PendingShareStore::item(itemID, &queueHealth_);
  NotificationRequest request;
  request.identifier = shareFailureNoticeIdentifier(itemID);
  request.title = failureNoticeTitle;
  request.body = item && needsReview(*item) ? reviewNoticeBody : retryNoticeBody;
  auto timer = scheduler_.schedule(platform::seconds(failureNoticeDelaySeconds), BlockingIPC::notificationQueue(),
                                   [request] {
                                     BlockingIPC::onNotificationQueue([request](UserNotificationCenter& centre) {
                                       BlockingIPC::addNotificationRequest(centre, request, [](auto error) {
                                         if (error) {
                                           log().debug(std::string("Could not schedule upload-failed notification: ") +
                                                       error->what());
                                         }
                                       });
                                     });
                                   });
  std::lock_guard guard(lock_);
  // The slot is keyed by the notice's identifier, which is derived from the share, so a share has
  // one waiting notice at most.
  auto& slot = noticeTimers_[request.identifier];
  slot.cancel();  // a newer notice of the same share replaces the waiting one, as the desktop replaces shown ones
  slot = timer;
}

// Covers both states of a notice: one still waiting has its timer cancelled, and one already shown
// is removed from the desktop.
void ShareUploadManager::removeFailureNotifications(const std::vector<std::string>& itemIDs) {
  if (itemIDs.empty()) return;
  std::vector<std::string> identifiers;
  {
    std::lock_guard guard(lock_);
    for (const auto& id : itemIDs) {
      identifiers.push_back(shareFailureNoticeIdentifier(id));
      if (auto it = noticeTimers_.find(identifiers.back()); it != noticeTimers_.end()) {
        it->second.cancel();
        noticeTimers_.erase(it);
      }
    }
  }
  BlockingIPC::onNotificationQueue([identifiers](UserNotificationCenter& centre) {
    centre.removeDeliveredNotifications(identifiers);
  });
}

// ---------------------------------------------------------------------------------------------------------------------
// Session events

void ShareUploadManager::didReceiveData(ShareSession& session, ShareTask& task, const QByteArray& data) {
  const auto key = shareTaskKey(session.identifier(), task.taskIdentifier());
  std::lock_guard guard(lock_);
  // The reply may arrive in several pieces, which are joined here until didComplete takes the
  // whole. The key combines session and task identifiers, and the lock is needed because each
  // session delivers on its own thread.
  responseDataByTaskKey_[key].append(data);
}

void ShareUploadManager::didSendBodyData(ShareSession& session, ShareTask& task, std::int64_t totalBytesSent,
                                         std::int64_t totalBytesExpected) {
  const auto description = task.taskDescription();
  if (!description) return;
  const auto parts = ShareTaskDescription::parse(*description);
  if (!parts || !session.identifier()) return;
  if (parts->second == ShareTaskDescription::conversationPart) return;  // names no attachment
  const std::string itemID = parts->first;
  bool saveNow = false;
  bool armTimer = false;
  const auto now = scheduler_.now();
  {
    std::lock_guard guard(lock_);
    auto& progress = progressByItem_[itemID];
    progress.tasks[shareTaskKey(session.identifier(), task.taskIdentifier())] =
        TaskProgress{parts->second, *session.identifier(), task.taskIdentifier(), totalBytesSent, totalBytesExpected};
    // Limits how often the queue file is rewritten. With an interval of 0.5 s and events at 0.0,
    // 0.2 and 0.3 s, the first saves at once, the second arms the timer, and the third only
    // replaces the figures in memory; the timer saves them at 0.7 s.
    if (!progress.lastSave || now - *progress.lastSave >= platform::seconds(progressSaveIntervalSeconds)) {
      progress.lastSave = now;
      saveNow = true;
    } else if (!progress.timerArmed) {
      progress.timerArmed = true;
      armTimer = true;
    }
  }
  if (saveNow) saveProgress(itemID);
  if (armTimer) {
    // What the half-second rule held back is saved when the interval ends (or by the completion).
    scheduler_.schedule(platform::seconds(progressSaveIntervalSeconds), *work_, passes_.bind([this, itemID] {
      {
        std::lock_guard guard(lock_);
        // Looked up again because the entry may have been erased between arming the timer and its
        // firing.
        auto it = progressByItem_.find(itemID);
        if (it == progressByItem_.end()) return;
        it->second.timerArmed = false;
        it->second.lastSave = scheduler_.now();
      }
      saveProgress(itemID);
      std::lock_guard guard(lock_);
      auto it = progressByItem_.find(itemID);
      // While the timer is armed, didComplete leaves an entry without tasks in place, and this
      // line removes it. The second lookup is needed because lock_ was released during the save.
      if (it != progressByItem_.end() && it->second.tasks.empty() && !it->second.timerArmed) progressByItem_.erase(it);
    }));
  }
}

void ShareUploadManager::saveProgress(const std::string& itemID) {
  std::vector<TaskProgress> pending;
  {
    std::lock_guard guard(lock_);
    auto it = progressByItem_.find(itemID);
    if (it == progressByItem_.end()) return;
    // Copied under lock_ so that the queue is rewritten without holding it; other sessions'
    // callbacks need the same lock.
    for (auto& [key, progress] : it->second.tasks) pending.push_back(progress);
  }
  if (pending.empty()) return;
  // One rewrite of the queue for every upload of the item.
  storeUpdate(itemID, [&](PendingShareItem& item) {
    for (const auto& p : pending) {
      // Matches attachment, session and task together, so progress of a task that has since been
      // replaced does not touch the figures of the new one.
      const auto index = item.uploadingAttachmentIndex(p.attachmentID, p.sessionIdentifier, p.taskIdentifier);
      if (!index) continue;
      auto& a = item.attachments[*index];
      a.bytesSent = p.sent;
      // A total of zero or less is no use as a size, so the one scheduleUploads took from the body
      // file stays in place.
      if (p.expected > 0) a.totalBytesExpected = p.expected;
    }
  });
}

// Takes the reply and the held-back progress out of the shared maps, then passes the result to one
// of two handlers according to the description. The handlers run without lock_, since they update
// the queue and may create or resume tasks.
void ShareUploadManager::didComplete(ShareSession& session, ShareTask& task,
                                     const std::optional<platform::UrlError>& error) {
  const auto description = task.taskDescription();
  const auto parts = description ? ShareTaskDescription::parse(*description) : std::nullopt;
  if (!parts) {
    log().error("Missing share item/attachment identifier for completed upload task");
    return;
  }
  const auto key = shareTaskKey(session.identifier(), task.taskIdentifier());
  QByteArray reply;
  bool progressPending = false;
  {
    std::lock_guard guard(lock_);
    if (auto it = responseDataByTaskKey_.find(key); it != responseDataByTaskKey_.end()) {
      reply = std::move(it->second);
      responseDataByTaskKey_.erase(it);
    }
    if (auto it = progressByItem_.find(parts->first); it != progressByItem_.end()) {
      // True only if the armed timer still holds back figures of this task. After the completion
      // is recorded the stored attachment no longer names the task, and a later save would find
      // nothing to update.
      progressPending = it->second.timerArmed && it->second.tasks.contains(key);
    }
  }
  if (!session.identifier()) return;
  // The last progress of the task is saved before its completion is recorded.
  if (progressPending) saveProgress(parts->first);
  {
    std::lock_guard guard(lock_);
    if (auto it = progressByItem_.find(parts->first); it != progressByItem_.end()) {
      it->second.tasks.erase(key);
      if (it->second.tasks.empty() && !it->second.timerArmed) progressByItem_.erase(it);
    }
  }
  if (parts->second == ShareTaskDescription::conversationPart) {
    handleConversationCompletion(session, task, parts->first, error, reply);
  } else {
    handleUploadCompletion(session, task, parts->first, parts->second, error, reply);
  }
}

void ShareUploadManager::handleConversationCompletion(ShareSession& session, ShareTask& task,
                                                      const std::string& itemID,
                                                      const std::optional<platform::UrlError>& error,
                                                      const QByteArray& reply) {
  const auto item = PendingShareStore::item(itemID, &queueHealth_);
  // Only the task recorded for this item may decide its fate. A task cancelled by sendConversation
  // because it could not be recorded ends here without effect.
  if (!item || !item->conversationSend || item->conversationSend->sessionIdentifier != *session.identifier() ||
      item->conversationSend->taskIdentifier != task.taskIdentifier()) {
    return;
  }
  std::string conversationID;
  try {
    // Transport errors, bad replies and bad statuses share one path through the catch below. They
    // lead to review and not to a retry, because an error does not prove that the agent never got
    // the message, and sending again could post it twice.
    if (error) throw *error;
    const auto response = task.response();
    conversationID = shareConversationID(response && response->isHttp ? std::optional<int>(response->statusCode)
                                                                       : std::nullopt,
                                         std::string_view(reply.constData(), static_cast<std::size_t>(reply.size())),
                                         item->conversationSend->existingConversationID);
  } catch (const std::exception& e) {
    bool changed = false;
    if (storeUpdate(itemID, markNeedsReview(std::nullopt, platform::errorText(e), std::string(reviewText), &changed)) &&
        changed) {
      postFailureNotification(itemID);
    }
    return;
  }
  // If the queue cannot be saved, the files stay and the item remains in its sending stage with a
  // task that is over; a later pass then marks it for review instead of sending it again.
  if (!PendingShareStore::take(itemID, &queueHealth_)) return;
  const auto vmName = item->vmName;
  SharedConversationTarget::update([&](SharedConversationTarget::Map& map) {
    map[vmName] = SharedConversationTarget{conversationID, false, scheduler_.nowWall()};
  });
  PendingShareStore::removeFiles(*item);
  removeFailureNotifications({itemID});
  log().info("Completed share " + itemID);
}

// Checks the result from the outside in: transport error, HTTP response, status, then the path in
// the reply. The first check that fails marks the share failed, and only a decoded path counts as
// uploaded.
void ShareUploadManager::handleUploadCompletion(ShareSession& session, ShareTask& task, const std::string& itemID,
                                                const std::string& attachmentID,
                                                const std::optional<platform::UrlError>& error,
                                                const QByteArray& reply) {
  const std::string sessionID = *session.identifier();
  const std::int64_t taskID = task.taskIdentifier();
  const auto item = PendingShareStore::item(itemID, &queueHealth_);
  if (!item || !item->uploadingAttachmentIndex(attachmentID, sessionID, taskID)) {
    log().debug("Ignoring completion for absent share " + itemID + " attachment " + attachmentID);
    return;
  }
  // Looks the attachment up again inside the update, because the item may have changed since it
  // was read above. found stays false in that case, and neither the state nor a notice is touched.
  // Clearing the task identifier lets a later pass schedule the attachment anew.
  auto fail = [&](const std::string& message) {
    bool found = false;
    const bool saved = storeUpdate(itemID, [&](PendingShareItem& stored) {
      const auto index = stored.uploadingAttachmentIndex(attachmentID, sessionID, taskID);
      if (!index) return;
      found = true;
      stored.attachments[*index].uploadTaskIdentifier.reset();
      stored.stage = Stage::failed;
      stored.lastError = message;
    });
    if (saved && found) postFailureNotification(itemID);
  };
  if (error) {
    const std::string description = platform::errorText(*error);
    fail(description);
    log().error("Upload failed for attachment " + attachmentID + ": " + description);
    return;
  }
  const auto response = task.response();
  if (!response || !response->isHttp) {
    fail(text(ShareUploadError::Kind::invalidResponse));
    log().error("Upload response missing HTTP metadata for attachment " + attachmentID);
    return;
  }
  // A status such as 204 is within the range, but its body must still yield a path in the decoding
  // below.
  if (response->statusCode < 200 || response->statusCode > 299) {
    auto message = APIClient::uploadErrorMessage(response->statusCode, reply);
    fail(message ? *message : ShareUploadError::badStatus(response->statusCode).errorDescription());
    const std::string_view bytes(reply.constData(), static_cast<std::size_t>(reply.size()));
    log().error("Upload returned status " + std::to_string(response->statusCode) + " for attachment " + attachmentID +
                ": " + (platform::isValidUtf8(bytes) ? std::string(bytes) : std::string()));
    return;
  }
  std::string path;
  try {
    path = decodeUploadResponsePath(std::string_view(reply.constData(), static_cast<std::size_t>(reply.size())));
  } catch (const std::exception&) {
    fail(text(ShareUploadError::Kind::invalidResponse));
    log().error("Upload response JSON was invalid for attachment " + attachmentID);
    return;
  }
  bool found = false;
  bool ready = false;
  const bool saved = storeUpdate(itemID, [&](PendingShareItem& stored) {
    const auto index = stored.uploadingAttachmentIndex(attachmentID, sessionID, taskID);
    if (!index) return;
    found = true;
    auto& a = stored.attachments[*index];
    a.uploadTaskIdentifier.reset();
    a.uploadedPath = path;
    // Of three attachments, the first two completions only store their paths; the third finds all
    // uploaded and sets ready. The other tests keep an item that is already sending, sent or under
    // review from being set back.
    if (allUploaded(stored) && stored.stage != Stage::sending && !stored.conversationSend && !needsReview(stored)) {
      stored.stage = Stage::uploaded;
      stored.lastError.reset();
      ready = true;
    }
  });
  if (!saved || !found) return;
  log().info("Upload finished for attachment " + attachmentID + ": " + path);
  // Uses the session that carried the last upload. A successful send resumes its task before
  // didComplete returns, so the session has a running task again and does not report itself idle
  // in between.
  if (ready) sendConversation(itemID, session.shared_from_this());
}

void ShareUploadManager::didFinishEvents(ShareSession& session) {
  if (!session.identifier()) return;
  // Holds the session while finishSessionIfIdle removes it from the map, which may drop the last
  // other reference.
  auto strong = session.shared_from_this();
  finishSessionIfIdle(strong, *session.identifier(), session.currentTasks());
}

// ---------------------------------------------------------------------------------------------------------------------
// The reschedule pass

void ShareUploadManager::resumeSuspendedConversationTask(const std::shared_ptr<ShareTask>& task,
                                                         const std::string& sessionIdentifier) {
  if (task->state() != ShareTask::State::suspended) return;
  const auto description = task->taskDescription();
  const auto parts = description ? ShareTaskDescription::parse(*description) : std::nullopt;
  if (!parts || parts->second != ShareTaskDescription::conversationPart) return;
  const auto item = PendingShareStore::item(parts->first, &queueHealth_);
  if (item && item->conversationSend && item->conversationSend->sessionIdentifier == sessionIdentifier &&
      item->conversationSend->taskIdentifier == task->taskIdentifier()) {
    task->resume();
  }
}

std::vector<ShareBackgroundTask> ShareUploadManager::activeBackgroundTasks(const std::shared_ptr<ShareSession>& session) {
  const auto tasks = session->currentTasks();
  const std::string identifier = session->identifier().value_or("");
  // Resuming comes before the idle check, so that a conversation found suspended is on its way
  // when the session is judged.
  for (const auto& task : tasks) resumeSuspendedConversationTask(task, identifier);
  finishSessionIfIdle(session, identifier, tasks);
  std::vector<ShareBackgroundTask> listed;
  for (const auto& task : tasks) {
    // A task whose completion is being handled right now is still in the session's list; it is over, and what it
    // left (a failed upload, say) is for this pass to take up again.
    if (task->state() == ShareTask::State::completed) continue;
    listed.push_back({identifier, task->taskIdentifier(), task->taskDescription()});
  }
  return listed;
}

std::vector<ShareBackgroundTask> ShareUploadManager::activeBackgroundTasks() {
  std::vector<ShareBackgroundTask> all;
  // Goes through all known identifiers, not just the open sessions: session() opens the missing
  // ones, which is how tasks that outlived an earlier run come into view. Those with nothing to do
  // may be closed again by the idle check inside.
  for (const auto& identifier : SharedAppConfiguration::allShareUploadSessionIdentifiers()) {
    const auto listed = activeBackgroundTasks(session(identifier));
    all.insert(all.end(), listed.begin(), listed.end());
  }
  return all;
}

void ShareUploadManager::markInterruptedSendsForReview(const std::vector<ShareBackgroundTask>& activeTasks,
                                                       const std::vector<PendingShareItem>& items) {
  for (const auto& item : items) {
    // Two kinds of items qualify: those claimed for sending, and failed ones with all uploads done
    // but neither a review flag nor a recorded send.
    const bool candidate = item.stage == Stage::sending ||
                           (item.stage == Stage::failed && allUploaded(item) && !item.sendNeedsReview &&
                            !item.conversationSend);
    if (!candidate) continue;
    if (item.conversationSend) {
      const auto description = ShareTaskDescription::conversation(item.id);
      // For an item that recorded task 42 on session S, only an active task with both identifiers
      // and the item's own conversation description proves that the send is still going on.
      const bool live = std::any_of(activeTasks.begin(), activeTasks.end(), [&](const ShareBackgroundTask& t) {
        return t.sessionIdentifier == item.conversationSend->sessionIdentifier &&
               t.taskIdentifier == item.conversationSend->taskIdentifier && t.taskDescription == description;
      });
      if (live) continue;
    }
    std::optional<int> preparing;
    try {
      // sendConversation holds this lock from before its claim until the task is recorded and
      // resumed. While it is held elsewhere the item is being worked on and not interrupted, so it
      // is skipped.
      preparing = PendingShareStore::tryLockPreparing(item.id);
    } catch (const std::exception&) {
      continue;
    }
    if (!preparing) continue;
    bool changed = false;
    // Passing the item as the snapshot guards against its age: if its stage, recorded send or
    // review flag has changed since the list was loaded, nothing is marked and no notice goes out.
    if (storeUpdate(item.id, markNeedsReview(item, std::nullopt, std::string(reviewText), &changed)) && changed) {
      postFailureNotification(item.id);
    }
    PendingShareStore::releasePreparing(*preparing);
  }
}

void ShareUploadManager::finishIdleSessions(const std::vector<ShareBackgroundTask>& activeTasks) {
  std::map<std::string, std::shared_ptr<ShareSession>> sessions;
  {
    std::lock_guard guard(lock_);
    // Iterates over a copy, because finishSessionIfIdle takes lock_ itself and erases from the
    // original map.
    sessions = sessionsByIdentifier_;
  }
  for (const auto& [identifier, session] : sessions) {
    const bool hasLive = std::any_of(activeTasks.begin(), activeTasks.end(),
                                     [&](const ShareBackgroundTask& t) { return t.sessionIdentifier == identifier; });
    if (!hasLive) finishSessionIfIdle(session, identifier, {});
  }
}

// Does two jobs with one listing: it refreshes the agents that checkAgent compares with, and it
// gives shares in the awaitingVM stage their agent's URL. Without a share of the account that
// needs either, nothing is fetched.
QCoro::Task<void> ShareUploadManager::listAccountVMs(const std::string& tokenArgument,
                                                    const std::optional<std::string>& accountArgument) {
  const std::string token = tokenArgument;  // copied before the first suspension (see activeBackgroundTasks)
  const std::optional<std::string> accountID = accountArgument;
  std::set<std::string> names;
  bool unconfirmed = false;
  for (const auto& item : PendingShareStore::loadAll(&queueHealth_)) {
    if (item.accountID != accountID || needsReview(item)) continue;
    if (item.stage == Stage::awaitingVM) {
      names.insert(item.vmName);
    } else if (!unconfirmed) {
      unconfirmed = awaitsAgentListing(item);
    }
  }
  if ((names.empty() && !unconfirmed) || !services_.fetchSharedVMSummaries) co_return;
  std::vector<SharedVMSummary> summaries;
  try {
    auto listing = services_.fetchSharedVMSummaries(token, accountID);
    summaries = co_await std::move(listing);
  } catch (const std::exception& e) {
    log().debug(std::string("Failed to list VMs while resolving pending shares: ") + platform::errorText(e));
    // A failed listing leaves the earlier agent list untouched. An account never listed in this
    // run stays unchecked, so its shares wait and are not refused because of a network error.
    co_return;
  }
  std::map<std::string, SharedVMSummary> byName;
  // If a name occurs twice in the listing, emplace keeps the first entry.
  for (auto& s : summaries) byName.emplace(s.vmName, s);
  {
    // What the shares' agents are checked against from now on, until the next listing of the account.
    std::lock_guard guard(lock_);
    auto& agents = listedAgents_[accountID.value_or("")];
    // Emptied first, so a VM that has disappeared or changed its URL is no longer confirmed by
    // this list. An empty listing still leaves an entry for the account, which checkAgent reads as
    // listed.
    agents.clear();
    for (const auto& [name, summary] : byName) {
      if (summary.drevanURL) agents.emplace(name, *summary.drevanURL);
    }
  }
  for (const auto& name : names) {
    const auto it = byName.find(name);
    // A VM that is absent, cannot receive shares yet or has no URL leaves its shares in awaitingVM
    // for a later pass.
    if (it == byName.end() || !it->second.canReceiveSharedScreenshot() || !it->second.drevanURL) continue;
    const std::string url = *it->second.drevanURL;
    // Loaded again after the suspension, since the queue may have changed while the listing was
    // fetched.
    for (const auto& item : PendingShareStore::loadAll(&queueHealth_)) {
      if (item.vmName != name || item.stage != Stage::awaitingVM || item.accountID != accountID) continue;
      storeUpdate(item.id, [&](PendingShareItem& stored) {
        stored.drevanURL = url;
        // A share without attachments skips the upload stage; the pass that called this then sends
        // its conversation directly.
        stored.stage = stored.attachments.empty() ? Stage::uploaded : Stage::uploadPending;
        stored.lastError.reset();
      });
      log().info("Resolved VM " + name + " for share " + item.id);
    }
  }
}

void ShareUploadManager::startReschedule() {
  // Runs the pass under passes_, which the destructor ends before it takes the rest of the object
  // apart.
  passes_.start([this]() -> QCoro::Task<> {
    auto pass = reschedulePendingShares();
    co_await passes_.guard(std::move(pass));
  });
}

// The order matters. Live tasks are listed before interrupted sends are judged, VMs are listed
// before uploads are scheduled, and the queue is loaded again after the listings so that newly
// resolved shares are handled in the same pass.
QCoro::Task<void> ShareUploadManager::reschedulePendingShares() {
  // The keychain and the queue files block: the pass runs off the main thread and comes back before it ends.
  auto& origin = platform::Executor::currentOrThrow("ShareUploadManager::reschedulePendingShares");
  co_await platform::resumeOn(*work_);

  const std::string ownSession = SharedAppConfiguration::shareUploadSessionIdentifier();
  const auto items = PendingShareStore::loadAll(&queueHealth_);
  reportQueueProblem();
  std::vector<std::string> withdrawn;
  for (const auto& item : items) {
    // Notices of shares this pass will try again are withdrawn; a new failure posts a new one.
    // Items under review keep theirs, since no pass retries them.
    if (!needsReview(item)) withdrawn.push_back(item.id);
  }
  removeFailureNotifications(withdrawn);
  const auto activeTasks = activeBackgroundTasks();
  markInterruptedSendsForReview(activeTasks, items);
  finishIdleSessions(activeTasks);
  std::set<std::string> liveAttachments;
  for (const auto& task : activeTasks) {
    if (!task.taskDescription) continue;
    if (auto parts = ShareTaskDescription::parse(*task.taskDescription)) liveAttachments.insert(parts->second);
  }

  // The accounts whose VMs are listed: those with shares that wait for their VM, or whose agent no list confirms
  // yet (the stored list may be missing, or older than the VM).
  std::vector<std::optional<std::string>> accounts;
  // Collects each account once, so several waiting shares of one account cost a single listing.
  for (const auto& item : items) {
    if (needsReview(item) || std::find(accounts.begin(), accounts.end(), item.accountID) != accounts.end()) continue;
    if (item.stage == Stage::awaitingVM || awaitsAgentListing(item)) accounts.push_back(item.accountID);
  }
  for (const auto& account : accounts) {
    const auto token = readToken(account);
    // Without a token the account cannot be listed; its shares that wait for a VM stay as they
    // are.
    if (!token) continue;
    auto listing = listAccountVMs(*token, account);
    co_await std::move(listing);
  }

  for (const auto& item : PendingShareStore::loadAll(&queueHealth_)) {
    if (needsReview(item)) continue;
    std::vector<const PendingAttachment*> unfinished;
    for (const auto& a : item.attachments) {
      if (!a.uploadedPath) unfinished.push_back(&a);
    }
    if (!unfinished.empty()) {
      if (item.stage == Stage::awaitingVM) continue;
      const bool live = std::any_of(unfinished.begin(), unfinished.end(),
                                    [&](const PendingAttachment* a) { return liveAttachments.contains(a->id); });
      // One live upload is enough to leave the whole item alone. If attachment A is still running
      // and B has failed, B is scheduled by a later pass, when A is no longer among the active
      // tasks.
      if (live) {
        storeUpdate(item.id, [](PendingShareItem& stored) {
          // Sets an item back to uploading when the queue says pending or failed although one of
          // its uploads is running, for example after another attachment's failure changed the
          // stage.
          if (stored.stage == Stage::uploadPending || stored.stage == Stage::failed) {
            stored.stage = Stage::uploading;
            stored.lastError.reset();
          }
        });
        continue;
      }
      if (item.stage == Stage::sending || item.conversationSend) continue;  // left for review above
      const auto token = readToken(item.accountID);
      if (!token) {
        if (storeUpdate(item.id, markFailed(text(ShareUploadError::Kind::missingAuth)))) postFailureNotification(item.id);
      } else if (!hasText(item.drevanURL)) {
        if (storeUpdate(item.id, markFailed(text(ShareUploadError::Kind::missingDrevanURL)))) {
          postFailureNotification(item.id);
        }
      } else {
        scheduleUploads(item, *token, ownSession);
        log().info("Rescheduled share " + item.id + " on " + ownSession);
      }
    } else if (hasText(item.drevanURL)) {
      sendConversation(item.id);
    } else if (item.stage != Stage::awaitingVM) {
      if (storeUpdate(item.id, markFailed(text(ShareUploadError::Kind::missingDrevanURL)))) {
        postFailureNotification(item.id);
      }
    }
  }
  co_await platform::resumeOn(origin);
}

}  // namespace orvek
