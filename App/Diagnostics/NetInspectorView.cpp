/*
 * Fills a two-page dialog from a NetInspector: a list page with counters, in-flight and finished
 * requests, and a detail page for one finished request. The constructor builds both pages and
 * hands render to observeRendering; render throws the list away and builds it again from the
 * inspector's current state. A click on a finished row carries its own copy of the entry to
 * showDetail, which refills the detail page and then switches to it. The inspector is held by
 * reference, so it must outlive the dialog.
 */
#include "App/Diagnostics/NetInspectorView.h"

#include <stdexcept>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Look/Metrics.h"
#include "Platform/Scheduler.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using namespace Diagnostics;

namespace {

// One request: badge, method, path and time over age, host, bytes and kind; then its note and error.
QWidget* entryRow(const NetInspector::Entry& e, platform::Instant now, QWidget* parent, bool link) {
  // Only a row made with link set is a RowButton, and only such a row gets an object name, ending
  // in the entry's id in upper case without braces. The static_cast in render relies on this.
  QWidget* row = link ? static_cast<QWidget*>(new RowButton(parent)) : new QWidget(parent);
  if (link) row->setObjectName(QStringLiteral("net-entry-row-") + e.id.toString(QUuid::WithoutBraces).toUpper());
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(Metrics::snug, Metrics::tight, Metrics::snug, Metrics::tight);
  column->setSpacing(Metrics::nudge);
  auto* first = new QHBoxLayout();
  first->setSpacing(Metrics::snug);
  first->addWidget(makeBadge(statusBadge(e), row));
  first->addWidget(makeLabel(qs(e.method), semibold(mono(AppFont::caption())), ColorRole::primaryText, row));
  QLabel* path = makeLabel(qs(requestPathText(e)), mono(AppFont::caption()), ColorRole::primaryText, row);
  // Ignored takes the text's own width out of the layout's sums, so a long path is clipped instead
  // of widening the sheet; the stretch of 1 gives it what the badge, method and time leave over.
  // The host below works the same way.
  path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  first->addWidget(path, 1);
  first->addSpacing(4);
  first->addWidget(makeLabel(qs(requestDurationText(e, now)), mono(AppFont::caption2()), ColorRole::secondaryText, row));
  column->addLayout(first);
  auto* second = new QHBoxLayout();
  second->setSpacing(Metrics::compact);
  second->addWidget(makeLabel(qs(requestAgeText(e, now)), mono(AppFont::caption2()).monospacedDigits(),
                              ColorRole::secondaryText, row));
  QLabel* host = makeLabel(qs(e.host), AppFont::caption2(), ColorRole::secondaryText, row);
  host->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  second->addWidget(host, 1);
  second->addSpacing(4);
  // A request that sent no bytes gets no up arrow, while the down arrow is shown even for zero.
  if (e.requestBytes > 0) {
    second->addWidget(makeLabel(QStringLiteral("\u2191") + qs(formatNetBytes(e.requestBytes)), mono(AppFont::caption2()),
                                ColorRole::secondaryText, row));
  }
  second->addWidget(makeLabel(QStringLiteral("\u2193") + qs(formatNetBytes(e.responseBytes)), mono(AppFont::caption2()),
                              ColorRole::secondaryText, row));
  second->addWidget(makeLabel(qs(std::string(NetInspector::rawValue(e.kind))), mono(AppFont::caption2()),
                              ColorRole::tertiaryText, row));
  column->addLayout(second);
  if (e.note && !e.note->empty()) column->addWidget(makeLabel(qs(*e.note), AppFont::caption2(), ColorRole::tertiaryText, row));
  if (e.error) {
    QLabel* error = makeLabel(qs(*e.error), AppFont::caption2(), ColorRole::error, row);
    error->setWordWrap(true);
    // Caps a wrapped error at two lines plus 2 pixels: a line spacing of 15 gives 32 pixels, and
    // further text is cut off in the row. showDetail passes on the whole message.
    error->setMaximumHeight(error->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(error);
  }
  return row;
}

}  // namespace

NetInspectorView::NetInspectorView(NetInspector& inspector, WallNow now, QWidget* parent)
    : QDialog(parent),
      inspector_(inspector),
      now_(std::move(now)) {
  // Tests the member, since the parameter has been moved from. An empty function would otherwise
  // throw only later, when render calls it.
  if (!now_) throw std::invalid_argument("NetInspectorView: no clock");
  pages_ = makeListAndDetailSheet(this, QStringLiteral("net-inspector"), tr("Network"), [this] { inspector_.clearRecent(); });
  // pages_ has to be filled first, because render writes into pages_.list and makes its widgets
  // children of pages_.listHost.
  platform::observeRendering(pages_.listHost, [this] { render(); });
}

void NetInspectorView::render() {
  clearLayout(pages_.list);
  const auto& inFlight = inspector_.inFlight();
  const auto& recent = inspector_.recent();
  const std::int64_t total = inspector_.totalCompleted();
  // One reading of the clock serves the whole pass, so the ages and durations in all rows refer to
  // the same moment.
  const platform::Instant now = now_();
  // Errors is counted over the recent entries alone, while Completed is the inspector's own total,
  // so the two can cover different sets of requests.
  pages_.list->addWidget(makeStatsRow({{QStringLiteral("Active"), QString::number(inFlight.size())},
                                 {QStringLiteral("Completed"), QString::number(total)},
                                 {QStringLiteral("Errors"), QString::number(errorCount(recent))}},
                                pages_.listHost, QStringLiteral("net-inspector")));
  if (!inFlight.empty()) {
    pages_.list->addWidget(makeSectionHeader(QStringLiteral("In flight (%1)").arg(inFlight.size()), pages_.listHost));
    for (const auto& e : inFlight) pages_.list->addWidget(entryRow(e, now, pages_.listHost, false));
  }
  QLabel* header = makeSectionHeader(qs(recentHeader(recent.size(), total)), pages_.listHost);
  header->setObjectName(QStringLiteral("net-inspector-recent-header"));
  pages_.list->addWidget(header);
  if (recent.empty()) {
    pages_.list->addWidget(makeLabel(tr("No completed requests yet."), AppFont::footnote(), ColorRole::secondaryText, pages_.listHost));
  }
  for (const auto& e : recent) {
    QWidget* row = entryRow(e, now, pages_.listHost, true);
    // The lambda keeps a copy of the entry, not a reference into recent(), since the log can
    // change while the row waits for a click.
    connect(static_cast<RowButton*>(row), &RowButton::clicked, this, [this, e] { showDetail(e); });
    pages_.list->addWidget(row);
  }
  pages_.list->addStretch(1);
}

void NetInspectorView::showDetail(const NetInspector::Entry& e) {
  clearLayout(pages_.detail);
  auto field = [&](const char* label, const std::string& value) {
    pages_.detail->addWidget(makeFieldRow(QString::fromLatin1(label), qs(value), pages_.detailHost));
  };
  pages_.detail->addWidget(makeSectionHeader(QStringLiteral("Request"), pages_.detailHost));
  field("Method", e.method);
  field("Host", e.host);
  field("Path", e.path);
  if (e.query && !e.query->empty()) field("Query", *e.query);
  field("Kind", std::string(NetInspector::rawValue(e.kind)));
  if (e.note) field("Note", *e.note);
  field("Started", standardDescription(e.startedAt));
  pages_.detail->addWidget(makeSectionHeader(QStringLiteral("Response"), pages_.detailHost));
  if (e.status) field("Status", std::to_string(*e.status));
  field("Request bytes", formatNetBytes(e.requestBytes));
  field("Response bytes", formatNetBytes(e.responseBytes));
  if (auto duration = requestDetailDurationText(e)) field("Duration", *duration);
  if (e.error) field("Error", *e.error);
  pages_.detail->addWidget(makeSectionHeader(QStringLiteral("URL"), pages_.detailHost));
  pages_.detail->addWidget(makeValueLabel(qs(e.url), mono(AppFont::footnote()), pages_.detailHost));
  pages_.detail->addStretch(1);
  showDetailPage(pages_, this, tr("Request"));
}

}  // namespace orvek
