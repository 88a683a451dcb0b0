#pragma once

// The decoded input of the "patch" tool, operation by operation: a header per operation and the diff of its old
// and new text (the diff viewer's snapshot view, which diffs and colours on the thread pool).

#include <QtWidgets/QWidget>

#include <memory>

#include "App/Transcript/PatchInput.h"

namespace orvek {

class RowCache;

class PatchInputView : public QWidget {
  Q_OBJECT

 public:
  // `rowCache`: the app's finished diff rows; none: each operation's diff keeps only its own.
  PatchInputView(const PatchInput& patch, double diffFontSizeRaw, QWidget* parent = nullptr,
                 std::shared_ptr<RowCache> rowCache = {});
};

}  // namespace orvek
