#pragma once

// Tells the app when the system's time zone changes.
//
// On Linux the zone is the file /etc/localtime (usually a link into the zone database) unless the TZ variable names
// one. Tools that change it (timedatectl, a package upgrade of the zone data) replace the file or the link, which a
// file watcher on the file alone would lose, so the watcher also watches the folder holding it and re-arms itself
// after every replacement. Each event compares a signature of the file (where the link points and the bytes it
// reads) with the last one seen, so unrelated changes in the folder post nothing.
//
//   platform::SystemTimeZoneWatcher::startShared();   // once, on the main thread: watches /etc/localtime
//   center.addObserver(platform::SystemTimeZoneWatcher::notificationName(), nullptr, DeliveryQueue::main, ...);
//
// Tests make a watcher over a file of their own, or call post() to stand in for a change.

#include <memory>
#include <string>

namespace platform {

class SystemTimeZoneWatcher {
 public:
  // The notification posted on the default notification centre: "SystemTimeZoneDidChange", no user info.
  static const std::string& notificationName();
  // Posts the notification as a change would (the injectable trigger).
  static void post();
  // Starts the process-wide watcher of /etc/localtime once; later calls do nothing. Main thread.
  static void startShared();

  // Watches `zoneFile`. Main thread; events arrive through the main thread's event loop.
  explicit SystemTimeZoneWatcher(std::string zoneFile);
  ~SystemTimeZoneWatcher();
  SystemTimeZoneWatcher(const SystemTimeZoneWatcher&) = delete;
  SystemTimeZoneWatcher& operator=(const SystemTimeZoneWatcher&) = delete;

  // Re-reads the file and posts the notification when its signature changed since the last look. Runs on every
  // watcher event; returns whether it posted.
  bool check();
  // How many notifications this watcher posted.
  int postedCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
