#pragma once

// What the files of the transcript list (VirtualTranscriptList) share: the row host, the list's logs and limits.
// VirtualTranscriptList.cpp: the scroll bar, the rows and the events; ...Layout.cpp: placing, building ahead, hosting
// and heights; ...Scroll.cpp: scroll requests, tracking, the knob, width changes and premeasurement;
// ...Keyboard.cpp: the keyboard mark and clicks in web views. Only those files include it.

#include "App/Transcript/VirtualTranscriptList.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
#include <QtCore/QScopeGuard>
#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QResizeEvent>
#include <QtGui/QWheelEvent>
#include <QtWidgets/QLayout>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include "App/Look/KeyboardFocus.h"
#include "App/Look/Metrics.h"
#include "App/Transcript/ChatBubbleRow.h"
#include "App/Transcript/CommittedRowHeightCache.h"
#include "App/Transcript/FormattedTextView.h"
#include "App/Transcript/GroupKindTable.h"
#include "App/Transcript/MessageGroupRules.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "App/Transcript/TranscriptJumpLog.h"
#include "App/Transcript/TranscriptKeys.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {


namespace transcript_list_detail {

// The property of a row host that names the row it shows (for the text selection across rows).
constexpr const char* kHostRowProperty = "orvek.transcriptRowID";

// Whether no more than `left` widgets lie under `object` (the count stops as soon as there are more).
inline bool holdsAtMostWidgets(const QObject* object, std::size_t& left) {
  for (const QObject* child : object->children()) {
    if (!child->isWidgetType()) continue;
    if (left == 0) return false;
    --left;
    if (!holdsAtMostWidgets(child, left)) return false;
  }
  return true;
}

}  // namespace transcript_list_detail

namespace R = TranscriptListRules;

namespace transcript_list_detail {

inline const platform::Logger& listKeysLog() {
  static const platform::Logger log("transcript-keys");
  return log;
}

inline const platform::Logger& listLog() {
  static const platform::Logger log("virtual-transcript");
  return log;
}

constexpr double kUserScrollWindow = 0.5;
// Rows within this part of a screen above and below the viewport keep a row widget laid out off the visible area
// (built in idle rounds, one row a round), so that a scroll brings them in without building them.
constexpr double kAheadScreens = 0.5;
// A scroll command going at most this many screens builds the rows around its goal ahead too (Page Up and Page Down
// pressed again while one runs).
constexpr double kPagedScreens = 3;
// The main-thread time an idle round spends on the row it builds ahead (making its text's pieces, then measuring
// them), so that a scroll's frame that runs the round stays short whatever the row holds: with the frame's own work
// beside it (the scroll, the paint, the last piece begun before the deadline), well inside a 120 Hz frame on a busy
// machine, whose slower cores stretch all of it.
constexpr std::chrono::nanoseconds kAheadBudget = std::chrono::milliseconds(2);
// The main-thread time a frame spends making the pieces of rows it brings into view before their rounds finished
// them, and a reveal round spends going on with them: the rest of such a row stays blank, at its measured height,
// until later rounds make it.
constexpr std::chrono::nanoseconds kInViewBudget = std::chrono::milliseconds(3);

// The deadline `left` from now (one that has passed when nothing is left).
inline QDeadlineTimer aheadDeadline(std::chrono::nanoseconds left) {
  return QDeadlineTimer(std::max(left, std::chrono::nanoseconds(0)), Qt::PreciseTimer);
}
constexpr double kWheelIdleSeconds = 0.15;
// Parked row hosts beyond this many are reused when a row needs a host before an idle round deleted them.
constexpr std::size_t kParkedHostsKept = 8;
// Parked row hosts an idle round deletes (a host with a long reply's views takes a fraction of a millisecond).
constexpr std::size_t kReleasedPerRound = 4;
// About the widgets a round deletes: a parked host with a long reply's views is taken apart over several rounds.
constexpr std::size_t kReleasedWidgetsPerRound = 250;

}  // namespace transcript_list_detail

// One row of the list: the row's content inset 20 on each side and 1 above and below, and which item and version
// it shows. A host whose item or version differ from its row's is stale and is not trusted for measurement.
class TranscriptRowHost : public QWidget {
 public:
  TranscriptRowHost(TranscriptRowContent content, QWidget* fixed, QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("transcript-row-host"));
    // The host draws nothing and its row hangs from its top: when the row grows, only the strip it grew by is
    // exposed, so the list's scroll by that growth (following the end) moves what the viewport showed of the row
    // instead of painting all of it again. What changed inside the row asks for its own paint.
    setAttribute(Qt::WA_StaticContents);
    const QMargins inset(Metrics::larger, Metrics::hairline, Metrics::larger, Metrics::hairline);
    if (fixed) {
      auto* layout = new QVBoxLayout(this);
      layout->setContentsMargins(inset);
      layout->setSpacing(Metrics::none);
      fixed->setParent(this);
      layout->addWidget(fixed);
    } else {
      // A row's view fills the row: the light column places it without asking its texts for their natural sizes.
      auto* layout = new PieceColumnLayout(this, Metrics::none);
      layout->setContentsMargins(inset);
      row_ = new TranscriptRowView(std::move(content), this);
      layout->addWidget(row_);
    }
  }

  std::string itemID;
  std::int64_t itemVersion = -1;
  std::function<void(TranscriptRowHost*)> onLayoutRequest;

  TranscriptRowView* row() const { return row_; }

 protected:
  bool event(QEvent* event) override {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && onLayoutRequest) onLayoutRequest(this);
    return handled;
  }

 private:
  TranscriptRowView* row_ = nullptr;
};


using namespace transcript_list_detail;

template <typename F>
void VirtualTranscriptList::withCause(const char* cause, F&& body) {
  auto saved = scrollCause_;
  scrollCause_ = cause;
  body();
  scrollCause_ = std::move(saved);
}

}  // namespace orvek
