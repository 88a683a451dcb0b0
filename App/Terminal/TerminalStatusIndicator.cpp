/*
 * Maps a program's status record to a glyph, a progress value and a tooltip line, which
 * setRecord() hands to the base class to draw. The mapping is kept in functions that need no
 * widget, so other code can build the same mark.
 */
#include "App/Terminal/TerminalStatusIndicator.h"

#include "App/Terminal/TerminalStatusNotifier.h"

namespace orvek {

TerminalStatusIndicator::Glyph TerminalStatusIndicator::glyphFor(const std::optional<ProgramStatusRecord>& record) {
  if (!record) return Glyph::none;
  switch (record->state) {
    case ProgramStatusState::idle: return Glyph::none;
    // The presence of progress decides, not its value: 0 percent still draws a ring.
    case ProgramStatusState::working: return record->progress ? Glyph::ring : Glyph::spinner;
    case ProgramStatusState::done: return Glyph::doneDot;
    case ProgramStatusState::blocked: return Glyph::blockedMark;
    case ProgramStatusState::error: return Glyph::errorDot;
  }
  return Glyph::none;
}

std::optional<StatusMark> programStatusMark(const std::optional<ProgramStatusRecord>& record) {
  if (!record) return std::nullopt;
  // An idle record still gives a mark, with no glyph but with its summary line; nullopt is kept
  // for a missing record.
  return StatusMark{TerminalStatusIndicator::glyphFor(record), record->progress.value_or(0),
                    programStatusSummaryLine(*record)};
}

TerminalStatusIndicator::TerminalStatusIndicator(int size, QWidget* parent) : StatusGlyphView(size, parent) {
  setObjectName(QStringLiteral("terminal-status-indicator"));
}

void TerminalStatusIndicator::setRecord(const std::optional<ProgramStatusRecord>& record) {
  record_ = record;
  setMark(programStatusMark(record));
}

}  // namespace orvek

#include "moc_TerminalStatusIndicator.cpp"
