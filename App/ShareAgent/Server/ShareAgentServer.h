#pragma once

// The share agent's work: it listens on the places' socket, lets only processes of its own user in (SO_PEERCRED),
// and runs the upload tasks of the share sessions the connections open. One connection holds one session; a newer
// connection that opens the same session takes it over. Events of a task go to the session's holder, and stay with
// the agent until the holder acknowledges them; those of a session nobody holds wait for the next holder. Every
// event but body progress is also kept in the session's journal (an owner-only file in the state folder), so that
// it survives the agent's own end; a new agent reads the journals back. The requests themselves (with their token)
// are never written anywhere.
//
//   shareagent::Server server({places, urlSession});
//   if (!server.start(&why)) ...;          // another agent holds the lock, or the folders are not ours alone
//   server.onIdle = [] { QCoreApplication::quit(); };
//
// The agent is idle when no connection is open and no task is running; onIdle follows after idleExitMilliseconds
// of that. A resumed task waits while no network is reachable (a waiting task counts as running). Runs on the thread that made it (its Qt event loop); the tasks' callbacks arrive there too.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QObject>
#include <QtCore/QTimer>

#include <sys/types.h>

#include "App/ShareAgent/ShareAgentPlaces.h"
#include "App/ShareAgent/ShareAgentWire.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/TaskScope.h"

class QLocalServer;
class QLocalSocket;

namespace shareagent {

class Server final : public QObject {
 public:
  struct Options {
    Places places;
    std::shared_ptr<platform::UrlSession> urlSession;
    int idleExitMilliseconds = 5000;
    // The only user let in; none: this process's own.
    std::optional<uid_t> allowedUid;
    // Whether a network is reachable; resumed tasks wait for one, like the app's own sessions' tasks. None: always.
    std::function<bool()> reachable;
  };

  explicit Server(Options options);
  ~Server() override;

  // Takes the agent lock, reads the journals and listens; false with the reason when it cannot.
  bool start(std::string* why = nullptr);
  std::function<void()> onIdle;

  // The reachability changed: waiting tasks start once a network is reachable.
  void networkChanged();

  // Connections refused because their peer was another user or did not say who it was.
  int refusedConnections() const { return refused_; }

 private:
  struct Task;
  struct Session;
  struct Connection;
  struct Forwarder;

  void accept();
  void readFrom(Connection& connection);
  void handle(Connection& connection, const QJsonObject& message);
  void dropConnection(QLocalSocket* socket);
  Session& session(const std::string& identifier);
  void emitEvent(Session& session, Event event);
  void deliver(Session& session, const Event& event);
  void writeJournal(Session& session);
  void readJournals();
  void taskResponse(const std::string& session, std::int64_t task, const platform::UrlResponse& response);
  void taskData(const std::string& session, std::int64_t task, const QByteArray& data);
  void taskSent(const std::string& session, std::int64_t task, std::int64_t sent, std::int64_t expected);
  void taskComplete(const std::string& session, std::int64_t task, const std::optional<platform::UrlError>& error);
  void startTask(Session& session, Task& task);
  void startTransfer(Session& session, Task& task);
  void checkIdle();

  Options options_;
  int lockFd_ = -1;
  QLocalServer* server_ = nullptr;
  QTimer idleTimer_;
  int refused_ = 0;
  // The transfers' callbacks see this end with the server.
  platform::TaskScope transfers_;
  std::map<QLocalSocket*, std::unique_ptr<Connection>> connections_;
  std::map<std::string, std::unique_ptr<Session>> sessions_;
};

}  // namespace shareagent
