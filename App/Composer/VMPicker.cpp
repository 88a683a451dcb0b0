/*
 * Filters the candidate VMs by the typed query, groups them into sections and tracks which row is
 * highlighted. open loads the candidates; after that the listing is worked out afresh from the
 * query and candidates on each call, with the lower-cased names and sort orders cached between
 * searches. Listings hold positions in the candidate list, so they are good only until that list
 * is replaced. The highlight is a row id instead of a position, so it stays on its VM while rows
 * around it come and go. Choosing a row dismisses the picker first and then calls the chooser.
 */
#include "App/Composer/VMPicker.h"

#include <algorithm>

#include "Platform/MainQueue.h"

namespace orvek {

std::string VMPickerRow::id() const {
  // The length is spelled out because the text begins with a NUL; without it the string would end
  // there and be empty.
  if (kind == Kind::newVM) return std::string("\0new-vm", 7);
  return choice.vmName;
}

VMPickerModel::VMPickerModel(std::string currentVMName, VMPickerChooser chooser, std::function<void()> dismiss)
    : currentVMName_(std::move(currentVMName)), chooser_(std::move(chooser)), dismiss_(std::move(dismiss)) {}

namespace {
// Must stay byte for byte what VMPickerRow::id gives for the "New VM…" row, as highlights are
// compared with it.
constexpr std::string_view kNewVMRowID("\0new-vm", 7);
}

void VMPickerModel::open(platform::Instant now) {
  candidates.set(chooser_.listCandidates ? chooser_.listCandidates() : std::vector<VMPickerChoice>{});
  const auto list = listing(now);
  std::optional<std::string> pick;
  for (const auto& slot : list.slots) {
    if (rowID(slot) == currentVMName_) pick = std::string(rowID(slot));
  }
  // With the current VM not listed, the first row is taken, which is "New VM…" when that is
  // offered and nothing is typed. An empty listing leaves no highlight.
  if (!pick && !list.empty()) pick = std::string(rowID(list.slots.front()));
  highlighted.set(pick);
}

VMPickerListing VMPickerModel::setQuery(std::string text, platform::Instant now) {
  query.set(std::move(text));
  auto list = listing(now);
  highlighted.set(list.empty() ? std::nullopt : std::optional<std::string>(rowID(list.slots.front())));
  return list;
}

const VMPickerModel::SearchIndex& VMPickerModel::searchIndex() const {
  const auto& list = candidates.get();
  // Compares by value, so setting an equal list again keeps the index. The returned reference
  // holds until the next rebuild.
  if (index_ && index_->of == list) return *index_;
  SearchIndex made;
  made.of = list;
  for (const auto& choice : list) {
    made.lowerNames.push_back(VMChooserRules::lowercased(choice.vmName));
    made.lowerSubtitles.push_back(VMChooserRules::lowercased(choice.subtitle));
  }
  // Below eight candidates both orders stay empty and are handed to sectionsAt that way.
  if (list.size() >= 8) {
    made.byActivity = VMChooserRules::byActivity(list);
    made.byName = VMChooserRules::byName(list);
  }
  index_ = std::move(made);
  return *index_;
}

VMPickerListing VMPickerModel::listing(platform::Instant now) const {
  VMPickerListing out;
  const std::string& typed = query.get();
  // A default slot has candidate -1, which stands for "New VM…". Typing anything removes the row.
  if (chooser_.onNewVM && typed.empty()) out.slots.push_back({});
  const auto& index = searchIndex();
  const auto& list = index.of;
  const std::string needle = VMChooserRules::searchNeedle(typed);
  std::vector<std::size_t> shown;
  shown.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (needle.empty() || index.lowerNames[i].find(needle) != std::string::npos ||
        index.lowerSubtitles[i].find(needle) != std::string::npos) {
      shown.push_back(i);
    }
  }
  const auto sections = VMChooserRules::sectionsAt(list, shown, now, index.byActivity, index.byName);
  // A lone section gets no header. Two sections of 2 and 3 members put headers on slots 0 and 2,
  // or 1 and 3 behind "New VM…".
  const bool headers = sections.size() >= 2;
  out.slots.reserve(out.slots.size() + shown.size());
  for (std::size_t s = 0; s < sections.size(); ++s) {
    out.sections.emplace_back(sections[s].id, sections[s].title);
    bool first = true;
    for (const std::size_t i : sections[s].members) {
      out.slots.push_back({static_cast<int>(i), static_cast<int>(s), first && headers});
      first = false;
    }
  }
  return out;
}

// A listing's positions refer to the candidate list it was made from (the list changes only when the picker opens).
std::string_view VMPickerModel::rowID(const VMPickerListing::Slot& slot) const {
  if (slot.candidate < 0) return kNewVMRowID;
  const auto& list = candidates.peek();
  const auto at = static_cast<std::size_t>(slot.candidate);
  // A position past the end gives an empty id instead of reading out of bounds. The view borrows
  // from the candidate list, so code that keeps the id copies it into a string.
  return at < list.size() ? std::string_view(list[at].vmName) : std::string_view();
}

VMPickerRow VMPickerModel::row(const VMPickerListing& list, std::size_t at) const {
  // `at` must be below list.size(); it is not checked.
  const auto& slot = list.slots[at];
  if (slot.candidate < 0) return VMPickerRow{VMPickerRow::Kind::newVM, {}, {}, {}};
  const auto& section = list.sections[static_cast<std::size_t>(slot.section)];
  const auto& choices = candidates.peek();
  const auto position = static_cast<std::size_t>(slot.candidate);
  VMPickerRow out{VMPickerRow::Kind::vm, position < choices.size() ? choices[position] : VMPickerChoice{},
                  std::nullopt, section.first};
  if (slot.header) out.sectionHeader = section.second;
  return out;
}

std::vector<VMPickerRow> VMPickerModel::rows(platform::Instant now) const {
  const auto list = listing(now);
  std::vector<VMPickerRow> out;
  out.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) out.push_back(row(list, i));
  return out;
}

std::optional<std::string> VMPickerModel::emptyText(platform::Instant now) const { return emptyText(listing(now)); }

std::optional<std::string> VMPickerModel::emptyText(const std::vector<VMPickerRow>& list) const {
  bool anyVM = false;
  for (const auto& row : list) anyVM = anyVM || row.kind == VMPickerRow::Kind::vm;
  return emptyTextFor(anyVM);
}

std::optional<std::string> VMPickerModel::emptyText(const VMPickerListing& list) const {
  bool anyVM = false;
  // "New VM…" does not count as a VM, so the empty text can show beside that row.
  for (const auto& slot : list.slots) anyVM = anyVM || slot.candidate >= 0;
  return emptyTextFor(anyVM);
}

std::optional<std::string> VMPickerModel::emptyTextFor(bool anyVM) const {
  if (anyVM) return std::nullopt;
  if (!query.get().empty()) return "No VMs match \u201c" + query.get() + "\u201d";
  return std::string("No VMs");
}

void VMPickerModel::moveHighlight(int step, platform::Instant now) {
  const auto list = listing(now);
  if (list.empty()) return;
  const auto count = static_cast<int>(list.size());
  // Without a highlight in the listing, the start lies just outside the end being entered. With 5
  // rows, Down goes from -1 to 0 and Up from 5 to 4. The clamp below keeps a further Down on row 4
  // instead of wrapping.
  int index = step > 0 ? -1 : count;
  for (int i = 0; i < count; ++i) {
    if (highlighted.peek() && rowID(list.slots[static_cast<std::size_t>(i)]) == *highlighted.peek()) index = i;
  }
  const int next = std::clamp(index + step, 0, count - 1);
  highlighted.set(std::string(rowID(list.slots[static_cast<std::size_t>(next)])));
}

// Does nothing when the highlighted id is no longer among the rows.
void VMPickerModel::commitHighlight(platform::Instant now) {
  if (!highlighted.peek()) return;
  const auto list = listing(now);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (rowID(list.slots[i]) == *highlighted.peek()) {
      select(row(list, i));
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
    // The callback and name are captured by copy, so the posted call needs neither this model nor
    // the row to be alive when it runs. onNewVM above runs directly instead.
    platform::postToMain([onSelect = chooser_.onSelect, name = row.choice.vmName] { onSelect(name); });
  }
}

}  // namespace orvek
