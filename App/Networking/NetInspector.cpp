/*
 * Keeps a log of network exchanges as two lists, in flight and recent, both newest first. begin()
 * adds an entry and returns its id, the setters update it by that id, and finish() moves it to the
 * recent list, which is cut to a maximum length. These methods assert the main thread, so the
 * lists need no lock; reportResponseBytes is the way in from other threads, as it posts its
 * update. Changes also raise a revision counter.
 */
#include "App/Networking/NetInspector.h"

#include <algorithm>
#include <utility>

#include "Platform/Failure.h"
#include "Platform/MainQueue.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Scheduler.h"
#include "Platform/ErrorText.h"

namespace orvek {

NetInspector::NetInspector(platform::AppContext platform) : platform_(std::move(platform)) {}
NetInspector::~NetInspector() = default;

std::string_view NetInspector::rawValue(Kind kind) {
  switch (kind) {
    case Kind::data:
      return "data";
    case Kind::upload:
      return "upload";
    case Kind::sse:
      return "sse";
  }
  return "data";
}

std::optional<NetInspector::Kind> NetInspector::kindFromRawValue(std::string_view raw) {
  // Searches through rawValue so the two directions cannot disagree. A new Kind has to be added to
  // this list as well, or its text is not recognised.
  for (Kind kind : {Kind::data, Kind::upload, Kind::sse}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

QUuid NetInspector::begin(const platform::UrlRequest& request, Kind kind, std::optional<std::string> note) {
  platform::assertMainThread("NetInspector::begin");
  Entry entry;
  entry.id = QUuid::createUuid();
  // An empty method is recorded as GET.
  entry.method = request.httpMethod.empty() ? std::string("GET") : request.httpMethod;
  const QUrl& url = request.url;
  if (!url.isEmpty()) {
    // The password of a URL with user info is a credential: it is not kept.
    entry.url = url.toString(QUrl::FullyEncoded | QUrl::RemovePassword).toStdString();
    entry.host = url.host().toStdString();
    entry.path = url.path().toStdString();
    if (url.hasQuery()) entry.query = url.query(QUrl::FullyEncoded).toStdString();
  }
  entry.kind = kind;
  entry.note = std::move(note);
  entry.startedAt = platform_.scheduler().nowWall();
  entry.requestBytes = request.bodyLength();
  // Copied before the entry is moved into the list.
  const QUuid id = entry.id;
  inFlight_.mutate([&](std::vector<Entry>& list) { list.insert(list.begin(), std::move(entry)); });
  revision_.increment();
  return id;
}

// The pointer goes into the vector's storage, so it must be used at once: begin() and finish()
// insert and erase, which invalidates it.
NetInspector::Entry* NetInspector::findInFlight(const QUuid& id) {
  // peek: looking an entry up is no read a view should be refreshed for.
  auto& list = const_cast<std::vector<Entry>&>(inFlight_.peek());
  auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
  return it == list.end() ? nullptr : &*it;
}

void NetInspector::setRequestBytes(const QUuid& id, std::int64_t count) {
  platform::assertMainThread("NetInspector::setRequestBytes");
  // An id that is unknown or already finished changes nothing, not even the revision. The entry is
  // looked up again inside mutate, where the write takes place.
  if (!findInFlight(id)) return;
  inFlight_.mutate([&](std::vector<Entry>&) { findInFlight(id)->requestBytes = count; });
  revision_.increment();
}

void NetInspector::setStatus(const QUuid& id, int statusCode) {
  platform::assertMainThread("NetInspector::setStatus");
  if (!findInFlight(id)) return;
  inFlight_.mutate([&](std::vector<Entry>&) { findInFlight(id)->status = statusCode; });
  revision_.increment();
}

void NetInspector::addResponseBytes(const QUuid& id, std::int64_t count) {
  platform::assertMainThread("NetInspector::addResponseBytes");
  if (!findInFlight(id)) return;
  inFlight_.mutate([&](std::vector<Entry>&) {
    Entry* entry = findInFlight(id);
    // Saturates: a reader's reports never wrap the sum round to a negative count.
    if (count > 0 && entry->responseBytes > INT64_MAX - count) {
      entry->responseBytes = INT64_MAX;
    } else {
      entry->responseBytes += count;
    }
  });
  revision_.increment();
}

void NetInspector::finish(const QUuid& id, const std::optional<platform::UrlResponse>& response,
                          std::optional<std::int64_t> responseBytes, std::optional<std::string> errorText) {
  platform::assertMainThread("NetInspector::finish");
  if (!findInFlight(id)) return;
  Entry entry;
  inFlight_.mutate([&](std::vector<Entry>& list) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.id == id; });
    entry = std::move(*it);
    list.erase(it);
  });
  entry.endedAt = platform_.scheduler().nowWall();
  // Absent arguments leave what the setters gathered: a stream that summed 300 bytes and finishes
  // without a count keeps 300.
  if (responseBytes) entry.responseBytes = *responseBytes;
  if (response && response->isHttp) entry.status = response->statusCode;
  if (errorText) entry.error = std::move(errorText);
  // A negative maximum counts as 0, which keeps no entries although the completed total still
  // rises.
  const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(0, maxRecent_.peek()));
  recent_.mutate([&](std::vector<Entry>& list) {
    list.insert(list.begin(), std::move(entry));
    // New entries go in front, so the cut drops the oldest: with a capacity of 3, adding d to c,
    // b, a leaves d, c, b.
    if (list.size() > capacity) list.resize(capacity);
  });
  totalCompleted_.increment();
  revision_.increment();
}

void NetInspector::clearRecent() {
  platform::assertMainThread("NetInspector::clearRecent");
  recent_.setAlways({});
  // Entries still in flight are untouched and count from zero when they finish.
  totalCompleted_.set(0);
  revision_.increment();
}

void NetInspector::reportResponseBytes(const QUuid& id, std::int64_t count) {
  // If finish() has run by the time this block does, addResponseBytes finds no entry and the count
  // is dropped.
  platform::postToMain(tasks_.bind([this, id, count] { addResponseBytes(id, count); }));
}

std::string NetInspector::errorText(const std::exception& error) {
  if (const auto* urlError = dynamic_cast<const platform::UrlError*>(&error)) {
    // A raw code of 7 with the description "lost" reads "URLError(7) lost".
    return "URLError(" + std::to_string(urlError->rawCode()) + ") " + urlError->description();
  }
  return platform::errorText(error);
}

std::string NetInspector::errorText(const std::exception_ptr& error) {
  if (!error) return {};
  // Goes through the overload above, so a UrlError held in an exception_ptr gets the same text as
  // one passed directly. Exceptions not derived from std::exception take the line below.
  if (const auto* e = platform::exceptionAs<std::exception>(error)) return errorText(*e);
  return platform::errorText(error);
}

}  // namespace orvek
