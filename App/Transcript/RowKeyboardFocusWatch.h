#pragma once

// The watch by which a row's parts learn that the transcript's keyboard mark stands on their row
// (TranscriptKeyboardMark.h).
//
// Main thread only.

#include <QtCore/QObject>

#include <functional>

namespace orvek {

// Tells a part of a row whether the keyboard mark of the transcript stands on the row. The watch is a child of the
// part (it goes with it); `changed` runs only when the answer changes.
class RowKeyboardFocusWatch : public QObject {
  Q_OBJECT

 public:
  RowKeyboardFocusWatch(QObject* part, std::function<void(bool marked)> changed);

  void setMarked(bool marked);
  // Tells every watch inside `row` (and `row`'s own).
  static void tell(QObject* row, bool marked);

 private:
  std::function<void(bool)> changed_;
  bool marked_ = false;
};

}  // namespace orvek
