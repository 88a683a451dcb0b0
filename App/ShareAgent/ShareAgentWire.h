#pragma once

// The messages between the app and the share agent, over a local stream socket: each one a frame of a 4-byte
// big-endian length and a JSON object of that many bytes (at most maxFrameBytes).
//
//   socket.write(shareagent::encodeFrame(shareagent::openMessage("dev.orvek.app.share-upload.app")));
//   shareagent::FrameReader reader;
//   reader.append(socket.readAll());
//   while (auto message = reader.next()) handle(*message);   // reader.broken(): the peer sent something else
//
// From the app: "open" a session (the connection then holds it), "create" a suspended task, "describe", "resume" and
// "cancel" one, and "ack" an event the delegate handled. From the agent: "opened" with the session's tasks (those not
// completed, and those whose completion the holder has not acknowledged yet), then the session's events in order
// ("response", "data", "sent", "complete"), each with its sequence number. The requests carry their headers (the
// token among them); they travel only over the socket and nothing of them is kept on disk.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>

#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"

namespace shareagent {

inline constexpr std::int64_t maxFrameBytes = 16 * 1024 * 1024;

QByteArray encodeFrame(const QJsonObject& message);

class FrameReader {
 public:
  void append(const QByteArray& bytes);
  // The next whole message; none until one has arrived in full, and none ever again once broken().
  std::optional<QJsonObject> next();
  // A frame was too long, or its body was not a JSON object.
  bool broken() const { return broken_; }

 private:
  QByteArray buffer_;
  qsizetype offset_ = 0;
  bool broken_ = false;
};

// A session identifier the agent accepts: 1 to 200 of [A-Za-z0-9._-], not starting with a dot (it names the
// session's journal file).
bool isValidSessionIdentifier(const std::string& identifier);

using TaskState = platform::UrlSessionTask::State;

// What "opened" lists of one task. The request carries only its URL and method.
struct TaskInfo {
  std::int64_t task = 0;
  std::optional<std::string> description;
  TaskState state = TaskState::suspended;
  QUrl url;
  std::string method = "GET";
  std::optional<platform::UrlResponse> response;
};

// One event of a task, as the agent sends and journals it.
struct Event {
  enum class Kind { response, data, sent, complete };
  std::int64_t seq = 0;
  Kind kind = Kind::data;
  std::int64_t task = 0;
  std::optional<platform::UrlResponse> response;  // response; complete (the head, when one arrived)
  QByteArray data;                                // data
  std::int64_t sent = 0, expected = 0;            // sent
  std::optional<platform::UrlError> error;        // complete
  // complete: what a process that never saw the task needs to know of it.
  std::optional<std::string> description;
  QUrl url;
  std::string method;
};

QJsonObject requestToJson(const platform::UrlRequest& request);
std::optional<platform::UrlRequest> requestFromJson(const QJsonObject& object);
QJsonObject responseToJson(const platform::UrlResponse& response);
std::optional<platform::UrlResponse> responseFromJson(const QJsonObject& object);
QJsonObject errorToJson(const platform::UrlError& error);
std::optional<platform::UrlError> errorFromJson(const QJsonObject& object);
QJsonObject taskInfoToJson(const TaskInfo& info);
std::optional<TaskInfo> taskInfoFromJson(const QJsonObject& object);
QJsonObject eventToJson(const Event& event);
std::optional<Event> eventFromJson(const QJsonObject& object);

// Messages from the app.
QJsonObject openMessage(const std::string& session);
QJsonObject createMessage(std::int64_t task, const platform::UrlRequest& request);
QJsonObject describeMessage(std::int64_t task, const std::string& description);
QJsonObject resumeMessage(std::int64_t task);
QJsonObject cancelMessage(std::int64_t task);
QJsonObject ackMessage(std::int64_t seq);
// Messages from the agent.
QJsonObject openedMessage(const std::vector<TaskInfo>& tasks);
std::optional<std::vector<TaskInfo>> tasksOfOpened(const QJsonObject& message);
QJsonObject eventMessage(const Event& event);

// The "op" of a message; empty when there is none.
std::string operation(const QJsonObject& message);
// The integer field; none when absent or not an integral number.
std::optional<std::int64_t> integerField(const QJsonObject& object, const char* name);

}  // namespace shareagent
