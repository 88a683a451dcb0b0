#pragma once

// The new-conversation form as a sheet: the VM chooser (existing VMs with search, or a new VM's name and tags), the
// targeting and suggestion rows, the model menu and directory pill, and the prompt with its send button. A view over
// NewConversationForm; a failed send keeps the sheet open and shows the error under the chooser or the name.
//
//   auto* sheet = new NewConversationSheet(form, parent);   // the form outlives nothing: the sheet owns it
//   sheet->open();

#include <QtWidgets/QDialog>

#include <cstddef>
#include <memory>
#include <string>

class QButtonGroup;
class QListView;
class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;

namespace orvek {

class ComposerTextEditor;
class DirectoryPickerPill;
class NewConversationForm;
class TagPickerField;

class NewConversationSheet : public QDialog {
  Q_OBJECT

 public:
  NewConversationSheet(std::shared_ptr<NewConversationForm> form, QWidget* parent = nullptr);
  ~NewConversationSheet() override;

  NewConversationForm& form() const { return *form_; }
  // The existing VMs' list: one painted row per entry, the VM's name and whether it is the chosen one in these roles.
  enum VMListRole { vmNameRole = Qt::UserRole + 1, vmSelectedRole };
  QListView* vmList() const { return list_; }
  class VMListModel;
  // Starts the form's loading (the VMs, tags, home directory and models); the presenter calls it once.
  void startLoading();

 Q_SIGNALS:
  // The directory pill was clicked while the target has an agent.
  void directoryPickerRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildExistingHalf(QVBoxLayout* into);
  void buildNewHalf(QVBoxLayout* into);
  void restyle();
  void renderModes();
  void renderList();
  void renderNewHalf();
  void renderTargeting();
  void renderPickers();
  void renderComposer();
  void send();

  std::shared_ptr<NewConversationForm> form_;
  QWidget* modeRow_ = nullptr;
  QButtonGroup* modeGroup_ = nullptr;
  QWidget* draftHeader_ = nullptr;
  QLabel* draftHeaderEmoji_ = nullptr;
  QLabel* draftHeaderName_ = nullptr;
  QWidget* existingHalf_ = nullptr;
  LineField* search_ = nullptr;
  QToolButton* searchClear_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* listEmpty_ = nullptr;
  VMListModel* listModel_ = nullptr;
  QObject* listDelegate_ = nullptr;
  QScrollArea* newHalf_ = nullptr;
  LineField* name_ = nullptr;
  QToolButton* nameClear_ = nullptr;
  QLabel* nameError_ = nullptr;
  TagPickerField* tags_ = nullptr;
  QLabel* targeting_ = nullptr;
  QWidget* suggestions_ = nullptr;
  QHBoxLayout* suggestionsLayout_ = nullptr;
  QLabel* submitError_ = nullptr;
  QToolButton* model_ = nullptr;
  DirectoryPickerPill* directory_ = nullptr;
  ComposerTextEditor* editor_ = nullptr;
  QToolButton* send_ = nullptr;
  bool loadingStarted_ = false;
  bool restyling_ = false;
};

}  // namespace orvek
