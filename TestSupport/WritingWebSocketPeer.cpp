/*
 * Plays the server side of one WebSocket connection on its own thread: accept, handshake reply,
 * then a poll loop that both sends and receives. The loop drains one output buffer and refills it
 * according to a phase, which moves from endless messages to a fixed tail and then to the close
 * frame. Incoming bytes gather in a second buffer until they form whole frames. The thread keeps
 * its result local and publishes it once through finish, under the mutex that waitForEnd also
 * takes.
 */
#include "TestSupport/WritingWebSocketPeer.h"

#include "TestSupport/LoopbackListener.h"

#include <QtCore/QByteArray>
#include <QtCore/QCryptographicHash>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// A server's (unmasked) frame with FIN set.
std::string frame(unsigned char opcode, const std::string& payload) {
  std::string out;
  out += static_cast<char>(0x80 | opcode);
  const std::uint64_t n = payload.size();
  // The length takes the shortest of three forms: 125 fits in the one byte, 300 becomes 126, 0x01,
  // 0x2C, and 65536 is one past the 16-bit limit, so it becomes 127 and eight bytes, highest
  // first.
  if (n < 126) {
    out += static_cast<char>(n);
  } else if (n <= 0xFFFF) {
    out += static_cast<char>(126);
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
  }
  return out + payload;
}

struct ClientFrame {
  unsigned char opcode = 0;
  std::string payload;
};

// Takes one whole client frame off the front of `in`, if it holds one.
std::optional<ClientFrame> takeFrame(std::string& in) {
  // Until the whole frame has arrived, the early returns leave `in` untouched, so the caller can
  // append more bytes and parse again from the start.
  if (in.size() < 2) return std::nullopt;
  const auto b1 = static_cast<unsigned char>(in[1]);
  std::size_t at = 2;
  std::uint64_t length = b1 & 0x7F;
  if (length == 126 || length == 127) {
    const std::size_t bytes = length == 126 ? 2 : 8;
    if (in.size() < at + bytes) return std::nullopt;
    length = 0;
    for (std::size_t i = 0; i < bytes; ++i) length = (length << 8) | static_cast<unsigned char>(in[at + i]);
    at += bytes;
  }
  const bool masked = (b1 & 0x80) != 0;
  unsigned char mask[4] = {0, 0, 0, 0};
  if (masked) {
    if (in.size() < at + 4) return std::nullopt;
    std::memcpy(mask, in.data() + at, 4);
    at += 4;
  }
  if (in.size() < at + length) return std::nullopt;
  ClientFrame f;
  f.opcode = static_cast<unsigned char>(in[0]) & 0x0F;
  f.payload = in.substr(at, length);
  // Byte i is XORed with mask[i % 4], counted from the start of the payload; an unmasked frame
  // skips the loop.
  for (std::size_t i = 0; masked && i < f.payload.size(); ++i) f.payload[i] = static_cast<char>(f.payload[i] ^ mask[i % 4]);
  in.erase(0, at + length);
  return f;
}

// Searches a lowercased copy, since header names ignore case, but cuts the value from the original
// head because the key's base64 text is case-sensitive. Both have the same length, so an offset
// fits either.
std::string acceptKey(const std::string& head) {
  const std::string name = "sec-websocket-key:";
  std::string lower = head;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto at = lower.find(name);
  if (at == std::string::npos) return {};
  const auto end = head.find("\r\n", at);
  QByteArray key = QByteArray::fromStdString(head.substr(at + name.size(), end - at - name.size())).trimmed();
  key += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  return QCryptographicHash::hash(key, QCryptographicHash::Sha1).toBase64().toStdString();
}

std::string errorText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

WritingWebSocketPeer::WritingWebSocketPeer(std::size_t messageBytes, std::size_t tailBytes)
    : messageBytes_(messageBytes), tailBytes_(tailBytes) {
  const auto listener = listenOnLoopback(1);
  listener_ = listener.fd;
  port_ = listener.port;
  // The thread starts only after listener_ is set, because serve reads it. Without a listener no
  // thread runs, and waitForEnd returns with `ended` false once its time is up.
  if (listener_ >= 0) thread_ = std::thread([this] { serve(); });
}

WritingWebSocketPeer::~WritingWebSocketPeer() {
  // On Linux the shutdown wakes an accept that is still waiting, so the thread can be joined. The
  // descriptor is closed after the join, so its number cannot be reused while the thread still
  // needs it.
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

QUrl WritingWebSocketPeer::url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port_)); }

WritingWebSocketPeer::Outcome WritingWebSocketPeer::waitForEnd(double seconds) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return outcome_.ended; });
  return outcome_;
}

void WritingWebSocketPeer::finish(Outcome outcome) {
  outcome.ended = true;
  std::lock_guard lock(mutex_);
  outcome_ = std::move(outcome);
  changed_.notify_all();
}

void WritingWebSocketPeer::serve() {
  Outcome outcome;
  const int fd = ::accept(listener_, nullptr, nullptr);
  if (fd < 0) return finish(Outcome{false, 0, false, "no connection"});
  const std::string head = readRequestHead(fd);
  const std::string reply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Accept: " + acceptKey(head) + "\r\n\r\n";
  std::string out = reply;
  std::string in = head.substr(head.find("\r\n\r\n") + 4);
  const std::string message = frame(0x2, std::string(messageBytes_, 'Z'));
  // Writing until the client's close frame, then the tail, then the close frame; then reading until the end.
  enum class Phase { writing, tail, ending } phase = Phase::writing;
  std::size_t tailLeft = tailBytes_;
  char buffer[65536];
  for (;;) {
    // Refilling only an empty buffer keeps frames whole: a message half sent when the close frame
    // arrives is finished before the tail begins.
    if (out.empty()) {
      if (phase == Phase::writing) {
        out = message;
      } else if (phase == Phase::tail) {
        if (tailLeft > 0) {
          // With the default sizes, a tail of 1 MiB in messages of 64 KiB makes 16 frames before
          // the close reply.
          const std::size_t n = std::min(tailLeft, messageBytes_);
          out = frame(0x2, std::string(n, 'T'));
          tailLeft -= n;
        } else {
          std::string payload;
          payload += static_cast<char>(outcome.closeCode >> 8);
          payload += static_cast<char>(outcome.closeCode & 0xFF);
          out = frame(0x8, payload);
          phase = Phase::ending;
        }
      }
    }
    // POLLOUT is requested only while data waits; otherwise an idle writable socket would make
    // poll return at once, over and over.
    pollfd p{fd, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    const int ready = ::poll(&p, 1, 20'000);
    if (ready <= 0) {
      outcome.failure = "the client went quiet";
      break;
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        outcome.failure = errorText("reading");
        break;
      }
      if (n == 0) {
        // The client ended the connection: cleanly only after the close frames crossed and with nothing unsent.
        if (phase == Phase::ending && out.empty()) {
          int error = 0;
          socklen_t length = sizeof(error);
          ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
          outcome.clean = error == 0;
          if (error != 0) outcome.failure = std::string("ended with: ") + std::strerror(error);
        } else {
          outcome.failure = "the client ended the connection before the closing handshake";
        }
        break;
      }
      if (n > 0) in.append(buffer, static_cast<std::size_t>(n));
      while (auto f = takeFrame(in)) {
        if (f->opcode == 0x8 && phase == Phase::writing) {
          outcome.closeCode = f->payload.size() >= 2 ? (static_cast<unsigned char>(f->payload[0]) << 8) |
                                                           static_cast<unsigned char>(f->payload[1])
                                                     : 1005;
          phase = Phase::tail;
        }
      }
    }
    if (!out.empty() && (p.revents & POLLOUT)) {
      const ssize_t n = ::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        outcome.failure = errorText("writing");
        break;
      }
      if (n > 0) out.erase(0, static_cast<std::size_t>(n));
      // Ends only the sending direction, once the close frame has been handed to the socket; the
      // loop goes on reading to see how the client ends.
      if (out.empty() && phase == Phase::ending) ::shutdown(fd, SHUT_WR);
    }
  }
  ::close(fd);
  finish(std::move(outcome));
}

}  // namespace testsupport
