/*
 * Implements the header list, the response helpers and the host checks that decide where a bearer
 * token may go. Header fields stay in a plain list in the order they were added and are matched by
 * name without regard to ASCII case; value() joins repeated fields, and UrlResponse::http() reads
 * Content-Length through it. mayCarryBearerToken() judges a URL by its scheme first and turns to
 * the host, by way of isLoopbackAddress(), for plain http and ws.
 */
#include "Platform/Net/UrlRequest.h"

#include "Platform/Text.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace platform {

std::optional<std::string> canonicalHostName(std::string_view name) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  if (text.isEmpty()) return std::nullopt;
  const QByteArray ace = QUrl::toAce(text);
  if (ace.isEmpty()) return std::nullopt;
  std::string out;
  out.reserve(static_cast<std::size_t>(ace.size()));
  for (const char c : ace) {
    // One other character, such as an underscore, colon or space, makes the whole name absent; it
    // is not just left out.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return std::nullopt;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool mayCarryBearerToken(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("https") || scheme == QLatin1String("wss")) return true;
  if (scheme != QLatin1String("http") && scheme != QLatin1String("ws")) return false;
  const QString host = url.host();
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  return isLoopbackAddress(host);
}

bool isLoopbackAddress(const QString& host) {
  const QByteArray text = host.toUtf8();
  if (text.isEmpty() || text.contains('\0')) return false;
  in_addr v4{};
  if (::inet_pton(AF_INET, text.constData(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // A zone names the interface the address is reached through, not the address.
  const qsizetype zone = text.indexOf('%');
  const QByteArray address = zone < 0 ? text : text.left(zone);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, address.constData(), &v6) != 1) return false;
  // An IPv4 address written as IPv6 (::ffff:127.0.0.1) is that IPv4 address.
  return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

std::optional<std::string> UrlHeaders::value(std::string_view name) const {
  std::optional<std::string> out;
  for (const auto& [n, v] : fields_) {
    if (!equalsAsciiCaseInsensitive(n, name)) continue;
    if (out) {
      *out += ", ";
      *out += v;
    } else {
      out = v;
    }
  }
  return out;
}

void UrlHeaders::set(std::string_view name, std::string_view value) {
  auto first = std::find_if(fields_.begin(), fields_.end(),
                            [&](const Field& f) { return equalsAsciiCaseInsensitive(f.first, name); });
  if (first == fields_.end()) {
    fields_.emplace_back(std::string(name), std::string(value));
    return;
  }
  // Overwrites the first match in place and then erases the later ones, keeping its position and
  // the spelling of its name: A:1, B:2, a:3 with a set to 9 becomes A:9, B:2.
  first->second = std::string(value);
  const auto firstIndex = first - fields_.begin();
  fields_.erase(std::remove_if(fields_.begin() + firstIndex + 1, fields_.end(),
                               [&](const Field& f) { return equalsAsciiCaseInsensitive(f.first, name); }),
                fields_.end());
}

void UrlHeaders::add(std::string_view name, std::string_view value) {
  fields_.emplace_back(std::string(name), std::string(value));
}

void UrlHeaders::remove(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const Field& f) { return equalsAsciiCaseInsensitive(f.first, name); }),
                fields_.end());
}

std::string UrlResponse::mimeType() const {
  const auto type = header("Content-Type");
  if (!type) return {};
  // Without a semicolon find() gives npos and the whole value is kept. " Text/HTML ;
  // charset=utf-8" is cut to " Text/HTML " here and ends as "text/html".
  std::string out = type->substr(0, type->find(';'));
  while (!out.empty() && (out.back() == ' ' || out.back() == '\t')) out.pop_back();
  std::size_t start = out.find_first_not_of(" \t");
  out = start == std::string::npos ? std::string() : out.substr(start);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

UrlResponse UrlResponse::http(QUrl url, int statusCode, UrlHeaders headers) {
  UrlResponse r;
  r.url = std::move(url);
  r.isHttp = true;
  r.statusCode = statusCode;
  r.headers = std::move(headers);
  if (const auto length = r.headers.value("Content-Length")) {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(length->data(), length->data() + length->size(), n);
    // The whole value must be one non-negative number that fits 64 bits. Two fields of 5 arrive
    // joined as "5, 5", parsing stops at the comma, and expectedContentLength keeps its default.
    if (ec == std::errc() && p == length->data() + length->size() && n >= 0) r.expectedContentLength = n;
  }
  return r;
}

}  // namespace platform
