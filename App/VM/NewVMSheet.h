#pragma once

// The New VM sheet: a dialog drawing a NewVMInlineSheet under a header bar with Cancel and Create. The name card
// holds the name field ("new-vm-hostname"), Clear ("new-vm-clear-name", only while there is a name) and Random
// ("new-vm-random-name"); the service's refusal shows in red under it ("new-vm-hostname-error"), and the tag picker
// below once the known tags are loaded. Return in the name field creates, as Create ("new-vm-create") does; while
// the name is checked a spinner stands in for Create. Cancel ("new-vm-cancel"), Escape and the close button always
// close, and end the submission.

#include <QtWidgets/QDialog>

#include <memory>

#include "App/VM/NewVMInlineSheet.h"
#include "Platform/Cancellation.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QProgressBar;
class QPushButton;
class QToolButton;

namespace orvek {

class TagPickerField;

class NewVMSheet : public QDialog {
 public:
  NewVMSheet(std::shared_ptr<NewVMInlineSheet> model, QWidget* parent = nullptr);

  const std::shared_ptr<NewVMInlineSheet>& model() const { return model_; }

 protected:
  void reject() override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void render();
  void submit();

  std::shared_ptr<NewVMInlineSheet> model_;
  LineField* name_ = nullptr;
  QToolButton* clear_ = nullptr;
  QLabel* error_ = nullptr;
  TagPickerField* picker_ = nullptr;
  QPushButton* create_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  platform::TaskHandle<void> appearance_;
};

}  // namespace orvek
