#pragma once

// The network console's state over the app's network log: the filter text, "Hide 2xx" and the selected request, the
// rows they leave, the three counters and the entry the detail pane shows. Widget-free, main thread.
//
//   NetConsoleModel console(*services.netInspector);
//   console.filter.set("api");
//   for (const auto& entry : console.filteredEntries()) { ... }   // observable reads

#include <QtCore/QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "App/Networking/NetInspector.h"
#include "Platform/Observation.h"

namespace orvek {

class NetConsoleModel {
 public:
  explicit NetConsoleModel(NetInspector& inspector) : inspector_(inspector) {}

  platform::Observed<std::string> filter;
  platform::Observed<bool> hideOK{false};
  platform::Observed<std::optional<QUuid>> selection;

  NetInspector& inspector() const { return inspector_; }

  // In flight, then recent, each newest first.
  std::vector<NetInspector::Entry> allEntries() const;
  std::vector<NetInspector::Entry> filteredEntries() const;
  // The row rule: "Hide 2xx" leaves out statuses 200–299; a filter matches method, path, host, URL or note,
  // ignoring case.
  bool matches(const NetInspector::Entry& entry) const;
  static bool matches(const NetInspector::Entry& entry, const std::string& filter, bool hideOK);

  std::int64_t activeCount() const { return static_cast<std::int64_t>(inspector_.inFlight().size()); }
  std::int64_t completedCount() const { return inspector_.totalCompleted(); }
  std::int64_t errorsCount() const;

  // The entry of the selection in the whole log (also when the filter hides its row); none when it left the log.
  std::optional<NetInspector::Entry> selectedEntry() const;

  void clear() { inspector_.clearRecent(); }

 private:
  NetInspector& inspector_;
};

}  // namespace orvek
