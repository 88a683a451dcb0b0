#pragma once

// What a window presents over its content: one sheet (or the quick-open palette, or the create-VM account picker)
// at a time. A window holds at most one presentation; presenting another replaces it, as a sheet presenter does.
//
// A presentation is named by an open identifier, a dashed name that the feature owning the sheet declares beside
// its install function, in the namespace `presentations`:
//
//   namespace presentations {
//   inline constexpr PresentationKind about{"about"};   // App/Account/Sheets/AccountSheets.h
//   }
//
// The workspace knows no sheet by name; the registry maps each identifier to the view its feature registered.

#include <QtCore/QString>

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Observation.h"

namespace orvek {

class PresentationKind {
 public:
  constexpr explicit PresentationKind(std::string_view name) : name_(name) {}
  // The dashed name ("net-inspector", "create-vm-account-picker").
  constexpr std::string_view name() const { return name_; }
  friend constexpr bool operator==(const PresentationKind&, const PresentationKind&) = default;
  friend constexpr auto operator<=>(const PresentationKind&, const PresentationKind&) = default;

 private:
  std::string_view name_;
};

// The dashed name of the kind.
inline std::string_view presentationKindName(PresentationKind kind) { return kind.name(); }
// The object name of the kind's sheet: "home-sheet-" + its dashed name ("home-sheet-net-inspector").
QString presentedSheetObjectName(PresentationKind kind);

struct Presentation {
  PresentationKind kind;
  // What the sheet is presented for when its kind alone does not say (an agent's address, a folder); mostly empty.
  std::vector<std::string> arguments = {};
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

// The one presentation of a window or a screen: presenting another replaces it, as a sheet presenter does; the
// view that shows it dismisses it when its sheet closes. Main thread only.
//
//   slot.present({presentations::about});   // the view observing `presentation` shows the about sheet
//   slot.isPresenting(presentations::about);  // true until the sheet closes
class PresentationSlot {
 public:
  // What is asked to show; none while nothing is presented.
  platform::Observed<std::optional<Presentation>> presentation;
  // Replaces what is presented.
  void present(Presentation request);
  // Dismisses whatever is presented.
  void dismiss();
  // Dismisses the presentation only while it is of this kind (a sheet closing never takes down its successor).
  void dismiss(PresentationKind kind);
  // Observed reads.
  bool isPresenting(PresentationKind kind) const;
  // Presents the kind when it is not presented, else dismisses it.
  void toggle(PresentationKind kind);
};

}  // namespace orvek
