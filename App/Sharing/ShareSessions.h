#pragma once

// The share pipeline's upload sessions: one ShareSession per session identifier ("….share-upload.app", the share
// command's "….share-upload.extension", the legacy "….share-upload"), each running upload tasks that stream their
// body from a file over the process's URL session.
//
//   auto session = ShareSession::make("dev.orvek.app.share-upload.app", delegate);
//   auto task = session->uploadTask(request, bodyFile);     // suspended
//   task->setTaskDescription("item::attachment");
//   task->resume();                                         // starts once a network is reachable
//   auto tasks = session->currentTasks();                   // the tasks that have not been reported completed
//
// A session made with make() runs its tasks in this process: they live only as long as the process, which is why the
// queue records enough to review or reschedule what a task left unfinished. A session made with makeThroughAgent()
// runs them in the share agent (App/ShareAgent), a program of the app's own that goes on after the app quit: its list
// holds the tasks an earlier run started too, and the events no process took yet reach the next process that opens
// a session with that identifier (each one acknowledged once the delegate handled it, so none is lost or delivered
// twice). Task identifiers never repeat, not even across runs (they start from the wall clock in microseconds), so
// an identifier recorded by an earlier run names that run's task and no other.
//
// Every task sends with a 300-second idle timeout. Its events reach the delegate on the session's own thread, one
// at a time and in order: reply bytes, body progress, then exactly one completion. After the completion the task
// leaves the session's list. detach() drops the delegate, as the end of the process does: an in-process session
// cancels every task without reporting anything, an agent's session leaves them running in the agent.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/SerialExecutor.h"

class QObject;
class QJsonObject;

namespace shareagent {
struct Event;
}  // namespace shareagent

namespace orvek {

class ShareSession;
class ShareTask;

// Where the share agent is and which folders it uses (App/ShareAgent/ShareAgentPlaces.h).
struct ShareAgentSettings {
  std::filesystem::path program;
  // The owner-only folder of its journals.
  std::filesystem::path stateFolder;
  // Its socket's owner-only folder; none: the one the user's runtime folder gives the state folder.
  std::optional<std::filesystem::path> runtimeFolder;
  // More arguments for an agent the session starts.
  std::vector<std::string> arguments;
  int connectTimeoutMilliseconds = 5000;
};

// Whether a network is reachable, as the tasks of a session wait for one. system(): the system's (reachable
// unless its backend is loaded and says there is no network at all; the first question asks for the backend, which
// loads on the main thread).
class ShareReachability {
 public:
  virtual ~ShareReachability() = default;
  virtual bool reachable() const = 0;
  // Calls `changed` on `context`'s thread whenever the reachability changes, while the returned handle is held.
  virtual std::shared_ptr<void> watch(QObject* context, std::function<void()> changed) = 0;
  static std::shared_ptr<ShareReachability> system();
  // Loads the system's reachability backend (on the main thread) and hands it to system()'s readers on every thread;
  // until then system() counts the network as reachable.
  static void loadSystemBackend();
  // Whether the backend has been asked for (by a task's question, or loadSystemBackend).
  static bool systemBackendRequested();
};

class ShareSessionDelegate {
 public:
  virtual ~ShareSessionDelegate() = default;
  virtual void didReceiveData(ShareSession& session, ShareTask& task, const QByteArray& data) = 0;
  virtual void didSendBodyData(ShareSession& session, ShareTask& task, std::int64_t totalBytesSent,
                               std::int64_t totalBytesExpected) = 0;
  virtual void didComplete(ShareSession& session, ShareTask& task, const std::optional<platform::UrlError>& error) = 0;
  // Every completion of the session's tasks so far has been delivered and none is running.
  virtual void didFinishEvents(ShareSession& session) {}
};

class ShareTask : public std::enable_shared_from_this<ShareTask> {
 public:
  using State = platform::UrlSessionTask::State;

  std::int64_t taskIdentifier() const { return id_; }
  std::optional<std::string> taskDescription() const;
  void setTaskDescription(std::string description);
  State state() const;
  // The answer's head once it arrived.
  std::optional<platform::UrlResponse> response() const;
  const platform::UrlRequest& originalRequest() const { return request_; }
  // Starts the task once; a cancelled task stays cancelled. From any thread.
  void resume();
  // Ends the task; it completes with the cancelled error unless it completed already. From any thread.
  void cancel();

 private:
  friend class ShareSession;
  struct Forwarder;
  ShareTask(std::weak_ptr<ShareSession> session, std::int64_t id, platform::UrlRequest request);
  void start();
  void finish(const std::optional<platform::UrlError>& error);
  bool throughAgent() const;

  std::weak_ptr<ShareSession> session_;
  const std::int64_t id_;
  const platform::UrlRequest request_;
  mutable std::mutex mutex_;
  std::optional<std::string> description_;
  State state_ = State::suspended;
  bool resumed_ = false;
  std::optional<platform::UrlResponse> response_;
  std::shared_ptr<platform::UrlSessionTask> transfer_;
};

class ShareSession : public std::enable_shared_from_this<ShareSession> {
 public:
  static constexpr double timeoutSeconds = 300.0;

  // `urlSession` is required (std::invalid_argument without one); `reachability` none: the system's. The delegate
  // must outlive the session or detach() it first.
  static std::shared_ptr<ShareSession> make(std::string identifier, ShareSessionDelegate* delegate,
                                            std::shared_ptr<platform::UrlSession> urlSession,
                                            std::shared_ptr<ShareReachability> reachability = {});
  // A session whose tasks run in the share agent. It connects at once when the agent runs or has events of the
  // session kept, else with its first task (starting the agent). A task made while the agent cannot be reached
  // completes with cannotConnectToHost once resumed.
  static std::shared_ptr<ShareSession> makeThroughAgent(std::string identifier, ShareSessionDelegate* delegate,
                                                        ShareAgentSettings agent);
  ~ShareSession();

  // The configuration's identifier; none never happens for sessions made here, but callers check as the events'
  // handlers must.
  const std::optional<std::string>& identifier() const { return identifier_; }

  // A suspended task sending `bodyFile` as the body of `request` (the file is opened when the task starts).
  std::shared_ptr<ShareTask> uploadTask(platform::UrlRequest request, const std::filesystem::path& bodyFile);
  // The tasks that have not completed yet, in creation order.
  std::vector<std::shared_ptr<ShareTask>> currentTasks() const;
  // New tasks fail at once; running ones go on to their end.
  void finishTasksAndInvalidate();
  bool isInvalidated() const { return invalidated_.load(); }
  // Drops the delegate and cancels every task without reporting them, then waits until an event being delivered at
  // that moment has been handled (unless called on the session's own thread), so the delegate may go away.
  void detach();

  platform::SerialExecutor& executor() { return *executor_; }

  // A task identifier never handed out before in this or an earlier run.
  static std::int64_t nextTaskIdentifier();

 private:
  friend class ShareTask;
  struct AgentLink;
  ShareSession(std::string identifier, ShareSessionDelegate* delegate, std::shared_ptr<platform::UrlSession> net,
               std::shared_ptr<ShareReachability> reachability);
  // Agent sessions: on the session's thread.
  bool connectAgent(bool start);
  void sendToAgent(QJsonObject message);
  void agentEvent(const shareagent::Event& event);
  ShareSessionDelegate* delegate() const;
  void taskCompleted(const std::shared_ptr<ShareTask>& task, const std::optional<platform::UrlError>& error);

  std::optional<std::string> identifier_;
  std::shared_ptr<platform::UrlSession> net_;
  std::shared_ptr<ShareReachability> reachability_;
  std::unique_ptr<platform::SerialExecutor> executor_;
  mutable std::mutex mutex_;
  ShareSessionDelegate* delegate_;
  std::vector<std::shared_ptr<ShareTask>> tasks_;
  std::atomic<bool> invalidated_{false};
  // Set for sessions made with makeThroughAgent(); used on the session's thread only.
  std::shared_ptr<AgentLink> agent_;
};

}  // namespace orvek
