#pragma once

// What the tabs of every window of one app show: the VM names of their tabs and history entries (whose terminals and
// per-VM state are kept) and the conversation ids of their tabs (whose transcripts the conversation models keep).
// The composition owns the app's one; each window's tab model records its part whenever it saves and takes it back
// when it goes.
//
//   directory.record(&model, {{"alpha"}, {"c1"}});
//   directory.vmNames();   // {"alpha"} and every other window's
//
// Main thread only.

#include <map>
#include <set>
#include <string>

namespace orvek {

class TabsModel;

class OpenTabsDirectory {
 public:
  struct Part {
    std::set<std::string> vmNames;
    std::set<std::string> conversationIDs;
  };

  // Replaces what the model's tabs show.
  void record(const TabsModel* model, Part part);
  void forget(const TabsModel* model);
  // Over every recorded model.
  std::set<std::string> vmNames() const;
  std::set<std::string> conversationIDs() const;

 private:
  std::map<const TabsModel*, Part> parts_;
};

}  // namespace orvek
