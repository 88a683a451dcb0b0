#pragma once

// The composer bar's standalone widgets: the settings menu (working directory and the profile, model and reasoning
// menu) and the VM picker popover. Each renders from its model inside observation tracking and sends the user's
// choices back to it.

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>
#include <memory>

#include "App/Composer/ComposerSettingsMenu.h"
#include "App/Composer/ShrinkableWidth.h"
#include "App/Composer/VMPicker.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QListView;
class QMenu;
class QToolButton;

namespace platform {
class Scheduler;
}

namespace orvek {

class ComposerSettingsMenuView : public QWidget {
  Q_OBJECT

 public:
  ComposerSettingsMenuView(std::shared_ptr<ComposerSettingsMenuModel> model, QWidget* parent = nullptr);

  QToolButton* menuButton() const { return button_; }
  // Fills `menu` with the current choices (rebuilt each time the menu opens).
  void fillMenu(QMenu* menu);

 private:
  void render();
  // Keeps the title's room in the row while the model's name is awaited, and for the title that then fills it.
  void keepRoomForTitle(const ComposerSettingsState& s, const std::optional<std::string>& pending);
  void askNewProfileName();

  std::shared_ptr<ComposerSettingsMenuModel> model_;
  QLabel* cwd_ = nullptr;
  QLabel* dot_ = nullptr;
  ElidingToolButton* button_ = nullptr;
  ShrinkableWidth* box_ = nullptr;
  std::optional<std::string> roomFor_;     // the conversation whose title's room is kept
  std::optional<std::string> firstTitle_;  // the first named title shown in the kept room
  std::pair<int, int> titleRoom_;          // the title's kept ideal and least widths
  int widestLead_ = 0;                     // the widest the working directory and its dot were meanwhile
};

class VMPickerRowsModel;

class VMPickerPopover : public QFrame {
  Q_OBJECT

 public:
  // The listing's ages are reckoned on `clock`'s wall time.
  VMPickerPopover(std::shared_ptr<VMPickerModel> model, platform::Scheduler& clock, QWidget* parent = nullptr);
  ~VMPickerPopover() override;

  LineField* searchField() const { return search_; }
  QListView* list() const { return list_; }
  // Shows the rows of the current query (one model reset per keystroke).
  void refreshRows();
  void showRows(VMPickerListing rows);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::shared_ptr<VMPickerModel> model_;
  platform::Scheduler& clock_;
  LineField* search_ = nullptr;
  QListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  VMPickerRowsModel* rows_ = nullptr;
};

}  // namespace orvek
