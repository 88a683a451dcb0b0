#pragma once

// The VM picker popover's model: a search over the candidate VMs in sections, with an optional "New VM…" row first,
// driven from the keyboard (Down and Up move the highlight without wrapping, Return chooses, Escape closes).
//
//   VMPickerModel picker(current, chooser, dismiss);
//   picker.open(now);             // reads the candidates once and highlights the current VM
//   picker.setQuery("dev");       // highlights the first row
//   picker.moveHighlight(+1);
//   picker.commitHighlight();     // dismiss, then onSelect on the next main-queue turn

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Conversation/VMChooserRules.h"
#include "DrevanWire/VM.h"
#include "Platform/Instant.h"
#include "Platform/Observation.h"

namespace orvek {

struct VMPickerChoice {
  std::string vmName;
  std::string emoji;
  bool isRunning = false;
  std::string subtitle;
  DrevanWire::VMShareKind shareKind = DrevanWire::VMShareKind::own;
  std::optional<platform::Instant> lastActivity;
  friend bool operator==(const VMPickerChoice&, const VMPickerChoice&) = default;
};

struct VMPickerChooser {
  std::function<std::vector<VMPickerChoice>()> listCandidates;
  std::function<void(const std::string& vmName)> onSelect;
  std::function<void()> onNewVM;  // optional: offers "New VM…"
};

struct VMPickerRow {
  enum class Kind { vm, newVM };
  Kind kind = Kind::vm;
  VMPickerChoice choice;  // for a VM row
  std::optional<std::string> sectionHeader;  // set on the first row of a section when two or more sections show
  std::string sectionID;

  // The VM name, or a NUL followed by "new-vm", which no VM name equals.
  std::string id() const;
  friend bool operator==(const VMPickerRow& a, const VMPickerRow& b) {
    return a.kind == b.kind && (a.kind == Kind::newVM || a.choice == b.choice);
  }
};

// The rows of one search as positions in the candidate list (nothing copied).
struct VMPickerListing {
  struct Slot {
    int candidate = -1;   // position in the candidates; -1: "New VM…"
    int section = -1;     // position in `sections`; -1 for "New VM…"
    bool header = false;  // the first row of its section while two or more sections show
  };
  std::vector<Slot> slots;
  std::vector<std::pair<std::string, std::string>> sections;  // id and title
  std::size_t size() const { return slots.size(); }
  bool empty() const { return slots.empty(); }
};

class VMPickerModel {
 public:
  VMPickerModel(std::string currentVMName, VMPickerChooser chooser, std::function<void()> dismiss);

  const std::string& currentVMName() const { return currentVMName_; }
  platform::Observed<std::string> query;
  platform::Observed<std::optional<std::string>> highlighted;
  platform::Observed<std::vector<VMPickerChoice>> candidates;

  // Reads the candidates and highlights the current VM's row (else the first row).
  void open(platform::Instant now);
  // Sets the query, highlights the first row and hands back the rows (computed once per keystroke).
  VMPickerListing setQuery(std::string text, platform::Instant now);
  std::vector<VMPickerRow> rows(platform::Instant now) const;
  // The rows by position: a search costs a pass over names lowercased once per candidate list, no copies.
  VMPickerListing listing(platform::Instant now) const;
  VMPickerRow row(const VMPickerListing& listing, std::size_t at) const;
  // The row's id (VMPickerRow::id) without making the row.
  std::string_view rowID(const VMPickerListing::Slot& slot) const;
  // "No VMs match “q”" / "No VMs" when no VM is listed; none otherwise.
  std::optional<std::string> emptyText(platform::Instant now) const;
  std::optional<std::string> emptyText(const std::vector<VMPickerRow>& rows) const;
  std::optional<std::string> emptyText(const VMPickerListing& listing) const;
  void moveHighlight(int step, platform::Instant now);
  void commitHighlight(platform::Instant now);
  void select(const VMPickerRow& row);
  void cancel() { if (dismiss_) dismiss_(); }

 private:
  // What every search of one candidate list shares, made again when the list changes.
  struct SearchIndex {
    std::vector<VMPickerChoice> of;
    std::vector<std::string> lowerNames;
    std::vector<std::string> lowerSubtitles;
    std::vector<std::size_t> byActivity;
    std::vector<std::size_t> byName;
  };
  const SearchIndex& searchIndex() const;
  std::optional<std::string> emptyTextFor(bool anyVM) const;

  mutable std::optional<SearchIndex> index_;
  std::string currentVMName_;
  VMPickerChooser chooser_;
  std::function<void()> dismiss_;
};

}  // namespace orvek
