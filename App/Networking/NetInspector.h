#pragma once

// The in-app record of HTTP exchanges: the requests now in flight and the most recent finished ones.
//
// Net (Net.h) opens one entry per exchange before sending, updates it while it runs and closes it at the end; the
// network console and the network sheet render the lists. An entry holds method, URL parts, kind, the caller's note,
// start and end times, status, byte counts and error text: never headers or bodies, and a URL's password is left out.
//
//   auto& inspector = *services.netInspector;                 // the app's (AppServices); main thread
//   auto id = inspector.begin(request, orvek::NetInspector::Kind::data, "whoami");
//   inspector.finish(id, response, data.size(), std::nullopt);
//   for (const auto& e : inspector.recent()) { ... }         // observable reads (Platform/Observation.h)
//
// Threads: every operation and read belongs on the main thread, except reportResponseBytes, which may be called from
// any thread and posts to the main thread without waiting.

#include <QtCore/QUuid>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Instant.h"
#include "Platform/Net/AppContext.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace orvek {

class NetInspector {
 public:
  enum class Kind { data, upload, sse };

  struct Entry {
    QUuid id;
    std::string method;                // "GET" when the request names none
    std::string url;                   // absolute, percent-encoded, without a password; empty without a URL
    std::string host;                  // empty when absent
    std::string path;                  // decoded; empty when absent
    std::optional<std::string> query;  // percent-encoded; absent when the URL has no query
    Kind kind = Kind::data;
    std::optional<std::string> note;
    platform::Instant startedAt;
    std::optional<platform::Instant> endedAt;
    std::optional<int> status;
    std::int64_t requestBytes = 0;
    std::int64_t responseBytes = 0;
    std::optional<std::string> error;

    friend bool operator==(const Entry&, const Entry&) = default;
  };

  static constexpr std::int64_t defaultMaxRecent = 200;

  // `platform` gives the wall clock of the entries (the app's services; default: the process's own).
  explicit NetInspector(platform::AppContext platform = {});
  ~NetInspector();
  NetInspector(const NetInspector&) = delete;
  NetInspector& operator=(const NetInspector&) = delete;

  static std::string_view rawValue(Kind kind);
  static std::optional<Kind> kindFromRawValue(std::string_view raw);

  // Opens an entry for the request (in flight, newest first) and returns its id.
  QUuid begin(const platform::UrlRequest& request, Kind kind, std::optional<std::string> note = std::nullopt);
  // These three change an entry in flight; an unknown or finished id is ignored.
  void setRequestBytes(const QUuid& id, std::int64_t count);
  void setStatus(const QUuid& id, int statusCode);
  void addResponseBytes(const QUuid& id, std::int64_t count);
  // Moves the entry from in flight to recent. A byte count replaces the sum added so far; an HTTP response sets the
  // status; an error text is recorded as given. An unknown or already finished id changes nothing.
  void finish(const QUuid& id, const std::optional<platform::UrlResponse>& response,
              std::optional<std::int64_t> responseBytes, std::optional<std::string> errorText);
  // Empties recent and resets totalCompleted; entries in flight stay.
  void clearRecent();

  // From any thread: adds the count to the entry's response bytes on the main thread, without waiting.
  void reportResponseBytes(const QUuid& id, std::int64_t count);

  // The text an error is recorded with: "URLError(<code>) <description>" for a URL-loading error, the error's own
  // description otherwise.
  static std::string errorText(const std::exception& error);
  static std::string errorText(const std::exception_ptr& error);

  // Observable reads (main thread).
  const std::vector<Entry>& inFlight() const { return inFlight_.get(); }
  const std::vector<Entry>& recent() const { return recent_.get(); }
  std::int64_t totalCompleted() const { return totalCompleted_.get(); }
  std::int64_t revision() const { return revision_.get(); }
  std::int64_t maxRecent() const { return maxRecent_.get(); }

 private:
  Entry* findInFlight(const QUuid& id);

  platform::AppContext platform_;

  platform::Observed<std::vector<Entry>> inFlight_;
  platform::Observed<std::vector<Entry>> recent_;
  platform::Observed<std::int64_t> totalCompleted_{0};
  platform::Observed<std::int64_t> revision_{0};
  platform::Observed<std::int64_t> maxRecent_{defaultMaxRecent};
  // Ends with the inspector (declared last), so byte reports still queued for the main thread are dropped instead.
  platform::TaskScope tasks_;
};

}  // namespace orvek
