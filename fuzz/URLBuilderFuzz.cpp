// Request URLs and client headers from arbitrary text: a built URL is always a web URL on the base's own host, and
// no header value carries a control character.

#include <QtCore/QUrl>

#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Networking/URLBuilder.h"
#include "fuzz/FuzzSupport.h"

namespace {

// Tests UTF-16 units, so anything above 0x7F passes.
bool hasControlOrSpace(const QString& text) {
  for (QChar c : text) {
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  // Bits of this byte pick the cases: 1 and 2 add query items, 4 gives the share link a value, 8
  // sets a User-Agent beforehand. A mode of 3 sends the third part both as the value of "q" and as
  // a name without a value.
  const std::uint8_t mode = reader.byte();
  const std::string input(reader.rest());
  // Base, endpoint path and one query value, separated by NUL bytes.
  std::string parts[3];
  std::size_t part = 0;
  for (char c : input) {
    // Only the first two NULs separate. "a\0b\0c\0d" gives "a", "b" and "c\0d", so the query value
    // can itself hold NULs; parts the input doesn't reach stay empty.
    if (c == '\0' && part < 2) {
      ++part;
    } else {
      parts[part].push_back(c);
    }
  }
  const std::string& base = parts[0];

  // A refusal by URLBuilderError is a valid outcome; an exception of another type leaves the
  // target uncaught.
  try {
    std::vector<orvek::URLQueryItem> items;
    if (mode & 1) items.push_back({"q", parts[2]});
    if (mode & 2) items.push_back({parts[2], std::nullopt});
    const QUrl url = orvek::URLBuilder::url(base, parts[1], items);
    orvekfuzz::check(url.isValid(), "built URL is valid");
    orvekfuzz::check(url.scheme() == "http" || url.scheme() == "https", "scheme is http or https");
    orvekfuzz::check(!url.host().isEmpty(), "host is present");
    orvekfuzz::check(url.host() == QUrl(QString::fromStdString(base), QUrl::StrictMode).host(), "host is the base's");
    const QString text = url.toString(QUrl::FullyEncoded);
    orvekfuzz::check(!hasControlOrSpace(text), "no control characters or spaces in the URL");
    // Form decoding reads a plus as a space, so one in a value has to be percent-encoded.
    if (!items.empty()) orvekfuzz::check(!url.query(QUrl::FullyEncoded).contains('+'), "no plus in the query");
  } catch (const orvek::URLBuilderError& e) {
    orvekfuzz::check(e.base() == base, "error carries the base as given");
  }

  if (auto link = orvek::URLBuilder::addingShareQuery(base, (mode & 4) ? std::optional(parts[2]) : std::nullopt)) {
    orvekfuzz::check(!link->host().isEmpty(), "share link has a host");
    orvekfuzz::check(!hasControlOrSpace(link->toString(QUrl::FullyEncoded)), "share link is encoded");
  }

  orvek::ClientIdentity::Facts facts;
  facts.version = parts[0];
  facts.build = parts[1];
  facts.gitCommit = parts[2];
  facts.osVersion = "12.0";
  platform::UrlRequest request(QUrl("https://vm.example/"));
  // Set before the stamping, so that stamping meets a request that already has this header.
  if (mode & 8) request.setHeader("User-Agent", parts[1]);
  orvek::Net::stampClientHeaders(request, orvek::ClientIdentity::makeIdentity(facts));
  for (const auto& field : request.headers.fields()) {
    if (field.first == "User-Agent" && (mode & 8)) continue;  // the caller's own value is sent as given
    for (char c : field.second) {
      // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the lower bound
      // without this cast.
      const auto byte = static_cast<unsigned char>(c);
      orvekfuzz::check(byte >= 0x20 && byte != 0x7F, "no control characters in a client header");
    }
  }
  return 0;
}
