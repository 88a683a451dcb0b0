#pragma once

// The sheet that picks tags to add to a VM ("vm-info-addtag-sheet", titled "Add Tags"): a search field that also
// names a new tag, the offer to create the typed name ("vm-info-addtag-create"), and one row per known tag
// ("vm-info-addtag-row-<tag>") with its integrations, the VM's own tags marked "applied" and unclickable. Every
// picked name, a new one named in the search field (Return or the create offer) as well as a listed one, shows as a
// chip ("vm-info-addtag-staged-<tag>") under "To add" until it is added or taken back with the chip's remove button
// ("vm-info-addtag-unstage-<tag>"). "Add" ("vm-info-addtag-confirm", disabled until something is picked) hands the
// picked names, sorted, to `onSubmit` once and closes; "Cancel" ("vm-info-addtag-cancel") closes. It sends nothing
// itself.

#include <QtWidgets/QDialog>

#include <functional>
#include <string>
#include <vector>

#include "App/VM/VMInfoEditing.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace orvek {

class AddTagSheet : public QDialog {
  Q_OBJECT

 public:
  AddTagSheet(std::vector<std::string> existingTags, std::vector<TagIntegrationSummary> summaries,
              std::function<void(std::vector<std::string>)> onSubmit, QWidget* parent = nullptr);

  const AddTagModel& model() const { return model_; }
  LineField* search() const { return search_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void renderRows();
  void renderStaged();

  AddTagModel model_;
  std::function<void(std::vector<std::string>)> onSubmit_;
  LineField* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  QPushButton* create_ = nullptr;
  QLabel* createTitle_ = nullptr;
  QWidget* rowsBox_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* empty_ = nullptr;
  QWidget* stagedSection_ = nullptr;
  QWidget* stagedBox_ = nullptr;
  QLayout* staged_ = nullptr;
  QPushButton* add_ = nullptr;
};

}  // namespace orvek
