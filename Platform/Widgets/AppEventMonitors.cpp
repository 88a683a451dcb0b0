/*
 * Installs one event filter on the application object and passes each event to the entries
 * registered for its type. Every entry is held both by token, for removal, and by event type, for
 * dispatch, and the two indexes must change together. Monitors only watch and run first; filters
 * follow and can stop the event.
 */
#include "Platform/Widgets/AppEventMonitors.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <vector>

namespace platform {

AppEventMonitors::AppEventMonitors() = default;

AppEventMonitors::~AppEventMonitors() {
  if (installedOn_) installedOn_->removeEventFilter(this);
}

void AppEventMonitors::installIfNeeded() {
  auto* app = QCoreApplication::instance();
  // Without an application object nothing is installed; the next insert() tries again.
  if (app == nullptr || installedOn_ == app) return;
  app->installEventFilter(this);
  installedOn_ = app;
}

std::uint64_t AppEventMonitors::insert(std::shared_ptr<Entry> entry) {
  installIfNeeded();
  const auto token = next_++;
  for (const int type : entry->types) byType_[type].emplace(token, entry);
  entries_[token] = std::move(entry);
  return token;
}

std::uint64_t AppEventMonitors::add(std::set<int> types, Monitor monitor) {
  auto entry = std::make_shared<Entry>();
  entry->types = std::move(types);
  entry->monitor = std::move(monitor);
  return insert(std::move(entry));
}

std::uint64_t AppEventMonitors::addFilter(std::set<int> types, Filter filter) {
  auto entry = std::make_shared<Entry>();
  entry->types = std::move(types);
  entry->filter = std::move(filter);
  return insert(std::move(entry));
}

void AppEventMonitors::remove(std::uint64_t token) {
  const auto it = entries_.find(token);
  if (it == entries_.end()) return;
  // eventFilter() may hold this entry in its local lists right now; the flag keeps it from being
  // called after removal.
  it->second->removed = true;
  for (const int type : it->second->types) {
    const auto of = byType_.find(type);
    if (of == byType_.end()) continue;
    of->second.erase(token);
    if (of->second.empty()) byType_.erase(of);
  }
  entries_.erase(it);
}

bool AppEventMonitors::eventFilter(QObject* watched, QEvent* event) {
  const auto of = byType_.find(static_cast<int>(event->type()));
  if (of == byType_.end()) return false;
  // Collected first: a monitor may add or remove registrations while it runs.
  std::vector<std::shared_ptr<Entry>> monitors;
  std::vector<std::shared_ptr<Entry>> filters;
  // The copied pointers also keep an entry alive if its own callback removes it. An entry added
  // during dispatch first sees the next event.
  for (const auto& [token, entry] : of->second) (entry->filter ? filters : monitors).push_back(entry);
  for (const auto& entry : monitors) {
    if (!entry->removed && entry->monitor) entry->monitor(watched, event);
  }
  for (const auto& entry : filters) {
    // The first filter to return true ends the dispatch: later filters are not asked, and Qt does
    // not deliver the event.
    if (!entry->removed && entry->filter(watched, event)) return true;
  }
  return false;
}

AppEventMonitorRegistration& AppEventMonitorRegistration::operator=(AppEventMonitorRegistration&& other) noexcept {
  if (this != &other) {
    // Drops the registration held so far; clearing the source's token below leaves a single owner
    // to remove the new one.
    reset();
    monitors_ = other.monitors_;
    token_ = other.token_;
    other.token_ = 0;
  }
  return *this;
}

void AppEventMonitorRegistration::reset() {
  // Token 0 means nothing is held, so repeated calls do nothing.
  if (token_ != 0 && monitors_) monitors_->remove(token_);
  token_ = 0;
}

}  // namespace platform

#include "moc_AppEventMonitors.cpp"
