#pragma once

// The copy-VM sheet: a dialog titled "Copy VM" drawing a CopyVMModel (the source VM, the new name with the service's
// refusal under it, an optional prompt, the error of the last attempt) with Cancel and Copy. While the copy runs a
// busy indicator stands in place of Copy and Escape or the window's close button do not close the sheet; Cancel
// always does. Return in the name field does not copy. Each time the sheet is shown it offers a new random name.

#include <QtWidgets/QDialog>

#include <memory>
#include <string>

#include "App/VM/CopyVMModel.h"

namespace orvek {

class CopyVMView : public QDialog {
 public:
  CopyVMView(std::shared_ptr<APIClient> api, std::string sourceVMName, CopyVMModel::CreatedHandler onCreated,
             QWidget* parent = nullptr);

  const std::shared_ptr<CopyVMModel>& model() const { return model_; }

  // Closes the sheet whatever it is doing (Cancel, a finished copy, the presenter withdrawing it).
  void dismiss();

 protected:
  // Escape and the window's close button: refused while the copy runs.
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  void build();
  void render();

  std::shared_ptr<CopyVMModel> model_;
  bool dismissing_ = false;
};

}  // namespace orvek
