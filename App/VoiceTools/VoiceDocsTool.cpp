// lookup_docs: one page of the product's published Markdown documentation, fetched over https from the one
// documentation host. Only the index and pages under "/docs/" pass the URL rule, and every redirect is checked
// against it before it is followed, so no other address is ever fetched.

#include <QtCore/QUrl>

#include "App/VoiceTools/VoiceToolHandlers.h"
#include "Platform/BundleInfo.h"
#include "Platform/ErrorText.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Text.h"

#ifndef ORVEK_SUPPORT_EMAIL
#define ORVEK_SUPPORT_EMAIL "support@orvek.example"
#endif
#ifndef ORVEK_DOCS_HOST
#define ORVEK_DOCS_HOST "orvek.example"
#endif

namespace orvek::VoiceToolHandlers {

namespace {

constexpr std::string_view kDocsUserAgent = "Orvek iOS voice agent";
constexpr double kDocsTimeoutSeconds = 10;

// A lower-case host name of letters, digits, dots and hyphens.
bool isPlainHostName(std::string_view host) {
  // 253 characters is the longest host name DNS allows in text form.
  if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.') return false;
  for (char c : host) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) return false;
  }
  return true;
}

// Splits at slashes and drops empty pieces, so "/docs//a.md" gives "docs" and "a.md". The pieces
// are views into the caller's text, which must stay alive and unchanged while they are used.
std::vector<std::string_view> pathPieces(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const auto piece = path.substr(0, slash);
    if (!piece.empty()) out.push_back(piece);
    // This exit must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing
    // and repeat the last piece forever.
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string notAllowedJSON(const std::string& url, std::string_view host) {
  auto answer = errorJSON("url not allowed; must be https://" + std::string(host) + "/docs.md or https://" +
                          std::string(host) + "/docs/<path>.md");
  answer["url"] = echoedURL(url);
  return jsonText(answer);
}

std::string urlText(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

// The length of the longest prefix of `bytes` that does not end inside a UTF-8 sequence.
std::size_t wholeCharacterPrefix(std::string_view bytes) {
  std::size_t end = bytes.size();
  // Step back over continuation bytes to the last lead byte (at most three of them belong to it).
  std::size_t lead = end;
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    const auto c = static_cast<unsigned char>(bytes[lead]);
    if ((c & 0xC0) != 0x80) {
      // A byte that matches none of the multi-byte lead patterns counts as a character of one
      // byte.
      std::size_t length = 1;
      if ((c & 0xE0) == 0xC0) {
        length = 2;
      } else if ((c & 0xF0) == 0xE0) {
        length = 3;
      } else if ((c & 0xF8) == 0xF0) {
        length = 4;
      }
      // Keeps everything when the last character is complete, otherwise cuts in front of its lead
      // byte. For "a" followed by E2 82, the first two bytes of a three-byte character, lead is 1
      // and 1 + 3 > 3, so 1 is returned.
      return lead + length <= end ? end : lead;
    }
  }
  // Reached for empty input, or when the bytes looked at are all continuation bytes. That is no
  // cut character, so nothing is taken off.
  return end;
}

}  // namespace

// The addresses are worked out on the first call and shared by all later ones; the language makes
// this initialization run once even with several threads.
const VoiceToolAddresses& VoiceToolAddresses::build() {
  static const VoiceToolAddresses addresses = [] {
    VoiceToolAddresses a;
    a.supportEmail = platform::BundleInfo::value("SupportEmail", ORVEK_SUPPORT_EMAIL);
    a.docsHost = platform::BundleInfo::value("DocsHost", ORVEK_DOCS_HOST);
    // A configured host with an upper-case letter, a port or a slash gives way to the built-in
    // one. docsIndexURL joins the host into an address without any escaping, so it has to be a
    // bare name.
    if (!isPlainHostName(a.docsHost)) a.docsHost = ORVEK_DOCS_HOST;
    return a;
  }();
  return addresses;
}

std::string VoiceToolAddresses::docsIndexURL() const { return "https://" + docsHost + "/docs.md"; }

// A null session gives an empty function, which lookupDocs tests for before its first request.
// Otherwise the returned function shares ownership of the session and keeps it alive.
DocsFetch docsFetchOver(std::shared_ptr<platform::UrlSession> session) {
  if (!session) return {};
  return [session = std::move(session)](platform::UrlRequest request) { return session->data(std::move(request)); };
}

std::optional<std::string> canonicalDocsURL(std::string_view text, std::string_view host) {
  const auto trimmed = platform::trimmed(text);
  const QUrl url(QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size())), QUrl::StrictMode);
  if (trimmed.empty() || !url.isValid()) return std::nullopt;
  if (url.scheme().toLower() != QLatin1String("https")) return std::nullopt;
  // One canonical form on both sides ("。" is a full stop, case does not count); the answer is built on the
  // documentation host's own form.
  const auto docsHost = platform::canonicalHostName(host);
  const auto urlHost = platform::canonicalHostName(url.host(QUrl::FullyEncoded).toStdString());
  if (!docsHost || !urlHost || *urlHost != *docsHost) return std::nullopt;
  if (url.hasQuery() || url.hasFragment()) return std::nullopt;
  // A user or password, even an empty one ("https://@host/"), which the parsed form may drop.
  if (const auto scheme = trimmed.find("://"); scheme != std::string_view::npos) {
    const auto authority = trimmed.substr(scheme + 3, trimmed.find_first_of("/?#", scheme + 3) - (scheme + 3));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
  }
  if (!url.userInfo().isEmpty()) return std::nullopt;
  // port() is -1 when the address names none.
  if (url.port() != -1 && url.port() != 443) return std::nullopt;
  const std::string path = url.path(QUrl::FullyEncoded).toStdString();
  // The path is read in encoded form, so anything that had to be escaped shows up as "%". Refusing
  // that character rules out encoded slashes and dots as well as spaces and non-ASCII names.
  if (path.find_first_of("%\\") != std::string::npos) return std::nullopt;
  const auto pieces = pathPieces(path);
  const std::string origin = "https://" + *docsHost;
  if (pieces.size() == 1 && pieces[0] == "docs.md") return origin + "/docs.md";
  if (pieces.size() < 2 || pieces[0] != "docs") return std::nullopt;
  for (const auto piece : pieces) {
    // Pieces are compared whole: ".." is refused, while a name such as "a..b.md" is allowed.
    if (piece == "." || piece == ".." || containsControlCharacters(piece)) return std::nullopt;
  }
  const auto last = pieces.back();
  // The size test asks for at least one character before the ending, so "a.md" passes and ".md"
  // alone does not.
  if (last.size() <= 3 || !last.ends_with(".md")) return std::nullopt;
  std::string canonical = origin;
  for (const auto piece : pieces) {
    canonical += '/';
    canonical += piece;
  }
  return canonical;
}

bool isAllowedDocsURL(std::string_view text, std::string_view host) { return canonicalDocsURL(text, host).has_value(); }

std::string echoedURL(std::string_view url) {
  if (url.size() <= kDocsEchoCap) return std::string(url);
  // The cut may fall a few bytes short of the cap to keep the last character whole; the count of
  // further bytes is taken from the real cut and stays exact.
  const std::size_t kept = wholeCharacterPrefix(url.substr(0, kDocsEchoCap));
  return std::string(url.substr(0, kept)) + "\u2026[" + std::to_string(url.size() - kept) + " more bytes]";
}

std::string docsText(const QByteArray& body) {
  const std::string_view all(body.constData(), static_cast<std::size_t>(body.size()));
  std::string_view kept = all;
  // Cutting between characters matters for the next step, where half a character at the end would
  // make a valid page fail the UTF-8 check.
  if (all.size() > kDocsBodyCap) kept = all.substr(0, wholeCharacterPrefix(all.substr(0, kDocsBodyCap)));
  // Only the kept part is checked. If it is not valid UTF-8 the text is empty, though the
  // truncation note is still added when bytes were left out.
  std::string text = platform::isValidUtf8(kept) ? std::string(kept) : std::string();
  if (kept.size() < all.size()) {
    text += "\n\u2026[truncated " + std::to_string(all.size() - kept.size()) + " bytes]";
  }
  return text;
}

// The parameters are taken by value, so they live in the coroutine's frame and remain usable after
// each await.
QCoro::Task<std::string> lookupDocs(Arguments args, DocsFetch fetch, std::string host) {
  std::string requested;
  // A "url" that is not a string is treated like a missing one.
  if (const auto* v = args.if_contains("url"); v && v->is_string()) {
    requested = std::string(platform::trimmed(std::string_view(v->as_string())));
  }
  if (requested.empty()) co_return jsonText(errorJSON("missing 'url'"));
  // What is fetched is the canonical form of the address that passed the rule, never the text as it was given.
  const auto canonical = canonicalDocsURL(requested, host);
  if (!canonical) co_return notAllowedJSON(requested, host);
  if (!fetch) co_return jsonText(errorJSON("the documentation cannot be reached"));

  QUrl next(QString::fromStdString(*canonical), QUrl::StrictMode);
  platform::UrlDataResult result;
  std::exception_ptr failure;
  // Each round sends one request to an address that passed the rule. With a limit of 3, two
  // redirects are followed and a third ends in the error below, so at most three requests go out.
  for (int hop = 0;; ++hop) {
    platform::UrlRequest request(next, platform::UrlCachePolicy::useProtocolCachePolicy, kDocsTimeoutSeconds);
    request.setHeader("User-Agent", kDocsUserAgent);
    // A redirect has to come back here as a response, because its target is checked in this loop
    // before it is requested.
    request.followRedirects = false;
    try {
      result = co_await fetch(std::move(request));
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) co_return failedJSON("fetch", failure);

    const auto& response = result.response;
    const bool redirect = response.isHttp && (response.statusCode == 301 || response.statusCode == 302 ||
                                              response.statusCode == 303 || response.statusCode == 307 ||
                                              response.statusCode == 308);
    const auto location = response.header("Location");
    // A redirect status without a Location header also leaves the loop, and the status check
    // further down answers it, for example as "http 302".
    if (!redirect || !location) break;
    // Location may be relative: "b.md" received from "/docs/a.md" resolves to "/docs/b.md". The
    // result must meet the full rule, so a query or fragment in it is refused too.
    const QUrl target = next.resolved(QUrl(QString::fromStdString(*location)));
    const auto allowedTarget = canonicalDocsURL(urlText(target), host);
    if (!allowedTarget) {
      auto answer = errorJSON("redirect target not allowed");
      answer["url"] = echoedURL(urlText(target));
      co_return jsonText(answer);
    }
    if (hop + 1 >= kDocsRedirectLimit) {
      co_return failedJSON("fetch", std::make_exception_ptr(platform::UrlError(
                                        platform::UrlErrorCode::httpTooManyRedirects, urlText(target))));
    }
    next = QUrl(QString::fromStdString(*allowedTarget), QUrl::StrictMode);
  }

  const auto& response = result.response;
  // The address the response reports for itself is held to the same rule before its body is used;
  // an empty one is skipped.
  if (!response.url.isEmpty() && !isAllowedDocsURL(urlText(response.url), host)) {
    auto answer = errorJSON("redirect target not allowed");
    answer["url"] = echoedURL(urlText(response.url));
    co_return jsonText(answer);
  }
  if (response.isHttp && (response.statusCode < 200 || response.statusCode > 299)) {
    auto answer = errorJSON("http " + std::to_string(response.statusCode));
    answer["url"] = echoedURL(requested);
    co_return jsonText(answer);
  }
  boost::json::object answer;
  answer["ok"] = true;
  answer["url"] = echoedURL(requested);
  // The size of the whole body, even when docsText shortens the text. The "url" beside it is the
  // trimmed request, not the address reached through redirects.
  answer["bytes"] = static_cast<std::int64_t>(result.data.size());
  answer["text"] = docsText(result.data);
  co_return jsonText(answer);
}

}  // namespace orvek::VoiceToolHandlers
