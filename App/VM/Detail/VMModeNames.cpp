/*
 * Two switches over VMMode, one giving translated titles and one fixed names; a value outside the
 * five cases leaves the switch and gets an empty string.
 */
#include "App/VM/Detail/VMModeNames.h"

#include <QtCore/QCoreApplication>

namespace orvek {

QString vmModeTitle(VMMode mode) {
  switch (mode) {
    // A free function has no tr(), so the context is spelled out; translations are looked up under
    // this exact string.
    case VMMode::chat: return QCoreApplication::translate("orvek::VMDetailView", "Chat");
    case VMMode::web: return QCoreApplication::translate("orvek::VMDetailView", "Web");
    case VMMode::terminal: return QCoreApplication::translate("orvek::VMDetailView", "Terminal");
    case VMMode::info: return QCoreApplication::translate("orvek::VMDetailView", "VM Info");
    case VMMode::diff: return QCoreApplication::translate("orvek::VMDetailView", "Diff");
  }
  return {};
}

const char* vmModeObjectName(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return "vm-detail-mode-chat";
    case VMMode::web: return "vm-detail-mode-web";
    case VMMode::terminal: return "vm-detail-mode-terminal";
    case VMMode::info: return "vm-detail-mode-info";
    case VMMode::diff: return "vm-detail-mode-diff";
  }
  return "";
}

}  // namespace orvek
