#pragma once

// The decoded input of the "patch" tool, operation by operation: a header per operation and the diff of its old
// and new text (the diff viewer's snapshot view, which diffs and colours on the thread pool).

#include <QtWidgets/QWidget>

#include "App/Transcript/PatchInput.h"

namespace orvek {

class PatchInputView : public QWidget {
  Q_OBJECT

 public:
  PatchInputView(const PatchInput& patch, double diffFontSizeRaw, QWidget* parent = nullptr);
};

}  // namespace orvek
