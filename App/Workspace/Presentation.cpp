/*
 * Keeps a window's presentation in one observed optional, so presenting, replacing and dismissing
 * are all writes of that single value.
 */
#include "App/Workspace/Presentation.h"

namespace orvek {

QString presentedSheetObjectName(PresentationKind kind) {
  const std::string_view name = kind.name();
  return QStringLiteral("home-sheet-") + QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

void PresentationSlot::present(Presentation request) { presentation.set(std::move(request)); }

void PresentationSlot::dismiss() { presentation.set(std::nullopt); }

void PresentationSlot::dismiss(PresentationKind kind) {
  const auto& shown = presentation.peek();
  if (shown && shown->kind == kind) presentation.set(std::nullopt);
}

bool PresentationSlot::isPresenting(PresentationKind kind) const {
  const auto& shown = presentation.get();
  return shown && shown->kind == kind;
}

void PresentationSlot::toggle(PresentationKind kind) {
  // Only the kind is compared, so a sheet presented with arguments is dismissed too. A sheet of
  // another kind is replaced by this one, with empty arguments.
  const auto& shown = presentation.peek();
  if (shown && shown->kind == kind) {
    presentation.set(std::nullopt);
  } else {
    presentation.set(Presentation{kind});
  }
}

}  // namespace orvek
