/*
 * Turns requests, responses, errors, tasks and events into JSON objects and back, and cuts the
 * byte stream between app and agent into frames. A sender builds a message object and passes it to
 * encodeFrame; a receiver feeds bytes to FrameReader::append, calls next until it gives none,
 * looks at operation and hands the object to the matching reader. A reader that meets a missing
 * required field or a malformed checked one refuses the whole object, so no half-filled value
 * comes out. The JSON names are spelled out on the writing and the reading side and have to change
 * together.
 */
#include "App/ShareAgent/ShareAgentWire.h"

#include <limits>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>
#include <QtCore/QtEndian>

namespace shareagent {

namespace {

// An absent key reads as an undefined value, so "absent" and "not a string" both give none.
// Readers of optional fields call contains() first to tell the two apart.
std::optional<std::string> stringOf(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isString()) return std::nullopt;
  return value.toString().toStdString();
}

// Written as an array of [name, value] pairs because a JSON object could hold a repeated header
// name only once.
QJsonArray headersToJson(const platform::UrlHeaders& headers) {
  QJsonArray out;
  for (const auto& [name, value] : headers.fields()) {
    out.append(QJsonArray{QString::fromStdString(name), QString::fromStdString(value)});
  }
  return out;
}

// An absent value means no headers and is accepted. JSON null is not the same as absent and is
// refused, as is a list with one malformed pair.
std::optional<platform::UrlHeaders> headersFromJson(const QJsonValue& value) {
  platform::UrlHeaders headers;
  if (value.isUndefined()) return headers;
  if (!value.isArray()) return std::nullopt;
  for (const QJsonValue& field : value.toArray()) {
    // toArray() gives an empty array for a value that is not one. The size test comes before the
    // element reads, so pair[0] and pair[1] exist when they are looked at.
    const QJsonArray pair = field.toArray();
    if (!field.isArray() || pair.size() != 2 || !pair[0].isString() || !pair[1].isString()) return std::nullopt;
    headers.add(pair[0].toString().toStdString(), pair[1].toString().toStdString());
  }
  return headers;
}

// These strings go over the wire, and stateFromName compares against them. The return after the
// switch covers a value outside the enumeration.
const char* stateName(TaskState state) {
  switch (state) {
    case TaskState::suspended: return "suspended";
    case TaskState::running: return "running";
    case TaskState::canceling: return "canceling";
    case TaskState::completed: return "completed";
  }
  return "suspended";
}

// The inverse of stateName, found by trying each state in the list. A new state has to be added
// here as well as in the switch, or it would be written but refused on reading.
std::optional<TaskState> stateFromName(const std::string& name) {
  for (auto state : {TaskState::suspended, TaskState::running, TaskState::canceling, TaskState::completed}) {
    if (name == stateName(state)) return state;
  }
  return std::nullopt;
}

// eventFromJson compares with the same words as literals of its own, so a renamed or added kind
// needs a change there too.
const char* kindName(Event::Kind kind) {
  switch (kind) {
    case Event::Kind::response: return "response";
    case Event::Kind::data: return "data";
    case Event::Kind::sent: return "sent";
    case Event::Kind::complete: return "complete";
  }
  return "data";
}

// Going through qint64 keeps the integer exact. As a double, a value above 2^53 could be rounded:
// 9007199254740993 would become 9007199254740992.
QJsonValue integer(std::int64_t value) { return QJsonValue(static_cast<qint64>(value)); }

}  // namespace

// The length counts the body's UTF-8 bytes without the four header bytes. For example
// {"op":"ack","seq":7} is 20 bytes, so the header is 00 00 00 14 and the frame takes 24 bytes.
QByteArray encodeFrame(const QJsonObject& message) {
  const QByteArray body = QJsonDocument(message).toJson(QJsonDocument::Compact);
  QByteArray frame(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(body.size()), frame.data());
  frame.append(body);
  return frame;
}

void FrameReader::append(const QByteArray& bytes) {
  // Once broken, the position of the next frame is unknown, so later bytes are dropped instead of
  // piling up.
  if (broken_) return;
  // Bytes already read are cut off only when they make up at least half of the buffer, which
  // avoids moving the rest for each small frame. With offset_ 24 of 40 bytes, 24 >= 20 holds and
  // the remaining 16 move to the front.
  if (offset_ > 0 && offset_ >= buffer_.size() / 2) {
    buffer_.remove(0, offset_);
    offset_ = 0;
  }
  buffer_.append(bytes);
}

// Gives one message per call, so the caller has to loop: a single append may complete several
// frames. None means either "wait for more bytes" or "broken", and broken() tells which.
std::optional<QJsonObject> FrameReader::next() {
  if (broken_ || buffer_.size() - offset_ < 4) return std::nullopt;
  // Read as unsigned and widened to 64 bits, so a header of FF FF FF FF compares as 4294967295 and
  // not as -1.
  const auto length = static_cast<std::int64_t>(qFromBigEndian<quint32>(buffer_.constData() + offset_));
  // Tested before waiting for the body; otherwise a huge length would keep the buffer growing
  // until that many bytes had come. A body of exactly maxFrameBytes is still accepted.
  if (length > maxFrameBytes) {
    broken_ = true;
    return std::nullopt;
  }
  // offset_ has not moved yet, so the next call reads the same header again and tries once more
  // with the bytes added since.
  if (buffer_.size() - offset_ - 4 < length) return std::nullopt;
  const QByteArray body = buffer_.mid(offset_ + 4, static_cast<qsizetype>(length));
  offset_ += 4 + static_cast<qsizetype>(length);
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(body, &error);
  // A zero length ends here too: the empty body does not parse as JSON, so it breaks the reader.
  if (error.error != QJsonParseError::NoError || !document.isObject()) {
    broken_ = true;
    return std::nullopt;
  }
  return document.object();
}

// With no '/' among the accepted characters and no leading dot, the name that journalPath builds
// stays directly inside the state folder. The ranges are compared by hand so that the result does
// not depend on the locale.
bool isValidSessionIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier.size() > 200 || identifier.front() == '.') return false;
  for (const char c : identifier) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// toInteger returns the given default for a number with a fraction, so the smallest qint64 serves
// as the "not integral" mark: 7 and 7.0 give 7, while 7.5 gives none.
std::optional<std::int64_t> integerField(const QJsonObject& object, const char* name) {
  const QJsonValue value = object.value(QLatin1String(name));
  if (!value.isDouble()) return std::nullopt;
  const double d = value.toDouble();
  // Keeps the mark itself, about -9.223e18, out of the accepted range, so it cannot be confused
  // with a real value. Written as a negated "inside" test, it refuses NaN as well.
  if (!(d >= -9.2e18 && d <= 9.2e18)) return std::nullopt;
  const qint64 i = value.toInteger(std::numeric_limits<qint64>::min());
  if (i == std::numeric_limits<qint64>::min()) return std::nullopt;  // not integral
  return static_cast<std::int64_t>(i);
}

std::string operation(const QJsonObject& message) { return stringOf(message, "op").value_or(""); }

// Optional parts are left out when unset, and requestFromJson takes the missing key as "none". The
// URL is written fully encoded because the other side parses it in strict mode.
QJsonObject requestToJson(const platform::UrlRequest& request) {
  QJsonObject out{{"url", request.url.toString(QUrl::FullyEncoded)},
                  {"method", QString::fromStdString(request.httpMethod)},
                  {"headers", headersToJson(request.headers)},
                  {"timeout", request.timeoutInterval},
                  {"followRedirects", request.followRedirects}};
  if (request.bodyFilePath) out.insert("bodyFile", QString::fromStdString(*request.bodyFilePath));
  // JSON strings carry text, not raw bytes, hence base64. It turns 3 bytes into 4 characters, so a
  // body of 12 MiB already fills the 16 MiB of a frame; a larger one has to travel as bodyFile.
  if (request.httpBody) out.insert("body", QString::fromLatin1(request.httpBody->toBase64()));
  return out;
}

// Values are checked before they are stored, and a malformed checked field gives up the whole
// request. A missing timeout keeps the default of UrlRequest.
std::optional<platform::UrlRequest> requestFromJson(const QJsonObject& object) {
  const auto url = stringOf(object, "url");
  const auto method = stringOf(object, "method");
  auto headers = headersFromJson(object.value("headers"));
  if (!url || !method || !headers) return std::nullopt;
  platform::UrlRequest request(QUrl(QString::fromStdString(*url), QUrl::StrictMode));
  if (!request.url.isValid()) return std::nullopt;
  request.httpMethod = *method;
  request.headers = std::move(*headers);
  if (object.contains("timeout")) {
    if (!object.value("timeout").isDouble()) return std::nullopt;
    request.timeoutInterval = object.value("timeout").toDouble();
  }
  // More lenient than the timeout: a missing value and one that is not a boolean both mean true.
  request.followRedirects = object.value("followRedirects").toBool(true);
  if (object.contains("bodyFile")) {
    auto file = stringOf(object, "bodyFile");
    if (!file) return std::nullopt;
    request.bodyFilePath = std::move(file);
  }
  if (object.contains("body")) {
    auto body = stringOf(object, "body");
    if (!body) return std::nullopt;
    // The default decoding skips invalid characters and would quietly yield other bytes; this
    // option makes the decoding fail instead.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*body),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    request.httpBody = *decoded;
  }
  return request;
}

// The length is written only when it is known, which keeps "unknown" apart from a length of 0.
QJsonObject responseToJson(const platform::UrlResponse& response) {
  QJsonObject out{{"url", response.url.toString(QUrl::FullyEncoded)},
                  {"isHttp", response.isHttp},
                  {"status", response.statusCode},
                  {"headers", headersToJson(response.headers)}};
  if (response.expectedContentLength) out.insert("length", integer(*response.expectedContentLength));
  return out;
}

std::optional<platform::UrlResponse> responseFromJson(const QJsonObject& object) {
  const auto url = stringOf(object, "url");
  const auto status = integerField(object, "status");
  auto headers = headersFromJson(object.value("headers"));
  // The range makes the later cast to int lossless: 0 and 999 pass, 1000 and -1 refuse the
  // response.
  if (!url || !status || !headers || *status < 0 || *status > 999) return std::nullopt;
  platform::UrlResponse response;
  response.url = QUrl(QString::fromStdString(*url));
  response.isHttp = object.value("isHttp").toBool(false);
  response.statusCode = static_cast<int>(*status);
  response.headers = std::move(*headers);
  if (object.contains("length")) {
    const auto length = integerField(object, "length");
    if (!length) return std::nullopt;
    response.expectedContentLength = *length;
  }
  return response;
}

QJsonObject errorToJson(const platform::UrlError& error) {
  return QJsonObject{{"code", error.rawCode()},
                     {"url", QString::fromStdString(error.failingUrl())},
                     {"detail", QString::fromStdString(error.detail())}};
}

std::optional<platform::UrlError> errorFromJson(const QJsonObject& object) {
  const auto code = integerField(object, "code");
  // Checked in 64 bits before the cast, so an outsized number cannot wrap into some other error
  // code. Whether the code is one of the named ones is not checked. A missing url or detail
  // becomes empty text.
  if (!code || *code < std::numeric_limits<int>::min() || *code > std::numeric_limits<int>::max()) return std::nullopt;
  return platform::UrlError(static_cast<platform::UrlErrorCode>(*code), stringOf(object, "url").value_or(""),
                            stringOf(object, "detail").value_or(""));
}

QJsonObject taskInfoToJson(const TaskInfo& info) {
  QJsonObject out{{"task", integer(info.task)},
                  {"state", stateName(info.state)},
                  {"url", info.url.toString(QUrl::FullyEncoded)},
                  {"method", QString::fromStdString(info.method)}};
  if (info.description) out.insert("description", QString::fromStdString(*info.description));
  if (info.response) out.insert("response", responseToJson(*info.response));
  return out;
}

// The four fields that taskInfoToJson writes unconditionally are required here. The description
// and the response may be absent, but when present they must be well formed.
std::optional<TaskInfo> taskInfoFromJson(const QJsonObject& object) {
  TaskInfo info;
  const auto task = integerField(object, "task");
  const auto state = stringOf(object, "state");
  const auto url = stringOf(object, "url");
  const auto method = stringOf(object, "method");
  if (!task || !state || !url || !method) return std::nullopt;
  const auto parsedState = stateFromName(*state);
  if (!parsedState) return std::nullopt;
  info.task = *task;
  info.state = *parsedState;
  info.url = QUrl(QString::fromStdString(*url));
  info.method = *method;
  if (object.contains("description")) {
    info.description = stringOf(object, "description");
    if (!info.description) return std::nullopt;
  }
  if (object.contains("response")) {
    if (!object.value("response").isObject()) return std::nullopt;
    info.response = responseFromJson(object.value("response").toObject());
    if (!info.response) return std::nullopt;
  }
  return info;
}

// Beyond seq, kind and task, only the fields of the event's own kind are written. A response event
// needs its response set, since eventFromJson refuses one without it.
QJsonObject eventToJson(const Event& event) {
  QJsonObject out{{"seq", integer(event.seq)}, {"kind", kindName(event.kind)}, {"task", integer(event.task)}};
  switch (event.kind) {
    case Event::Kind::response:
      if (event.response) out.insert("response", responseToJson(*event.response));
      break;
    case Event::Kind::data:
      out.insert("data", QString::fromLatin1(event.data.toBase64()));
      break;
    case Event::Kind::sent:
      out.insert("sent", integer(event.sent));
      out.insert("expected", integer(event.expected));
      break;
    case Event::Kind::complete:
      if (event.response) out.insert("response", responseToJson(*event.response));
      if (event.error) out.insert("error", errorToJson(*event.error));
      if (event.description) out.insert("description", QString::fromStdString(*event.description));
      out.insert("url", event.url.toString(QUrl::FullyEncoded));
      out.insert("method", QString::fromStdString(event.method));
      break;
  }
  return out;
}

std::optional<Event> eventFromJson(const QJsonObject& object) {
  Event event;
  const auto seq = integerField(object, "seq");
  const auto task = integerField(object, "task");
  const auto kind = stringOf(object, "kind");
  if (!seq || !task || !kind) return std::nullopt;
  event.seq = *seq;
  event.task = *task;
  // True when the response is absent or was read into the event, false when it is present but
  // malformed. The "response" kind therefore tests for the key itself, while "complete" accepts
  // its absence.
  auto optionalResponse = [&]() -> bool {
    if (!object.contains("response")) return true;
    if (!object.value("response").isObject()) return false;
    event.response = responseFromJson(object.value("response").toObject());
    return event.response.has_value();
  };
  if (*kind == "response") {
    event.kind = Event::Kind::response;
    if (!object.contains("response") || !optionalResponse()) return std::nullopt;
  } else if (*kind == "data") {
    event.kind = Event::Kind::data;
    const auto data = stringOf(object, "data");
    if (!data) return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(*data),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) return std::nullopt;
    event.data = *decoded;
  } else if (*kind == "sent") {
    event.kind = Event::Kind::sent;
    const auto sent = integerField(object, "sent");
    const auto expected = integerField(object, "expected");
    if (!sent || !expected) return std::nullopt;
    event.sent = *sent;
    event.expected = *expected;
  } else if (*kind == "complete") {
    event.kind = Event::Kind::complete;
    if (!optionalResponse()) return std::nullopt;
    if (object.contains("error")) {
      if (!object.value("error").isObject()) return std::nullopt;
      event.error = errorFromJson(object.value("error").toObject());
      if (!event.error) return std::nullopt;
    }
    if (object.contains("description")) {
      event.description = stringOf(object, "description");
      if (!event.description) return std::nullopt;
    }
    // Unlike the fields above, these two do not refuse the event: a missing url gives an empty URL
    // and a missing method gives GET.
    event.url = QUrl(QString::fromStdString(stringOf(object, "url").value_or("")));
    event.method = stringOf(object, "method").value_or("GET");
  } else {
    return std::nullopt;
  }
  return event;
}

QJsonObject openMessage(const std::string& session) {
  return QJsonObject{{"op", "open"}, {"session", QString::fromStdString(session)}};
}
QJsonObject createMessage(std::int64_t task, const platform::UrlRequest& request) {
  return QJsonObject{{"op", "create"}, {"task", integer(task)}, {"request", requestToJson(request)}};
}
QJsonObject describeMessage(std::int64_t task, const std::string& description) {
  return QJsonObject{{"op", "describe"}, {"task", integer(task)}, {"description", QString::fromStdString(description)}};
}
QJsonObject resumeMessage(std::int64_t task) { return QJsonObject{{"op", "resume"}, {"task", integer(task)}}; }
QJsonObject cancelMessage(std::int64_t task) { return QJsonObject{{"op", "cancel"}, {"task", integer(task)}}; }
QJsonObject ackMessage(std::int64_t seq) { return QJsonObject{{"op", "ack"}, {"seq", integer(seq)}}; }

QJsonObject openedMessage(const std::vector<TaskInfo>& tasks) {
  QJsonArray list;
  for (const auto& info : tasks) list.append(taskInfoToJson(info));
  return QJsonObject{{"op", "opened"}, {"tasks", list}};
}

// One malformed task refuses the whole list. An empty list is a valid answer and gives an empty
// vector, not none.
std::optional<std::vector<TaskInfo>> tasksOfOpened(const QJsonObject& message) {
  if (operation(message) != "opened" || !message.value("tasks").isArray()) return std::nullopt;
  std::vector<TaskInfo> tasks;
  for (const QJsonValue& value : message.value("tasks").toArray()) {
    if (!value.isObject()) return std::nullopt;
    auto info = taskInfoFromJson(value.toObject());
    if (!info) return std::nullopt;
    tasks.push_back(std::move(*info));
  }
  return tasks;
}

// The "op" sits beside the event's own keys instead of wrapping them, so eventFromJson can read
// the message as it is; it ignores keys it does not know.
QJsonObject eventMessage(const Event& event) {
  QJsonObject out = eventToJson(event);
  out.insert("op", "event");
  return out;
}

}  // namespace shareagent
