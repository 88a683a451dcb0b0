#pragma once

// Preparing the self-contained HTML page a tool answers with for the transcript: the libraries it names are
// downloaded from the VM's agent and inlined, base64-encoded, in a bootstrap script that makes them JavaScript
// modules under `window.__LIBS__`; a script that reports the document's height to the "iframeHeight" handler is
// always added. Prepared pages are kept in a small cache keyed by page and library list.
//
//   const auto key = OutputIframePrepare::cacheKey(data.html, data.libraries);
//   if (auto page = cache.find(key)) ...
//   auto page = co_await OutputIframePrepare::prepare(data.html, data.libraries, drevanURL, token, session);
//   cache.insert(key, page);
//
// The library requests go straight to the URL session, without the client headers and outside the network
// inspector. Any thread.

#include <QCoroTask>

#include <cstddef>
#include <exception>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {
class UrlSession;
}

namespace orvek {

// Why a page could not be prepared; what() is the text that is logged.
class OutputIframeError : public std::exception {
 public:
  enum class Kind { fetchFailed, noDrevanURL };
  static OutputIframeError fetchFailed(std::string name, int status);
  static OutputIframeError noDrevanURL();
  Kind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  OutputIframeError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

namespace OutputIframePrepare {

// Known libraries: name to path on the agent ("excalidraw" → "/static/excalidraw/skill.js").
const std::map<std::string, std::string>& libraryPaths();

// UTF-8 byte count, ":", a per-process hash of the page, ":", the library names joined by ",".
std::string cacheKey(std::string_view html, const std::vector<std::string>& libraries);

// The height script, ending in "</script>" or, to stand in for a body end tag, in "</script></body>".
std::string heightScript(bool replacingBodyEnd);

// The page with the bootstrap first in its head (or in front of it) and the height script before its first
// "</body>" (or at its end). Throws OutputIframeError, or the session's error for a failed download.
QCoro::Task<std::string> prepare(std::string html, std::vector<std::string> libraries,
                                 std::optional<std::string> drevanURL, std::optional<std::string> authToken,
                                 std::shared_ptr<platform::UrlSession> session);

// The bootstrap element: downloads each known library in list order and inlines it.
QCoro::Task<std::string> librariesBootstrap(std::vector<std::string> libraries, std::optional<std::string> drevanURL,
                                            std::optional<std::string> authToken,
                                            std::shared_ptr<platform::UrlSession> session);

}  // namespace OutputIframePrepare

// The prepared pages of the process's HTML output cards: at most `capacity`, the least recently used dropped
// first. Thread-safe.
class PreparedPageCache {
 public:
  explicit PreparedPageCache(std::size_t capacity = 32) : capacity_(capacity) {}
  // The page, shared rather than copied (pages with inlined libraries run to megabytes); none when not kept.
  std::shared_ptr<const std::string> find(const std::string& key);
  void insert(const std::string& key, std::string page);
  std::size_t count() const;

 private:
  mutable std::mutex mutex_;
  std::size_t capacity_;
  std::list<std::pair<std::string, std::shared_ptr<const std::string>>> order_;  // most recent first
  std::unordered_map<std::string, decltype(order_)::iterator> index_;
};

}  // namespace orvek
