#include "App/Composer/VMPicker.h"

#include "Platform/MainQueue.h"

namespace orvek {

std::string VMPickerRow::id() const {
  if (kind == Kind::newVM) return std::string("\0new-vm", 7);
  return choice.vmName;
}

VMPickerModel::VMPickerModel(std::string currentVMName, VMPickerChooser chooser, std::function<void()> dismiss)
    : currentVMName_(std::move(currentVMName)), chooser_(std::move(chooser)), dismiss_(std::move(dismiss)) {}

void VMPickerModel::open(platform::Instant now) {
  candidates.set(chooser_.listCandidates ? chooser_.listCandidates() : std::vector<VMPickerChoice>{});
  const auto list = rows(now);
  std::optional<std::string> pick;
  for (const auto& row : list) {
    if (row.id() == currentVMName_) pick = row.id();
  }
  if (!pick && !list.empty()) pick = list.front().id();
  highlighted.set(pick);
}

std::vector<VMPickerRow> VMPickerModel::setQuery(std::string text, platform::Instant now) {
  query.set(std::move(text));
  auto list = rows(now);
  highlighted.set(list.empty() ? std::nullopt : std::optional<std::string>(list.front().id()));
  return list;
}

std::vector<VMPickerRow> VMPickerModel::rows(platform::Instant now) const {
  std::vector<VMPickerRow> out;
  if (chooser_.onNewVM && query.get().empty()) out.push_back(VMPickerRow{VMPickerRow::Kind::newVM, {}, {}, {}});
  const auto filtered = VMChooserRules::filter(candidates.get(), query.get());
  auto sections = VMChooserRules::sections(filtered, now);
  const bool headers = sections.size() >= 2;
  for (auto& section : sections) {
    bool first = true;
    for (auto& choice : section.choices) {
      VMPickerRow row{VMPickerRow::Kind::vm, std::move(choice), std::nullopt, section.id};
      if (first && headers) row.sectionHeader = section.title;
      first = false;
      out.push_back(std::move(row));
    }
  }
  return out;
}

std::optional<std::string> VMPickerModel::emptyText(platform::Instant now) const { return emptyText(rows(now)); }

std::optional<std::string> VMPickerModel::emptyText(const std::vector<VMPickerRow>& list) const {
  for (const auto& row : list) {
    if (row.kind == VMPickerRow::Kind::vm) return std::nullopt;
  }
  if (!query.get().empty()) return "No VMs match \u201c" + query.get() + "\u201d";
  return std::string("No VMs");
}

void VMPickerModel::moveHighlight(int step, platform::Instant now) {
  const auto list = rows(now);
  if (list.empty()) return;
  const auto count = static_cast<int>(list.size());
  int index = step > 0 ? -1 : count;
  for (int i = 0; i < count; ++i) {
    if (highlighted.peek() && list[static_cast<std::size_t>(i)].id() == *highlighted.peek()) index = i;
  }
  const int next = std::clamp(index + step, 0, count - 1);
  highlighted.set(list[static_cast<std::size_t>(next)].id());
}

void VMPickerModel::commitHighlight(platform::Instant now) {
  if (!highlighted.peek()) return;
  for (const auto& row : rows(now)) {
    if (row.id() == *highlighted.peek()) {
      select(row);
      return;
    }
  }
}

void VMPickerModel::select(const VMPickerRow& row) {
  if (dismiss_) dismiss_();
  if (row.kind == VMPickerRow::Kind::newVM) {
    if (chooser_.onNewVM) chooser_.onNewVM();
    return;
  }
  if (chooser_.onSelect) {
    platform::postToMain([onSelect = chooser_.onSelect, name = row.choice.vmName] { onSelect(name); });
  }
}

}  // namespace orvek
