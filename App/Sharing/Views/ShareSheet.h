#pragma once

// The share command's sheet: the files, the VM (only those that can take shares), the conversation (the VM's last
// one or a new one) and a prompt. "Share" queues the share (ShareComposer) and then calls `queued`; a failure stays
// on the sheet as its error line.
//
//   ShareSheet sheet(composer, arguments, [](const PendingShareItem& item) { ... });
//   sheet.exec();

#include <functional>

#include <QtWidgets/QDialog>

#include "App/Sharing/ShareCommand.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvek {

class ShareSheet : public QDialog {
 public:
  // Offers composer.offer(), read here.
  ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments,
             std::function<void(const PendingShareItem&)> queued, QWidget* parent = nullptr);
  // Offers `offer`, read before (off the main thread); its problem, when there is one, is the sheet's error.
  ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments, ShareComposer::Offer offer,
             std::function<void(const PendingShareItem&)> queued, QWidget* parent = nullptr);
  // Offers `vms`, read before (off the main thread).
  ShareSheet(const ShareComposer& composer, ShareCommandArguments arguments, std::vector<SharedVMSummary> vms,
             std::function<void(const PendingShareItem&)> queued, QWidget* parent = nullptr);

  // Shows an error on the sheet (also what a failed share does).
  void showError(const std::string& text);

 private:
  void share();
  void updateTargets();

  const ShareComposer& composer_;
  ShareCommandArguments arguments_;
  std::function<void(const PendingShareItem&)> queued_;
  std::vector<SharedVMSummary> vms_;
  QComboBox* vm_ = nullptr;
  QComboBox* target_ = nullptr;
  QPlainTextEdit* prompt_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* share_ = nullptr;
};

}  // namespace orvek
