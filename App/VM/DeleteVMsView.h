#pragma once

// The Delete VMs screen: a page ("delete-vms") of the account sheet, titled "Delete VMs", drawing a DeleteVMsModel.
// The account sheet pushes it and puts its title and back control in its own bar. While VMs are left it lists them
// ("delete-vms-row-<vm>": the name, the status below it, a spinner while the VM is being deleted), deletes the
// selected row on the Delete key or from the row's context menu, and offers "Delete All VMs" ("delete-vms-all")
// behind a confirmation ("delete-vms-confirm"). Once none is left it says "All VMs deleted." ("delete-vms-done")
// with "Back to Profile" ("delete-vms-back", which calls the back handler). Every failure shows as its own red line
// ("delete-vms-error"). Leaving the page or closing the sheet does not stop the deletions under way.

#include <QtWidgets/QWidget>

#include <functional>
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

class DeleteVMsView : public QWidget {
 public:
  DeleteVMsView(std::shared_ptr<DeleteVMsModel> model, QWidget* parent = nullptr);

  // The page's title, for the bar of the sheet that shows it.
  static QString title();
  // Called by "Back to Profile".
  void setOnBack(std::function<void()> onBack) { onBack_ = std::move(onBack); }

  const std::shared_ptr<DeleteVMsModel>& model() const { return model_; }
  QListWidget* list() const { return list_; }
  // Asks before deleting every VM listed now.
  void confirmDeleteAll();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void renderRows();
  void renderSelection();
  void deleteSelected();
  void showRowMenu(const QPoint& at);

  std::shared_ptr<DeleteVMsModel> model_;
  std::function<void()> onBack_;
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
