/*
 * Looks sheets up by kind in one map; pointers from find() stay good while other kinds are added.
 */
#include "App/VM/Detail/VMDetailSheets.h"

#include <utility>

namespace orvek {

void VMDetailSheets::add(PresentationKind kind, Sheet sheet) { sheets_.insert_or_assign(kind, std::move(sheet)); }

const VMDetailSheets::Sheet* VMDetailSheets::find(PresentationKind kind) const {
  const auto found = sheets_.find(kind);
  return found == sheets_.end() ? nullptr : &found->second;
}

std::optional<PresentationKind> VMDetailSheets::kindNamed(std::string_view name) const {
  const auto found = sheets_.find(PresentationKind{name});
  // Hands back the stored key, not the temporary built from the caller's name.
  return found == sheets_.end() ? std::nullopt : std::optional(found->first);
}

}  // namespace orvek
