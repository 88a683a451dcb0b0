/*
 * Shows a notice message in one of two forms: an info line for an MCP server change, or a row for
 * a background job. For a job, the host's callback may supply the row; with no callback, a
 * built-in disclosure shows the title over the command's output. Whether that disclosure is open
 * is kept in the shared expansion store under a key made from the job's group id, so it can
 * survive a rebuild of the row. A notice of neither kind leaves the row empty.
 */
#include "App/Transcript/NoticeRow.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/DisclosureLines.h"
#include "Transcript/TranscriptRowExpansion.h"

namespace orvek {

namespace {

// The stand-in for a job's tool row: the title as a disclosure over the command's output.
class JobDisclosure : public QWidget {
 public:
  JobDisclosure(const NoticeJob& job, bool expanded, TranscriptRowExpansion* expansion, QWidget* parent)
      : QWidget(parent), job_(job), expansion_(expansion) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::none);
    layout_->setSpacing(Metrics::snug);
    auto* title = new ElidedText(QString::fromStdString(job.title), Qt::ElideRight);
    setAppFont(title, AppFont::callout());
    setTextRole(title, ColorRole::secondaryText);
    header_ = new DisclosureHeader(title, nullptr, this);
    // Output that is missing or empty leaves nothing to open, so the header is not expandable. The
    // last line of the constructor asks the header for this, so it must be set before then; a
    // remembered open state is ignored for such a job.
    header_->setCanExpand(!job.result.toolResultText().value_or("").empty());
    header_->setHelp(QString::fromStdString(job.call.toolInputSummary().value_or("")));
    connect(header_, &QAbstractButton::clicked, this, [this] { setOpen(!open_); });
    layout_->addWidget(header_);
    setOpen(expanded && header_->canExpand());
  }

 private:
  // Sets header, store and body together, and also runs from the constructor, so building the row
  // writes its state to the store too. The key must match the one initiallyExpanded() reads: group
  // "g1" is kept as "tools:g1".
  void setOpen(bool open) {
    open_ = open;
    header_->setExpanded(open);
    if (expansion_) expansion_->setExpanded("tools:" + job_.groupID, open);
    // The old body leaves the layout now and is deleted later from the event loop. Clearing the
    // pointer lets the next opening build a fresh one; a closed row has no body at all.
    if (body_) {
      layout_->removeWidget(body_);
      body_->deleteLater();
      body_ = nullptr;
    }
    if (!open) return;
    body_ = new DisclosureBody(new DisclosureMono(job_.result.toolResultText().value_or("")), this);
    layout_->addWidget(body_);
  }

  // A copy, because the job passed in is a local of the NoticeRow constructor and the output is
  // read again on later clicks. The expansion store is not owned and may be null, in which case
  // nothing is remembered.
  NoticeJob job_;
  TranscriptRowExpansion* expansion_;
  QVBoxLayout* layout_;
  DisclosureHeader* header_;
  QWidget* body_ = nullptr;
  bool open_ = false;
};

}  // namespace

// Opens only when calls are inlined, a store exists and it holds the group as open; a null store
// means closed.
bool NoticeRow::initiallyExpanded(const NoticeJob& job, Calls calls, const TranscriptRowExpansion* expansion) {
  return calls == Calls::inlined && expansion && expansion->isExpanded("tools:" + job.groupID);
}

NoticeRow::NoticeRow(const MessageSnapshot& message, const DrevanWire::MessageNotice& notice, Calls calls,
                     NoticeRowContext context, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  // Tested first and ends with a return, so a notice that carried both kinds would show as the
  // info line.
  if (notice.mcpServerChangeNotice()) {
    setObjectName("mcp-notice");
    setAccessibleName(QString::fromStdString(message.displayText()));
    auto* row = new QHBoxLayout;
    row->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::none);
    row->setSpacing(Metrics::snug);
    auto* icon = new QLabel(this);
    icon->setPixmap(Icons::pixmap("info.circle", 13, color(ColorRole::secondaryText, palette())));
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* text = new QLabel(QString::fromStdString(message.displayText()), this);
    text->setObjectName("mcp-notice-text");
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    setAppFont(text, AppFont::subheadline());
    setTextRole(text, ColorRole::secondaryText);
    row->addWidget(text, 1);
    layout->addLayout(row);
    return;
  }
  const auto* job = notice.backgroundJob();
  if (!job) return;
  setObjectName("background-job-notice");
  const NoticeJob made = NoticeJob::make(message, *job, context.label);
  setAccessibleName(QString::fromStdString(made.title));
  const bool expanded = initiallyExpanded(made, calls, context.rowExpansion);
  // A host callback may return null, and then no row is added. setParent() below takes ownership
  // of a row the host made without a parent; for the built-in disclosure it changes nothing.
  QWidget* row = context.toolGroupRow ? context.toolGroupRow(made, calls == Calls::inlined, expanded)
                                      : new JobDisclosure(made, expanded, context.rowExpansion, this);
  if (row) {
    row->setParent(this);
    layout->addWidget(row);
  }
}

}  // namespace orvek

#include "moc_NoticeRow.cpp"
