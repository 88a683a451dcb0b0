// The messages between the app and the share agent, and the agent's journal lines: any bytes, in any pieces, give
// whole messages or a broken reader, never a crash; every message decodes or is refused, and what decodes encodes
// and decodes back.

#include <QtCore/QJsonDocument>

#include "App/ShareAgent/ShareAgentWire.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  // The first byte chooses how the rest arrives: in pieces of 1 to 256 bytes.
  const qsizetype piece = size > 0 ? 1 + data[0] : 1;
  shareagent::FrameReader reader;
  std::vector<QJsonObject> messages;
  for (qsizetype at = size > 0 ? 1 : 0; at < bytes.size(); at += piece) {
    reader.append(bytes.mid(at, piece));
    while (auto message = reader.next()) messages.push_back(*message);
  }
  // A journal line is one object.
  const QJsonDocument line = QJsonDocument::fromJson(bytes);
  if (line.isObject()) messages.push_back(line.object());
  for (const auto& message : messages) {
    (void)shareagent::operation(message);
    (void)shareagent::integerField(message, "task");
    (void)shareagent::isValidSessionIdentifier(message.value("session").toString().toStdString());
    if (auto request = shareagent::requestFromJson(message.value("request").toObject())) {
      const auto again = shareagent::requestFromJson(shareagent::requestToJson(*request));
      orvekfuzz::check(again && again->headers == request->headers && again->httpMethod == request->httpMethod,
                       "request does not survive a round trip");
    }
    if (auto tasks = shareagent::tasksOfOpened(message)) {
      orvekfuzz::check(shareagent::tasksOfOpened(shareagent::openedMessage(*tasks)).has_value(),
                       "task list does not survive a round trip");
    }
    if (auto event = shareagent::eventFromJson(message)) {
      const auto again = shareagent::eventFromJson(shareagent::eventToJson(*event));
      orvekfuzz::check(again && again->seq == event->seq && again->task == event->task && again->kind == event->kind &&
                           again->data == event->data,
                       "event does not survive a round trip");
    }
  }
  return 0;
}
