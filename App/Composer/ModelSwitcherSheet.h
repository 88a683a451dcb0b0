#pragma once

// The model switcher sheet: the open conversation's model, reasoning effort and agent profile, with a search over
// the models and saving the current settings as a profile. ModelSwitcherSheetModel holds the sheet's state (query,
// show-all, the name prompt, a running save and its error) and reports choices; ModelSwitcherSheet is the dialog.
// A model, chip, profile or revert choice closes the sheet first and then reaches the presenter; saves keep it open.

#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Composer/ModelSwitcher.h"
#include "App/Conversation/ProfileKnob.h"
#include "App/Networking/API/ConversationSettings.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QVBoxLayout;

namespace orvek {

class ModelSwitcherSheetModel {
 public:
  struct Input {
    std::vector<DrevanModelInfo> availableModels;
    std::optional<std::string> activeModel;
    std::optional<ThinkingLevel> activeThinkingLevel;
    bool hostSupportsThinkingLevels = false;
    std::optional<ProfileKnob> profileKnob;
    std::function<void(std::optional<std::string> model, std::optional<ThinkingLevel> level)> onSwitch;
  };

  ModelSwitcherSheetModel(Input input, std::function<void()> dismiss);

  platform::Observed<std::string> query;
  platform::Observed<bool> showAll{false};
  platform::Observed<std::optional<std::string>> newProfileName;
  platform::Observed<std::optional<std::string>> profileError;
  platform::Observed<bool> profileSaving{false};

  const Input& input() const { return input_; }
  // Replaces what the presenter passed (after a save the knob lists the new profile).
  void setInput(Input input) { input_ = std::move(input); ++revision_; revisionChanged.set(revision_); }
  platform::Observed<int> revisionChanged{0};

  bool queryEmpty() const;
  bool showsProfileSection() const;
  bool showsReasoningSection() const;
  std::vector<DrevanModelInfo> visibleModels() const;
  std::optional<DrevanModelInfo> activeModelInfo() const;
  std::vector<ThinkingLevel> chipLevels() const;
  std::optional<ThinkingLevel> selectedChip() const;

  void chooseModel(const std::string& id);
  void chooseLevel(ThinkingLevel level);
  void chooseProfile(const std::string& name);
  void revertProfile();
  void saveProfile(const std::string& name, bool asNew);

 private:
  Input input_;
  std::function<void()> dismiss_;
  int revision_ = 0;
  platform::TaskScope tasks_;
};

class ModelSwitcherSheet : public QDialog {
  Q_OBJECT

 public:
  ModelSwitcherSheet(ModelSwitcherSheetModel::Input input, QWidget* parent = nullptr);

  ModelSwitcherSheetModel& model() { return *model_; }
  LineField* searchField() const { return search_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void askNewProfileName();

  std::shared_ptr<ModelSwitcherSheetModel> model_;
  LineField* search_ = nullptr;
  QWidget* list_ = nullptr;
  QVBoxLayout* listLayout_ = nullptr;
};

}  // namespace orvek
