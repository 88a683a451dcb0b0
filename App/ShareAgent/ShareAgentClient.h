#pragma once

// The app's end of a connection to the share agent, made and used on one thread with a Qt event loop (a share
// session's SerialExecutor).
//
//   shareagent::Client::Options options{program, places};
//   auto client = shareagent::Client::open(options, "dev.orvek.app.share-upload.app", true, &tasks, onEvent, onClosed);
//   client->send(shareagent::resumeMessage(task));
//   ... onEvent(event) for each event, in order; client->send(shareagent::ackMessage(event.seq)) once handled
//
// open() connects to the agent's socket, starting the agent (QProcess::startDetached) when none listens and
// `start` allows it, and waits until it listens; it refuses an agent whose runtime folder or socket peer is not this
// user's. It then opens the session and waits for the agent's list of its tasks. Throws std::runtime_error when any
// of that fails or takes longer than the options allow.
//
// The connection is a plain local stream socket (no Qt Network): reads are watched by a socket notifier on the
// client's thread; send() never blocks and never drops a message: what the socket does not take at once waits, in
// order, until the socket has room again. onClosed follows once when the agent closes its end, the socket fails or
// the agent sends something that is not a frame; never when the client itself is destroyed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/ShareAgent/ShareAgentPlaces.h"
#include "App/ShareAgent/ShareAgentWire.h"

class QSocketNotifier;

namespace shareagent {

class Client {
 public:
  struct Options {
    std::filesystem::path program;
    Places places;
    // More arguments for a started agent.
    std::vector<std::string> arguments;
    int connectTimeoutMilliseconds = 5000;
  };

  static std::unique_ptr<Client> open(const Options& options, const std::string& session, bool start,
                                      std::vector<TaskInfo>* tasks, std::function<void(const Event&)> onEvent,
                                      std::function<void()> onClosed);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Whether the agent of `places` has events of the session in its journal.
  static bool hasJournal(const Places& places, const std::string& session);

  void send(const QJsonObject& message);
  bool isConnected() const;

 private:
  Client();
  // Reads what the socket holds now (at most `limit` bytes) into reader_; true once the connection has ended (the
  // agent closed its end, or the socket failed).
  bool readSome(qsizetype limit);
  // Writes what the socket takes now of writeBuffer_; false when the socket failed.
  bool writeSome();
  void readAvailable();
  void writeReady();
  void close();

  int fd_ = -1;
  std::unique_ptr<QSocketNotifier> readNotifier_;
  std::unique_ptr<QSocketNotifier> writeNotifier_;
  // The frames sent and not yet taken by the socket, from writeOffset_ on.
  QByteArray writeBuffer_;
  qsizetype writeOffset_ = 0;
  FrameReader reader_;
  std::function<void(const Event&)> onEvent_;
  std::function<void()> onClosed_;
  bool ended_ = false;        // the connection ended; closed once what arrived before is handed on
  bool writeFailed_ = false;  // a write failed; closed from the event loop
  bool closed_ = false;
};

}  // namespace shareagent
