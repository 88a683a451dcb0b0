#pragma once

// A session's status glyph beside its name, drawn from what the program in it reports (its ProgramStatusRecord):
// nothing for no status or idle, a spinner for work without progress, a progress ring, an accent dot when done, an
// orange mark when the program needs the user and a red dot after a failure; the record's summary line as tooltip.
//
//   auto* glyph = new TerminalStatusIndicator(10, parent);
//   glyph->setRecord(model.programStatus.get());

#include <optional>

#include "App/Look/StatusGlyph.h"
#include "App/TerminalCore/ProgramStatus.h"

namespace orvek {

// The mark a program's status record is drawn with (none without a record).
std::optional<StatusMark> programStatusMark(const std::optional<ProgramStatusRecord>& record);

class TerminalStatusIndicator : public StatusGlyphView {
  Q_OBJECT

 public:
  explicit TerminalStatusIndicator(int size, QWidget* parent = nullptr);

  void setRecord(const std::optional<ProgramStatusRecord>& record);
  const std::optional<ProgramStatusRecord>& record() const { return record_; }

  using Glyph = StatusMark::Glyph;
  static Glyph glyphFor(const std::optional<ProgramStatusRecord>& record);

 private:
  std::optional<ProgramStatusRecord> record_;
};

}  // namespace orvek
