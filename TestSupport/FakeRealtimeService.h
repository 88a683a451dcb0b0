// A stand-in for the realtime speech service on a loopback WebSocket server: it confirms every "session.update"
// (with "session.created" first on each connection, then "session.updated" carrying the tools it was given) and
// keeps what the client sent, decoded.
//
//   testsupport::FakeRealtimeService service;
//   ... endpoint service.server.url("/") ...
//   service.events(1, "session.update");        // the client's JSON events on connection 1
//   service.send(1, R"({"type":"response.done"})");
#pragma once

#include <QtCore/QByteArray>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport/LoopbackWebSocketServer.h"

namespace testsupport {

class FakeRealtimeService {
 public:
  FakeRealtimeService() {
    server.onMessage([this](const testsupport::WsMessage& m) {
      std::vector<testsupport::WsMessage> replies;
      boost::system::error_code ec;
      auto v = boost::json::parse(m.data, ec);
      if (ec || !v.is_object()) return replies;
      const auto& o = v.as_object();
      if (o.if_contains("type") && o.at("type") == "session.update" && confirm) {
        std::lock_guard lock(mutex);
        if (createdOn.insert(m.connection).second) {
          replies.push_back(testsupport::WsMessage::text(R"({"type":"session.created"})"));
        }
        boost::json::object session;
        if (const auto* s = o.at("session").if_object(); s && s->contains("tools")) session["tools"] = s->at("tools");
        replies.push_back(testsupport::WsMessage::text(
            boost::json::serialize(boost::json::object{{"type", "session.updated"}, {"session", session}})));
      }
      return replies;
    });
  }

  // The client events of one connection (0: all), without the microphone frames.
  std::vector<boost::json::object> events(int connection = 0, const std::string& type = {}) const {
    std::vector<boost::json::object> out;
    for (const auto& m : server.messages()) {
      if (connection && m.connection != connection) continue;
      auto v = boost::json::parse(m.data);
      const auto& o = v.as_object();
      if (o.at("type") == "input_audio_buffer.append") continue;
      if (!type.empty() && o.at("type").as_string() != type) continue;
      out.push_back(o);
    }
    return out;
  }
  std::vector<std::string> rawTexts(const std::string& type) const {
    std::vector<std::string> out;
    for (const auto& m : server.messages()) {
      if (m.data.find("\"type\":\"" + type + "\"") != std::string::npos) out.push_back(m.data);
    }
    return out;
  }
  // The decoded bytes of every microphone frame, and the largest frame.
  std::pair<std::size_t, std::size_t> microphoneBytes() const {
    std::size_t total = 0, largest = 0;
    for (const auto& m : server.messages()) {
      if (m.data.find("input_audio_buffer.append") == std::string::npos) continue;
      auto v = boost::json::parse(m.data);
      const auto& audio = v.as_object().at("audio").as_string();
      const auto bytes = QByteArray::fromBase64(QByteArray(audio.data(), static_cast<qsizetype>(audio.size())));
      total += static_cast<std::size_t>(bytes.size());
      largest = std::max(largest, static_cast<std::size_t>(bytes.size()));
    }
    return {total, largest};
  }
  // The microphone audio of every frame in order, as 16-bit samples scaled to [-1, 1).
  std::vector<float> microphoneSamples() const {
    std::vector<float> out;
    for (const auto& m : server.messages()) {
      if (m.data.find("input_audio_buffer.append") == std::string::npos) continue;
      auto v = boost::json::parse(m.data);
      const auto& audio = v.as_object().at("audio").as_string();
      const auto bytes = QByteArray::fromBase64(QByteArray(audio.data(), static_cast<qsizetype>(audio.size())));
      for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i])) |
                                                      static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[i + 1]))
                                                          << 8);
        out.push_back(static_cast<float>(sample) / 32768.0f);
      }
    }
    return out;
  }
  void send(int connection, const std::string& json) { server.sendText(connection, json); }

  testsupport::LoopbackWebSocketServer server;
  bool confirm = true;
  mutable std::mutex mutex;
  std::set<int> createdOn;
};

}  // namespace testsupport
