/*
 * Carries a row's keyboard mark to the watches among its descendants; each runs its callback only
 * when the value differs from the one it last held.
 */
#include "App/Transcript/RowKeyboardFocusWatch.h"

#include <QtCore/QPointer>

#include <vector>

namespace orvek {

RowKeyboardFocusWatch::RowKeyboardFocusWatch(QObject* part, std::function<void(bool marked)> changed)
    : QObject(part), changed_(std::move(changed)) {
  setObjectName(QStringLiteral("row-keyboard-focus-watch"));
}

void RowKeyboardFocusWatch::setMarked(bool marked) {
  if (marked == marked_) return;
  marked_ = marked;
  if (changed_) changed_(marked);
}

void RowKeyboardFocusWatch::tell(QObject* row, bool marked) {
  if (!row) return;
  // Collected first: a watch's change may make or delete parts of the row.
  std::vector<QPointer<RowKeyboardFocusWatch>> watches;
  for (auto* watch : row->findChildren<RowKeyboardFocusWatch*>()) watches.emplace_back(watch);
  for (const auto& watch : watches) {
    // A callback run earlier in this loop may have deleted this watch, which leaves its QPointer
    // null.
    if (watch) watch->setMarked(marked);
  }
}

}  // namespace orvek
