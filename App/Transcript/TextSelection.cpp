/*
 * Answers what a selection covers and which text it yields, from two ends that may lie in either
 * order. A source, when set, is asked first for text and full range and decides how a layout
 * change is judged, with the layout serving otherwise. So one of the two has to be in place before
 * text or range is asked for.
 */
#include "App/Transcript/TextSelection.h"

#include <algorithm>

namespace orvek {

bool TextSelection::hasSelection() const {
  const auto& a = anchor.peek();
  const auto& f = focus.peek();
  return a && f && !(*a == *f);
}

void TextSelection::setSelection(std::optional<Position> a, std::optional<Position> f) {
  anchor.set(a);
  focus.set(f);
}

void TextSelection::clear() {
  anchor.set(std::nullopt);
  focus.set(std::nullopt);
}

std::optional<QString> TextSelection::selectedText() const {
  if (!hasSelection()) return std::nullopt;
  const Position& a = *anchor.peek();
  const Position& f = *focus.peek();
  // An upward drag leaves the focus before the anchor, while the text producers take the earlier
  // end first.
  const Position& lower = a.before(f) ? a : f;
  const Position& upper = a.before(f) ? f : a;
  QString text;
  if (source) {
    // A source without a text function yields none, with no fall back to the layout.
    text = source->text ? source->text(lower, upper) : QString();
  } else if (layout) {
    text = layout->text(lower, upper);
  } else {
    return std::nullopt;
  }
  if (text.isEmpty()) return std::nullopt;
  return text;
}

std::optional<SelectableTextLayout::Range> TextSelection::selectAllRange() const {
  const int column = anchor.peek() ? anchor.peek()->column : 0;
  if (source && source->all) {
    if (auto range = source->all(column)) return range;
  }
  if (layout) return layout->fullRange(column);
  return std::nullopt;
}

bool TextSelection::survives(const SelectableTextLayout& old, const SelectableTextLayout& next) const {
  const auto& a = anchor.peek();
  const auto& f = focus.peek();
  if (!a || !f) return true;
  const int last = std::max(a->fragment, f->fragment);
  // With a source, fragments pair up by key and column, and one missing from the old layout counts
  // as no change. Without one they pair by index: a last fragment of 2 needs three in both
  // layouts.
  if (source) {
    for (const auto& fragment : next.fragments()) {
      if (fragment.key() > last) continue;
      const auto* before = old.fragment(fragment.key(), fragment.column());
      if (!before) continue;
      if (!(before->source() == fragment.source())) return false;
    }
    return true;
  }
  const auto count = static_cast<std::size_t>(last) + 1;
  if (old.fragments().size() < count || next.fragments().size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!(old.fragments()[i].source() == next.fragments()[i].source())) return false;
  }
  return true;
}

bool TextSelection::isTypedText(const QString& characters) {
  if (characters.isEmpty()) return false;
  for (QChar c : characters) {
    const char16_t u = c.unicode();
    if (u < 0x20 || u == 0x7F) return false;
    if (u >= 0xF700 && u <= 0xF8FF) return false;
  }
  return true;
}

}  // namespace orvek
