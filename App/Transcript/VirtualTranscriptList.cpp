#include "App/Transcript/VirtualTranscriptList.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QElapsedTimer>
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

namespace {

// The property of a row host that names the row it shows (for the text selection across rows).
constexpr const char* kHostRowProperty = "orvek.transcriptRowID";

}  // namespace

namespace R = TranscriptListRules;

namespace {

const platform::Logger& keysLog() {
  static const platform::Logger log("transcript-keys");
  return log;
}

const platform::Logger& listLog() {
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
// them), so that a scroll's frame that runs the round stays short whatever the row holds.
constexpr std::chrono::nanoseconds kAheadBudget = std::chrono::milliseconds(4);
// The main-thread time a frame spends making the pieces of rows it brings into view before their rounds finished
// them, and a reveal round spends going on with them: the rest of such a row stays blank, at its measured height,
// until later rounds make it.
constexpr std::chrono::nanoseconds kInViewBudget = std::chrono::milliseconds(3);

// The deadline `left` from now (one that has passed when nothing is left).
QDeadlineTimer aheadDeadline(std::chrono::nanoseconds left) {
  return QDeadlineTimer(std::max(left, std::chrono::nanoseconds(0)), Qt::PreciseTimer);
}
constexpr double kWheelIdleSeconds = 0.15;
// Parked row hosts beyond this many are reused when a row needs a host before an idle round deleted them.
constexpr std::size_t kParkedHostsKept = 8;
// Parked row hosts an idle round deletes (a host with a long reply's views takes a fraction of a millisecond).
constexpr std::size_t kReleasedPerRound = 4;

}  // namespace

// One row of the list: the row's content inset 20 on each side and 1 above and below, and which item and version
// it shows. A host whose item or version differ from its row's is stale and is not trusted for measurement.
class TranscriptRowHost : public QWidget {
 public:
  TranscriptRowHost(TranscriptRowContent content, QWidget* fixed, QWidget* parent)
      : QWidget(parent) {
    setObjectName(QStringLiteral("transcript-row-host"));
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

// ---- Scroll bar ----

TranscriptScrollBar::TranscriptScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
  setObjectName(QStringLiteral("transcript-scroller"));
}

QRect TranscriptScrollBar::knobRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}

QRect TranscriptScrollBar::slotRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
}

TranscriptScrollBar::Drawn TranscriptScrollBar::drawn() const {
  return Drawn{knobRect(), value() <= minimum(), value() >= maximum()};
}

void TranscriptScrollBar::sliderChange(SliderChange) {
  // The list moves the range and the value several times in one turn (a row added, measured, followed). What the
  // bar draws is compared once they settled: the check is posted ahead of the paint (which Qt posts at a low
  // priority), and a paint is asked for when the bar is to draw other than it was last asked to.
  if (checkPosted_ || (asked_ && *asked_ == drawn())) return;
  checkPosted_ = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        checkPosted_ = false;
        const Drawn now = drawn();
        if (asked_ && *asked_ == now) return;
        asked_ = now;
        update();
      },
      Qt::QueuedConnection);
}

void TranscriptScrollBar::reflect(int maximum, int pageStep, int value) {
  if (tracking_) return;
  setPageStep(std::max(pageStep, 1));
  setSingleStep(40);
  setRange(0, std::max(maximum, 0));
  setValue(value);
}

void TranscriptScrollBar::mousePressEvent(QMouseEvent* event) {
  const QRect knob = knobRect();
  if (event->button() != Qt::LeftButton || !knob.contains(event->position().toPoint()) || !onKnobMoved) {
    pressed_ = true;
    if (onPressBegan) onPressBegan();
    QScrollBar::mousePressEvent(event);
    return;
  }
  const QRect slot = slotRect();
  const double travel = slot.height() - knob.height();
  if (travel <= 1) {
    event->accept();
    return;
  }
  grabOffset_ = event->position().y() - knob.top();
  trackedValue_ = maximum() > 0 ? static_cast<double>(value()) / maximum() : 0;
  tracking_ = true;
  if (onKnobBegan) onKnobBegan();
  event->accept();
}

void TranscriptScrollBar::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) {
    QScrollBar::mouseMoveEvent(event);
    return;
  }
  const QRect knob = knobRect();
  const QRect slot = slotRect();
  const double travel = slot.height() - knob.height();
  const double value = TranscriptListRules::knobValue(event->position().y() - grabOffset_, slot.top(), travel);
  if (value != trackedValue_) {
    trackedValue_ = value;
    if (onKnobMoved) onKnobMoved(value);
    QSignalBlocker block(this);
    setValue(static_cast<int>(std::lround(value * maximum())));
  }
  event->accept();
}

void TranscriptScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  if (tracking_) {
    tracking_ = false;
    if (onKnobEnded) onKnobEnded();
    event->accept();
    return;
  }
  QScrollBar::mouseReleaseEvent(event);
  if (pressed_) {
    pressed_ = false;
    if (onPressEnded) onPressEnded();
  }
}

// ---- List ----

template <typename F>
void VirtualTranscriptList::withCause(const char* cause, F&& body) {
  auto saved = scrollCause_;
  scrollCause_ = cause;
  body();
  scrollCause_ = std::move(saved);
}

VirtualTranscriptList::VirtualTranscriptList(VirtualTranscriptServices services, TranscriptPlaceStore place,
                                             TranscriptRowContent content, QWidget* header, QWidget* footer,
                                             QWidget* parent)
    : QAbstractScrollArea(parent),
      services_(services),
      scheduler_(*services.scheduler),
      placeStore_(std::move(place)),
      content_(std::move(content)),
      bar_(new TranscriptScrollBar(this)),
      header_(header),
      footer_(footer),
      keyScroll_(*services.scheduler),
      self_(std::make_shared<VirtualTranscriptList*>(this)) {
  aheadBudget_ = kAheadBudget;
  setObjectName(QStringLiteral("transcript-list"));
  setAccessibleName(tr("Messages"));
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBar(bar_);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The viewport fills itself with the window's background (what showed through it before): an opaque viewport lets
  // a scroll move what it shows and paint only the rows it brings in.
  viewport()->setBackgroundRole(QPalette::Window);
  viewport()->setAutoFillBackground(true);
  // One stop of the window's Tab walk (a click in the rows leaves the keyboard where it was); the list marks the
  // message the keyboard is on itself and takes the plain paging keys for that mark.
  setFocusPolicy(Qt::TabFocus);
  setProperty(KeyboardFocus::kDrawsOwnFocusRing, true);
  setProperty(TranscriptKeys::kMovesOwnMark, true);
  mark_ = new TranscriptKeyboardMarkView(viewport());

  // The hidden sizer in which rows away from the viewport are measured.
  sizerHost_ = new TranscriptRowHost(content_, nullptr, viewport());
  sizerHost_->setObjectName(QStringLiteral("transcript-sizer"));
  sizerHost_->hide();
  sizer_ = static_cast<TranscriptRowHost*>(sizerHost_)->row();

  // A selection begun in one bubble carries on into the bubbles of other rows, in the order of the rows.
  textSpan_ = std::make_unique<TextSelectionSpan>(viewport());
  textSpan_->rowOf = [root = viewport()](const QWidget* widget) -> std::optional<std::string> {
    for (const QWidget* w = widget; w && w != root; w = w->parentWidget()) {
      const QString id = w->property(kHostRowProperty).toString();
      if (!id.isEmpty()) return id.toStdString();
    }
    return std::nullopt;
  };
  textSpan_->rowIndex = [this](const std::string& id) { return indexOf(id); };
  textSpan_->rowIDs = [this] {
    std::vector<std::string> ids;
    ids.reserve(items_.size());
    for (const auto& item : items_) ids.push_back(item.id);
    return ids;
  };
  textSpan_->rowText = [this](const std::string& id) -> std::optional<std::string> {
    const ChannelMessageRow* row = rowFor(id);
    const ChannelMessageGroup* group = row ? row->group() : nullptr;
    if (!group) return std::nullopt;
    if (!groupKind(group->kind).selectableText) return std::nullopt;
    return MessageGroupRules::joinedDisplayText(group->messages);
  };
  TextSelectionSpan::attach(viewport(), textSpan_.get());

  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  const auto with = [weak](auto fn) {
    return [weak, fn](auto&&... args) {
      if (const auto self = weak.lock(); self && *self) fn(**self, std::forward<decltype(args)>(args)...);
    };
  };
  state_.scrollToBottom = with([](VirtualTranscriptList& l) { l.scrollToBottom(); });
  state_.scrollToRow = with([](VirtualTranscriptList& l, const std::string& id) {
    l.withCause("explicit", [&] { l.scrollToRow(id); });
  });
  state_.followIfTailing = with([](VirtualTranscriptList& l) { l.followIfTailing(); });
  state_.scroll = with([](VirtualTranscriptList& l, TranscriptScrollCommand c) { l.perform(c); });

  bar_->onKnobBegan = with([](VirtualTranscriptList& l) { l.knobBegan(); });
  bar_->onKnobMoved = with([](VirtualTranscriptList& l, double v) { l.knobMoved(v); });
  bar_->onKnobEnded = with([](VirtualTranscriptList& l) { l.knobEnded(); });
  bar_->onPressBegan = with([](VirtualTranscriptList& l) {
    ++l.userInputDepth_;
    l.lastUserScroll_ = l.scheduler_.mediaTime();
    l.liveScrollStarted();
  });
  bar_->onPressEnded = with([](VirtualTranscriptList& l) {
    l.userInputDepth_ = std::max(l.userInputDepth_ - 1, 0);
    l.lastUserScroll_ = l.scheduler_.mediaTime();
    if (l.isLiveScrolling_) l.liveScrollEnded();
  });
  headerHost_ = makeHost(header_ ? header_ : new QWidget);
  headerHost_->setObjectName(QStringLiteral("transcript-header"));
  footerHost_ = makeHost(footer_ ? footer_ : new QWidget);
  footerHost_->setObjectName(QStringLiteral("transcript-footer"));
  rebuildTops();
}

VirtualTranscriptList::~VirtualTranscriptList() {
  *self_ = nullptr;
  removeWebClickMonitor();
}

TranscriptPlaceSaver& VirtualTranscriptList::place() {
  if (!place_) {
    std::weak_ptr<VirtualTranscriptList*> weak = self_;
    place_ = std::make_unique<TranscriptPlaceSaver>(
        scheduler_, platform::seconds(0.3), TranscriptItem::headerID,
        [weak]() -> std::optional<std::string> {
          const auto self = weak.lock();
          if (!self || !*self) return std::nullopt;
          const auto anchor = (*self)->topAnchor();
          return anchor ? std::optional(anchor->id) : std::nullopt;
        },
        [weak](const std::optional<std::string>& row, bool tailing) {
          const auto self = weak.lock();
          if (self && *self && (*self)->placeStore_.save) (*self)->placeStore_.save(row, tailing);
        });
  }
  return *place_;
}

bool VirtualTranscriptList::isTailing() const { return place_ ? place_->isTailing() : true; }

double VirtualTranscriptList::viewportHeight() const { return viewport()->height(); }
double VirtualTranscriptList::tableWidth() const { return viewport()->width(); }
double VirtualTranscriptList::bottomOffset() const { return std::max(documentHeight() - viewportHeight(), 0.0); }
bool VirtualTranscriptList::atBottom() const {
  return scrollY_ + viewportHeight() >= documentHeight() - R::kBottomSlack;
}

long VirtualTranscriptList::indexOf(const std::string& id) const {
  const auto it = indexByID_.find(id);
  return it == indexByID_.end() ? -1 : it->second;
}

double VirtualTranscriptList::rowTop(long index) const {
  if (index < 0 || index >= static_cast<long>(tableHeights_.size())) return documentHeight();
  return tops_[static_cast<std::size_t>(index)];
}

const ChannelMessageRow* VirtualTranscriptList::rowFor(const std::string& id) const {
  // The row of the last input by its item; none when the owner changed the rows since (until the next input).
  const long item = indexOf(id);
  if (item < 0 || !rows_ || static_cast<std::size_t>(item) >= itemRows_.size()) return nullptr;
  const std::size_t index = itemRows_[static_cast<std::size_t>(item)];
  if (index >= rows_->size() || (*rows_)[index].id != id) return nullptr;
  return &(*rows_)[index];
}

int VirtualTranscriptList::liveRowWidgets() const {
  return static_cast<int>(hostsByID_.size() + pool_.size());
}

int VirtualTranscriptList::visibleRowWidgets() const {
  int count = 0;
  for (const auto& [id, host] : hostsByID_) count += host->isVisible() ? 1 : 0;
  return count;
}

QWidget* VirtualTranscriptList::rowWidget(const std::string& id) const {
  const auto it = hostsByID_.find(id);
  return it == hostsByID_.end() ? nullptr : it->second;
}

// ---- Rows ----

void VirtualTranscriptList::applyRows(Input input) {
  if (std::isnan(input.textScale) || input.textScale != textScale_) {
    const bool first = items_.empty() && heights_.entries.empty();
    textScale_ = input.textScale;
    if (!first) {
      heights_.entries.clear();
      refreshVisibleRows();
      reflow();
    }
  }
  const TranscriptRowsStamp stamp{input.source, input.conversationID, input.rowsGeneration};
  if (appliedRows_ == stamp) return;
  static const std::vector<ChannelMessageRow> noRows;
  static const TranscriptToolResults noResults;
  static const TranscriptToolResultFingerprints noFingerprints;
  static const TranscriptFacts noFacts;
  rows_ = input.rows ? input.rows : &noRows;
  toolResults_ = input.toolResults ? input.toolResults : &noResults;
  fingerprints_ = input.fingerprints ? input.fingerprints : &noFingerprints;
  facts_ = input.facts ? input.facts : &noFacts;
  appliedRows_ = stamp;
  // Leading rows the record vouches for since the items were last brought up to date; the items follow the rows
  // from here on, whichever way they are brought there.
  std::size_t unchangedRows = 0;
  if (input.changes && appliedChangesIdentity_ != 0) {
    unchangedRows = input.changes->keptSince(appliedChangesIdentity_, appliedChangesRevision_);
  }
  appliedChangesIdentity_ = input.changes ? input.changes->identity() : 0;
  appliedChangesRevision_ = input.changes ? input.changes->revision() : 0;
  const auto noteDuplicates = [this](std::size_t duplicates) {
    if (duplicates == 0 || duplicateLogged_) return;
    duplicateLogged_ = true;
    listLog().warning("transcript rows repeat " + std::to_string(duplicates) +
                      " ids; the later row of each id is shown");
  };

  if (input.conversationID == conversationID_ && !items_.empty()) {
    // The place to keep is read from the items as they were.
    std::optional<TranscriptAnchor> anchor;
    if (!isTailing()) anchor = resizeAnchor_ ? resizeAnchor_ : requestedAnchor_ ? requestedAnchor_ : topAnchor();
    std::optional<long> anchorIndex;
    if (anchor) {
      const long i = indexOf(anchor->id);
      if (i >= 0) anchorIndex = i;
    }
    const std::size_t oldCount = items_.size();
    // Of two rows with one id the later wins; rows that keep their place are only compared.
    std::optional<TranscriptDiff> update = itemList_.update(*rows_, *fingerprints_, *facts_, unchangedRows);
    if (!update) {
      std::vector<TranscriptItem> old = std::move(items_);
      noteDuplicates(itemList_.assign(*rows_, *fingerprints_, *facts_));
      update = TranscriptDiff(old, items_);
    }
    const TranscriptDiff& diff = *update;
    if (diff.isEmpty()) return;
    resolveChangedHeights(&diff, oldCount);
    apply(diff);
    measureTailRows();
    std::optional<long> changeStart;
    if (diff.isFullReload) {
      changeStart = 0;
    } else if (!diff.removed.empty()) {
      changeStart = diff.removed.lower;
    } else if (!diff.inserted.empty()) {
      changeStart = diff.inserted.lower;
    }
    withCause(diff.isFullReload ? "reloadData" : "rowsChanged", [&] { restore(anchor, changeStart, anchorIndex); });
    openIfReady();
    layoutRows();
    return;
  }
  // Another conversation (or the first rows).
  conversationID_ = input.conversationID;
  requestedAnchor_.reset();
  prepared_.clear();
  noteDuplicates(itemList_.assign(*rows_, *fingerprints_, *facts_));
  resolveChangedHeights();
  apply(TranscriptDiff(std::vector<TranscriptItem>{}, items_));
  openGate_.isWaiting = true;
  settledAnchor_.reset();
  openIfReady();
  layoutRows();
  schedulePremeasure();
}

void VirtualTranscriptList::resolveChangedHeights(const TranscriptDiff* diff, std::size_t oldCount) {
  // Items that kept their id and version keep their resolved height at an unchanged width; only the new and the
  // reloaded ones are resolved (the same values a full resolution gives them), and the tops from the first change.
  if (diff && !diff->isFullReload && resolvedHeights_.size() == oldCount && tableHeights_.size() == oldCount &&
      std::abs(tableWidth() - resolvedTableWidth_) < 0.5) {
    const long inserted = diff->inserted.size();
    const long removed = diff->removed.size();
    const long count = static_cast<long>(items_.size());
    const long start = !diff->removed.empty()    ? diff->removed.lower
                       : !diff->inserted.empty() ? diff->inserted.lower
                                                 : count;
    // Heights before the change stay where they are; the ones after it move by the change in count.
    if (start < count || removed > 0) {
      const auto first = resolvedHeights_.begin() + start;
      if (removed > 0) resolvedHeights_.erase(first, first + removed);
      resolvedHeights_.insert(resolvedHeights_.begin() + start, static_cast<std::size_t>(inserted), 0.0);
      for (long i = start; i < start + inserted; ++i) {
        resolvedHeights_[static_cast<std::size_t>(i)] = resolveHeight(static_cast<std::size_t>(i));
      }
    }
    long first = start;
    for (const long i : diff->reloaded) {
      resolvedHeights_[static_cast<std::size_t>(i)] = resolveHeight(static_cast<std::size_t>(i));
      first = std::min(first, i);
    }
    // The table is told the changed part only.
    tableHeights_.resize(resolvedHeights_.size());
    const auto from = static_cast<std::size_t>(std::clamp(first, 0L, count));
    std::copy(resolvedHeights_.begin() + static_cast<std::ptrdiff_t>(from), resolvedHeights_.end(),
              tableHeights_.begin() + static_cast<std::ptrdiff_t>(from));
    rebuildTops(from);
    return;
  }
  resolveHeights();
}

double VirtualTranscriptList::resolveHeight(std::size_t index) const {
  const double width = R::resolutionWidth(tableWidth());
  const double text = width - R::kCellPadding;
  const TranscriptItem& item = items_[index];
  const ChannelMessageRow* row = item.kind == TranscriptItem::Kind::row ? rowFor(item.id) : nullptr;
  const R::RowClass rowClass = R::rowClass(row);
  std::optional<double> committed;
  if (item.kind == TranscriptItem::Kind::row && !rowClass.isVolatile && std::isfinite(text) && text > 1 &&
      services_.heightCache) {
    if (const auto size =
            services_.heightCache->size(CommittedRowHeightCache::key(item.id, text, item.version, textScale_))) {
      committed = size->height;
    }
  }
  return R::resolveHeight(committed, heights_.find(item.id), item.version, width, rowClass.scalesWithWidth,
                          R::estimatedHeight(item, row, width));
}

void VirtualTranscriptList::resolveHeights() {
  resolvedTableWidth_ = tableWidth();
  resolvedHeights_.resize(items_.size());
  for (std::size_t i = 0; i < items_.size(); ++i) resolvedHeights_[i] = resolveHeight(i);
  tableHeights_ = resolvedHeights_;
  rebuildTops();
}

void VirtualTranscriptList::rebuildTops(std::size_t from) {
  tops_.resize(tableHeights_.size() + 1);
  from = std::min(from, tableHeights_.size());
  double y = from == 0 ? 0 : tops_[from];
  for (std::size_t i = from; i < tableHeights_.size(); ++i) {
    tops_[i] = y;
    y += tableHeights_[i];
  }
  tops_[tableHeights_.size()] = y;
}

void VirtualTranscriptList::apply(const TranscriptDiff& diff) {
  const bool wasMutating = isMutatingTable_;
  isMutatingTable_ = true;
  ++tableMutations_;
  // Hosts whose item changed version are reconfigured; hosts of removed items go back to the pool.
  for (auto it = hostsByID_.begin(); it != hostsByID_.end();) {
    TranscriptRowHost* host = it->second;
    const long i = indexOf(it->first);
    if (i < 0) {
      it = hostsByID_.erase(it);
      releaseHost(host);
      continue;
    }
    if (items_[static_cast<std::size_t>(i)].version != host->itemVersion || diff.isFullReload) configure(host, i);
    ++it;
  }
  isMutatingTable_ = wasMutating;
  syncScrollBar();
}

void VirtualTranscriptList::measureTailRows() {
  if (!isTailing() || openGate_.isWaiting || isLiveScrolling_ || isTrackingKnob_ || !isVisible() || tableWidth() <= 0 ||
      flushingHeights_) {
    return;
  }
  // The rows that fill the viewport from the end up: the ones without a row widget get one now, measured while
  // hidden, so the follow scrolls once, to their measured bottom, and moves what the viewport painted of the rows
  // above. (Measured only once shown, they would scroll it a second time in the same frame, after the first scroll
  // and their showing had left its pixels to be painted, which paints the whole viewport again.)
  double covered = 0;
  for (long i = static_cast<long>(items_.size()) - 1; i >= 0 && covered < viewportHeight(); --i) {
    if (!hostsByID_.count(items_[static_cast<std::size_t>(i)].id)) hostFor(i);
    covered += resolvedHeights_[static_cast<std::size_t>(i)];
  }
  // Following the end, every height change lands as the bottom the follow scrolls to.
  if (pendingHeightChanges_.empty()) return;
  const std::vector<long> measured(pendingHeightChanges_.begin(), pendingHeightChanges_.end());
  pendingHeightChanges_.clear();
  std::vector<long> kept;
  for (const long i : measured) {
    if (i < static_cast<long>(items_.size())) kept.push_back(i);
  }
  noteHeightsChanged(kept);
}

void VirtualTranscriptList::openIfReady() {
  if (!openGate_.isWaiting) return;
  const auto saved = placeStore_.saved ? placeStore_.saved() : std::nullopt;
  const auto position = openGate_.open(
      static_cast<long>(items_.size()) - 2, saved ? saved->rowID : std::nullopt,
      saved ? std::optional(saved->pinnedToBottom) : std::nullopt,
      [this](const std::string& id) { return indexOf(id) >= 0; }, viewportHeight(), tableWidth());
  if (!position) return;
  if (std::abs(tableWidth() - resolvedTableWidth_) >= 1) {
    resolveChangedHeights();
    syncScrollBar();
  }
  withCause("open", [&] {
    if (position->row) {
      place().setTailing(false);
      scrollToRow(*position->row);
    } else {
      place().setTailing(true);
      scrollToBottomNow();
    }
    settledAnchor_ = topAnchor();
  });
  if (services_.openShown) services_.openShown(conversationID_);
  schedulePremeasure();
}

void VirtualTranscriptList::refreshVisibleRows() {
  for (auto& [id, host] : hostsByID_) {
    const long i = indexOf(id);
    if (i < 0) continue;
    // Fonts or colours changed: the row's content is drawn anew even at the same version.
    if (host->row()) host->row()->forgetVersion();
    configure(host, i);
  }
}

// ---- Geometry ----

long VirtualTranscriptList::rowAt(double y) const {
  if (tableHeights_.empty() || y < 0 || y >= documentHeight()) return -1;
  const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, y);
  return static_cast<long>(it - tops_.begin()) - 1;
}

std::pair<long, long> VirtualTranscriptList::visibleRows() const {
  if (items_.empty()) return {0, 0};
  const long first = std::max(rowAt(scrollY_), 0L);
  long last = rowAt(std::min(scrollY_ + viewportHeight(), documentHeight()) - 0.001);
  if (last < 0) last = static_cast<long>(items_.size()) - 1;
  return {first, std::min(last + 1, static_cast<long>(items_.size()))};
}

void VirtualTranscriptList::syncScrollBar() {
  syncingBar_ = true;
  bar_->reflect(static_cast<int>(std::ceil(bottomOffset())), static_cast<int>(viewportHeight()),
                static_cast<int>(std::lround(scrollY_)));
  syncingBar_ = false;
}

void VirtualTranscriptList::setScrollY(double y) {
  y = std::clamp(y, 0.0, bottomOffset());
  if (y == scrollY_) {
    layoutRows();
    return;
  }
  lastMove_ = y - scrollY_;
  scrollY_ = y;
  syncScrollBar();
  boundsChanged();
  layoutRows();
}

// Rows shown for the first time are measured as they are configured; their heights are applied here, before the
// frame is painted, so the frame shows each row at its own height and the rows after it where they belong (not at
// the estimate until the next turn's height flush). Applying them can bring further rows into view: a few rounds.
void VirtualTranscriptList::layoutRows() {
  placeRows();
  if (placingMeasuredRows_) return;
  placingMeasuredRows_ = true;
  for (int round = 0; round < 4 && !pendingHeightChanges_.empty(); ++round) flushHeights();
  placingMeasuredRows_ = false;
}

void VirtualTranscriptList::placeMeasuredRowsNow() {
  if (placingMeasuredRows_ || flushingHeights_ || pendingHeightChanges_.empty()) return;
  layoutRows();
}

void VirtualTranscriptList::placeRows() {
  const auto [first, end] = visibleRows();
  const auto [aheadFirst, aheadEnd] = aheadRows();
  const double width = tableWidth();
  const QDeadlineTimer inViewDeadline = aheadDeadline(std::min(aheadBudget_, kInViewBudget));
  // The rows in view, and those just outside it that already have a row widget (kept laid out off the visible area).
  std::set<std::string> wanted;
  for (long i = aheadFirst; i < aheadEnd; ++i) {
    const std::string& id = items_[static_cast<std::size_t>(i)].id;
    if ((i >= first && i < end) || hostsByID_.count(id)) wanted.insert(id);
  }
  // Shown rows that stay in view and move by one distance (a scroll): the viewport moves them together with what it
  // painted of them, and only the strip brought into view is painted again. Rows that move otherwise (those after a
  // row that was added or changed its height, the footer under an appended row) are placed and painted anew. The
  // distance is the one most of the shown rows' height moves by.
  std::vector<std::pair<int, int>> moves;  // (distance, height shown moving by it)
  for (long i = first; i < end; ++i) {
    const auto it = hostsByID_.find(items_[static_cast<std::size_t>(i)].id);
    if (it == hostsByID_.end() || !it->second->isVisible()) continue;
    const int move = static_cast<int>(std::lround(tops_[static_cast<std::size_t>(i)] - scrollY_)) - it->second->y();
    const auto same = std::find_if(moves.begin(), moves.end(), [move](const auto& m) { return m.first == move; });
    if (same == moves.end()) {
      moves.emplace_back(move, it->second->height());
    } else {
      same->second += it->second->height();
    }
  }
  const auto most = std::max_element(moves.begin(), moves.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
  if (most != moves.end() && most->first != 0 && std::abs(most->first) < viewport()->height()) {
    viewport()->scroll(0, most->first);
  }
  for (auto it = hostsByID_.begin(); it != hostsByID_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    TranscriptRowHost* host = it->second;
    it = hostsByID_.erase(it);
    releaseHost(host);
  }
  bool unbuilt = false;
  for (long i = aheadFirst; i < aheadEnd; ++i) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
    const bool inView = i >= first && i < end;
    TranscriptRowHost* host = nullptr;
    if (const auto it = hostsByID_.find(item.id); it != hostsByID_.end()) {
      host = it->second;
      if (!inView && item.id == builtAhead_) {
        // Built in the last idle round: the next round lays it out.
        unbuilt = true;
        continue;
      }
      if (item.id == builtAhead_) {
        // In view before the rounds finished it: the frame makes what its budget lets, and reveal rounds the rest.
        builtAhead_.clear();
        piecesToMeasure_.clear();
        builtAheadListed_ = false;
        if (!host->isVisible()) {
          const FormattedTextView::BuildDeadline deadline{inViewDeadline};
          completeBuiltAhead(host, false);
        }
      }
    } else if (!inView) {
      unbuilt = true;
      continue;
    } else {
      // A long row's text makes the pieces the frame's budget lets; reveal rounds make the rest.
      const FormattedTextView::BuildDeadline deadline{inViewDeadline};
      host = hostFor(i);
    }
    const QRect geometry(0, static_cast<int>(std::lround(tops_[static_cast<std::size_t>(i)] - scrollY_)),
                         static_cast<int>(width), static_cast<int>(std::lround(tableHeights_[static_cast<std::size_t>(i)])));
    if (host->geometry() != geometry) {
      const bool widthChanged = host->width() != geometry.width();
      host->setGeometry(geometry);
      if (widthChanged) measureHost(host);
    }
    if (!host->isVisible()) {
      // A row with pieces still to make shows what it has at its measured height; it is measured once complete.
      if (unbuiltPiecesOf(host) > 0) revealing_.insert(item.id);
      host->show();
      // The row's widgets count in its layout once shown: the measure taken while the host was hidden left them out.
      measureHost(host);
    }
  }
  if (!revealing_.empty()) scheduleRevealRound();
  if (unbuilt && !prebuildTask_.isPending()) {
    std::weak_ptr<VirtualTranscriptList*> weak = self_;
    prebuildTask_ = scheduler_.schedule(platform::seconds(0.016), platform::mainExecutor(), [weak] {
      if (const auto self = weak.lock(); self && *self) (*self)->prebuildRound();
    });
  }
  prepareRowsAhead();
  updateKeyboardMark();
}

std::pair<long, long> VirtualTranscriptList::aheadRows() const {
  auto rows = rowsWithin(kAheadScreens * viewportHeight());
  // A page command knows where it goes: the rows it will bring in are built ahead from its start (a longer move
  // passes over most rows on its way).
  if (const auto goal = keyScroll_.currentGoal();
      goal && !items_.empty() && std::abs(*goal - scrollY_) <= kPagedScreens * viewportHeight()) {
    const double reach = kAheadScreens * viewportHeight();
    const long count = static_cast<long>(items_.size());
    const long from = std::max(rowAt(std::clamp(*goal - reach, 0.0, documentHeight() - 0.001)), 0L);
    long to = rowAt(std::clamp(*goal + viewportHeight() + reach, 0.0, documentHeight()) - 0.001);
    if (to < 0) to = count - 1;
    rows = {std::min(rows.first, from), std::max(rows.second, std::min(to + 1, count))};
  }
  return rows;
}

std::pair<long, long> VirtualTranscriptList::rowsWithin(double reach) const {
  if (items_.empty()) return {0, 0};
  const long count = static_cast<long>(items_.size());
  const long from = std::max(rowAt(std::max(scrollY_ - reach, 0.0)), 0L);
  long to = rowAt(std::min(scrollY_ + viewportHeight() + reach, documentHeight()) - 0.001);
  if (to < 0) to = count - 1;
  return {from, std::min(to + 1, count)};
}

void VirtualTranscriptList::prebuildRound() {
  prebuildTask_ = platform::ScopedTimer();
  if (items_.empty() || openGate_.isWaiting || isTrackingKnob_ || widthSettleTask_.isPending() || !isVisible() ||
      tableWidth() <= 0) {
    return;
  }
  QElapsedTimer round;
  round.start();
  const auto left = [&] { return aheadBudget_ - std::chrono::nanoseconds(round.nsecsElapsed()); };
  if (!builtAhead_.empty()) {
    // The row built ahead: the rest of its text's pieces made and their sizes measured, as far as the round's budget
    // goes, or, once all are, shown and measured with the others.
    const auto it = hostsByID_.find(builtAhead_);
    if (it != hostsByID_.end() && !it->second->isVisible() &&
        (!buildBuiltAheadPieces(it->second, left()) || !measureBuiltAheadPieces(left()))) {
      layoutRows();  // schedules the next round
      return;
    }
    builtAhead_.clear();
    piecesToMeasure_.clear();
    builtAheadListed_ = false;
    layoutRows();
    return;
  }
  const auto [first, end] = visibleRows();
  const auto [aheadFirst, aheadEnd] = aheadRows();
  const auto unbuilt = [this](long i) { return hostsByID_.count(items_[static_cast<std::size_t>(i)].id) == 0; };
  // The nearest row without a widget, on the side the list last moved to first.
  std::optional<long> below;
  std::optional<long> above;
  for (long i = end; i < aheadEnd && !below; ++i) {
    if (unbuilt(i)) below = i;
  }
  for (long i = first - 1; i >= aheadFirst && !above; --i) {
    if (unbuilt(i)) above = i;
  }
  const std::optional<long> pick = lastMove_ < 0 ? (above ? above : below) : (below ? below : above);
  if (!pick) return;
  builtAhead_ = items_[static_cast<std::size_t>(*pick)].id;
  TranscriptRowHost* host = nullptr;
  {
    // A long text makes the pieces the budget lets, and the next rounds make the rest.
    const FormattedTextView::BuildDeadline deadline{aheadDeadline(left())};
    host = hostFor(*pick);
  }
  // What the budget leaves goes to measuring the pieces; the row is shown in a later round. Placed, shown off the
  // visible area and measured with the others once it is complete (the next round is scheduled here).
  if (unbuiltPiecesOf(host) == 0) measureBuiltAheadPieces(left());
  layoutRows();
}

int VirtualTranscriptList::unbuiltPiecesOf(QWidget* host) {
  int unbuilt = 0;
  for (FormattedTextView* text : host->findChildren<FormattedTextView*>()) unbuilt += text->unbuiltPieces();
  return unbuilt;
}

bool VirtualTranscriptList::buildBuiltAheadPieces(QWidget* host, std::chrono::nanoseconds budget) {
  const FormattedTextView::BuildDeadline deadline{aheadDeadline(budget)};
  for (FormattedTextView* text : host->findChildren<FormattedTextView*>()) {
    if (text->unbuiltPieces() == 0) continue;
    // Each text makes at least one piece a round, so the row is complete after a bounded number of rounds.
    if (!text->buildUnbuiltPieces()) return false;
  }
  return unbuiltPiecesOf(host) == 0;
}

void VirtualTranscriptList::completeBuiltAhead(QWidget* host, bool whole) {
  std::optional<FormattedTextView::BuildDeadline> none;
  if (whole) none.emplace(QDeadlineTimer(QDeadlineTimer::Forever));
  bool made = false;
  for (FormattedTextView* text : host->findChildren<FormattedTextView*>()) {
    if (text->unbuiltPieces() == 0) continue;
    text->buildUnbuiltPieces();
    made = true;
  }
  if (!made) return;
  piecesToMeasure_.clear();
  builtAheadListed_ = false;
}

bool VirtualTranscriptList::measureBuiltAheadPieces(std::chrono::nanoseconds budget) {
  const auto it = hostsByID_.find(builtAhead_);
  if (it == hostsByID_.end()) return true;
  QElapsedTimer spent;
  spent.start();
  if (!builtAheadListed_) {
    builtAheadListed_ = true;
    for (QWidget* w : it->second->findChildren<QWidget*>()) {
      if (!w->layout()) piecesToMeasure_.emplace_back(w);
    }
  }
  // A text's natural size is kept by the text until its text or font changes: the show that follows reads it.
  while (!piecesToMeasure_.empty()) {
    if (QWidget* piece = piecesToMeasure_.back()) (void)piece->sizeHint();
    piecesToMeasure_.pop_back();
    if (std::chrono::nanoseconds(spent.nsecsElapsed()) >= budget) break;
  }
  return piecesToMeasure_.empty();
}

void VirtualTranscriptList::scheduleRevealRound() {
  if (revealTask_.isPending()) return;
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  revealTask_ = scheduler_.schedule(platform::seconds(TranscriptScrollAnimator::kStepSeconds), platform::mainExecutor(),
                                    [weak] {
                                      if (const auto self = weak.lock(); self && *self) (*self)->revealRound();
                                    });
}

bool VirtualTranscriptList::isRevealing(TranscriptRowHost* host) {
  const auto it = revealing_.find(host->itemID);
  if (it == revealing_.end()) return false;
  if (hostsByID_.count(host->itemID) && hostsByID_.at(host->itemID) == host && unbuiltPiecesOf(host) > 0) return true;
  revealing_.erase(it);
  return false;
}

void VirtualTranscriptList::revealRound() {
  revealTask_ = platform::ScopedTimer();
  const QDeadlineTimer until = aheadDeadline(std::min(aheadBudget_, kInViewBudget));
  const FormattedTextView::BuildDeadline deadline{until};
  std::vector<TranscriptRowHost*> completed;
  for (auto it = revealing_.begin(); it != revealing_.end();) {
    const auto host = hostsByID_.find(*it);
    if (host == hostsByID_.end() || !host->second->isVisible()) {
      it = revealing_.erase(it);
      continue;
    }
    if (!until.hasExpired() || completed.empty()) {
      completeBuiltAhead(host->second, false);
    }
    if (unbuiltPiecesOf(host->second) == 0) {
      completed.push_back(host->second);
      it = revealing_.erase(it);
    } else {
      ++it;
    }
  }
  // Complete: measured as any shown row, and placed at the height it measured.
  for (TranscriptRowHost* host : completed) measureHost(host);
  if (!completed.empty()) layoutRows();
  if (!revealing_.empty()) scheduleRevealRound();
}

void VirtualTranscriptList::prepareRowsAhead() {
  if (!content_.prepare || items_.empty()) return;
  const auto [from, end] = rowsWithin(2 * std::max(viewportHeight(), 1.0));
  for (long i = from; i < end; ++i) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
    if (item.kind != TranscriptItem::Kind::row) continue;
    const auto [it, added] = prepared_.try_emplace(item.id, item.version);
    if (!added && it->second == item.version) continue;
    it->second = item.version;
    if (const ChannelMessageRow* row = rowFor(item.id)) content_.prepare(*row);
  }
}

// ---- Hosting ----

TranscriptRowHost* VirtualTranscriptList::makeHost(QWidget* fixed) {
  auto* host = new TranscriptRowHost(content_, fixed, viewport());
  host->hide();
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  host->onLayoutRequest = [weak](TranscriptRowHost* h) {
    const auto self = weak.lock();
    if (!self || !*self || h->itemID.empty() || !h->isVisible()) return;
    (*self)->measureHost(h);
    // A shown row that changed its height is placed now, before the paint the event queue delivers next.
    (*self)->placeMeasuredRowsNow();
  };
  return host;
}

TranscriptRowHost* VirtualTranscriptList::hostFor(long index) {
  const TranscriptItem& item = items_[static_cast<std::size_t>(index)];
  TranscriptRowHost* host = item.kind == TranscriptItem::Kind::header   ? headerHost_
                            : item.kind == TranscriptItem::Kind::footer ? footerHost_
                                                                        : takeHost();
  hostsByID_[item.id] = host;
  configure(host, index);
  return host;
}

TranscriptRowHost* VirtualTranscriptList::takeHost() {
  // A new host costs a few empty widgets; reusing a parked one costs deleting the views of the row it showed, in
  // the frame that needs the host. So parked hosts are reused only when idle rounds have not kept up.
  if (pool_.size() > kParkedHostsKept) {
    TranscriptRowHost* host = pool_.back();
    pool_.pop_back();
    return host;
  }
  // The spare made in an idle round, so that the frame that shows a new row makes none; the next round makes the
  // next spare.
  TranscriptRowHost* host = spare_ ? std::exchange(spare_, nullptr) : makeHost(nullptr);
  scheduleSpareHost();
  return host;
}

void VirtualTranscriptList::scheduleSpareHost() {
  if (spare_ || spareTask_.isPending()) return;
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  spareTask_ = scheduler_.schedule(platform::seconds(0.016), platform::mainExecutor(), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    VirtualTranscriptList& list = **self;
    list.spareTask_ = platform::ScopedTimer();
    if (!list.spare_) list.spare_ = list.makeHost(nullptr);
  });
}

void VirtualTranscriptList::releaseHost(TranscriptRowHost* host) {
  host->hide();
  host->itemID.clear();
  host->setProperty(kHostRowProperty, QString());
  host->itemVersion = -1;
  // Header and footer keep their own hosts; row hosts are parked until an idle round deletes them.
  if (!host->row()) return;
  pool_.push_back(host);
  if (!releaseTask_.isPending()) scheduleReleaseRound();
}

void VirtualTranscriptList::scheduleReleaseRound() {
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  releaseTask_ = scheduler_.schedule(platform::seconds(0.016), platform::mainExecutor(), [weak] {
    if (const auto self = weak.lock(); self && *self) (*self)->releaseParkedRound();
  });
}

void VirtualTranscriptList::releaseParkedRound() {
  releaseTask_ = platform::ScopedTimer();
  // Deleted once the event loop has this round behind it (a menu a row's view opened may still be running in a
  // nested loop), a few a round.
  for (std::size_t i = 0; i < kReleasedPerRound && !pool_.empty(); ++i) {
    // Out of the viewport first: a host deleted where it last stood would have the rows now there painted again.
    platform::discardLater(pool_.back());
    pool_.pop_back();
  }
  if (!pool_.empty()) scheduleReleaseRound();
}

void VirtualTranscriptList::configure(TranscriptRowHost* host, long index) {
  if (index < 0 || index >= static_cast<long>(items_.size())) return;
  const TranscriptItem& item = items_[static_cast<std::size_t>(index)];
  host->itemID = item.id;
  host->setProperty(kHostRowProperty, QString::fromStdString(item.id));
  host->itemVersion = item.version;
  if (host->row()) {
    if (const ChannelMessageRow* row = rowFor(item.id)) {
      const int builds = host->row()->builds();
      host->row()->setRow(*row, *toolResults_, *fingerprints_, *facts_, item.version);
      // A parked host taken again for the row it showed keeps its view, which an idle round may have left with
      // pieces still to make: unless this is the row being built ahead, they are made now.
      if (host->row()->builds() == builds && item.id != builtAhead_) completeBuiltAhead(host, !revealing_.count(item.id));
    }
  }
  host->resize(static_cast<int>(tableWidth()), host->height());
  // A row built ahead is measured once it is shown: hidden, its widgets do not count in its layout yet (and, drawn
  // again, its pieces are listed again for the measuring rounds). A row with pieces still to make is measured once
  // they are made.
  if ((host->isVisible() || item.id != builtAhead_) && (!host->row() || unbuiltPiecesOf(host) == 0)) {
    measureHost(host);
  } else {
    piecesToMeasure_.clear();
    builtAheadListed_ = false;
  }
}

double VirtualTranscriptList::measure(QWidget* host, double width) const {
  QLayout* layout = host->layout();
  if (!layout) return host->sizeHint().height();
  // Laid out at the width it is measured at: activated at another (the hidden sizer is never placed), every text in
  // it would be laid out twice, once at that width too.
  const int at = static_cast<int>(width);
  if (host->width() != at) host->resize(at, host->height());
  layout->activate();
  if (layout->hasHeightForWidth()) return layout->totalHeightForWidth(static_cast<int>(width));
  return layout->totalSizeHint().height();
}

void VirtualTranscriptList::measureHost(TranscriptRowHost* host) {
  if (host->itemID.empty() || tableWidth() <= 0) return;
  // Shown with pieces still to make, a row keeps the height it was measured at until they are made.
  if (isRevealing(host)) return;
  const double width = tableWidth();
  rowDidReport({host->itemID, host->itemVersion, QSizeF(width, measure(host, width))});
}

// ---- Heights ----

void VirtualTranscriptList::rowDidReport(const TranscriptRowReport& report) {
  const long index = indexOf(report.id);
  if (index < 0 || index >= static_cast<long>(items_.size())) return;
  const TranscriptItem& item = items_[static_cast<std::size_t>(index)];
  if (item.version != report.version || report.size.height() <= 0) return;
  if (std::abs(tableWidth() - report.size.width()) >= 0.5) return;
  ++reports_;
  const bool settling = widthSettleTask_.isPending();
  if (item.kind == TranscriptItem::Kind::row && !R::rowClass(rowFor(item.id)).isVolatile && !settling &&
      services_.heightCache) {
    const double text = tableWidth() - R::kCellPadding;
    if (std::isfinite(text) && text > 1 && report.size.height() > R::kCommittedSlack) {
      services_.heightCache->store({text, report.size.height() - R::kCommittedSlack},
                                   CommittedRowHeightCache::key(item.id, text, item.version, textScale_));
    }
  }
  heights_.set(item.id, item.version, report.size.height(), tableWidth());
  if (index < static_cast<long>(resolvedHeights_.size()) &&
      std::abs(report.size.height() - resolvedHeights_[static_cast<std::size_t>(index)]) > R::kHeightSlack) {
    resolvedHeights_[static_cast<std::size_t>(index)] = report.size.height();
    pendingHeightChanges_.insert(index);
    scheduleFlush();
  }
}

void VirtualTranscriptList::noteHeightsChanged(const std::vector<long>& rows) {
  std::size_t from = 0;
  if (tableHeights_.size() == resolvedHeights_.size()) {
    from = tableHeights_.size();
    for (const long i : rows) {
      if (i >= 0 && i < static_cast<long>(tableHeights_.size())) {
        tableHeights_[static_cast<std::size_t>(i)] = resolvedHeights_[static_cast<std::size_t>(i)];
        from = std::min(from, static_cast<std::size_t>(i));
      }
    }
  } else {
    tableHeights_ = resolvedHeights_;
  }
  const bool was = isMutatingTable_;
  isMutatingTable_ = true;
  ++tableMutations_;
  rebuildTops(from);
  if (!isTrackingKnob_) syncScrollBar();
  isMutatingTable_ = was;
}

void VirtualTranscriptList::scheduleFlush() {
  postOnce(&VirtualTranscriptList::heightFlushScheduled_, &VirtualTranscriptList::flushHeights);
}

void VirtualTranscriptList::postOnce(bool VirtualTranscriptList::*flag, void (VirtualTranscriptList::*action)()) {
  if (this->*flag) return;
  this->*flag = true;
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  scheduler_.post(platform::mainExecutor(), [weak, flag, action] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->*flag = false;
    ((*self)->*action)();
  });
}

void VirtualTranscriptList::flushHeights() {
  heightFlushScheduled_ = false;
  if (pendingHeightChanges_.empty() || flushingHeights_) return;
  flushingHeights_ = true;
  flushPendingHeights();
  flushingHeights_ = false;
}

void VirtualTranscriptList::flushPendingHeights() {
  std::vector<long> kept;
  for (const long i : pendingHeightChanges_) {
    if (i < static_cast<long>(items_.size())) kept.push_back(i);
  }
  pendingHeightChanges_.clear();
  if (isTrackingKnob_) {
    noteHeightsChanged(kept);
    withCause("explicit", [&] { scrollToKnob(); });
    layoutRows();
    return;
  }
  if (isLiveScrolling_) {
    const long topRow = rowAt(scrollY_);
    std::vector<long> now;
    for (const long i : kept) {
      if (topRow >= 0 && i < topRow) {
        deferredAbove_.insert(i);
      } else {
        now.push_back(i);
      }
    }
    if (!now.empty()) noteHeightsChanged(now);
    layoutRows();
    return;
  }
  std::optional<TranscriptAnchor> anchor;
  if (!isTailing()) anchor = resizeAnchor_ ? resizeAnchor_ : requestedAnchor_ ? requestedAnchor_ : topAnchor();
  if (widthSettleTask_.isPending()) {
    if (!kept.empty()) noteHeightsChanged(kept);
  } else {
    applyHeightBatch(kept);
  }
  withCause("heightBatch", [&] { restoreAfterHeightBatch(anchor); });
  layoutRows();
}

void VirtualTranscriptList::applyHeightBatch(const std::vector<long>& rows) {
  if (rows.empty()) return;
  const double top = scrollY_;
  const long topRow = rowAt(top);
  double delta = 0;
  if (topRow > 0) {
    for (const long i : rows) {
      if (i < topRow && i < static_cast<long>(resolvedHeights_.size())) {
        delta += resolvedHeights_[static_cast<std::size_t>(i)] - tableHeights_[static_cast<std::size_t>(i)];
      }
    }
  }
  noteHeightsChanged(rows);
  if (std::abs(delta) >= 0.5) withCause("heightBatch", [&] { scrollTo(top + delta); });
}

void VirtualTranscriptList::restoreAfterHeightBatch(const std::optional<TranscriptAnchor>& anchor) {
  if (!isLiveScrolling_ && !openGate_.isWaiting && !isTrackingKnob_) {
    if (isTailing()) {
      scrollTo(bottomOffset());
    } else if (anchor && indexOf(anchor->id) >= 0) {
      scrollTo(rowTop(indexOf(anchor->id)) + anchor->offset);
    }
    return;
  }
  restore(anchor, std::nullopt, std::nullopt);
}

void VirtualTranscriptList::flushDeferredAbove() {
  pendingHeightChanges_.insert(deferredAbove_.begin(), deferredAbove_.end());
  deferredAbove_.clear();
  if (!pendingHeightChanges_.empty()) scheduleFlush();
}

// ---- Scroll requests ----

void VirtualTranscriptList::scrollTo(double y) {
  isScrollingProgrammatically_ = true;
  setScrollY(std::max(y, 0.0));
  isScrollingProgrammatically_ = false;
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
}

void VirtualTranscriptList::scrollToBottomNow() { scrollTo(bottomOffset()); }

void VirtualTranscriptList::scrollToBottom() {
  requestedAnchor_.reset();
  place().setTailing(true);
  withCause("explicit", [&] { scrollToBottomNow(); });
}

void VirtualTranscriptList::scrollToRow(const std::string& id) {
  const long i = indexOf(id);
  if (i < 0) return;
  place().setTailing(false);
  requestedAnchor_ = TranscriptAnchor{id, 0};
  scrollTo(rowTop(i));
}

void VirtualTranscriptList::followIfTailing() {
  if (isTailing() && !isLiveScrolling_) withCause("follow", [&] { scrollToBottomNow(); });
}

std::optional<TranscriptAnchor> VirtualTranscriptList::topAnchor() const { return anchorAtY(scrollY_); }

std::optional<TranscriptAnchor> VirtualTranscriptList::anchorAtY(double y) const {
  const long i = rowAt(y);
  if (i < 0 || i >= static_cast<long>(items_.size())) return std::nullopt;
  return TranscriptAnchor{items_[static_cast<std::size_t>(i)].id, y - rowTop(i)};
}

void VirtualTranscriptList::restore(const std::optional<TranscriptAnchor>& anchor, std::optional<long> changeStart,
                                    std::optional<long> anchorIndex) {
  if (openGate_.isWaiting) return;
  if (isLiveScrolling_ &&
      !TranscriptKeepPlace::shouldRestore(true, changeStart.value_or(0), !changeStart.has_value(),
                                          anchorIndex.value_or(0), !anchorIndex.has_value())) {
    return;
  }
  if (isTrackingKnob_) {
    scrollToKnob();
    return;
  }
  if (isTailing()) {
    scrollToBottomNow();
    return;
  }
  if (!anchor) return;
  const long i = indexOf(anchor->id);
  if (i >= 0) scrollTo(rowTop(i) + anchor->offset);
}

void VirtualTranscriptList::perform(TranscriptScrollCommand command) {
  const std::string name(transcriptScrollCommandName(command));
  if (items_.empty() || openGate_.isWaiting || isTrackingKnob_) {
    keysLog().notice("scroll " + name + " dropped: table=true scroll=true items=" + std::to_string(items_.size()) +
                     " initial=" + (openGate_.isWaiting ? "true" : "false") +
                     " knob=" + (isTrackingKnob_ ? "true" : "false"));
    return;
  }
  const std::string conversation = conversationID_.value_or("-");
  keysLog().notice("scroll " + name + " " + conversation + " from=" + std::to_string(std::lround(scrollY_)) +
                   " bottom=" + std::to_string(std::lround(bottomOffset())) + " rows=" + std::to_string(items_.size()));
  const double viewport = viewportHeight();
  if (command == TranscriptScrollCommand::top || command == TranscriptScrollCommand::bottom) {
    std::weak_ptr<VirtualTranscriptList*> weak = self_;
    scheduler_.schedule(platform::seconds(0.6), platform::mainExecutor(), [weak, command, conversation] {
      if (const auto self = weak.lock(); self && *self) (*self)->logScrollLanding(command, conversation);
    });
  }
  switch (command) {
    case TranscriptScrollCommand::pageUp:
    case TranscriptScrollCommand::pageDown: {
      const double base = keyScroll_.currentGoal().value_or(scrollY_);
      const double target = R::pageTarget(command, base, viewport, bottomOffset());
      switch (R::pageMove(target, bottomOffset()).kind) {
        case R::PageMove::Kind::bottom:
          animateScroll(std::nullopt, 0);
          break;
        case R::PageMove::Kind::header:
          animateScroll(std::string(TranscriptItem::headerID), 0);
          break;
        case R::PageMove::Kind::anchorAtTarget:
          if (const auto anchor = anchorAtY(target)) animateScroll(anchor->id, anchor->offset);
          break;
      }
      return;
    }
    case TranscriptScrollCommand::top:
      if (R::animatesTopOrBottom(std::abs(scrollY_), viewport)) {
        animateScroll(std::string(TranscriptItem::headerID), 0);
      } else {
        keyScroll_.stop();
        withCause("explicit", [&] { scrollToRow(TranscriptItem::headerID); });
      }
      return;
    case TranscriptScrollCommand::bottom:
      if (R::animatesTopOrBottom(std::abs(bottomOffset() - scrollY_), viewport)) {
        animateScroll(std::nullopt, 0);
      } else {
        keyScroll_.stop();
        requestedAnchor_.reset();
        place().setTailing(true);
        withCause("explicit", [&] { scrollToBottomNow(); });
      }
      return;
  }
}

void VirtualTranscriptList::logScrollLanding(TranscriptScrollCommand command, const std::string& conversation) {
  keysLog().notice("scroll " + std::string(transcriptScrollCommandName(command)) + " " + conversation +
                   " landed=" + std::to_string(std::lround(scrollY_)) +
                   " bottom=" + std::to_string(std::lround(bottomOffset())) +
                   " tailing=" + (isTailing() ? "1" : "0"));
}

void VirtualTranscriptList::animateScroll(const std::optional<std::string>& id, double offset) {
  requestedAnchor_.reset();
  place().setTailing(false);
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  keyScroll_.start(
      scrollY_,
      [weak, id, offset]() -> double {
        const auto self = weak.lock();
        return self && *self ? (*self)->scrollTarget(id, offset) : 0;
      },
      [weak](double y) {
        if (const auto self = weak.lock(); self && *self) (*self)->withCause("explicit", [&] { (*self)->scrollTo(y); });
      },
      [weak, id, offset] {
        if (const auto self = weak.lock(); self && *self) (*self)->finishAnimatedScroll(id, offset);
      });
}

double VirtualTranscriptList::scrollTarget(const std::optional<std::string>& id, double offset) const {
  if (!id || indexOf(*id) < 0) return bottomOffset();
  return std::min(bottomOffset(), std::max(rowTop(indexOf(*id)) + offset, 0.0));
}

void VirtualTranscriptList::finishAnimatedScroll(const std::optional<std::string>& id, double offset) {
  if (!id) {
    place().setTailing(true);
    withCause("explicit", [&] { scrollToBottomNow(); });
  } else if (*id == TranscriptItem::headerID) {
    requestedAnchor_ = TranscriptAnchor{*id, offset};
  }
  bool tail = true;
  if (!isTailing()) {
    tail = atBottom();
    postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  }
  place().setTailing(tail);
  place().scheduleSave();
}

// ---- Tracking ----

void VirtualTranscriptList::boundsChanged() {
  const double top = scrollY_;
  const double viewport = viewportHeight();
  const double document = documentHeight();
  const double now = scheduler_.mediaTime();
  R::BoundsInput in;
  in.top = top;
  in.viewport = viewport;
  in.document = document;
  in.prevTop = lastVisibleTop_;
  in.prevViewport = lastViewportHeight_;
  in.prevDocument = lastDocumentHeight_;
  in.openWaiting = openGate_.isWaiting;
  in.programmatic = isScrollingProgrammatically_;
  in.scrollCause = scrollCause_;
  in.userDriven = isLiveScrolling_ || userInputDepth_ > 0 || now - lastUserScroll_ < kUserScrollWindow;
  in.isLiveScrolling = isLiveScrolling_;
  in.tailing = isTailing();
  in.hasSettledAnchor = settledAnchor_.has_value();
  const R::BoundsDecision decision = R::classifyBounds(in);
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  const double prevTop = lastVisibleTop_;
  const double prevDocument = lastDocumentHeight_;
  lastVisibleTop_ = top;
  lastDocumentHeight_ = document;
  lastViewportHeight_ = viewport;
  if (in.openWaiting) return;
  if (decision.jump && decision.cause) {
    TranscriptJumpLog::Event event;
    event.time = scheduler_.nowWall();
    event.cause = *decision.cause;
    event.conversation = conversationID_.value_or("");
    event.rows = static_cast<long>(items_.size());
    event.fromY = prevTop;
    event.toY = top;
    event.documentBefore = prevDocument;
    event.documentAfter = document;
    event.viewport = viewport;
    event.liveScroll = isLiveScrolling_;
    event.tailing = in.tailing;
    event.restored = decision.restored;
    if (services_.jumpLog) {
      services_.jumpLog->record(std::move(event));
    } else {
      listLog().error(TranscriptJumpLog::message(event));
    }
  }
  if (decision.userScroll) {
    keyScroll_.stop();
    requestedAnchor_.reset();
    if (decision.setTailing) place().setTailing(*decision.setTailing);
    settledAnchor_ = topAnchor();
    place().scheduleSave();
    return;
  }
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  if (decision.queueFollow) {
    scheduler_.post(platform::mainExecutor(), [weak] {
      if (const auto self = weak.lock(); self && *self) (*self)->followIfTailing();
    });
  } else if (decision.queueUndo) {
    scheduler_.post(platform::mainExecutor(), [weak, anchor = *settledAnchor_] {
      const auto self = weak.lock();
      if (!self || !*self || (*self)->isLiveScrolling_) return;
      (*self)->withCause("undoJumpToTop", [&] { (*self)->restore(anchor, std::nullopt, std::nullopt); });
    });
  }
  if (decision.updateSettledAnchor) settledAnchor_ = topAnchor();
}

void VirtualTranscriptList::publishAtBottom() {
  atBottomPublishScheduled_ = false;
  const bool bottom = atBottom();
  if (state_.isAtBottom.peek() != bottom) state_.isAtBottom.set(bottom);
}

void VirtualTranscriptList::liveScrollStarted() {
  keyScroll_.stop();
  isLiveScrolling_ = true;
  requestedAnchor_.reset();
  place().setTailing(false);
  premeasureTask_.reset();
}

void VirtualTranscriptList::liveScrollEnded() {
  isLiveScrolling_ = false;
  liveScrollIdle_.reset();
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  place().setTailing(atBottom());
  flushDeferredAbove();
  schedulePremeasure();
  place().scheduleSave();
}

// ---- Knob ----

void VirtualTranscriptList::knobBegan() {
  premeasureTask_.reset();
  requestedAnchor_.reset();
  place().setTailing(false);
  pendingHeightChanges_.insert(deferredAbove_.begin(), deferredAbove_.end());
  deferredAbove_.clear();
  flushHeights();
  isTrackingKnob_ = true;
  ++userInputDepth_;
  lastUserScroll_ = scheduler_.mediaTime();
  knobTops_.assign(tops_.begin(), tops_.end());
  if (items_.empty()) knobTops_.clear();
  knobViewport_ = viewportHeight();
}

void VirtualTranscriptList::knobMoved(double value) {
  knobValue_ = value;
  withCause("explicit", [&] { scrollToKnob(); });
}

void VirtualTranscriptList::scrollToKnob() {
  if (!isTrackingKnob_) return;
  const auto landing = R::knobLanding(knobTops_, static_cast<long>(items_.size()), knobViewport_, knobValue_);
  if (!landing) return;
  if (landing->toBottom) {
    scrollTo(bottomOffset());
    return;
  }
  const long i = landing->row;
  const double y = rowTop(i) + tableHeights_[static_cast<std::size_t>(i)] * landing->fraction;
  scrollTo(std::min(y, bottomOffset()));
}

void VirtualTranscriptList::knobEnded() {
  isTrackingKnob_ = false;
  knobTops_.clear();
  userInputDepth_ = std::max(userInputDepth_ - 1, 0);
  lastUserScroll_ = scheduler_.mediaTime();
  syncScrollBar();
  postOnce(&VirtualTranscriptList::atBottomPublishScheduled_, &VirtualTranscriptList::publishAtBottom);
  place().setTailing(atBottom());
  place().scheduleSave();
  schedulePremeasure();
}

// ---- Width ----

void VirtualTranscriptList::captureResizeAnchor() {
  if (widthSettleTask_.isPending()) return;
  premeasureTask_.reset();
  // A classic scroll bar that comes and goes while rows re-measure would change the width again: it stays until
  // the width settles.
  if (!style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar_) && bar_->isVisible()) holdScrollBar(true);
  resizeAnchor_.reset();
  if (!isTailing()) resizeAnchor_ = requestedAnchor_ ? requestedAnchor_ : topAnchor();
}

void VirtualTranscriptList::holdScrollBar(bool hold) {
  if (hold == holdsScrollBar_) return;
  holdsScrollBar_ = hold;
  setVerticalScrollBarPolicy(hold ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAsNeeded);
}

void VirtualTranscriptList::widthChanged() {
  const double width = tableWidth();
  if (std::abs(width - resolvedTableWidth_) < 0.5) return;
  if (isReflowing_ || isMutatingTable_) {
    postOnce(&VirtualTranscriptList::reflowDeferred_, &VirtualTranscriptList::widthChanged);
    return;
  }
  if (!widthSettleTask_.isPending()) captureResizeAnchor();
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  widthSettleTask_ = scheduler_.schedule(platform::seconds(0.15), platform::mainExecutor(), [weak] {
    const auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->widthSettleTask_ = platform::ScopedTimer();
    (*self)->settleResize();
  });
  reflow();
}

void VirtualTranscriptList::settleResize() {
  if (widthSettleTask_.isPending()) return;
  reflow();
  resizeAnchor_.reset();
  holdScrollBar(false);
  if (services_.heightCache && !heights_.entries.empty()) {
    const double width = tableWidth();
    const double text = width - R::kCellPadding;
    const auto [first, end] = visibleRows();
    for (long i = first; i < end; ++i) {
      const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
      if (item.kind != TranscriptItem::Kind::row || R::rowClass(rowFor(item.id)).isVolatile) continue;
      const auto* entry = heights_.find(item.id);
      if (!entry || entry->version != item.version || std::abs(entry->width - width) >= 0.5 || entry->height <= 2 ||
          !std::isfinite(text) || text <= 1) {
        continue;
      }
      services_.heightCache->store({text, entry->height - R::kCommittedSlack},
                                   CommittedRowHeightCache::key(item.id, text, item.version, textScale_));
    }
  }
  schedulePremeasure();
}

void VirtualTranscriptList::reflow() {
  if (items_.empty()) return;
  isReflowing_ = true;
  std::optional<TranscriptAnchor> anchor;
  if (!isTailing()) anchor = resizeAnchor_ ? resizeAnchor_ : requestedAnchor_ ? requestedAnchor_ : topAnchor();
  if (widthSettleTask_.isPending()) {
    resolvedTableWidth_ = tableWidth();
    reflowVisibleRows(anchor);
    isReflowing_ = false;
    return;
  }
  std::vector<long> all(items_.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<long>(i);
  resolveHeights();
  remeasureVisibleRows();
  for (int pass = 0; pass < 2; ++pass) {
    noteHeightsChanged(all);
    withCause("widthChange", [&] { restore(anchor, std::nullopt, std::nullopt); });
    layoutRows();
    if (remeasureVisibleRows().empty()) break;
  }
  isReflowing_ = false;
  schedulePremeasure();
}

void VirtualTranscriptList::reflowVisibleRows(const std::optional<TranscriptAnchor>& anchor) {
  for (int pass = 0; pass < 2; ++pass) {
    const auto changed = remeasureVisibleRows();
    if (changed.empty()) return;
    noteHeightsChanged(changed);
    withCause("widthChange", [&] { restoreAfterHeightBatch(anchor); });
    layoutRows();
  }
}

std::vector<long> VirtualTranscriptList::remeasureVisibleRows() {
  std::vector<long> changed;
  const double width = tableWidth();
  if (width <= 100) return changed;
  const auto [first, end] = visibleRows();
  for (long i = first; i < end; ++i) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(i)];
    const auto it = hostsByID_.find(item.id);
    if (it == hostsByID_.end()) continue;
    TranscriptRowHost* host = it->second;
    if (host->itemID != item.id || host->itemVersion != item.version) continue;
    const auto* entry = heights_.find(item.id);
    if (entry && entry->version == item.version && std::abs(entry->width - width) < 0.5) continue;
    host->resize(static_cast<int>(width), host->height());
    const double height = measure(host, width);
    if (height <= 0 || height >= 100000) continue;
    heights_.set(item.id, item.version, height, width);
    if (i < static_cast<long>(resolvedHeights_.size()) &&
        std::abs(height - resolvedHeights_[static_cast<std::size_t>(i)]) > R::kHeightSlack) {
      resolvedHeights_[static_cast<std::size_t>(i)] = height;
      changed.push_back(i);
    }
  }
  return changed;
}

// ---- Premeasurement ----

void VirtualTranscriptList::schedulePremeasure(platform::Duration delay) {
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  premeasureTask_ = scheduler_.schedule(delay, platform::mainExecutor(), [weak] {
    if (const auto self = weak.lock(); self && *self) (*self)->premeasureRound();
  });
}

void VirtualTranscriptList::premeasureRound() {
  if (openGate_.isWaiting || isLiveScrolling_ || isTrackingKnob_ || widthSettleTask_.isPending() || !isVisible() ||
      !window() || !window()->isVisible()) {
    premeasureTask_ = platform::ScopedTimer();
    return;
  }
  // Rows about to come into view go first: while idle rounds build one ahead, measuring waits, so that a frame runs
  // one budget of work ahead, not two; and while a scroll command animates, every frame is the reader's.
  if (prebuildTask_.isPending() || !builtAhead_.empty() || keyScroll_.isRunning()) {
    schedulePremeasure(platform::seconds(0.016));
    return;
  }
  // The round's budget is main-thread time spent, read from the real clock.
  QElapsedTimer round;
  round.start();
  const auto left = [&] { return aheadBudget_ - std::chrono::nanoseconds(round.nsecsElapsed()); };
  std::vector<long> candidates = premeasureCandidates(12);
  // The row whose text the last round left unfinished in the sizer goes on first.
  const long unfinished = premeasuring_.empty() ? -1 : indexOf(premeasuring_);
  premeasuring_.clear();
  if (unfinished >= 0) candidates.insert(candidates.begin(), unfinished);
  if (candidates.empty()) {
    premeasureTask_ = platform::ScopedTimer();
    return;
  }
  const double width = tableWidth();
  std::chrono::nanoseconds begun(0);  // when the row being measured was begun, in the round
  for (const long g : candidates) {
    if (g >= static_cast<long>(items_.size())) continue;
    const TranscriptItem& item = items_[static_cast<std::size_t>(g)];
    premeasureTried_.insert(R::premeasureKey(item.id, item.version, width));
    const ChannelMessageRow* row = rowFor(item.id);
    if (!row) continue;
    {
      // The same row at the same version keeps the sizer's view: a long text goes on from the pieces made before.
      const FormattedTextView::BuildDeadline deadline{aheadDeadline(left())};
      sizer_->setRow(*row, *toolResults_, *fingerprints_, *facts_, item.version);
      if (unbuiltPiecesOf(sizerHost_) > 0) buildBuiltAheadPieces(sizerHost_, left());
    }
    if (unbuiltPiecesOf(sizerHost_) > 0) {
      // Measured once complete, in a later round.
      premeasuring_ = item.id;
      break;
    }
    const double height = measure(sizerHost_, width);
    if (height > 0) rowDidReport({item.id, item.version, QSizeF(width, height)});
    // No other row is begun when what is left of the budget would not pay for one like the last.
    const auto spent = std::chrono::nanoseconds(round.nsecsElapsed()) - begun;
    begun = std::chrono::nanoseconds(round.nsecsElapsed());
    if (left() <= spent) break;
  }
  schedulePremeasure(platform::seconds(0.016));
}

std::vector<long> VirtualTranscriptList::premeasureCandidates(long limit) const {
  const double width = tableWidth();
  if (items_.empty() || width <= 100 || limit <= 0) return {};
  const auto [first, end] = visibleRows();
  return R::premeasureCandidates(first, end, static_cast<long>(items_.size()), limit, [&](long g) {
    const TranscriptItem& item = items_[static_cast<std::size_t>(g)];
    if (item.kind != TranscriptItem::Kind::row) return false;
    const auto* entry = heights_.find(item.id);
    const bool ofVersion = entry && entry->version == item.version;
    if (ofVersion && R::rowClass(rowFor(item.id)).isVolatile) return false;
    if (ofVersion && std::abs(entry->width - width) < R::kWidthTolerance) return false;
    return premeasureTried_.count(R::premeasureKey(item.id, item.version, width)) == 0;
  });
}

// ---- Events ----

void VirtualTranscriptList::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const double oldTop = scrollY_;
  if (std::abs(tableWidth() - resolvedTableWidth_) >= 0.5 && !items_.empty()) widthChanged();
  syncScrollBar();
  // A taller viewport can leave the top beyond the end.
  if (scrollY_ > bottomOffset()) {
    scrollY_ = bottomOffset();
    syncScrollBar();
  }
  if (scrollY_ != oldTop || std::abs(viewportHeight() - lastViewportHeight_) > 0.5) boundsChanged();
  if (isTailing() && !openGate_.isWaiting && !isLiveScrolling_) withCause("follow", [&] { scrollToBottomNow(); });
  openIfReady();
  layoutRows();
}

void VirtualTranscriptList::showEvent(QShowEvent* event) {
  QAbstractScrollArea::showEvent(event);
  installWebClickMonitor();
  openIfReady();
  layoutRows();
  if (!premeasureTask_.isPending()) schedulePremeasure();
}

void VirtualTranscriptList::wheelEvent(QWheelEvent* event) {
  lastUserScroll_ = scheduler_.mediaTime();
  ++userInputDepth_;
  const Qt::ScrollPhase phase = event->phase();
  if (phase == Qt::ScrollBegin && !isLiveScrolling_) liveScrollStarted();
  if (phase == Qt::NoScrollPhase) {
    // A wheel without phases: its live scroll ends once the wheel has been idle for a moment.
    if (!isLiveScrolling_) liveScrollStarted();
    std::weak_ptr<VirtualTranscriptList*> weak = self_;
    liveScrollIdle_ = scheduler_.schedule(platform::seconds(kWheelIdleSeconds), platform::mainExecutor(), [weak] {
      if (const auto self = weak.lock(); self && *self && (*self)->isLiveScrolling_) (*self)->liveScrollEnded();
    });
  }
  double dy = 0;
  if (!event->pixelDelta().isNull()) {
    dy = -event->pixelDelta().y();
  } else {
    dy = -event->angleDelta().y() / 120.0 * 3 * 20;
  }
  if (dy != 0) setScrollY(scrollY_ + dy);
  if (phase == Qt::ScrollEnd && isLiveScrolling_) liveScrollEnded();
  userInputDepth_ = std::max(userInputDepth_ - 1, 0);
  event->accept();
}

void VirtualTranscriptList::scrollContentsBy(int, int) {
  // The bar moved by the user (the list's own moves set the bar with the sync guard up).
  if (syncingBar_ || isTrackingKnob_) return;
  lastUserScroll_ = scheduler_.mediaTime();
  ++userInputDepth_;
  setScrollY(bar_->value());
  userInputDepth_ = std::max(userInputDepth_ - 1, 0);
}

void VirtualTranscriptList::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) refreshVisibleRows();
}

bool VirtualTranscriptList::event(QEvent* event) {
  // Moved into another window, or out of every window: the monitor follows.
  if (event->type() == QEvent::ParentChange && window() != webClickWindow_) {
    removeWebClickMonitor();
    if (isVisible()) installWebClickMonitor();
  }
  // The keys that move the mark are the list's while it has the keyboard, before any shortcut of the window.
  if (event->type() == QEvent::ShortcutOverride && hasFocus() && takesKey(*static_cast<QKeyEvent*>(event))) {
    event->accept();
    return true;
  }
  return QAbstractScrollArea::event(event);
}

// ---- Keyboard ----

bool VirtualTranscriptList::takesKey(const QKeyEvent& event) const {
  if ((event.modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Escape:
      return true;
    default:
      return false;
  }
}

bool VirtualTranscriptList::isKeyboardStop(long index) const {
  if (index < 0 || index >= static_cast<long>(items_.size())) return false;
  const TranscriptItem& item = items_[static_cast<std::size_t>(index)];
  if (item.kind != TranscriptItem::Kind::row) return false;
  const ChannelMessageRow* row = rowFor(item.id);
  return row && (row->kind() == ChannelMessageRow::Kind::group || row->kind() == ChannelMessageRow::Kind::workBlock);
}

std::optional<long> VirtualTranscriptList::keyboardStopFrom(long from, long steps) const {
  const long count = static_cast<long>(items_.size());
  const long direction = steps < 0 ? -1 : 1;
  std::optional<long> found;
  long left = std::abs(steps);
  for (long i = from + direction; i >= 0 && i < count && left > 0; i += direction) {
    if (!isKeyboardStop(i)) continue;
    found = i;
    --left;
  }
  return found;
}

std::optional<long> VirtualTranscriptList::enteringStop(bool backward) const {
  const double top = scrollY_;
  const double bottom = scrollY_ + viewportHeight();
  const auto inView = [&](long i) {
    const double rowTopY = rowTop(i);
    return rowTopY < bottom && rowTopY + tableHeights_[static_cast<std::size_t>(i)] > top;
  };
  if (keyboardRow_) {
    const long kept = indexOf(*keyboardRow_);
    if (isKeyboardStop(kept) && inView(kept)) return kept;
  }
  const auto [first, end] = visibleRows();
  if (backward) {
    // The last message whose top shows, else the one the view stands in.
    for (long i = end - 1; i >= first; --i) {
      if (isKeyboardStop(i) && rowTop(i) >= top - 0.5) return i;
    }
    for (long i = end - 1; i >= first; --i) {
      if (isKeyboardStop(i)) return i;
    }
  } else {
    // The first message whose top shows, else the one the view stands in.
    for (long i = first; i < end; ++i) {
      if (isKeyboardStop(i) && rowTop(i) >= top - 0.5) return i;
    }
    for (long i = first; i < end; ++i) {
      if (isKeyboardStop(i)) return i;
    }
  }
  // No message in view: the nearest one on either side.
  if (auto before = keyboardStopFrom(first, -1)) return before;
  return keyboardStopFrom(first - 1, 1);
}

std::vector<TranscriptRowControl> VirtualTranscriptList::keyboardControls() const {
  if (!keyboardRow_) return {};
  const auto it = hostsByID_.find(*keyboardRow_);
  if (it == hostsByID_.end()) return {};
  return transcriptRowControls(it->second);
}

void VirtualTranscriptList::moveKeyboardMark(long index) {
  if (!isKeyboardStop(index)) return;
  keyboardRow_ = items_[static_cast<std::size_t>(index)].id;
  keyboardIndex_ = index;
  keyboardControl_ = -1;
  revealKeyboardMark();
  updateKeyboardMark();
}

void VirtualTranscriptList::moveKeyboardControl(int control) {
  if (!keyboardRow_) return;
  const int count = static_cast<int>(keyboardControls().size());
  keyboardControl_ = std::clamp(control, -1, count - 1);
  revealKeyboardMark();
  updateKeyboardMark();
}

void VirtualTranscriptList::revealKeyboardMark() {
  if (!keyboardRow_) return;
  // A row brought into view is measured as it is shown, which can move its end: the place is checked again then.
  for (int pass = 0; pass < 3; ++pass) {
    const long i = indexOf(*keyboardRow_);
    if (i < 0 || i >= static_cast<long>(tableHeights_.size())) return;
    constexpr double margin = 6;
    double top = rowTop(i) - margin;
    double bottom = rowTop(i) + tableHeights_[static_cast<std::size_t>(i)] + margin;
    if (keyboardControl_ >= 0) {
      const auto controls = keyboardControls();
      const auto host = hostsByID_.find(*keyboardRow_);
      if (keyboardControl_ < static_cast<int>(controls.size()) && host != hostsByID_.end()) {
        const QRect bounds = controls[static_cast<std::size_t>(keyboardControl_)].boundsIn(host->second);
        top = rowTop(i) + bounds.top() - 3 * margin;
        bottom = rowTop(i) + bounds.bottom() + 3 * margin;
      }
    }
    const double view = viewportHeight();
    double y = scrollY_;
    if (top < y || bottom - top > view) {
      y = top;
    } else if (bottom > y + view) {
      y = bottom - view;
    }
    y = std::clamp(y, 0.0, bottomOffset());
    if (std::abs(y - scrollY_) < 0.5) return;
    keyScroll_.stop();
    const bool end = y >= bottomOffset() - R::kBottomSlack;
    place().setTailing(end);
    if (end) {
      requestedAnchor_.reset();
    } else {
      requestedAnchor_ = anchorAtY(y);
    }
    withCause("explicit", [&] { scrollTo(end ? bottomOffset() : y); });
  }
}

void VirtualTranscriptList::updateKeyboardMark() {
  if (!mark_) return;
  if (keyboardRow_ && indexOf(*keyboardRow_) < 0 && !items_.empty()) {
    // The marked row went away: the mark goes to the message that now stands nearest its place.
    const long at = std::clamp(keyboardIndex_, 0L, static_cast<long>(items_.size()) - 1);
    std::optional<long> next = isKeyboardStop(at) ? std::optional(at) : keyboardStopFrom(at, -1);
    if (!next) next = keyboardStopFrom(at, 1);
    keyboardRow_.reset();
    keyboardControl_ = -1;
    if (next) {
      keyboardRow_ = items_[static_cast<std::size_t>(*next)].id;
      keyboardIndex_ = *next;
    }
  } else if (keyboardRow_) {
    keyboardIndex_ = indexOf(*keyboardRow_);
  } else if (hasFocus() && !items_.empty()) {
    // The keyboard came before the rows: the last message in view is marked, where the list stands.
    if (const auto stop = enteringStop(true)) {
      keyboardRow_ = items_[static_cast<std::size_t>(*stop)].id;
      keyboardIndex_ = *stop;
    }
  }
  TranscriptRowHost* host = markedRowHost();
  // The row's parts show or hide what the mark reaches on the next turn: this may run inside a wheel or mouse event
  // of the rows' own parent chain.
  if (host != markedHost_ || (host ? host->itemVersion : -1) != markedVersion_) {
    postOnce(&VirtualTranscriptList::markTellPosted_, &VirtualTranscriptList::tellMarkedRow);
  }
  if (!host || !host->isVisible()) {
    mark_->hide();
    return;
  }
  // Round a bubble where the row has one, else round the row's content; in the viewport's coordinates.
  QRect message;
  for (auto* bubbleRow : host->findChildren<ChatBubbleRow*>()) {
    if (QWidget* bubble = bubbleRow->bubble(); bubble && bubble->isVisibleTo(host)) {
      message |= QRect(bubble->mapTo(host, QPoint(0, 0)), bubble->size());
    }
  }
  constexpr int outset = 6;
  message = message.isEmpty() ? QRect(QPoint(0, 0), host->size()).adjusted(Metrics::larger - outset, 1,
                                                                            outset - Metrics::larger, -1)
                              : message.adjusted(-outset, -outset, outset, outset) &
                                    QRect(Metrics::larger - outset, -outset, host->width() - 2 * (Metrics::larger - outset),
                                          host->height() + 2 * outset);
  message.translate(host->pos());
  std::vector<QRect> control;
  if (keyboardControl_ >= 0) {
    const auto controls = transcriptRowControls(host);
    if (controls.empty()) {
      keyboardControl_ = -1;
    } else {
      keyboardControl_ = std::min(keyboardControl_, static_cast<int>(controls.size()) - 1);
      for (const QRect& rect : controls[static_cast<std::size_t>(keyboardControl_)].rectsIn(host)) {
        control.push_back(rect.translated(host->pos()));
      }
    }
  }
  mark_->setMark(message, std::move(control));
  // Above a row made after it only where that row would cover it (a raise paints the mark's place again).
  const QObjectList& siblings = viewport()->children();
  for (auto i = siblings.indexOf(mark_) + 1; i > 0 && i < siblings.size(); ++i) {
    const auto* sibling = qobject_cast<const QWidget*>(siblings[i]);
    if (sibling && sibling->isVisible() && sibling->geometry().intersects(mark_->geometry())) {
      mark_->raise();
      break;
    }
  }
  mark_->show();
}

TranscriptRowHost* VirtualTranscriptList::markedRowHost() const {
  if (!hasFocus() || !keyboardRow_) return nullptr;
  const auto it = hostsByID_.find(*keyboardRow_);
  return it == hostsByID_.end() ? nullptr : it->second;
}

void VirtualTranscriptList::tellMarkedRow() {
  TranscriptRowHost* host = markedRowHost();
  const std::int64_t version = host ? host->itemVersion : -1;
  if (host == markedHost_ && version == markedVersion_) return;
  if (markedHost_ && markedHost_ != host) RowKeyboardFocusWatch::tell(markedHost_, false);
  markedHost_ = host;
  markedVersion_ = version;
  if (host) RowKeyboardFocusWatch::tell(host, true);
}

void VirtualTranscriptList::keyPressEvent(QKeyEvent* event) {
  if (!hasFocus() || !takesKey(*event)) {
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->key() == Qt::Key_Escape) {
    if (onEscape) {
      onEscape();
    } else {
      QAbstractScrollArea::focusNextPrevChild(true);
    }
    return;
  }
  long at = keyboardRow_ ? indexOf(*keyboardRow_) : -1;
  if (!isKeyboardStop(at)) {
    // No message marked yet (the rows came after the keyboard): the first key marks one.
    if (const auto stop = enteringStop(false)) moveKeyboardMark(*stop);
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (const auto stop = keyboardStopFrom(at, event->key() == Qt::Key_Up ? -1 : 1)) {
        moveKeyboardMark(*stop);
      } else {
        // Already on the first or last message: it is shown whole.
        keyboardControl_ = -1;
        revealKeyboardMark();
        updateKeyboardMark();
      }
      return;
    case Qt::Key_Home:
      if (const auto stop = keyboardStopFrom(-1, 1)) moveKeyboardMark(*stop);
      return;
    case Qt::Key_End:
      if (const auto stop = keyboardStopFrom(static_cast<long>(items_.size()), -1)) moveKeyboardMark(*stop);
      return;
    case Qt::Key_PageUp:
    case Qt::Key_PageDown: {
      // About a screen on: the message that stands there, or at least the next one.
      const bool down = event->key() == Qt::Key_PageDown;
      const double from = rowTop(at);
      const double target = down ? from + viewportHeight() : from - viewportHeight();
      long there = rowAt(std::clamp(target, 0.0, std::max(documentHeight() - 0.001, 0.0)));
      std::optional<long> stop;
      if (there >= 0 && there != at) stop = isKeyboardStop(there) ? std::optional(there) : keyboardStopFrom(there, down ? -1 : 1);
      if (!stop || (down ? *stop <= at : *stop >= at)) stop = keyboardStopFrom(at, down ? 1 : -1);
      if (stop) moveKeyboardMark(*stop);
      return;
    }
    case Qt::Key_Left:
      if (keyboardControl_ >= 0) moveKeyboardControl(keyboardControl_ - 1);
      return;
    case Qt::Key_Right:
      moveKeyboardControl(keyboardControl_ + 1);
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space: {
      const auto controls = keyboardControls();
      if (keyboardControl_ < 0 || keyboardControl_ >= static_cast<int>(controls.size())) return;
      controls[static_cast<std::size_t>(keyboardControl_)].activate();
      updateKeyboardMark();
      return;
    }
    default:
      return;
  }
}

void VirtualTranscriptList::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  const bool backward = event->reason() == Qt::BacktabFocusReason;
  const long kept = keyboardRow_ ? indexOf(*keyboardRow_) : -1;
  const auto stop = enteringStop(backward);
  if (stop && *stop != kept) {
    moveKeyboardMark(*stop);
  } else {
    // Back onto the message it left (the window came back, or the keyboard went out and in).
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason) keyboardControl_ = -1;
    revealKeyboardMark();
    updateKeyboardMark();
  }
}

void VirtualTranscriptList::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  updateKeyboardMark();
}

// ---- Clicks in web views ----

void VirtualTranscriptList::installWebClickMonitor() {
  if (!services_.monitors || webClickMonitor_.isActive() || !window()) return;
  webClickWindow_ = window();
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  const std::uint64_t token = services_.monitors->add(
      {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}, [weak](QObject* watched, QEvent* event) {
        if (const auto self = weak.lock(); self && *self) (*self)->webClick(watched, event);
      });
  webClickMonitor_ = platform::AppEventMonitorRegistration(*services_.monitors, token);
}

void VirtualTranscriptList::removeWebClickMonitor() {
  webClickMonitor_.reset();
  webClickWindow_ = nullptr;
}

void VirtualTranscriptList::webClick(QObject* watched, QEvent* event) {
  // The monitor only looks: every event goes on unchanged. A press in one of this list's rows would hold back
  // whatever delays clicks there for a web view under the pointer; no row hosts a web view and the list delays no
  // click, so there is nothing to hold back yet.
  auto* target = qobject_cast<QWidget*>(watched);
  if (!target || target->window() != webClickWindow_ || !isAncestorOf(target)) return;
  (void)event;
}

bool VirtualTranscriptList::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Wheel) return QAbstractScrollArea::viewportEvent(event);
  return QAbstractScrollArea::viewportEvent(event);
}

}  // namespace orvek


#include "moc_VirtualTranscriptList.cpp"
