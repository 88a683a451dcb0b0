#pragma once

// The text selection of one selectable area (the text blocks of one chat bubble, or any area that supplies its own
// text source): its two ends, whether it is drawn emphasized and whether a drag is in progress, and the layout of
// the latest layout pass it reads its text from.
//
//   TextSelection selection;
//   selection.layout = std::make_shared<SelectableTextLayout>(inputs);
//   selection.setSelection(start, end);
//   std::optional<QString> copied = selection.selectedText();
//
// The four observed fields notify only on a real change. Main thread only.

#include <QtCore/QRectF>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Transcript/SelectableTextLayout.h"
#include "Platform/Observation.h"

namespace orvek {

// An owner's own producer of selected text and of its full range; when set it replaces the layout for both.
struct SelectableTextSource {
  using Position = SelectableTextLayout::Position;
  std::function<QString(const Position& lower, const Position& upper)> text;
  std::function<std::optional<SelectableTextLayout::Range>(int column)> all;
};

class TextSelection {
 public:
  using Position = SelectableTextLayout::Position;

  platform::Observed<std::optional<Position>> anchor;
  platform::Observed<std::optional<Position>> focus;
  platform::Observed<bool> isEmphasized{false};
  platform::Observed<bool> isTracking{false};

  std::shared_ptr<const SelectableTextLayout> layout;
  std::vector<QRectF> exclusions;
  std::optional<SelectableTextSource> source;
  // Typing while text is selected; true when the characters were taken.
  std::function<bool(const QString& characters)> onType;

  // Both ends set and different.
  bool hasSelection() const;
  void setSelection(std::optional<Position> anchor, std::optional<Position> focus);
  void clear();
  // The text between the ends (through the source when set, else the layout); none when empty or unavailable.
  std::optional<QString> selectedText() const;
  // The range Select All takes: in the anchor's column (0 without one), the source's range, else the layout's.
  std::optional<SelectableTextLayout::Range> selectAllRange() const;
  // Whether a selection survives the move from `old` to `next`: nothing up to its last fragment changed.
  bool survives(const SelectableTextLayout& old, const SelectableTextLayout& next) const;
  // Characters a key press may hand to onType: not empty, no control or function-key characters.
  static bool isTypedText(const QString& characters);
};

}  // namespace orvek
