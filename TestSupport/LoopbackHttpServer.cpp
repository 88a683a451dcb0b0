/*
 * Runs an HTTP/1.1 server, plain or over TLS, on a thread of its own, so a test can talk to it
 * over a real socket while its own thread pumps events. Bytes of a connection gather in its
 * buffer, processBuffer cuts requests off the front, and dispatch records one, finds its route and
 * either writes a whole reply or hands a stream to the route's handler. Sockets and connections
 * belong to the server thread; routes, recorded requests and counters are shared with the test
 * under a mutex. Stream handles reach the sockets only by posting work to that thread, through a
 * small shared state that outlives the server.
 */
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/FreshLoopbackPort.h"

#include "TestSupport/TempDir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QUrlQuery>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslCertificate>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslKey>
#include <QtNetwork/QSslServer>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <map>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

namespace testsupport {

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts matter: tolower is undefined for a negative char, which a byte above 127 is where
    // char is signed.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Strips blanks at both ends and also a carriage return at the back, so " a \r" gives "a". Input
// of blanks only gives an empty string.
std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
  return std::string(s.substr(b, e - b));
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "Status";
  }
}

QByteArray toBytes(std::string_view s) { return QByteArray(s.data(), static_cast<qsizetype>(s.size())); }

// Builds the status line, the headers and the empty line that ends them. An empty `reason` takes
// the usual phrase of the status. No framing header is added here, so the caller has to put in
// Content-Length, Transfer-Encoding or Connection first.
QByteArray headBytes(int status, const std::string& reason, const HeaderList& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? reasonPhrase(status) : reason) + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return toBytes(out);
}

// One chunk of a chunked body: the length in hex, a line end, the data, a line end. 26 bytes go
// out as "1a", CRLF, the data, CRLF. Empty data would come out as "0" and two line ends, which is
// the mark that ends the whole body, so callers skip empty pieces.
QByteArray chunkBytes(std::string_view data) {
  char size[32];
  auto [end, ec] = std::to_chars(size, size + sizeof size, data.size(), 16);
  (void)ec;
  // to_chars writes no terminating zero, so the length comes from the end pointer it returns.
  QByteArray out(size, static_cast<qsizetype>(end - size));
  out += "\r\n";
  out += toBytes(data);
  out += "\r\n";
  return out;
}

// Incomplete leaves the buffer as it was, and parsing starts over from its front when more bytes
// arrive. Malformed makes processBuffer answer 400 and close the connection.
enum class ParseResult { Incomplete, Complete, Malformed };

// Parses one request from the front of `buffer`; on success removes its bytes.
ParseResult parseRequest(QByteArray& buffer, RecordedRequest& out, bool& expectsContinue) {
  // A request line begins with a method in capitals; anything else (a TLS greeting, say) is not HTTP.
  if (!buffer.isEmpty() && (buffer[0] < 'A' || buffer[0] > 'Z')) return ParseResult::Malformed;
  const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
  // The shift binds tighter than the comparison, so the limit is 1 MiB: a head still without its
  // empty line beyond that is given up rather than buffered on.
  if (headerEnd < 0) return buffer.size() > 1 << 20 ? ParseResult::Malformed : ParseResult::Incomplete;
  const std::string head(buffer.constData(), static_cast<std::size_t>(headerEnd));
  // `head` stops before the empty line, so a request without headers has no line end in it;
  // `lineEnd` is then npos, the request line is the whole head and the header loop below does not
  // run.
  std::size_t lineEnd = head.find("\r\n");
  const std::string requestLine = head.substr(0, lineEnd);
  const auto sp1 = requestLine.find(' ');
  // The target lies between the first and the last space, so a target that itself holds a space
  // stays whole. With a single space both searches find the same place, and the line is refused.
  const auto sp2 = requestLine.rfind(' ');
  if (sp1 == std::string::npos || sp2 == sp1) return ParseResult::Malformed;
  RecordedRequest req;
  req.method = requestLine.substr(0, sp1);
  req.target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
  const auto q = req.target.find('?');
  req.path = req.target.substr(0, q);
  if (q != std::string::npos) {
    // Kept apart from the query's text, so that "/a?" (an empty query) can be told from "/a"
    // (none).
    req.hasQuery = true;
    req.query = req.target.substr(q + 1);
  }
  while (lineEnd != std::string::npos) {
    const std::size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    if (line.empty()) continue;
    const auto colon = line.find(':');
    if (colon == std::string::npos) return ParseResult::Malformed;
    req.headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }

  // `pos` counts the bytes this request takes up. Nothing is removed from the buffer until the
  // whole request is there, which is what lets an Incomplete result simply be tried again.
  std::size_t pos = static_cast<std::size_t>(headerEnd) + 4;
  const auto te = req.header("Transfer-Encoding");
  // Checked before Content-Length, so a request that carries both headers is read as chunked.
  if (te && equalsIgnoringCase(*te, "chunked")) {
    std::string body;
    for (;;) {
      const qsizetype sizeEnd = buffer.indexOf("\r\n", static_cast<qsizetype>(pos));
      if (sizeEnd < 0) {
        // The head is complete and only the body is lacking: the one state in which the client may
        // be waiting for "100 Continue" before it goes on.
        expectsContinue = true;
        return ParseResult::Incomplete;
      }
      const std::string sizeText(buffer.constData() + pos, static_cast<std::size_t>(sizeEnd) - pos);
      std::size_t size = 0;
      // A chunk size may be followed by an extension, which is dropped: "1a;x=y" is read as 1a, so
      // 26 bytes. The number must use up the rest of the text; an empty or partly numeric size is
      // malformed.
      const auto semi = sizeText.find(';');
      const std::string hex = trim(sizeText.substr(0, semi));
      auto [p, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), size, 16);
      if (ec != std::errc() || p != hex.data() + hex.size()) return ParseResult::Malformed;
      const std::size_t dataStart = static_cast<std::size_t>(sizeEnd) + 2;
      if (size == 0) {
        // Trailers (none expected) end with an empty line.
        const qsizetype trailerEnd = buffer.indexOf("\r\n", static_cast<qsizetype>(dataStart));
        if (trailerEnd < 0) return ParseResult::Incomplete;
        pos = static_cast<std::size_t>(trailerEnd) + 2;
        break;
      }
      const auto available = static_cast<std::size_t>(buffer.size()) - dataStart;  // dataStart <= size()
      // This bound has to come before the sum in the next check: a size near the largest
      // std::size_t would wrap around when 2 is added and pass for a small one.
      if (size > (std::size_t{1} << 30)) return ParseResult::Malformed;
      // The data and the line end after it must both be there: a chunk of 5 bytes needs 7.
      if (available < size + 2) {
        expectsContinue = true;
        return ParseResult::Incomplete;
      }
      body.append(buffer.constData() + dataStart, size);
      pos = dataStart + size + 2;
    }
    req.body = std::move(body);
  } else if (const auto cl = req.header("Content-Length")) {
    std::size_t length = 0;
    auto [p, ec] = std::from_chars(cl->data(), cl->data() + cl->size(), length);
    if (ec != std::errc() || p != cl->data() + cl->size()) return ParseResult::Malformed;
    if (length > (std::size_t{1} << 30)) return ParseResult::Malformed;
    // The subtraction cannot go below zero, as `pos` is just behind the empty line found in this
    // same buffer.
    if (static_cast<std::size_t>(buffer.size()) - pos < length) {
      expectsContinue = true;
      return ParseResult::Incomplete;
    }
    req.body.assign(buffer.constData() + pos, length);
    pos += length;
  }
  // Only this request's bytes go; what follows them is the start of the next request on the
  // connection and stays for the next call.
  buffer.remove(0, static_cast<qsizetype>(pos));
  out = std::move(req);
  return ParseResult::Complete;
}

}  // namespace

// Gives a copy of the first header with that name, in whatever case it was written; later ones of
// the same name are not looked at.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (equalsIgnoringCase(n, name)) return v;
  }
  return std::nullopt;
}

// Splits the query on demand and decodes percent escapes: "a=1&a=%20" gives two items named "a",
// the second with a space as its value. Repeated names stay separate and in order.
std::vector<std::pair<std::string, std::string>> RecordedRequest::queryItems() const {
  std::vector<std::pair<std::string, std::string>> items;
  if (!hasQuery) return items;
  const QUrlQuery parsed(QString::fromStdString(query));
  for (const auto& [name, value] : parsed.queryItems(QUrl::FullyDecoded)) {
    items.emplace_back(name.toStdString(), value.toStdString());
  }
  return items;
}

HttpReply HttpReply::text(int status, std::string body, std::string contentType) {
  HttpReply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(contentType));
  return r;
}

HttpReply HttpReply::json(int status, std::string body) {
  return text(status, std::move(body), "application/json");
}

HttpReply HttpReply::redirect(int status, std::string location) {
  HttpReply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

// ---------------------------------------------------------------------------------------------------------------------

namespace {

struct Connection;

// State shared between the server and every stream handle; `worker` is null once the server is gone.
struct Shared {
  // Guards `worker`. Posting happens with the lock held, so the server's destructor, which takes
  // the same lock to clear the pointer, cannot delete the worker between the check and the call.
  std::mutex mutex;
  QObject* worker = nullptr;

  // Runs fn on the server thread (queued, in call order); drops it when the server is gone.
  void post(std::function<void()> fn) {
    std::lock_guard lock(mutex);
    if (worker) QMetaObject::invokeMethod(worker, std::move(fn), Qt::QueuedConnection);
  }
};

class StreamImpl;

// One client connection, used on the server thread only. Impl's map owns it and others hold weak
// pointers, so once it is dropped from the map, calls queued by a stream find nothing and do
// nothing.
struct Connection {
  int id = 0;
  QTcpSocket* socket = nullptr;
  QByteArray buffer;
  // Whether the request now being read has had its one check for "100 Continue"; cleared when that
  // request is complete.
  bool continueSent = false;
  bool closeAfterReply = false;
  std::shared_ptr<StreamImpl> active;  // a streamed reply in progress: further requests wait
};

// The handle a streamed route's handler gets. Its sending methods may be called from other
// threads: each queues its work to the server thread, where the calls run in the order they were
// made. After the server is gone they have no effect.
class StreamImpl final : public ResponseStream {
public:
  StreamImpl(std::shared_ptr<Shared> shared, std::weak_ptr<Connection> connection, RecordedRequest request,
             std::function<void(const std::shared_ptr<Connection>&)> onEnded)
      : shared_(std::move(shared)), connection_(std::move(connection)), request_(std::move(request)),
        onEnded_(std::move(onEnded)) {}

  void sendHead(int status, HeaderList headers, Framing framing) override {
    shared_->post([self = self(), status, headers = std::move(headers), framing]() mutable {
      auto c = self->connection_.lock();
      // A response has one head, so a second sendHead is ignored.
      if (!c || self->headSent_) return;
      self->headSent_ = true;
      self->framing_ = framing;
      // The client must be able to tell where the body ends. Without chunks and without a
      // Content-Length only the closing of the connection can tell it, so the head announces that.
      if (framing == Framing::Chunked) headers.emplace_back("Transfer-Encoding", "chunked");
      else if (!findHeader(headers, "Content-Length")) headers.emplace_back("Connection", "close");
      self->write(*c, headBytes(status, {}, headers));
    });
  }

  void sendSseHead() override {
    sendHead(200, {{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}, Framing::Chunked);
  }

  void send(std::string bytes) override {
    // An empty chunk would end the body on the wire while the stream is still open here.
    if (bytes.empty()) return;
    shared_->post([self = self(), bytes = std::move(bytes)] {
      auto c = self->connection_.lock();
      if (!c || self->ended_) return;
      self->write(*c, self->framing_ == Framing::Chunked ? chunkBytes(bytes) : toBytes(bytes));
    });
  }

  // Writes the bytes without chunk framing even in a chunked response, so the caller has to supply
  // any framing the client is to see.
  void sendRaw(std::string bytes) override {
    shared_->post([self = self(), bytes = std::move(bytes)] {
      auto c = self->connection_.lock();
      if (!c || self->ended_) return;
      self->write(*c, toBytes(bytes));
    });
  }

  void end() override {
    shared_->post([self = self()] {
      auto c = self->connection_.lock();
      if (!c || self->ended_) return;
      self->ended_ = true;
      // A chunked body has its own end mark, after which the connection can carry another request.
      // In the other cases closing the connection is the end mark; disconnectFromHost first lets
      // the bytes already written go out.
      if (self->framing_ == Framing::Chunked && self->headSent_) {
        self->write(*c, QByteArray("0\r\n\r\n"));
        if (self->onEnded_) self->onEnded_(c);
      } else {
        c->socket->disconnectFromHost();
      }
    });
  }

  void abort() override {
    shared_->post([self = self()] {
      auto c = self->connection_.lock();
      if (!c) return;
      // Set before the socket is aborted, because abort() emits `disconnected` at once and
      // dropConnection then asks whether the stream had ended; otherwise this would count as the
      // client leaving.
      self->ended_ = true;
      c->socket->abort();
    });
  }

  const RecordedRequest& request() const override { return request_; }
  bool isClosed() const override { return closed_.load(); }
  bool closedByClient() const override { return closedByClient_.load(); }

  // Only the first call counts. dropConnection makes it for the stream that is active when the
  // connection goes; a chunked stream that ended normally has been detached by then and is not
  // marked.
  void markClosed(bool byClient) {
    if (closed_.exchange(true)) return;
    closedByClient_ = byClient;
  }
  bool ended() const { return ended_; }

  // Must be set before the stream is handed out, as dispatch does. Queued calls take a strong
  // pointer from it, which keeps the stream alive until they have run even if the caller lets go
  // of its handle.
  std::weak_ptr<StreamImpl> weakSelf;

private:
  std::shared_ptr<StreamImpl> self() { return weakSelf.lock(); }
  void write(Connection& c, const QByteArray& bytes) {
    c.socket->write(bytes);
    // Passes the bytes to the system now, so that pieces sent one after another are not held back
    // in Qt's buffer until the event loop turns.
    c.socket->flush();
  }

  std::shared_ptr<Shared> shared_;
  // Weak, since the connection holds its active stream strongly; two strong pointers would keep
  // each other alive.
  std::weak_ptr<Connection> connection_;
  RecordedRequest request_;
  std::function<void(const std::shared_ptr<Connection>&)> onEnded_;
  // Server thread only:
  bool headSent_ = false;
  bool ended_ = false;
  Framing framing_ = Framing::Chunked;
  // Any thread:
  std::atomic<bool> closed_{false};
  std::atomic<bool> closedByClient_{false};
};

// One of three kinds, which dispatch tries in this order: streamed, then `fixed`, then `handler`.
struct Route {
  std::string method;
  std::string path;
  LoopbackHttpServer::Handler handler;
  LoopbackHttpServer::StreamHandler streamHandler;
  bool streamed = false;
  // A route that always gives the same reply keeps it here, written without a copy per request.
  std::shared_ptr<const HttpReply> fixed;
};

}  // namespace

std::optional<TlsIdentity> makeSelfSignedTlsIdentity() {
  const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
  if (openssl.isEmpty()) return std::nullopt;
  TempDir dir;
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes"), QStringLiteral("-days"), QStringLiteral("1"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                          QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1"),
                          QStringLiteral("-keyout"), QString::fromStdString(dir.filePath("key.pem")),
                          QStringLiteral("-out"), QString::fromStdString(dir.filePath("cert.pem"))});
  // waitForFinished is also false when the program could not be started. The exit code means
  // something only after a normal exit, hence the order.
  if (!process.waitForFinished(60'000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return std::nullopt;
  }
  auto certificate = dir.readFile("cert.pem");
  auto key = dir.readFile("key.pem");
  if (!certificate || !key) return std::nullopt;
  return TlsIdentity{std::move(*certificate), std::move(*key)};
}

struct LoopbackHttpServer::Impl {
  // Owned jointly with the streams, so a handle a test still holds after the server is gone finds
  // a null worker instead of freed memory.
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::optional<TlsIdentity> tls;
  QThread thread;
  QObject* worker = nullptr;  // lives on `thread`
  QTcpServer* server = nullptr;
  std::uint16_t port = 0;

  mutable std::mutex mutex;  // guards everything below
  std::vector<Route> routes;
  Handler fallback;
  std::vector<RecordedRequest> requests;
  std::vector<std::shared_ptr<StreamImpl>> streams;
  int accepted = 0;
  int open = 0;

  // Server thread only.
  std::map<int, std::shared_ptr<Connection>> connections;

  void accept() {
    // Takes whatever is pending, as several connections may have queued up by the time this runs.
    while (QTcpSocket* socket = server->nextPendingConnection()) {
      auto c = std::make_shared<Connection>();
      {
        std::lock_guard lock(mutex);
        // Ids start at 1 and are not reused, so a recorded request's connection number tells
        // whether two requests shared a connection.
        c->id = ++accepted;
        ++open;
      }
      c->socket = socket;
      socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
      connections[c->id] = c;
      std::weak_ptr<Connection> weak = c;
      // With `worker` as the context object the slot runs on the server thread and is disconnected
      // when the worker is deleted.
      QObject::connect(socket, &QTcpSocket::readyRead, worker, [this, weak] {
        if (auto conn = weak.lock()) readFrom(conn);
      });
      QObject::connect(socket, &QTcpSocket::disconnected, worker, [this, weak] {
        if (auto conn = weak.lock()) dropConnection(conn, true);
      });
    }
  }

  // Can be reached twice for one connection, by the socket's `disconnected` signal and by whoever
  // aborted it. The erase lets only the first call through, so `open` drops by one and the socket
  // is deleted once.
  void dropConnection(const std::shared_ptr<Connection>& c, bool byClient) {
    if (!connections.erase(c->id)) return;
    if (c->active) c->active->markClosed(byClient && !c->active->ended());
    c->active.reset();
    {
      std::lock_guard lock(mutex);
      --open;
    }
    // Not deleted directly, since this may be running inside a signal of that very socket.
    c->socket->deleteLater();
  }

  void readFrom(const std::shared_ptr<Connection>& c) {
    c->buffer += c->socket->readAll();
    processBuffer(c);
  }

  void processBuffer(const std::shared_ptr<Connection>& c) {
    // Goes on while whole requests lie in the buffer, as a client may send several without
    // waiting. A streamed reply in progress stops it, since replies must go out in the order of
    // the requests; bytes that arrive meanwhile stay in the buffer. The map is asked again each
    // round because answering may have closed the connection.
    while (!c->active && connections.count(c->id)) {
      RecordedRequest req;
      bool incompleteBody = false;
      const auto result = parseRequest(c->buffer, req, incompleteBody);
      if (result == ParseResult::Incomplete) {
        if (incompleteBody && !c->continueSent) {
          // A client that waits for "100 Continue" before its body gets it.
          const qsizetype headerEnd = c->buffer.indexOf("\r\n\r\n");
          // Looks only at the head, so the same words in a body do not count.
          if (c->buffer.left(std::max<qsizetype>(headerEnd, 0)).toLower().contains("100-continue")) {
            c->socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            c->socket->flush();
          }
          c->continueSent = true;
        }
        return;
      }
      if (result == ParseResult::Malformed) {
        c->socket->write(headBytes(400, {}, {{"Content-Length", "0"}, {"Connection", "close"}}));
        c->socket->disconnectFromHost();
        return;
      }
      c->continueSent = false;
      req.connection = c->id;
      dispatch(c, std::move(req));
    }
  }

  void dispatch(const std::shared_ptr<Connection>& c, RecordedRequest req) {
    // The route is copied under the lock and its handler runs without it, so a handler may itself
    // call route() or requests(), which take the same mutex. The request is recorded first, so a
    // handler already finds it among requests().
    Route route;
    bool found = false;
    Handler fb;
    {
      std::lock_guard lock(mutex);
      requests.push_back(req);
      // Searched from the newest, so a test can replace a route by adding another with the same
      // method and path. The path is compared without the query: "/a?x=1" meets the route "/a".
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if ((it->method == "*" || it->method == req.method) && it->path == req.path) {
          route = *it;
          found = true;
          break;
        }
      }
      fb = fallback;
    }
    const auto connHeader = req.header("Connection");
    c->closeAfterReply = connHeader && equalsIgnoringCase(*connHeader, "close");

    if (found && route.streamed) {
      std::weak_ptr<Connection> weak = c;
      auto stream = std::make_shared<StreamImpl>(shared, weak, req, [this](const std::shared_ptr<Connection>& conn) {
        // The chunked stream ended cleanly: the connection may carry the next request.
        conn->active.reset();
        if (conn->closeAfterReply) {
          conn->socket->disconnectFromHost();
          return;
        }
        std::weak_ptr<Connection> w = conn;
        // Queued, so that requests which waited behind the stream are handled after the current
        // call has returned, not from inside the stream's end().
        QMetaObject::invokeMethod(worker, [this, w] {
          if (auto again = w.lock()) processBuffer(again);
        }, Qt::QueuedConnection);
      });
      stream->weakSelf = stream;
      // Set before the handler runs, as it is what stops processBuffer from taking the next
      // request.
      c->active = stream;
      {
        std::lock_guard lock(mutex);
        // Kept for the life of the server, so a test can fetch a stream by its index even after it
        // has ended.
        streams.push_back(stream);
      }
      if (route.streamHandler) route.streamHandler(req, stream);
      return;
    }

    if (found && route.fixed) {
      writeReply(c, req, *route.fixed);
      return;
    }
    HttpReply reply;
    if (found) reply = route.handler(req);
    else if (fb) reply = fb(req);
    else reply = HttpReply::text(404, "no route");
    writeReply(c, req, reply);
  }

  void writeReply(const std::shared_ptr<Connection>& c, const RecordedRequest& req, const HttpReply& reply) {
    HeaderList headers = reply.headers;
    // Closes when the reply asks for it, when the client sent "Connection: close", or when closing
    // is the only thing that ends the body.
    const bool close = reply.closeConnection || c->closeAfterReply || reply.framing == BodyFraming::CloseDelimited;
    // These answers carry headers only. A HEAD reply still states the Content-Length of the body
    // it leaves out; sending that body would be read by the client as the start of the next reply.
    const bool noBody = req.method == "HEAD" || reply.status == 204 || reply.status == 304;
    switch (reply.framing) {
      case BodyFraming::ContentLength:
        // A Content-Length given in the reply is left alone, even when it differs from the size of
        // the body.
        if (!findHeader(headers, "Content-Length")) headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
        break;
      case BodyFraming::Chunked:
        headers.emplace_back("Transfer-Encoding", "chunked");
        break;
      case BodyFraming::CloseDelimited:
        break;
    }
    if (close && !findHeader(headers, "Connection")) headers.emplace_back("Connection", "close");
    c->socket->write(headBytes(reply.status, reply.reason, headers));
    if (!noBody) {
      if (reply.framing == BodyFraming::Chunked) {
        // The head and each piece are flushed separately, so they are given to the system one by
        // one instead of as a single block.
        c->socket->flush();
        // Without explicit chunks the whole body goes out as one.
        const std::vector<std::string> pieces = reply.chunks.empty() ? std::vector<std::string>{reply.body} : reply.chunks;
        for (const auto& piece : pieces) {
          if (piece.empty()) continue;
          c->socket->write(chunkBytes(piece));
          c->socket->flush();
        }
        c->socket->write("0\r\n\r\n");
      } else {
        // Straight from the reply: bodies of megabytes are not copied once more on the way.
        c->socket->write(reply.body.data(), static_cast<qint64>(reply.body.size()));
      }
    }
    c->socket->flush();
    if (close) c->socket->disconnectFromHost();
  }
};

LoopbackHttpServer::LoopbackHttpServer() : impl_(std::make_unique<Impl>()) { start(); }

LoopbackHttpServer::LoopbackHttpServer(const TlsIdentity& identity) : impl_(std::make_unique<Impl>()) {
  // Has to come before start(), which chooses between a TLS and a plain server by it.
  impl_->tls = identity;
  start();
}

void LoopbackHttpServer::start() {
  impl_->thread.setObjectName(QStringLiteral("loopback-http"));
  // Made without a parent, since Qt does not move an object that has one to another thread.
  impl_->worker = new QObject;
  impl_->worker->moveToThread(&impl_->thread);
  {
    std::lock_guard lock(impl_->shared->mutex);
    impl_->shared->worker = impl_->worker;
  }
  impl_->thread.start();
  bool ok = false;
  QString error;
  // Blocks until the server listens: the lambda writes to locals of this function, and port() and
  // url() must be valid once the constructor returns. The thread has to be running by now, or the
  // call would wait forever.
  QMetaObject::invokeMethod(impl_->worker, [this, &ok, &error] {
    if (impl_->tls) {
      QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
      const QSslCertificate certificate(QByteArray::fromStdString(impl_->tls->certificatePem), QSsl::Pem);
      const QSslKey key(QByteArray::fromStdString(impl_->tls->privateKeyPem), QSsl::Ec, QSsl::Pem);
      if (certificate.isNull() || key.isNull()) {
        error = QStringLiteral("unusable TLS identity");
        return;
      }
      configuration.setLocalCertificate(certificate);
      configuration.setPrivateKey(key);
      // The server does not ask the client for a certificate.
      configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
      impl_->server = listenOnFreshLoopbackPort<QTcpServer>(
          [&] {
            // The worker is the parent, so the server, and with it the sockets it accepted, is
            // deleted on the server thread together with the worker.
            auto* tlsServer = new QSslServer(impl_->worker);
            tlsServer->setSslConfiguration(configuration);
            return tlsServer;
          },
          &error);
    } else {
      impl_->server = listenOnFreshLoopbackPort<QTcpServer>([&] { return new QTcpServer(impl_->worker); }, &error);
    }
    ok = impl_->server != nullptr;
    if (!ok) return;
    impl_->port = impl_->server->serverPort();
    // Fires when a connection is ready to be taken from the queue, which for a TLS server is after
    // the handshake; accept() then finds a socket that can be read.
    QObject::connect(impl_->server, &QTcpServer::pendingConnectionAvailable, impl_->worker, [this] { impl_->accept(); });
  }, Qt::BlockingQueuedConnection);
  if (!ok) {
    throw std::runtime_error("loopback server cannot listen: " + error.toStdString());
  }
}

// Lists the requests of the application's own network managers still running to this server, as
// "GET /path?query". It sees only managers that are direct children of the application object, and
// gives an empty list on another thread, since an object's children may be walked only on the
// thread it lives on.
std::vector<std::string> LoopbackHttpServer::clientRequestsInFlight() const {
  std::vector<std::string> out;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || QThread::currentThread() != app->thread()) return out;
  for (const QNetworkAccessManager* manager : app->findChildren<QNetworkAccessManager*>(Qt::FindDirectChildrenOnly)) {
    for (const QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
      const QUrl url = reply->url();
      if (!reply->isRunning() || url.host() != QStringLiteral("127.0.0.1") || url.port() != impl_->port) continue;
      std::string method;
      switch (reply->operation()) {
        case QNetworkAccessManager::HeadOperation: method = "HEAD"; break;
        case QNetworkAccessManager::GetOperation: method = "GET"; break;
        case QNetworkAccessManager::PutOperation: method = "PUT"; break;
        case QNetworkAccessManager::PostOperation: method = "POST"; break;
        case QNetworkAccessManager::DeleteOperation: method = "DELETE"; break;
        default:
          // Other verbs, PATCH for one, are sent by Qt as custom operations, with the name kept in
          // this attribute.
          method = reply->request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray().toStdString();
          break;
      }
      out.push_back(method + " " + url.toString(QUrl::RemoveScheme | QUrl::RemoveAuthority).toStdString());
    }
  }
  return out;
}

LoopbackHttpServer::~LoopbackHttpServer() {
  // A request still on its way when the server goes is not simply dropped: Qt sends it again on a new connection to
  // the same port, which by then may be another program's server, and that server counts a request it never asked
  // for. So the test that ends with one fails here, naming it; it has to wait for the request's end.
  if (::testing::UnitTest::GetInstance()->current_test_info()) {
    for (const auto& request : clientRequestsInFlight()) {
      ADD_FAILURE() << "the client's request " << request << " to the loopback server at port " << impl_->port
                    << " is still running as the server goes";
    }
  }
  {
    std::lock_guard lock(impl_->shared->mutex);
    // From here on streams can queue nothing more. Calls queued before this run ahead of the
    // blocking call below, while the worker still exists.
    impl_->shared->worker = nullptr;
  }
  QMetaObject::invokeMethod(impl_->worker, [this] {
    impl_->server->close();
    // A copy, because dropConnection erases from the map that would otherwise be iterated.
    auto connections = impl_->connections;
    for (auto& [id, c] : connections) {
      c->socket->abort();
      impl_->dropConnection(c, false);
    }
    // Deleted on its own thread, as its server and sockets must be; only then is the thread told
    // to stop.
    delete impl_->worker;
    impl_->worker = nullptr;
  }, Qt::BlockingQueuedConnection);
  impl_->thread.quit();
  impl_->thread.wait();
}

// Needs no lock: the port is set before the constructor returns and does not change afterwards.
std::uint16_t LoopbackHttpServer::port() const { return impl_->port; }

std::string LoopbackHttpServer::baseUrl() const {
  return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port);
}

// The text is appended right behind the port, so it has to begin with "/".
QUrl LoopbackHttpServer::url(std::string_view pathAndQuery) const {
  return QUrl(QString::fromStdString(baseUrl() + std::string(pathAndQuery)));
}

void LoopbackHttpServer::route(std::string method, std::string path, HttpReply reply) {
  // Stored once and shared by the route's copies, so copying a route for a request copies a
  // pointer, not the body.
  auto fixed = std::make_shared<const HttpReply>(std::move(reply));
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(Route{std::move(method), std::move(path),
                                Handler([fixed](const RecordedRequest&) { return *fixed; }), {}, false, fixed});
}

void LoopbackHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(Route{std::move(method), std::move(path), std::move(handler), {}, false});
}

void LoopbackHttpServer::routeStream(std::string method, std::string path, StreamHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back(Route{std::move(method), std::move(path), {}, std::move(handler), true});
}

// Asked only when no route matches; without a fallback such a request gets a 404.
void LoopbackHttpServer::setFallback(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->fallback = std::move(handler);
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t LoopbackHttpServer::requestCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

std::optional<RecordedRequest> LoopbackHttpServer::lastRequest() const {
  std::lock_guard lock(impl_->mutex);
  if (impl_->requests.empty()) return std::nullopt;
  return impl_->requests.back();
}

std::size_t LoopbackHttpServer::streamCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->streams.size();
}

// Null until that many streams have begun, so a test waits for streamCount() first. Index 0 is the
// oldest.
std::shared_ptr<ResponseStream> LoopbackHttpServer::stream(std::size_t index) const {
  std::lock_guard lock(impl_->mutex);
  if (index >= impl_->streams.size()) return nullptr;
  return impl_->streams[index];
}

// Connections accepted since the start, closed ones included; fewer of them than requests means
// that the client reused some.
int LoopbackHttpServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

int LoopbackHttpServer::openConnectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->open;
}

// Cuts the present connections but goes on listening, so a client can connect again. It waits for
// the server thread and must therefore not be called from a handler, which runs on that thread and
// would wait for itself.
void LoopbackHttpServer::closeAllConnections() {
  QMetaObject::invokeMethod(impl_->worker, [this] {
    auto connections = impl_->connections;
    for (auto& [id, c] : connections) {
      c->socket->abort();
      impl_->dropConnection(c, false);
    }
  }, Qt::BlockingQueuedConnection);
}

}  // namespace testsupport
