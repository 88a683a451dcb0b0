#pragma once

// The Delete VMs screen: a sheet titled "Delete VMs" drawing a DeleteVMsModel. While VMs are left it lists them
// ("delete-vms-row-<vm>": the name, the status below it, a spinner while the VM is being deleted), deletes the
// selected row on the Delete key or from the row's context menu, and offers "Delete All VMs" ("delete-vms-all")
// behind a confirmation ("delete-vms-confirm"). Once none is left it says "All VMs deleted." ("delete-vms-done")
// with "Back to Profile". Every failure shows as its own red line ("delete-vms-error"). Closing the sheet does not
// stop the deletions under way.

#include <QtWidgets/QDialog>

#include <memory>
#include <string>
#include <vector>

#include "App/VM/DeleteVMsModel.h"

class QLabel;
class QListWidget;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace orvek {

class DeleteVMsView : public QDialog {
 public:
  DeleteVMsView(std::shared_ptr<DeleteVMsModel> model, QWidget* parent = nullptr);

  const std::shared_ptr<DeleteVMsModel>& model() const { return model_; }
  QListWidget* list() const { return list_; }
  // Asks before deleting every VM listed now.
  void confirmDeleteAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void renderRows();
  void deleteSelected();
  void showRowMenu(const QPoint& at);

  std::shared_ptr<DeleteVMsModel> model_;
  QWidget* listSection_ = nullptr;
  QListWidget* list_ = nullptr;
  QPushButton* deleteAll_ = nullptr;
  QWidget* doneSection_ = nullptr;
  QWidget* errors_ = nullptr;
  QVBoxLayout* errorLines_ = nullptr;
  std::vector<ProfileBox> shownRows_;
  std::vector<std::string> shownDeleting_;
  std::vector<DeleteVMsModel::Failure> shownFailures_;
};

}  // namespace orvek
