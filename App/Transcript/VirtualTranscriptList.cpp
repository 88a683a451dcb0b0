#include "App/Transcript/VirtualTranscriptList.h"
#include "App/Transcript/VirtualTranscriptListParts.h"


namespace orvek {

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

  // A render that a row's parse landing causes (a main-queue turn of its own) makes what the frame's work left of
  // the in-view budget, and what it took counts in the frame, so that the rounds after it in the frame take less.
  landingBudget_ = new FormattedTextLandingBudget(this);
  landingBudget_->left = [this] { return std::min(aheadBudget_, kInViewBudget) - frameWorkSpent(); };
  landingBudget_->spent = [this](std::chrono::nanoseconds spent) { noteFrameWork(spent, /*round=*/true); };

  // The hidden sizer in which rows away from the viewport are measured.
  sizerHost_ = new TranscriptRowHost(content_, nullptr, viewport());
  sizerHost_->setObjectName(QStringLiteral("transcript-sizer"));
  sizerHost_->hide();
  sizer_ = static_cast<TranscriptRowHost*>(sizerHost_)->row();
  setLandingBudget(sizerHost_);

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
  return static_cast<int>(hostsByID_.size() + pool_.size() + (dismantling_ ? 1 : 0));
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
  // A long reply among them makes the pieces the frame's in-view budget lets: it is shown at its estimated height,
  // the reveal rounds make the rest over the next frames, and it is measured (and followed) once complete, so that
  // a reply of a megabyte arriving at the followed end never makes all its widgets in one step.
  double covered = 0;
  {
    const QDeadlineTimer inView =
        aheadDeadline(std::min(aheadBudget_, kInViewBudget) - frameWorkSpent(/*rounds=*/true));
    const FormattedTextView::BuildDeadline deadline{inView};
    for (long i = static_cast<long>(items_.size()) - 1; i >= 0 && covered < viewportHeight(); --i) {
      const std::string& id = items_[static_cast<std::size_t>(i)].id;
      if (!hostsByID_.count(id)) {
        TranscriptRowHost* host = hostFor(i);
        if (host->row() && unbuiltPiecesOf(host) > 0) {
          revealing_.insert(id);
          scheduleRevealRound();
        }
      }
      covered += resolvedHeights_[static_cast<std::size_t>(i)];
    }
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

}  // namespace orvek

#include "moc_VirtualTranscriptList.cpp"
