#pragma once

// The home feed's alerts as values, and their presentation as window-modal message boxes: the draft deletion and
// VM deletion confirmations and the failure alerts of row actions. Alert content says what the alert shows and what
// each button does; `presentAlert` shows it without blocking and runs the chosen button's action once.

#include <QtCore/QPointer>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMessageBox;
class QWidget;

namespace orvek {

struct AlertButton {
  enum class Role { cancel, destructive, normal };
  std::string title;
  Role role = Role::normal;
  std::string objectName;  // empty: none
  std::function<void()> action;
};

struct AlertContent {
  std::string title;
  std::string message;
  std::vector<AlertButton> buttons;
  // Runs when the alert goes away without a button (closed by the system); the cancel button's action otherwise.
  std::function<void()> dismissed;
  bool informational = false;  // a report of something done, not a warning
};

// "Delete Draft?" / "This can’t be undone." with "Cancel" and "Delete" ("home-delete-draft-confirm").
AlertContent draftDeleteAlert(std::function<void()> onDelete, std::function<void()> onCancel);

// "Delete <name>?" ("Delete VM?" without a name), naming the account that owns the VM when it is known, with
// "Keep VM" and "Delete forever" ("home-vm-delete-confirm").
AlertContent vmDeleteAlert(const std::optional<std::string>& vmName, const std::optional<std::string>& accountLabel,
                        std::function<void()> onDelete, std::function<void()> onKeep);

// A failure: the title, the message verbatim and "OK".
AlertContent failureAlert(std::string title, std::string message, std::function<void()> onOK);

// "Local Cache Cleared" with the message and "OK" ("home-cache-cleared-ok"), as information.
AlertContent cacheClearedAlert(std::string message, std::function<void()> onOK);

// Shows the alert window-modal over `parent`'s window. The box deletes itself when closed.
QMessageBox* presentAlert(const AlertContent& content, QWidget* parent);

}  // namespace orvek
