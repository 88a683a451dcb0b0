#include "App/Workspace/Presentation.h"

namespace orvek {

QString presentedSheetObjectName(PresentationKind kind) {
  const std::string_view name = kind.name();
  return QStringLiteral("home-sheet-") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace orvek
