/*
 * Tells a handler a row's id, version and size whenever one of them differs from the last report.
 * Resize and show events arrive through the event filter, a new item through setItem, and both
 * paths end in report, which drops repeats.
 */
#include "App/Transcript/TranscriptRowReport.h"

#include <QtCore/QEvent>
#include <QtWidgets/QWidget>

#include "Platform/MainQueue.h"

namespace orvek {

TranscriptRowReportObserver* TranscriptRowReportObserver::attach(QWidget* row, std::string id, int version,
                                                                 Handler onReport) {
  auto* observer = new TranscriptRowReportObserver(row, std::move(id), version, std::move(onReport));
  row->installEventFilter(observer);
  if (row->testAttribute(Qt::WA_Resized) || row->isVisible()) observer->report();
  return observer;
}

TranscriptRowReportObserver::TranscriptRowReportObserver(QWidget* row, std::string id, int version, Handler onReport)
    : QObject(row), row_(row), id_(std::move(id)), version_(version), onReport_(std::move(onReport)) {}

void TranscriptRowReportObserver::setItem(std::string id, int version) {
  id_ = std::move(id);
  version_ = version;
  // Before the first report there is no measurement to relabel, so a new item waits for the next
  // resize or show.
  if (last_) report();
}

bool TranscriptRowReportObserver::eventFilter(QObject* watched, QEvent* event) {
  if (watched == row_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) report();
  return QObject::eventFilter(watched, event);
}

void TranscriptRowReportObserver::report() {
  platform::assertMainThread();
  TranscriptRowReport value{id_, version_, QSizeF(row_->size())};
  if (last_ && *last_ == value) return;
  // Stored before the handler runs, so a handler that triggers another event at the same size
  // stops at the comparison.
  last_ = value;
  if (onReport_) onReport_(value);
}

}  // namespace orvek

#include "moc_TranscriptRowReport.cpp"
