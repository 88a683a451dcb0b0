#pragma once

// The Edit VM tags sheet: the VM's name, the tag picker over the model's tags, the last save's error, and Cancel
// and Save. Save is enabled only with changes and while no save runs; closing the sheet never stops a running save.
//
//   auto* sheet = new EditVMTagsSheet(std::make_shared<EditVMTagsModel>(api, name, sortedTags, onSaved), parent);
//   sheet->open();   // loads the known tags each time it is shown
//
// Identifiers: "edit-vm-tags" (the dialog), "edit-vm-tags-cancel", "edit-vm-tags-save", "edit-vm-tags-progress",
// "edit-vm-tags-vm-name", "edit-vm-tags-error", and the picker's "tag-picker-…".

#include <QtWidgets/QDialog>

#include <memory>

#include "App/VM/EditVMTagsModel.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace orvek {

class TagPickerField;

class EditVMTagsSheet : public QDialog {
 public:
  EditVMTagsSheet(std::shared_ptr<EditVMTagsModel> model, QWidget* parent = nullptr);

  const std::shared_ptr<EditVMTagsModel>& model() const { return model_; }
  TagPickerField* picker() const { return picker_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::shared_ptr<EditVMTagsModel> model_;
  TagPickerField* picker_ = nullptr;
  QPushButton* save_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QLabel* error_ = nullptr;
};

}  // namespace orvek
