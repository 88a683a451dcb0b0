#pragma once

// The "Ask Drevan" sheet: asks what a shortcut launch left out ("Which VM should Drevan use?", "What should Drevan
// do?"), then starts the conversation. A failure stays on the sheet as its error line; success closes it (the app
// opens the conversation), or, when the conversation is not to be opened, shows "Drevan is on it.".
//
//   auto* sheet = new AskDrevanSheet(support, intent, request, window);   // shared_ptrs
//   sheet->open();

#include <QtWidgets/QDialog>

#include "App/Sharing/DrevanShortcuts.h"
#include "Platform/TaskScope.h"

class QCheckBox;
class QComboBox;
class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPlainTextEdit;
class QPushButton;

namespace orvek {

class AskDrevanSheet : public QDialog {
 public:
  // The sheet keeps the support and the action alive while it is open. `askAtOnce`: runs the action as soon as the
  // VMs are read, when the requested VM is among them.
  AskDrevanSheet(std::shared_ptr<const DrevanShortcutSupport> support,
                 std::shared_ptr<const StartDrevanConversationIntent> intent, const AskDrevanRequest& request,
                 bool askAtOnce = false, QWidget* parent = nullptr);
  // True once the VMs are read.
  bool isLoaded() const { return loaded_; }

  // Runs the action with what the sheet holds (nothing before the VMs are read).
  void ask();
  void showError(const std::string& text);

 private:
  std::shared_ptr<const DrevanShortcutSupport> support_;
  std::shared_ptr<const StartDrevanConversationIntent> intent_;
  std::vector<SharedVMSummary> vms_;
  QComboBox* vm_ = nullptr;
  QPlainTextEdit* prompt_ = nullptr;
  LineField* directory_ = nullptr;
  QCheckBox* open_ = nullptr;
  QLabel* error_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* ask_ = nullptr;
  bool done_ = false;
  bool loaded_ = false;
  platform::TaskScope tasks_;
};

}  // namespace orvek
