#pragma once

// What a window presents over its content: one sheet (or the quick-open palette, or the create-VM account picker)
// at a time. A window holds at most one presentation; presenting another replaces it, as a sheet presenter does.

#include <QtCore/QString>

#include <array>
#include <optional>
#include <string_view>

namespace orvek {

enum class PresentationKind {
  quickOpen,
  netInspector,
  cacheInspector,
  stallInspector,
  voiceDebug,
  profiler,
  helpFeedback,
  profile,
  about,
  subscribe,
  appIconPicker,
  createVMAccountPicker
};

inline constexpr std::array<PresentationKind, 12> kAllPresentationKinds = {
    PresentationKind::quickOpen,     PresentationKind::netInspector, PresentationKind::cacheInspector,
    PresentationKind::stallInspector, PresentationKind::voiceDebug,  PresentationKind::profiler,
    PresentationKind::helpFeedback,  PresentationKind::profile,      PresentationKind::about,
    PresentationKind::subscribe,     PresentationKind::appIconPicker, PresentationKind::createVMAccountPicker};

// A dashed name of the kind ("net-inspector", "create-vm-account-picker").
std::string_view presentationKindName(PresentationKind kind);
// The object name of the kind's sheet: "home-sheet-" + its dashed name ("home-sheet-net-inspector").
QString presentedSheetObjectName(PresentationKind kind);

struct Presentation {
  PresentationKind kind = PresentationKind::about;
  friend bool operator==(const Presentation&, const Presentation&) = default;
};

}  // namespace orvek
