#pragma once

// The git graph screen as its openers build it: the model on the agent's git endpoints with the app's clock, the
// agent's recent directories in the directory menu (a choice from the menu is remembered among them), the folder
// picker over the VM for "Choose…", the commit's full hash on the clipboard for "Copy SHA", and, when the opener
// shows no diffs itself, the diff viewer in the graph's own diff sheet.
//
//   auto* screen = makeGitGraphScreen({.api = api, .drevanURL = url, .cwd = cwd, .settings = &defaults,
//                                      .embeddedInWindow = true, .openDiff = openInATab}, parent);
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/GitGraph/GitGraphView.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

class APIClient;
class ConversationMachines;

struct GitGraphScreenInputs {
  std::shared_ptr<APIClient> api;
  std::string drevanURL;
  std::optional<std::string> cwd;
  std::optional<std::string> conversationID;
  // The recent directories, the remembered home folder and the diff viewer's options; must outlive the screen.
  platform::UserDefaults* settings = nullptr;
  // Which machine serves the conversation: the folder picker then browses that machine and remembers nothing;
  // none: the agent's own folders from its last known home.
  ConversationMachines* machines = nullptr;
  bool embeddedInWindow = false;
  // Shows a picked range itself (a window's diff tab); none: the graph's diff sheet shows it.
  std::function<void(const std::optional<std::string>& cwd, const std::string& from,
                     const std::optional<std::string>& to)>
      openDiff;
  // Done: closes the sheet that holds the screen.
  std::function<void()> close;
  // The user picked another folder to show (none: nobody is told).
  std::function<void(const std::string& cwd)> folderChosen;
};

GitGraphView* makeGitGraphScreen(GitGraphScreenInputs inputs, QWidget* parent = nullptr);

}  // namespace orvek
