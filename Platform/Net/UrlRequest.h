#pragma once

// Requests and responses of URL loading.
//
//   platform::UrlRequest request(QUrl("https://host/api/models"));   // GET, 60-second timeout
//   request.httpMethod = "POST";
//   request.setHeader("Content-Type", "application/json");          // replaces any value, name case-insensitive
//   request.httpBody = QByteArray(R"({"a":1})");
//   request.timeoutInterval = 120;                                   // seconds without progress before -1001
//
// The timeout is an idle timeout, measured on the continuous clock through platform::Scheduler: the transfer fails
// with UrlErrorCode::timedOut when neither the request nor the response makes progress for that long.

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// HTTP header fields in order; names compare case-insensitively.
class UrlHeaders {
 public:
  using Field = std::pair<std::string, std::string>;

  // The value of a field; several fields of that name are joined with ", ".
  std::optional<std::string> value(std::string_view name) const;
  // Replaces every field of that name with one field (kept at the place of the first).
  void set(std::string_view name, std::string_view value);
  // Appends a field, keeping earlier ones of the same name.
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  bool contains(std::string_view name) const { return value(name).has_value(); }

  const std::vector<Field>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }
  friend bool operator==(const UrlHeaders&, const UrlHeaders&) = default;

 private:
  std::vector<Field> fields_;
};

// True when a bearer token may be sent to this URL: over https or wss, or over http or ws to a loopback host
// ("localhost", 127.0.0.0/8, ::1). Clients ask this before they attach "Authorization: Bearer ..."; the session
// also leaves such a header off the wire wherever this is false.
bool mayCarryBearerToken(const QUrl& url);

// True when `host` is a loopback address as QUrl::host() gives it (IPv4 in dotted form, IPv6 without brackets):
// 127.0.0.0/8, ::1 (also with a zone, "::1%lo"), or ::ffff:127.x.y.z. A name, "localhost" included, is not one.
bool isLoopbackAddress(const QString& host);

// The one form of a host name that checks are made on and that is then used: lower-case ASCII, international labels
// in their punycode form, and the full stops that IDNA reads as "." (U+3002 "。" and its kin) written as ".". None
// when the text is no host name (empty, or holding anything but letters, digits, hyphens and dots once mapped). Two
// names denote the same host when their canonical forms are equal; a check made on the canonical form holds for that
// form only, so the canonical form is what goes on (signed, fetched, compared).
//
//   canonicalHostName("Orvek。Example") == "orvek.example"
//   canonicalHostName("bücher.example") == "xn--bcher-kva.example"
std::optional<std::string> canonicalHostName(std::string_view name);

enum class UrlCachePolicy {
  useProtocolCachePolicy,
  reloadIgnoringLocalCacheData,
  returnCacheDataElseLoad,
  returnCacheDataDontLoad,
  // Always from the network, and the answer is never stored: for answers fetched with credentials, which must not
  // land in a cache shared by every account.
  bypassCache,
};

struct UrlRequest {
  static constexpr double defaultTimeoutInterval = 60.0;

  UrlRequest() = default;
  explicit UrlRequest(QUrl url, UrlCachePolicy cachePolicy = UrlCachePolicy::useProtocolCachePolicy,
                      double timeoutInterval = defaultTimeoutInterval)
      : url(std::move(url)), timeoutInterval(timeoutInterval), cachePolicy(cachePolicy) {}

  QUrl url;
  std::string httpMethod = "GET";
  UrlHeaders headers;
  // The body sent from memory; absent when there is none.
  std::optional<QByteArray> httpBody;
  // A file whose contents are streamed as the body (takes precedence over httpBody). It is one the program wrote, and
  // it is sent only when it is this user's own regular file of one name (platform::OwnFile): a link, a hard link or
  // another user's file under its name fails the request with fileDoesNotExist.
  std::optional<std::string> bodyFilePath;
  // Seconds without progress before the transfer fails with timedOut; 0 or less (or NaN) means no timeout.
  double timeoutInterval = defaultTimeoutInterval;
  UrlCachePolicy cachePolicy = UrlCachePolicy::useProtocolCachePolicy;
  // False: a 3xx answer is handed back as the response instead of being followed.
  bool followRedirects = true;

  std::optional<std::string> header(std::string_view name) const { return headers.value(name); }
  void setHeader(std::string_view name, std::string_view value) { headers.set(name, value); }
  void addHeader(std::string_view name, std::string_view value) { headers.add(name, value); }
  void removeHeader(std::string_view name) { headers.remove(name); }

  // Size of the body from memory (the file's size is not read here); 0 without one.
  std::int64_t bodyLength() const { return httpBody ? httpBody->size() : 0; }
  // The URL as text (what errors report as their failing URL).
  std::string urlString() const { return url.toString(QUrl::FullyEncoded).toStdString(); }
};

// The head of an answer.
struct UrlResponse {
  QUrl url;                 // the URL that answered (after redirects)
  bool isHttp = false;      // false for answers of protocol handlers that do not speak HTTP
  int statusCode = 0;       // HTTP status; 0 when not HTTP
  UrlHeaders headers;
  // "Content-Length" when the server sent it; absent otherwise.
  std::optional<std::int64_t> expectedContentLength;

  std::optional<std::string> header(std::string_view name) const { return headers.value(name); }
  // The media type of "Content-Type" without parameters, lower-cased; empty when absent.
  std::string mimeType() const;

  // An HTTP response, for protocol handlers and tests.
  static UrlResponse http(QUrl url, int statusCode, UrlHeaders headers = {});
};

}  // namespace platform
