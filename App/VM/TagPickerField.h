#pragma once

// The tag chooser embedded by the VM sheets: the chosen tags as removable chips, a search field, and the known tags
// as options with the integrations each one attaches (plus a row creating the typed name when it is a new, valid
// tag name). The chosen list belongs to the host: the field reads it through the binding and writes whole new lists
// back; it loads and saves nothing itself.
//
//   platform::Observed<std::vector<std::string>> tags;
//   auto* field = new TagPickerField(TagPickerBinding::of(tags, [&] { return summaries.get(); }), 220, parent);
//
// The binding's readers run inside observation tracking, so a host keeping its state in `Observed` fields sees the
// field follow every change. Identifiers: "tag-picker-search", "tag-picker-clear", "tag-picker-remove-<tag>",
// "tag-picker-option-<tag>", "tag-picker-create-<tag>", "tag-picker-options", "tag-picker-no-match",
// "tag-picker-footer".

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "App/Networking/API/ConversationValues.h"
#include "App/VM/TagPickerModel.h"
#include "Platform/Observation.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace platform {
class ObservationRenderer;
}

namespace orvek {

class FlowBoxLayout;

struct TagPickerBinding {
  std::function<std::vector<std::string>()> selectedTags;
  std::function<void(std::vector<std::string>)> setSelectedTags;
  std::function<std::vector<TagIntegrationSummary>()> summaries;

  // A binding over an observed list the host owns, with the known tags from `summaries`.
  static TagPickerBinding of(platform::Observed<std::vector<std::string>>& tags,
                             std::function<std::vector<TagIntegrationSummary>()> summaries);
};

class TagPickerField : public QWidget {
 public:
  TagPickerField(TagPickerBinding binding, double maxOptionsHeight, QWidget* parent = nullptr);

  // The state the field shows now.
  TagPickerModel model() const;
  double maxOptionsHeight() const { return maxOptionsHeight_; }
  // Puts the keyboard into the search field (a sheet that opens on the field).
  void focusSearch();

 protected:
  // Return in the search field chooses; it never reaches the dialog's default button.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  void renderChips(const std::vector<std::string>& selected);
  void renderOptions(const TagPickerModel& picker);
  void add(const std::string& raw);
  void remove(const std::string& tag);
  void submit();

  TagPickerBinding binding_;
  double maxOptionsHeight_;
  platform::ObservationRenderer* renderer_ = nullptr;

  QWidget* chips_ = nullptr;
  FlowBoxLayout* chipsLayout_ = nullptr;
  std::vector<std::string> shownChips_;
  LineField* search_ = nullptr;
  QToolButton* clear_ = nullptr;
  QWidget* optionsBox_ = nullptr;
  QScrollArea* optionsScroll_ = nullptr;
  QWidget* optionsContent_ = nullptr;
  QVBoxLayout* optionsLayout_ = nullptr;
  std::vector<std::string> shownOptionKeys_;
  QLabel* noMatch_ = nullptr;
  QLabel* footer_ = nullptr;
};

}  // namespace orvek
