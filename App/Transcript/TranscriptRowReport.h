#pragma once

// The measurement a hosted transcript item reports about itself after layout: which item, which content version
// of it, and the size it took. The virtual list uses the version to ignore a measurement of other content and the
// width to ignore one made at another column width; this value applies no tolerance of its own.
//
//   TranscriptRowReportObserver::attach(rowWidget, item.id, item.version,
//       [list = QPointer(list)](const TranscriptRowReport& r) { if (list) list->rowDidReport(r); });

#include <QtCore/QObject>
#include <QtCore/QSizeF>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace orvek {

struct TranscriptRowReport {
  std::string id;
  int version = 0;
  QSizeF size;

  // Exact equality of the id, the version and both dimensions.
  friend bool operator==(const TranscriptRowReport& a, const TranscriptRowReport& b) {
    return a.id == b.id && a.version == b.version && a.size.width() == b.size.width() &&
           a.size.height() == b.size.height();
  }
};

// Watches a hosted row's geometry and calls its handler, on the main thread, with the first report once the row
// is laid out and again whenever the report differs from the last one delivered.
class TranscriptRowReportObserver : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<void(const TranscriptRowReport&)>;

  // Attaches an observer to `row` (which owns it) and reports at once when the row already has a size.
  static TranscriptRowReportObserver* attach(QWidget* row, std::string id, int version, Handler onReport);

  // The row now shows another item or another version of it; reports when that changes the value.
  void setItem(std::string id, int version);

  // The last report delivered.
  const std::optional<TranscriptRowReport>& lastReport() const { return last_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TranscriptRowReportObserver(QWidget* row, std::string id, int version, Handler onReport);
  void report();

  QWidget* row_;
  std::string id_;
  int version_;
  Handler onReport_;
  std::optional<TranscriptRowReport> last_;
};

}  // namespace orvek
