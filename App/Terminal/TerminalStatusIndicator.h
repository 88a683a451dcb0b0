#pragma once

// The small status glyph beside a session's name: nothing for no status or idle, a spinner for work without
// progress, a progress ring, an accent dot when done, an orange mark when the program needs the user and a red dot
// after a failure. Its tooltip and accessible name are the record's summary line. Takes no space without a record.
//
//   auto* glyph = new TerminalStatusIndicator(10, parent);
//   glyph->setRecord(model.programStatus.get());

#include <QtWidgets/QWidget>

#include <optional>

#include "App/TerminalCore/ProgramStatus.h"

namespace platform {
class FrameClock;
}

namespace orvek {

// The spinner steps ten times a second, repaints only this glyph and pauses while the glyph is hidden or its window
// is minimised or not shown.
class TerminalStatusIndicator : public QWidget {
  Q_OBJECT

 public:
  explicit TerminalStatusIndicator(int size, QWidget* parent = nullptr);

  void setRecord(const std::optional<ProgramStatusRecord>& record);
  const std::optional<ProgramStatusRecord>& record() const { return record_; }

  // What is drawn for a record.
  enum class Glyph { none, spinner, ring, doneDot, blockedMark, errorDot };
  static Glyph glyphFor(const std::optional<ProgramStatusRecord>& record);
  Glyph glyph() const { return glyphFor(record_); }

  QSize sizeHint() const override;
  platform::FrameClock* spinnerClock() const { return spinner_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int size_;
  std::optional<ProgramStatusRecord> record_;
  platform::FrameClock* spinner_;
  int spinnerPhase_ = 0;
};

}  // namespace orvek
