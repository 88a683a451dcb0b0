/*
 * Runs HTTP transfers on behalf of other processes of the same user, which talk to it in frames
 * over a local socket. A process opens a named session, creates and resumes tasks in it, and
 * receives their responses, data and completions as numbered events. Events wait in the session
 * until they are acknowledged, and all but upload progress are also journaled on disk, so they
 * survive both a lost connection and a restart of the agent. start() takes the lock, restores the
 * journals and only then listens. An idle timer calls onIdle once no connection and no active
 * transfer remains.
 */
#include "App/ShareAgent/Server/ShareAgentServer.h"

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <QtCore/QJsonDocument>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"

namespace shareagent {

namespace {

namespace fs = std::filesystem;

const platform::Logger& agentLog() {
  static const platform::Logger logger("ShareAgent");
  return logger;
}

// Body progress is only kept for a holder; every other kind of event is journaled.
bool isJournaled(const Event& event) { return event.kind != Event::Kind::sent; }

}  // namespace

// A running task without a transfer is waiting for the network. Tasks restored from a journal are
// completed and have no transfer either.
struct Server::Task {
  std::int64_t id = 0;
  platform::UrlRequest request;
  std::optional<std::string> description;
  TaskState state = TaskState::suspended;
  std::optional<platform::UrlResponse> response;
  std::shared_ptr<platform::UrlSessionTask> transfer;
};

// Belongs to an identifier, not to a connection: tasks and events stay when the holder
// disconnects, and the next process that opens the identifier takes them over.
struct Server::Session {
  std::string identifier;
  // In creation order; a task leaves once its holder acknowledged its completion.
  std::vector<std::unique_ptr<Task>> tasks;
  std::deque<Event> pending;  // not acknowledged yet, in order
  // After a restart the numbering continues above the highest number found in the journal.
  std::int64_t nextSeq = 1;
  // Null while no process has the session open; events are then only queued.
  QLocalSocket* holder = nullptr;

  Task* task(std::int64_t id) {
    for (auto& t : tasks) {
      if (t->id == id) return t.get();
    }
    return nullptr;
  }
};

struct Server::Connection {
  QLocalSocket* socket = nullptr;
  FrameReader reader;
  std::string session;  // empty until it opened one
};

// The callbacks of one transfer, on the agent's thread.
struct Server::Forwarder final : platform::UrlTaskDelegate {
  // Keeps the session name and task id instead of pointers, since a task can be acknowledged and
  // erased while its transfer object still exists; the server looks both up again for each
  // callback.
  Forwarder(platform::TaskScope::Ref transfers, Server* server, std::string session, std::int64_t task)
      : transfers(std::move(transfers)), server(server), session(std::move(session)), task(task) {}

  platform::TaskScope::Ref transfers;  // ends with the server
  Server* server = nullptr;
  std::string session;
  std::int64_t task = 0;

  bool didReceiveResponse(const platform::UrlResponse& response) override {
    if (transfers.isActive()) server->taskResponse(session, task, response);
    return true;
  }
  void didReceiveData(const QByteArray& data) override {
    if (transfers.isActive()) server->taskData(session, task, data);
  }
  void didSendBodyData(std::int64_t sent, std::int64_t expected) override {
    if (transfers.isActive()) server->taskSent(session, task, sent, expected);
  }
  void didComplete(const std::optional<platform::UrlError>& error) override {
    if (transfers.isActive()) server->taskComplete(session, task, error);
  }
};

Server::Server(Options options) : options_(std::move(options)) {
  // Without an explicit choice, only the user the agent itself runs as may connect.
  if (!options_.allowedUid) options_.allowedUid = ::getuid();
  idleTimer_.setSingleShot(true);
  idleTimer_.setInterval(std::max(0, options_.idleExitMilliseconds));
  QObject::connect(&idleTimer_, &QTimer::timeout, this, [this] {
    // Conditions are checked again when the timer fires, because a client may already wait in the
    // listening socket without having been accepted.
    if (connections_.empty() && !(server_ && server_->hasPendingConnections()) && onIdle) {
      for (auto& [id, s] : sessions_) {
        for (auto& t : s->tasks) {
          // The timer is not restarted here; the completion of that task calls checkIdle(), which
          // does it.
          if (t->state == TaskState::running || t->state == TaskState::canceling) return;
        }
      }
      onIdle();
    }
  });
}

Server::~Server() {
  // Ended before the cancellations below, so that callbacks they cause find the scope inactive and
  // do not reach a server that is being destroyed.
  transfers_.end();
  for (auto& [id, s] : sessions_) {
    for (auto& t : s->tasks) {
      if (t->transfer) t->transfer->cancel();
    }
  }
  for (auto& [socket, c] : connections_) socket->abort();
  if (server_) server_->close();
  // Closing the descriptor gives up the lock, which happens last so that a successor can only
  // start once this agent has stopped listening.
  if (lockFd_ >= 0) ::close(lockFd_);
}

// Each step depends on the one before: the folders hold the lock file, the lock gives sole use of
// journals and socket, and the journals must be loaded before a client can open a session.
bool Server::start(std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  try {
    ensureOwnerOnlyFolder(options_.places.runtimeFolder);
    ensureOwnerOnlyFolder(options_.places.stateFolder);
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // O_NOFOLLOW refuses a symbolic link in place of the lock file, and O_CLOEXEC keeps started
  // programs from inheriting the descriptor and with it the lock.
  lockFd_ = ::open(options_.places.lockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) return fail("cannot open the agent lock");
  // Does not wait: a second agent gives up at once. The lock lasts as long as the descriptor stays
  // open, so a crash releases it as well.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) return fail("another agent is running");
  const std::string pid = std::to_string(::getpid());
  // Emptied first, since a shorter pid would leave old digits behind: 431 written over 98765 would
  // read 43165.
  if (::ftruncate(lockFd_, 0) != 0 || ::write(lockFd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
    return fail("cannot write the agent lock");
  }
  if (!options_.urlSession) return fail("no URL session");
  readJournals();
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = QString::fromStdString(options_.places.socketPath().string());
  QLocalServer::removeServer(name);  // a socket left by an agent that ended without closing it; the lock is ours
  if (!server_->listen(name)) return fail("cannot listen: " + server_->errorString().toStdString());
  ::chmod(options_.places.socketPath().c_str(), 0600);
  QObject::connect(server_, &QLocalServer::newConnection, this, [this] { accept(); });
  // Starts the countdown even if no client ever connects.
  checkIdle();
  return true;
}

void Server::accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    const auto uid = peerUid(static_cast<int>(socket->socketDescriptor()));
    // A peer whose user cannot be determined is refused like a foreign one.
    if (!uid || *uid != *options_.allowedUid) {
      ++refused_;
      agentLog().error("Refusing a connection from another user");
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto connection = std::make_unique<Connection>();
    connection->socket = socket;
    // The map owns the connection through a pointer, so this reference stays valid when other
    // connections come and go, until dropConnection() erases this one.
    Connection& c = *connection;
    connections_.emplace(socket, std::move(connection));
    QObject::connect(socket, &QLocalSocket::readyRead, this, [this, &c] { readFrom(c); });
    QObject::connect(socket, &QLocalSocket::disconnected, this, [this, socket] { dropConnection(socket); });
    // Bytes that arrived before the signal was connected would otherwise wait for the next
    // readyRead.
    if (socket->bytesAvailable() > 0) readFrom(c);
  }
  checkIdle();
}

void Server::readFrom(Connection& connection) {
  QLocalSocket* socket = connection.socket;
  connection.reader.append(socket->readAll());
  // Handling a message can abort the socket and destroy the connection, so membership is checked
  // by the socket pointer before the connection is touched again. Several frames may arrive in one
  // read, and an incomplete one stays in the reader.
  while (connections_.contains(socket)) {
    auto message = connection.reader.next();
    if (!message) break;
    handle(connection, *message);
  }
  if (connections_.contains(socket) && connection.reader.broken()) {
    agentLog().error("Closing a connection that sent a malformed message");
    socket->abort();
  }
}

void Server::dropConnection(QLocalSocket* socket) {
  auto it = connections_.find(socket);
  if (it == connections_.end()) return;
  // Copied because erasing the entry destroys the connection and its string.
  const std::string held = it->second->session;
  connections_.erase(it);
  // After a takeover the session already belongs to another socket, which must stay its holder.
  // Running transfers are not stopped when their holder leaves.
  if (auto s = sessions_.find(held); s != sessions_.end() && s->second->holder == socket) s->second->holder = nullptr;
  // Deletion is deferred because this can run inside a signal of the very same socket.
  socket->deleteLater();
  checkIdle();
}

// Creates the session on first use, so callers always get one.
Server::Session& Server::session(const std::string& identifier) {
  auto& slot = sessions_[identifier];
  if (!slot) {
    slot = std::make_unique<Session>();
    slot->identifier = identifier;
  }
  return *slot;
}

// A connection has to open a session before anything else. Breaches of the protocol, such as an
// unknown operation or a second open, close the connection, while requests that merely come too
// late, such as cancelling a finished task, are ignored.
void Server::handle(Connection& connection, const QJsonObject& message) {
  const std::string op = operation(message);
  QLocalSocket* socket = connection.socket;
  if (op == "open") {
    const std::string identifier = message.value("session").toString().toStdString();
    if (!connection.session.empty() || !isValidSessionIdentifier(identifier)) {
      socket->abort();
      return;
    }
    Session& s = session(identifier);
    if (s.holder && s.holder != socket) {
      // The newer process holds the session now; the older one hears no more of it.
      QLocalSocket* previous = s.holder;
      // Cleared before the abort, which may run dropConnection() for the old socket straight away.
      s.holder = nullptr;
      previous->abort();
    }
    connection.session = identifier;
    s.holder = socket;
    std::vector<TaskInfo> listed;
    for (const auto& t : s.tasks) {
      listed.push_back(TaskInfo{t->id, t->description, t->state, t->request.url, t->request.httpMethod, t->response});
    }
    socket->write(encodeFrame(openedMessage(listed)));
    // Everything unacknowledged is sent again after the task list, including events an earlier
    // holder received but did not confirm. A client can therefore see an event twice and
    // recognises it by its number.
    for (const auto& event : s.pending) socket->write(encodeFrame(eventMessage(event)));
    return;
  }
  if (connection.session.empty()) {
    socket->abort();
    return;
  }
  Session& s = session(connection.session);
  // Messages still arriving from a connection that lost the session to a newer one have no effect.
  if (s.holder != socket) return;
  const auto taskID = integerField(message, "task");
  if (op == "create") {
    const auto request = requestFromJson(message.value("request").toObject());
    // The client chooses the task ids; an id still listed in the session cannot be used again.
    if (!taskID || !request || s.task(*taskID)) {
      socket->abort();
      return;
    }
    auto task = std::make_unique<Task>();
    task->id = *taskID;
    task->request = *request;
    s.tasks.push_back(std::move(task));
  } else if (op == "describe") {
    Task* task = taskID ? s.task(*taskID) : nullptr;
    if (task && message.value("description").isString()) {
      task->description = message.value("description").toString().toStdString();
    }
  } else if (op == "resume") {
    // Only a suspended task starts, so a repeated resume does not begin a second transfer.
    if (Task* task = taskID ? s.task(*taskID) : nullptr; task && task->state == TaskState::suspended) {
      startTask(s, *task);
    }
  } else if (op == "cancel") {
    Task* task = taskID ? s.task(*taskID) : nullptr;
    if (!task || task->state == TaskState::completed || task->state == TaskState::canceling) return;
    task->state = TaskState::canceling;
    if (task->transfer) {
      task->transfer->cancel();  // its completion reports the cancellation
    } else {
      // A task that is suspended or waiting for the network has no transfer to report back, so its
      // completion is produced here.
      taskComplete(s.identifier, task->id,
                   platform::UrlError(platform::UrlErrorCode::cancelled, task->request.urlString()));
    }
  } else if (op == "ack") {
    const auto seq = integerField(message, "seq");
    if (!seq) return;
    // An acknowledgement covers exactly one event: with 4, 5 and 6 pending, confirming 5 leaves 4
    // and 6.
    auto it = std::find_if(s.pending.begin(), s.pending.end(), [&](const Event& e) { return e.seq == *seq; });
    if (it == s.pending.end()) return;
    // A copy, because the erase below invalidates the iterator.
    const Event acknowledged = *it;
    s.pending.erase(it);
    if (acknowledged.kind == Event::Kind::complete) {
      std::erase_if(s.tasks, [&](const auto& t) { return t->id == acknowledged.task; });
    }
    // Progress is not in the file, so confirming it needs no rewrite.
    if (isJournaled(acknowledged)) writeJournal(s);
    checkIdle();
  } else {
    socket->abort();
  }
}

// The task counts as running even when the network is unreachable; networkChanged() then starts
// its transfer, and until that time the state keeps the agent from going idle.
void Server::startTask(Session& s, Task& task) {
  task.state = TaskState::running;
  if (!options_.reachable || options_.reachable()) startTransfer(s, task);
  checkIdle();
}

void Server::networkChanged() {
  if (options_.reachable && !options_.reachable()) return;
  for (auto& [id, s] : sessions_) {
    for (auto& t : s->tasks) {
      // The missing transfer marks the tasks held back by startTask(); those already under way are
      // left alone.
      if (t->state == TaskState::running && !t->transfer) startTransfer(*s, *t);
    }
  }
}

void Server::startTransfer(Session& s, Task& task) {
  auto forwarder = std::make_shared<Forwarder>(transfers_.ref(), this, s.identifier, task.id);
  task.transfer = options_.urlSession->dataTask(task.request, forwarder);
  task.transfer->resume();
}

// Gives the event its number, queues it, journals it and hands it to the holder, in that order.
// Writing the journal before delivery lets a restarted agent repeat an event whose acknowledgement
// never came.
void Server::emitEvent(Session& s, Event event) {
  event.seq = s.nextSeq++;
  if (event.kind == Event::Kind::sent) {
    // Only the newest progress of a task is worth handing on.
    std::erase_if(s.pending, [&](const Event& e) { return e.kind == Event::Kind::sent && e.task == event.task; });
  }
  s.pending.push_back(event);
  if (isJournaled(event)) writeJournal(s);
  deliver(s, s.pending.back());
}

void Server::deliver(Session& s, const Event& event) {
  // Without a holder the event just stays pending, and the next open sends it.
  if (s.holder) s.holder->write(encodeFrame(eventMessage(event)));
}

void Server::taskResponse(const std::string& sessionID, std::int64_t taskID, const platform::UrlResponse& response) {
  Session& s = session(sessionID);
  Task* task = s.task(taskID);
  if (!task) return;
  task->response = response;
  Event event;
  event.kind = Event::Kind::response;
  event.task = taskID;
  event.response = response;
  // Description, address and method travel with the event so that readJournals() can rebuild the
  // task from it alone.
  event.description = task->description;
  event.url = task->request.url;
  event.method = task->request.httpMethod;
  emitEvent(s, std::move(event));
}

void Server::taskData(const std::string& sessionID, std::int64_t taskID, const QByteArray& data) {
  Session& s = session(sessionID);
  // Data for a task that has already left the session is dropped.
  if (!s.task(taskID)) return;
  Event event;
  event.kind = Event::Kind::data;
  event.task = taskID;
  event.data = data;
  // Chunks are not merged: each becomes an event of its own and stays in memory and in the journal
  // until it is acknowledged.
  emitEvent(s, std::move(event));
}

void Server::taskSent(const std::string& sessionID, std::int64_t taskID, std::int64_t sent, std::int64_t expected) {
  Session& s = session(sessionID);
  if (!s.task(taskID)) return;
  Event event;
  event.kind = Event::Kind::sent;
  event.task = taskID;
  event.sent = sent;
  event.expected = expected;
  emitEvent(s, std::move(event));
}

void Server::taskComplete(const std::string& sessionID, std::int64_t taskID,
                          const std::optional<platform::UrlError>& error) {
  Session& s = session(sessionID);
  Task* task = s.task(taskID);
  // Makes sure a task reports at most one completion, whichever of cancellation and transfer end
  // comes first.
  if (!task || task->state == TaskState::completed) return;
  task->state = TaskState::completed;
  task->transfer.reset();
  Event event;
  event.kind = Event::Kind::complete;
  event.task = taskID;
  event.error = error;
  event.response = task->response;
  event.description = task->description;
  event.url = task->request.url;
  event.method = task->request.httpMethod;
  // The request and its token go; only what the events need is kept.
  task->request = platform::UrlRequest(task->request.url);
  // The task stays listed until its completion is acknowledged, and an open still reports its
  // address and method.
  task->request.httpMethod = event.method;
  emitEvent(s, std::move(event));
  checkIdle();
}

// Rewrites the whole file from the pending events, one compact JSON object per line, so
// acknowledged events disappear from it with the next write.
void Server::writeJournal(Session& s) {
  const fs::path path = options_.places.journalPath(s.identifier);
  std::string text;
  for (const auto& event : s.pending) {
    if (!isJournaled(event)) continue;
    text += QJsonDocument(eventToJson(event)).toJson(QJsonDocument::Compact).toStdString();
    text += '\n';
  }
  std::error_code ec;
  // With nothing left to hand on the file is removed, and a restart then finds no trace of the
  // session.
  if (text.empty()) {
    fs::remove(path, ec);
    return;
  }
  if (auto failed = platform::Paths::writeFileAtomically(path, text, true)) {
    // A failed write is only logged; the events remain pending in memory and are still delivered.
    agentLog().error("Could not write the journal of " + s.identifier + ": " + failed.message());
    return;
  }
  ::chmod(path.c_str(), 0600);
}

// Restores each session's events and derives its tasks from them. No transfer is continued: a task
// without a recorded completion gets one that reports a lost connection, and a task that had no
// journaled event does not come back.
void Server::readJournals() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(options_.places.stateFolder, ec)) {
    const fs::path path = entry.path();
    if (path.extension() != ".events") continue;
    const std::string identifier = path.stem().string();
    if (!isValidSessionIdentifier(identifier)) continue;
    // A journal is this agent's own file: a link or another user's file under its name is not read.
    platform::OwnFile journal(path);
    if (journal.refused()) agentLog().error("The journal " + path.filename().string() + " " + journal.problemText());
    const auto text = journal.readAll();
    if (!text) continue;
    std::istringstream in(*text);
    Session& s = session(identifier);
    std::map<std::int64_t, Event> lastOfTask;  // for a task that never completed: what its completion needs
    std::set<std::int64_t> completed;
    std::string line;
    while (std::getline(in, line)) {
      const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(line));
      auto event = document.isObject() ? eventFromJson(document.object()) : std::nullopt;
      // A line that cannot be read is skipped without giving up the rest of the journal.
      if (!event || !isJournaled(*event)) continue;
      // Raised before duplicates are filtered out, so even the number of a dropped event is not
      // given out again.
      s.nextSeq = std::max(s.nextSeq, event->seq + 1);
      if (event->kind == Event::Kind::complete) {
        if (!completed.insert(event->task).second) continue;  // exactly one completion
      } else if (completed.contains(event->task)) {
        continue;
      }
      // Data events carry no address, description or response, so they do not replace an earlier
      // event that does. After a response and three chunks, the response is still the one kept.
      if (event->kind != Event::Kind::data) lastOfTask[event->task] = *event;
      if (!lastOfTask.contains(event->task)) lastOfTask[event->task] = *event;
      s.pending.push_back(*event);
    }
    std::sort(s.pending.begin(), s.pending.end(), [](const Event& a, const Event& b) { return a.seq < b.seq; });
    // A task whose agent ended before it did completes with the lost connection; its holder schedules it again.
    for (auto& [taskID, last] : lastOfTask) {
      if (completed.contains(taskID)) continue;
      Event lost;
      lost.kind = Event::Kind::complete;
      // Numbered above everything read, so the completion follows the task's other events.
      lost.seq = s.nextSeq++;
      lost.task = taskID;
      lost.error = platform::UrlError(platform::UrlErrorCode::networkConnectionLost, last.url.toString().toStdString());
      lost.response = last.response;
      lost.description = last.description;
      lost.url = last.url;
      lost.method = last.method;
      s.pending.push_back(lost);
      completed.insert(taskID);
    }
    // By now every task among the pending events has a completion, so one pass over the
    // completions recreates them all.
    for (const auto& event : s.pending) {
      if (event.kind != Event::Kind::complete) continue;
      auto task = std::make_unique<Task>();
      task->id = event.task;
      task->request = platform::UrlRequest(event.url);
      task->request.httpMethod = event.method;
      task->description = event.description;
      task->response = event.response;
      task->state = TaskState::completed;
      s.tasks.push_back(std::move(task));
    }
    if (s.pending.empty()) {
      fs::remove(path, ec);
    } else {
      // Saves the added completions, so another restart finds them with the same numbers instead
      // of making new ones.
      writeJournal(s);
    }
  }
}

// Has to run whenever a connection or a task's activity changes. Connections and running or
// cancelling tasks count as busy; suspended tasks and unacknowledged events do not. A countdown
// already under way is left to run, so repeated calls do not postpone it.
void Server::checkIdle() {
  bool busy = !connections_.empty();
  for (auto& [id, s] : sessions_) {
    for (auto& t : s->tasks) busy = busy || t->state == TaskState::running || t->state == TaskState::canceling;
  }
  if (busy) {
    idleTimer_.stop();
  } else if (!idleTimer_.isActive()) {
    idleTimer_.start();
  }
}

}  // namespace shareagent
