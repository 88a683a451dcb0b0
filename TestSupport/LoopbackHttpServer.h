// An HTTP/1.1 server on 127.0.0.1 for tests: the real networking code of the client talks to it end to end.
//
// Threading: the server runs on a thread of its own with its own Qt event loop. Route handlers run on that thread;
// everything else (adding routes, reading captured requests, driving a ResponseStream) may be called from any thread.
// The test's own thread is therefore free to run the client under test, block, or pump a virtual clock.
//
//   testsupport::LoopbackHttpServer server;
//   server.route("GET", "/api/models", testsupport::HttpReply::json(200, R"({"models":[]})"));
//   server.route("POST", "/api/echo", [](const testsupport::RecordedRequest& r) {
//     return testsupport::HttpReply::text(200, r.body);
//   });
//   server.routeStream("GET", "/api/stream2");          // the test drives the stream:
//   ... start the client, then pumpUntil([&] { return server.streamCount() == 1; });
//   auto s = server.stream(0);
//   s->sendSseHead();
//   s->send("data: {\"a\":1}\n");                        // its own TCP write and its own HTTP chunk
//   s->send("\n");
//   s->abort();                                          // drop the connection in the middle of the stream
//
// Unmatched requests get 404 with the body "no route". Connections are kept alive between requests unless the client
// or the reply asks for "Connection: close".
//
// A test waits for the end of every request its client sends here: as the server goes it fails the running test for
// each request of the client still running toward it (clientRequestsInFlight()), since Qt would send that request
// again to the port, by then perhaps another program's server.
//
// HTTPS: LoopbackHttpServer(identity) speaks TLS with that certificate (for example a self-signed one from
// makeSelfSignedTlsIdentity(), which a verifying client must refuse); baseUrl() then begins with "https://".
#pragma once

#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finds a header by case-insensitive name; the first one wins.
std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name);

// One request as the server received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // the request target as sent: path and query, percent-encoded
  std::string path;    // the target up to "?", still percent-encoded
  std::string query;   // the text after "?", empty when there is none
  bool hasQuery = false;
  HeaderList headers;  // in the order received, names as sent
  std::string body;    // de-chunked when the client sent it chunked
  int connection = 0;  // 1-based number of the TCP connection that carried it

  std::optional<std::string> header(std::string_view name) const { return findHeader(headers, name); }
  // The decoded query items in order (name, value); an item without "=" has an empty value.
  std::vector<std::pair<std::string, std::string>> queryItems() const;
};

// How a fixed reply frames its body.
enum class BodyFraming {
  ContentLength,  // "Content-Length" with the whole body in one write
  Chunked,        // "Transfer-Encoding: chunked"; each element of `chunks` (or the body) is its own chunk and write
  CloseDelimited, // no length: the body is written and the connection is closed
};

// A complete scripted reply.
struct HttpReply {
  int status = 200;
  std::string reason;  // empty: the usual phrase for the status
  HeaderList headers;
  std::string body;
  BodyFraming framing = BodyFraming::ContentLength;
  std::vector<std::string> chunks;  // Chunked only; when empty the body is sent as one chunk
  bool closeConnection = false;     // adds "Connection: close" and closes after the reply

  static HttpReply text(int status, std::string body, std::string contentType = "text/plain; charset=utf-8");
  static HttpReply json(int status, std::string body);
  static HttpReply redirect(int status, std::string location);
};

// A reply that the test (or a handler) writes piece by piece. Thread-safe; every call is carried out on the server
// thread in the order made. Calls after the connection has gone are ignored.
class ResponseStream {
public:
  virtual ~ResponseStream() = default;

  enum class Framing {
    Chunked,  // every send() becomes one HTTP chunk; end() writes the last chunk and keeps the connection
    Raw,      // send() writes the bytes as they are; end() closes the connection
  };

  // The status line and headers. With Chunked framing "Transfer-Encoding: chunked" is added.
  virtual void sendHead(int status, HeaderList headers = {}, Framing framing = Framing::Chunked) = 0;
  // Status 200, "Content-Type: text/event-stream", "Cache-Control: no-cache", chunked.
  virtual void sendSseHead() = 0;
  // One TCP write (and one chunk when chunked); empty bytes are ignored.
  virtual void send(std::string bytes) = 0;
  // One server-sent event with a single-line data field ("data: " + data + blank line), as one chunk.
  void sendEvent(const std::string& data) { send("data: " + data + "\n\n"); }
  // Writes bytes as they are, whatever the framing (for malformed answers).
  virtual void sendRaw(std::string bytes) = 0;
  // Ends the reply normally.
  virtual void end() = 0;
  // Drops the connection at once, without ending the body.
  virtual void abort() = 0;

  // The request that opened the stream.
  virtual const RecordedRequest& request() const = 0;
  // True once the connection is gone (closed by either side).
  virtual bool isClosed() const = 0;
  // True when the client closed the connection (rather than the server).
  virtual bool closedByClient() const = 0;
};

// A certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certificatePem;
  std::string privateKeyPem;
};

// A new self-signed certificate for 127.0.0.1 (valid for a day), made with the `openssl` command; nothing when that
// command is missing or fails (tests that need it skip then).
std::optional<TlsIdentity> makeSelfSignedTlsIdentity();

class LoopbackHttpServer {
public:
  using Handler = std::function<HttpReply(const RecordedRequest&)>;
  using StreamHandler = std::function<void(const RecordedRequest&, const std::shared_ptr<ResponseStream>&)>;

  // Listens on 127.0.0.1 at an ephemeral port before returning; throws std::runtime_error when it cannot.
  LoopbackHttpServer();
  // As above, speaking TLS with `identity`.
  explicit LoopbackHttpServer(const TlsIdentity& identity);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>" ("https://..." with TLS)
  std::string baseUrl() const;
  // baseUrl() followed by a path (and query) that begins with "/".
  QUrl url(std::string_view pathAndQuery) const;

  // Routes match the method exactly ("*" matches any) and the path (without query) exactly. A later route for the
  // same method and path replaces the earlier one.
  void route(std::string method, std::string path, HttpReply reply);
  void route(std::string method, std::string path, Handler handler);
  // A streamed reply: the handler (optional) runs on the server thread when the request arrives; the stream is also
  // kept for the test (stream(i)). Without a handler nothing is sent until the test drives the stream, so an
  // unhandled stream is a stall: the connection stays open and silent.
  void routeStream(std::string method, std::string path, StreamHandler handler = {});
  // Answers requests that match no route (default: 404 "no route").
  void setFallback(Handler handler);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::size_t requestCount() const;
  // The last request received, or nothing.
  std::optional<RecordedRequest> lastRequest() const;

  // Streams opened so far, in order.
  std::size_t streamCount() const;
  std::shared_ptr<ResponseStream> stream(std::size_t index) const;

  // TCP connections accepted so far, and those still open.
  int connectionCount() const;
  int openConnectionCount() const;

  // Closes every open connection (in-flight requests see the connection drop).
  void closeAllConnections();

  // The requests the main thread's network access managers (the client's) have running toward this server, each as
  // its method and path. Empty on any other thread. The destructor fails the running test for each one.
  std::vector<std::string> clientRequestsInFlight() const;

private:
  void start();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
