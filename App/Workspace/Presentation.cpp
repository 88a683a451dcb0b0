#include "App/Workspace/Presentation.h"

namespace orvek {

std::string_view presentationKindName(PresentationKind kind) {
  switch (kind) {
    case PresentationKind::quickOpen: return "quick-open";
    case PresentationKind::netInspector: return "net-inspector";
    case PresentationKind::cacheInspector: return "cache-inspector";
    case PresentationKind::stallInspector: return "stall-inspector";
    case PresentationKind::voiceDebug: return "voice-debug";
    case PresentationKind::profiler: return "profiler";
    case PresentationKind::helpFeedback: return "help-feedback";
    case PresentationKind::profile: return "profile";
    case PresentationKind::about: return "about";
    case PresentationKind::subscribe: return "subscribe";
    case PresentationKind::appIconPicker: return "app-icon-picker";
    case PresentationKind::createVMAccountPicker: return "create-vm-account-picker";
  }
  return "presentation";
}

QString presentedSheetObjectName(PresentationKind kind) {
  const std::string_view name = presentationKindName(kind);
  return QStringLiteral("home-sheet-") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace orvek
