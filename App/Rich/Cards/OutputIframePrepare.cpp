/*
 * Turns a tool's HTML into a page that can be shown on its own: it downloads the libraries the
 * page asks for, embeds them as base64 in a bootstrap script, and adds a script that reports the
 * page's height. prepare does this in one pass over the source, while librariesBootstrap returns
 * the bootstrap element alone; both rely on the same download step, which throws rather than
 * deliver part of the libraries. PreparedPageCache keeps finished pages under cacheKey's keys,
 * dropping the least recently used, and its mutex guards each access.
 */
#include "App/Rich/Cards/OutputIframePrepare.h"

#include <stdexcept>
#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"

namespace orvek {

OutputIframeError OutputIframeError::fetchFailed(std::string name, int status) {
  return OutputIframeError(Kind::fetchFailed, "fetch " + name + ": HTTP " + std::to_string(status));
}

// Also thrown for a URL that doesn't parse or has no scheme.
OutputIframeError OutputIframeError::noDrevanURL() {
  return OutputIframeError(Kind::noDrevanURL, "no drevan URL to fetch libraries");
}

namespace OutputIframePrepare {

namespace {

constexpr char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The first occurrence of `needle` (ASCII, lower case, starting with '<') without regard to case. Pages with inlined
// libraries run to megabytes: the scan jumps from one '<' to the next.
std::size_t findTagNoCase(std::string_view text, std::string_view needle) {
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* at = begin;
  while (static_cast<std::size_t>(end - at) >= needle.size()) {
    // The count stops the search at the last place where the whole needle still fits, so the
    // comparison below can't read past the end. With 10 characters of text and a needle of 7, the
    // first 4 positions are searched.
    at = static_cast<const char*>(std::memchr(at, needle.front(), static_cast<std::size_t>(end - at) - needle.size() + 1));
    if (at == nullptr) return std::string_view::npos;
    std::size_t i = 1;
    while (i < needle.size() && lowerAscii(at[i]) == needle[i]) ++i;
    if (i == needle.size()) return static_cast<std::size_t>(at - begin);
    ++at;
  }
  return std::string_view::npos;
}

// Posts the largest of the body's and the document's heights. It reports on load, again after 100
// and 500 ms for late layout, and on each resize or DOM change. The catch keeps it quiet in a view
// without the iframeHeight handler. The closing tag is left to heightScript.
constexpr std::string_view kHeightScriptBody =
    "<script>(function(){"
    "function report(){"
    "var b=document.body;"
    "var d=document.documentElement;"
    "var h=Math.max(b?b.scrollHeight:0,b?b.offsetHeight:0,d.scrollHeight,d.offsetHeight);"
    "try{window.webkit.messageHandlers.iframeHeight.postMessage(h);}catch(e){}"
    "}"
    "if(document.readyState==='complete'){report();}else{window.addEventListener('load',report);}"
    "setTimeout(report,100);"
    "setTimeout(report,500);"
    "window.addEventListener('resize',report);"
    "if(window.MutationObserver&&document.body){"
    "new MutationObserver(function(){report();}).observe(document.body,{childList:true,subtree:true,attributes:true});"
    "}"
    "})();";

constexpr std::string_view kBootstrapBody =
    ";\n"
    "const decoder = new TextDecoder();\n"
    "window.__LIBS__ = (async () => {\n"
    "  const out = {};\n"
    "  for (const name of Object.keys(libsB64)) {\n"
    "    const bytes = atob(libsB64[name]);\n"
    "    const array = new Uint8Array(bytes.length);\n"
    "    for (let i = 0; i < bytes.length; i++) array[i] = bytes.charCodeAt(i);\n"
    "    const source = decoder.decode(array);\n"
    "    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));\n"
    "    try {\n"
    "      out[name] = await import(url);\n"
    "    } finally {\n"
    "      URL.revokeObjectURL(url);\n"
    "    }\n"
    "  }\n"
    "  return out;\n"
    "})();\n"
    "})();\n";

}  // namespace

// A library can be embedded only if it is listed here; download skips other names without an
// error.
const std::map<std::string, std::string>& libraryPaths() {
  static const std::map<std::string, std::string> paths{{"excalidraw", "/static/excalidraw/skill.js"}};
  return paths;
}

// Size, hash and library names: a 5-byte page with libraries a and b gives "5:<hash>:a,b". The
// order of the names counts. std::hash need not agree between runs, so the keys suit an in-memory
// cache only.
std::string cacheKey(std::string_view html, const std::vector<std::string>& libraries) {
  std::string key = std::to_string(html.size()) + ":" + std::to_string(std::hash<std::string_view>{}(html)) + ":";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (i > 0) key.push_back(',');
    key += libraries[i];
  }
  return key;
}

// With true, the script takes the place of a "</body>" tag and so has to write that tag back.
std::string heightScript(bool replacingBodyEnd) {
  return std::string(kHeightScriptBody) + (replacingBodyEnd ? "</script></body>" : "</script>");
}

namespace {

// The downloaded libraries by name, in the order the names first came: a name given twice keeps its first place
// and its last download.
using Downloads = std::vector<std::pair<std::string, QByteArray>>;

// Parameters are taken by value because the coroutine outlives the call's temporaries once it
// suspends.
QCoro::Task<Downloads> download(std::vector<std::string> libraries, std::optional<std::string> drevanURL,
                                std::optional<std::string> authToken, std::shared_ptr<platform::UrlSession> session) {
  const QUrl base = drevanURL ? QUrl(QString::fromStdString(*drevanURL), QUrl::StrictMode) : QUrl();
  // Checked even for an empty list, so librariesBootstrap throws without a usable URL whatever it
  // is asked for.
  if (!drevanURL || !base.isValid() || base.scheme().isEmpty()) throw OutputIframeError::noDrevanURL();
  if (!session && !libraries.empty()) throw std::invalid_argument("no URL session to load the page's libraries");
  Downloads downloads;
  for (const std::string& name : libraries) {
    const auto path = libraryPaths().find(name);
    if (path == libraryPaths().end()) continue;
    const QUrl url = base.resolved(QUrl(QString::fromStdString(path->second)));
    if (!url.isValid()) continue;
    platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60);
    if (authToken) request.setHeader("Authorization", "Bearer " + *authToken);
    auto result = co_await session->data(std::move(request));
    // For HTTP, any status but 200 ends the whole download, 204 included. Responses of other
    // schemes carry no status to check.
    if (result.response.isHttp && result.response.statusCode != 200) {
      throw OutputIframeError::fetchFailed(name, result.response.statusCode);
    }
    const auto same = std::find_if(downloads.begin(), downloads.end(), [&](const auto& d) { return d.first == name; });
    if (same != downloads.end()) {
      same->second = std::move(result.data);
    } else {
      downloads.emplace_back(path->first, std::move(result.data));
    }
  }
  co_return downloads;
}

constexpr std::string_view kBootstrapOpen =
    "<script data-libs-bootstrap=\"inline-native\">\n(function(){\nconst libsB64 = ";
constexpr std::string_view kBootstrapClose = "</script>";

// Four characters for each started group of three bytes: 3 bytes give 4, 4 bytes give 8.
std::size_t base64Size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Standard base64 with padding, written straight into `out` (which has the room).
void appendBase64(std::string& out, const QByteArray& data) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Read as unsigned, since a signed byte above 127 would spread its sign bit over the combined
  // value.
  const auto* in = reinterpret_cast<const unsigned char*>(data.constData());
  const auto size = static_cast<std::size_t>(data.size());
  const std::size_t start = out.size();
  out.resize(start + base64Size(size));
  char* o = out.data() + start;
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // Three bytes become four 6-bit indexes: "Man" is 0x4D616E, which splits into 19, 22, 5 and
    // 46, written as "TWFu".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = alphabet[(v >> 6) & 63];
    *o++ = alphabet[v & 63];
  }
  if (const std::size_t left = size - i; left > 0) {
    // One or two bytes are left and the missing ones count as zero: "M" gives "TQ==", "Ma" gives
    // "TWE=".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (left == 2 ? std::uint32_t{in[i + 1]} << 8 : 0);
    *o++ = alphabet[v >> 18];
    *o++ = alphabet[(v >> 12) & 63];
    *o++ = left == 2 ? alphabet[(v >> 6) & 63] : '=';
    *o++ = '=';
  }
}

std::size_t bootstrapSize(const Downloads& downloads) {
  std::size_t size = kBootstrapOpen.size() + 2 + kBootstrapBody.size() + kBootstrapClose.size();
  // The 6 covers four quotes, the colon and a comma. The last entry has no comma, so the result
  // may be one too large but never too small.
  for (const auto& [name, data] : downloads) size += name.size() + 6 + base64Size(static_cast<std::size_t>(data.size()));
  return size;
}

// The bootstrap element. Base64 needs no escaping and the names are the known libraries' own plain words, so the
// object's text is written as it goes.
void appendBootstrap(std::string& out, const Downloads& downloads) {
  out += kBootstrapOpen;
  out.push_back('{');
  for (std::size_t i = 0; i < downloads.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.push_back('"');
    out += downloads[i].first;
    out += "\":\"";
    appendBase64(out, downloads[i].second);
    out.push_back('"');
  }
  out.push_back('}');
  out += kBootstrapBody;
  out += kBootstrapClose;
}

}  // namespace

QCoro::Task<std::string> librariesBootstrap(std::vector<std::string> libraries, std::optional<std::string> drevanURL,
                                            std::optional<std::string> authToken,
                                            std::shared_ptr<platform::UrlSession> session) {
  const Downloads downloads =
      co_await download(std::move(libraries), std::move(drevanURL), std::move(authToken), std::move(session));
  std::string out;
  out.reserve(bootstrapSize(downloads));
  appendBootstrap(out, downloads);
  co_return out;
}

QCoro::Task<std::string> prepare(std::string html, std::vector<std::string> libraries,
                                 std::optional<std::string> drevanURL, std::optional<std::string> authToken,
                                 std::shared_ptr<platform::UrlSession> session) {
  // Stays empty when no library is asked for, and then no URL or session is needed. A list of
  // unknown names still yields a bootstrap, with an empty object.
  std::optional<Downloads> downloads;
  if (!libraries.empty()) {
    downloads = co_await download(std::move(libraries), std::move(drevanURL), std::move(authToken), session);
  }
  // Both places are found in the page as it came (the bootstrap holds neither tag) and the page is put together in
  // one buffer, the bootstrap running to megabytes: the bootstrap after "<head>" (else in front), the height script
  // in place of the first "</body>" (else at the end).
  struct Edit {
    std::size_t at;
    std::size_t length;
    std::string_view text;  // the bootstrap when empty
  };
  const std::size_t bodyEnd = findTagNoCase(html, "</body>");
  const std::string height = heightScript(bodyEnd != std::string::npos);
  std::vector<Edit> edits;
  if (downloads) {
    const std::size_t head = findTagNoCase(html, "<head>");
    // Length 6 means the found tag is consumed and written back in lower case; length 0 inserts in
    // front and writes no tag.
    edits.push_back(head == std::string::npos ? Edit{0, 0, {}} : Edit{head, 6, {}});
  }
  edits.push_back(bodyEnd == std::string::npos ? Edit{html.size(), 0, height} : Edit{bodyEnd, 7, height});
  // Stable, so the bootstrap stays ahead of the height script when both fall on the same offset,
  // as in an empty page.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.at < b.at; });
  std::string page;
  page.reserve(html.size() + height.size() + 6 + (downloads ? bootstrapSize(*downloads) : 0));
  const std::string_view source(html);
  std::size_t from = 0;
  // For "<head></head><body>x</body>" the edits are at 0 (length 6) and 20 (length 7). The loop
  // writes "<head>" and the bootstrap, copies offsets 6 to 19, then writes the height script with
  // its "</body>"; nothing remains after 27. The edits can't overlap, as each tag has a single
  // "<".
  for (const Edit& edit : edits) {
    page.append(source.substr(from, edit.at - from));
    if (edit.text.empty()) {
      if (edit.length > 0) page += "<head>";
      appendBootstrap(page, *downloads);
    } else {
      page.append(edit.text);
    }
    from = edit.at + edit.length;
  }
  page.append(source.substr(from));
  co_return page;
}

}  // namespace OutputIframePrepare

std::shared_ptr<const std::string> PreparedPageCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  // Moves the entry to the front as the most recently used. splice keeps list iterators valid, so
  // the index needs no update.
  order_.splice(order_.begin(), order_, it->second);
  // The caller shares ownership, so the page stays alive even if it is evicted later.
  return it->second->second;
}

void PreparedPageCache::insert(const std::string& key, std::string page) {
  std::lock_guard lock(mutex_);
  // The old entry goes first, so a key is never in the list twice and the index always points to
  // its newest page.
  if (const auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(key, std::make_shared<const std::string>(std::move(page)));
  index_[key] = order_.begin();
  while (order_.size() > capacity_) {
    // The index entry goes before the list node, because the key is read from that node.
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::size_t PreparedPageCache::count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace orvek
