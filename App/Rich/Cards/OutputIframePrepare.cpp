#include "App/Rich/Cards/OutputIframePrepare.h"

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <boost/json.hpp>

#include <functional>

#include "Platform/Net/UrlRequest.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"

namespace orvek {

OutputIframeError OutputIframeError::fetchFailed(std::string name, int status) {
  return OutputIframeError(Kind::fetchFailed, "fetch " + name + ": HTTP " + std::to_string(status));
}

OutputIframeError OutputIframeError::noDrevanURL() {
  return OutputIframeError(Kind::noDrevanURL, "no drevan URL to fetch libraries");
}

namespace OutputIframePrepare {

namespace {

// The first occurrence of `needle` (ASCII) without regard to case.
std::size_t findNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (platform::equalsAsciiCaseInsensitive(text.substr(i, needle.size()), needle)) return i;
  }
  return std::string_view::npos;
}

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

const std::map<std::string, std::string>& libraryPaths() {
  static const std::map<std::string, std::string> paths{{"excalidraw", "/static/excalidraw/skill.js"}};
  return paths;
}

std::string cacheKey(std::string_view html, const std::vector<std::string>& libraries) {
  std::string key = std::to_string(html.size()) + ":" + std::to_string(std::hash<std::string_view>{}(html)) + ":";
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (i > 0) key.push_back(',');
    key += libraries[i];
  }
  return key;
}

std::string heightScript(bool replacingBodyEnd) {
  return std::string(kHeightScriptBody) + (replacingBodyEnd ? "</script></body>" : "</script>");
}

QCoro::Task<std::string> librariesBootstrap(std::vector<std::string> libraries, std::optional<std::string> drevanURL,
                                            std::optional<std::string> authToken,
                                            std::shared_ptr<platform::UrlSession> session) {
  const QUrl base = drevanURL ? QUrl(QString::fromStdString(*drevanURL), QUrl::StrictMode) : QUrl();
  if (!drevanURL || !base.isValid() || base.scheme().isEmpty()) throw OutputIframeError::noDrevanURL();
  boost::json::object encoded;
  for (const std::string& name : libraries) {
    const auto path = libraryPaths().find(name);
    if (path == libraryPaths().end()) continue;
    const QUrl url = base.resolved(QUrl(QString::fromStdString(path->second)));
    if (!url.isValid()) continue;
    platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60);
    if (authToken) request.setHeader("Authorization", "Bearer " + *authToken);
    const auto result = co_await session->data(std::move(request));
    if (result.response.isHttp && result.response.statusCode != 200) {
      throw OutputIframeError::fetchFailed(name, result.response.statusCode);
    }
    encoded[name] = result.data.toBase64().toStdString();
  }
  std::string json = boost::json::serialize(encoded);
  if (!platform::isValidUtf8(json)) json = "{}";
  std::string out = "<script data-libs-bootstrap=\"inline-native\">\n(function(){\nconst libsB64 = ";
  out += json;
  out += kBootstrapBody;
  out += "</script>";
  co_return out;
}

QCoro::Task<std::string> prepare(std::string html, std::vector<std::string> libraries,
                                 std::optional<std::string> drevanURL, std::optional<std::string> authToken,
                                 std::shared_ptr<platform::UrlSession> session) {
  std::string page = std::move(html);
  if (!libraries.empty()) {
    const std::string bootstrap =
        co_await librariesBootstrap(std::move(libraries), std::move(drevanURL), std::move(authToken), session);
    if (const auto head = findNoCase(page, "<head>"); head != std::string::npos) {
      page.replace(head, 6, "<head>" + bootstrap);
    } else {
      page.insert(0, bootstrap);
    }
  }
  if (const auto body = findNoCase(page, "</body>"); body != std::string::npos) {
    page.replace(body, 7, heightScript(true));
  } else {
    page += heightScript(false);
  }
  co_return page;
}

}  // namespace OutputIframePrepare

std::shared_ptr<const std::string> PreparedPageCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return nullptr;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void PreparedPageCache::insert(const std::string& key, std::string page) {
  std::lock_guard lock(mutex_);
  if (const auto it = index_.find(key); it != index_.end()) {
    order_.erase(it->second);
    index_.erase(it);
  }
  order_.emplace_front(key, std::make_shared<const std::string>(std::move(page)));
  index_[key] = order_.begin();
  while (order_.size() > capacity_) {
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

std::size_t PreparedPageCache::count() const {
  std::lock_guard lock(mutex_);
  return order_.size();
}

}  // namespace orvek
