#pragma once

// The sheets of the VM screen, each under the id the VM feature declares below. The screen shows one sheet at a
// time: the one its model's `sheet` slot presents, or the one its conversation asks for (a channelSheets id). The
// registry says how each kind is made; the screen names none of them.
//
//   VMDetailSheets sheets = VMDetailSheets::standard();   // the screen's own sheets
//   sheets.add(presentations::recentDrawerDiff, {.make = [](const VMSheetRequest& request) -> QDialog* {
//     return new DiffSheet(request.presentation.arguments.at(0), request.parent);
//   }});
//
// A kind without a sheet, or whose sheet cannot be made now (no agent, no conversation), is dismissed at once.
// Main thread only.

#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "App/Workspace/Presentation.h"

class QDialog;
class QWidget;

namespace orvek {

class VMDetailModel;
struct VMDetailPanes;

namespace presentations {
// The VM screen's sheets: the agents-file editor, the model switcher, the agent upgrade, the VM's conversation list,
// and the diff viewer and git graph of a recent drawer's card (with the card's agent URL, and its folder when known,
// as arguments).
inline constexpr PresentationKind agentsMdEditor{"agents-md-editor"};
inline constexpr PresentationKind modelSwitcher{"model-switcher"};
inline constexpr PresentationKind drevanUpgrade{"drevan-upgrade"};
inline constexpr PresentationKind vmConversations{"vm-conversations"};
inline constexpr PresentationKind recentDrawerDiff{"recent-drawer-diff"};
inline constexpr PresentationKind recentDrawerGitGraph{"recent-drawer-git-graph"};
}  // namespace presentations

// What a sheet is made for.
struct VMSheetRequest {
  VMDetailModel& model;
  // The screen's services: the account's clients, the app's settings, the bar's conversation.
  const VMDetailPanes& services;
  const Presentation& presentation;
  // The screen: the sheet's parent, and the owner of whatever follows the sheet's model.
  QWidget* parent;
};

class VMDetailSheets {
 public:
  struct Sheet {
    // The sheet's dialog; null when it cannot be shown now.
    std::function<QDialog*(const VMSheetRequest&)> make;
    // Runs when the sheet closes, after its presentation was dismissed; optional.
    std::function<void(VMDetailModel&)> closed;
    // Made on the next turn rather than inside the screen's observer (the sheet reads values of the conversation
    // that observer must not follow), if it is still presented then.
    bool nextTurn = false;
  };

  // A later registration of a kind replaces the earlier one.
  void add(PresentationKind kind, Sheet sheet);
  // The sheet of the kind; null when none is registered.
  const Sheet* find(PresentationKind kind) const;
  // The registered kind of this dashed name (whose name outlives the one asked with); none when none is.
  std::optional<PresentationKind> kindNamed(std::string_view name) const;

  // The screen's own sheets: the agents-file editor, the agent upgrade, the conversation list, the model switcher
  // and the conversation's context-usage report. Made with the screen's model and services
  // (VMDetailStandardSheets.cpp), which the registry itself does not know.
  static VMDetailSheets standard();

 private:
  std::map<PresentationKind, Sheet> sheets_;
};

}  // namespace orvek
