#pragma once

// What the app lends the diff viewer screens it opens (the home feed's diff tab, the conversation's commit sheet, the
// VM's diff sheet): the VM's recent working directories and the folder picker that browses the VM through its agent.
//
//   new TolverDiffViewerView(inputs, defaults, snapshots, makeDiffViewerHost({.api = api, .drevanURL = url}, defaults));

#include <memory>
#include <optional>
#include <string>

#include "App/DiffViewer/TolverDiffViewerView.h"

namespace platform {
class AppEventMonitors;
class UserDefaults;
}  // namespace platform

namespace orvek {

class APIClient;

struct DiffViewerHostInputs {
  std::shared_ptr<APIClient> api;
  std::string drevanURL;
  std::optional<std::string> conversationID;
  // The VM's home directory when known, where the picker starts browsing.
  std::optional<std::string> homeDir;
  // An embedded screen takes its window's keys through them.
  platform::AppEventMonitors* eventMonitors = nullptr;
};

TolverDiffViewerHost makeDiffViewerHost(DiffViewerHostInputs in, platform::UserDefaults& settings);

}  // namespace orvek
