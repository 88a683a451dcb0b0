#pragma once

// The application's one event filter, with its registry of monitors.
//
// The program entry makes one and hands it to the views that need to see input before it reaches its target (click
// routing, key commands, context menus on buttons); they register here instead of installing their own application
// event filters:
//
//   platform::AppEventMonitors& monitors = ...;                 // the app's, handed down
//   auto token = monitors.add({QEvent::MouseButtonPress}, [](QObject* watched, QEvent* event) { ... });
//   auto keys = monitors.addFilter({QEvent::KeyPress}, [](QObject* watched, QEvent* event) { return handled; });
//   monitors.remove(token);
//
// For each event, the monitors registered for its type run first, in registration order, and never consume it.
// Then the filters of that type run in registration order; the first one that answers true consumes the event
// (it goes no further, neither to later filters nor to its target). A monitor or filter may add or remove
// registrations while it runs; one removed during a dispatch is not called afterwards.
//
// AppEventMonitorRegistration removes its registration when destroyed, for objects that register for their whole
// life; one that outlives its registry does nothing. The filter is installed on the application object the first time
// something registers while one exists (again on a new application object). Main thread only.

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

class QCoreApplication;

namespace platform {

class AppEventMonitors : public QObject {
  Q_OBJECT
 public:
  using Monitor = std::function<void(QObject* watched, QEvent* event)>;
  using Filter = std::function<bool(QObject* watched, QEvent* event)>;

  AppEventMonitors();
  ~AppEventMonitors() override;
  AppEventMonitors(const AppEventMonitors&) = delete;
  AppEventMonitors& operator=(const AppEventMonitors&) = delete;

  // Registers a monitor (never consumes) or a filter (consumes by answering true) for events of these types;
  // returns its token, never 0.
  std::uint64_t add(std::set<int> types, Monitor monitor);
  std::uint64_t addFilter(std::set<int> types, Filter filter);
  // Removes a registration; unknown tokens (and 0) are ignored.
  void remove(std::uint64_t token);
  std::size_t count() const { return entries_.size(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    std::set<int> types;
    Monitor monitor;
    Filter filter;
    bool removed = false;
  };
  std::uint64_t insert(std::shared_ptr<Entry> entry);
  void installIfNeeded();

  using Entries = std::map<std::uint64_t, std::shared_ptr<Entry>>;  // by token: registration order
  Entries entries_;
  // The registrations of each event type: every event the application sends passes through here, so one that nobody
  // registered for costs one lookup, whatever the number of registrations.
  std::unordered_map<int, Entries> byType_;
  std::uint64_t next_ = 1;
  QPointer<QCoreApplication> installedOn_;
};

// One registration, removed when this goes. Move-only.
class AppEventMonitorRegistration {
 public:
  AppEventMonitorRegistration() = default;
  AppEventMonitorRegistration(AppEventMonitors& monitors, std::uint64_t token) : monitors_(&monitors), token_(token) {}
  AppEventMonitorRegistration(AppEventMonitorRegistration&& other) noexcept
      : monitors_(other.monitors_), token_(other.token_) {
    other.token_ = 0;
  }
  AppEventMonitorRegistration& operator=(AppEventMonitorRegistration&& other) noexcept;
  AppEventMonitorRegistration(const AppEventMonitorRegistration&) = delete;
  AppEventMonitorRegistration& operator=(const AppEventMonitorRegistration&) = delete;
  ~AppEventMonitorRegistration() { reset(); }

  void reset();
  // Whether it holds a registration of a registry that still exists.
  bool isActive() const { return token_ != 0 && monitors_; }
  std::uint64_t token() const { return token_; }

 private:
  QPointer<AppEventMonitors> monitors_;
  std::uint64_t token_ = 0;
};

}  // namespace platform
