#pragma once

// The transcript row of a system notice: an MCP server change as a quiet line with an information symbol, a
// background job that finished, failed or was lost as a grouped tool-call row of one synthetic shell command and its
// result, so that it reads and opens exactly like a command the agent ran.
//
//   auto* row = new orvek::NoticeRow(message, notice, NoticeRow::Calls::inlined, context);

#include <QtWidgets/QWidget>

#include <functional>

#include "App/Transcript/MessageUserParts.h"
#include "DrevanWire/MessageUserData.h"

namespace orvek {

class TranscriptRowExpansion;

struct NoticeRowContext {
  // Makes the grouped tool-call row of a job (the tool-call rows); `inlineCalls` is the presentation, `expanded`
  // the row's initial expansion. Empty: a disclosure of the title over the result stands in.
  std::function<QWidget*(const NoticeJob& job, bool inlineCalls, bool expanded)> toolGroupRow;
  // The one-line title of a tool call (the agent tool-name labels); empty: the input's first line.
  NoticeJob::Label label;
  // Where an inline job row's expansion is kept (the transcript's); none: it opens closed.
  TranscriptRowExpansion* rowExpansion = nullptr;
};

class NoticeRow : public QWidget {
  Q_OBJECT
 public:
  enum class Calls { inlined, sheet };
  NoticeRow(const MessageSnapshot& message, const DrevanWire::MessageNotice& notice, Calls calls,
            NoticeRowContext context, QWidget* parent = nullptr);

  // The job row's initial expansion: remembered for inline rows, always closed for sheet rows.
  static bool initiallyExpanded(const NoticeJob& job, Calls calls, const TranscriptRowExpansion* expansion);
};

}  // namespace orvek
