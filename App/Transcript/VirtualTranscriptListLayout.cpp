#include "App/Transcript/VirtualTranscriptList.h"

#include <QtWidgets/QApplication>

#include "App/Transcript/VirtualTranscriptListParts.h"

// Placing the rows in the viewport, building rows ahead of a scroll, their hosts and their heights.

namespace orvek {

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

namespace {

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}


}  // namespace

std::chrono::nanoseconds VirtualTranscriptList::frameWorkSpent(bool rounds) const {
  const std::int64_t now = scheduler_.now().nanoseconds;
  const std::int64_t steady = steadyNs();
  const auto step = std::chrono::nanoseconds(static_cast<std::int64_t>(TranscriptScrollAnimator::kStepSeconds * 1e9));
  const auto within = [&step](std::int64_t at, std::int64_t from) { return at >= from && at - from < step.count(); };
  if (!within(now, frameWork_.fromNs) || !within(steady, frameWork_.steadyFromNs)) return std::chrono::nanoseconds(0);
  return rounds ? frameWork_.roundsSpent : frameWork_.spent;
}

void VirtualTranscriptList::noteFrameWork(std::chrono::nanoseconds spent, bool round) {
  const std::chrono::nanoseconds before = frameWorkSpent();
  if (before.count() == 0) {
    frameWork_.fromNs = scheduler_.now().nanoseconds;
    frameWork_.steadyFromNs = steadyNs();
    frameWork_.roundsSpent = std::chrono::nanoseconds(0);
  }
  frameWork_.spent = before + spent;
  if (round) frameWork_.roundsSpent += spent;
}

void VirtualTranscriptList::schedulePrebuildRound() {
  if (prebuildTask_.isPending()) return;
  std::weak_ptr<VirtualTranscriptList*> weak = self_;
  prebuildTask_ = scheduler_.schedule(platform::seconds(0.016), platform::mainExecutor(), [weak] {
    if (const auto self = weak.lock(); self && *self) (*self)->prebuildRound();
  });
}

void VirtualTranscriptList::placeRows() {
  QElapsedTimer spent;
  spent.start();
  const auto [first, end] = visibleRows();
  const auto [aheadFirst, aheadEnd] = aheadRows();
  const double width = tableWidth();
  // Less what the frame's idle and reveal rounds took (each row brought in still makes its first piece).
  const QDeadlineTimer inViewDeadline =
      aheadDeadline(std::min(aheadBudget_, kInViewBudget) - frameWorkSpent(/*rounds=*/true));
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
        // Being built by the idle rounds: the next round goes on with it. Once shown off the visible area, it moves
        // with the rows around it.
        unbuilt = true;
        if (!host->isVisible()) continue;
      } else if (item.id == builtAhead_) {
        // In view before the rounds finished it: the frame makes what its budget lets, and reveal rounds the rest.
        builtAhead_.clear();
        piecesToMeasure_.clear();
        builtAheadListed_ = false;
        {
          const FormattedTextView::BuildDeadline deadline{inViewDeadline};
          completeBuiltAhead(host, false);
        }
        if (host->isVisible()) {
          // Shown off the visible area by the rounds: it shows what it has at its measured height until the reveal
          // rounds complete it.
          if (unbuiltPiecesOf(host) > 0) {
            revealing_.insert(item.id);
          } else {
            measureHost(host);
          }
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
  if (unbuilt) schedulePrebuildRound();
  // Outside the idle and reveal rounds (which count their own), what placing took (rows brought into view made and shown) counts in the frame's work.
  if (!inTimedRound_) noteFrameWork(std::chrono::nanoseconds(spent.nsecsElapsed()), false);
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
  // Rows in view come first: while one is still being made the round waits, and what rows brought into view took in
  // this frame leaves less for the row built ahead (with nothing left the round waits for the next frame).
  const std::chrono::nanoseconds budget = aheadBudget_ - frameWorkSpent();
  if (aheadBudget_.count() > 0 && (budget.count() <= 0 || !revealing_.empty())) {
    schedulePrebuildRound();
    return;
  }
  inTimedRound_ = true;
  QElapsedTimer round;
  round.start();
  const auto done = qScopeGuard([&] {
    inTimedRound_ = false;
    noteFrameWork(std::chrono::nanoseconds(round.nsecsElapsed()), true);
  });
  const auto left = [&] { return budget - std::chrono::nanoseconds(round.nsecsElapsed()); };
  if (!builtAhead_.empty()) {
    // The row built ahead: the rest of its text's pieces made and their sizes measured, as far as the round's budget
    // goes, or, once all are, shown and measured with the others.
    const auto it = hostsByID_.find(builtAhead_);
    if (it != hostsByID_.end() && !it->second->isVisible() && unbuiltPiecesOf(it->second) > 0 &&
        showBuiltAhead(it->second)) {
      // Shown off the visible area (not measured while pieces are missing), so that the pieces the next rounds
      // make are laid out at the width they are shown at, the time it takes counting against each round's budget.
      // Showing it lays out the pieces made so far: a round of its own.
      layoutRows();  // schedules the next round
      return;
    }
    if (it != hostsByID_.end() &&
        (!buildBuiltAheadPieces(it->second, left()) ||
         (!it->second->isVisible() && !measureBuiltAheadPieces(left())))) {
      layoutRows();  // schedules the next round
      return;
    }
    builtAhead_.clear();
    piecesToMeasure_.clear();
    builtAheadListed_ = false;
    // Shown while it was made: measured now that it is complete.
    if (it != hostsByID_.end() && it->second->isVisible()) measureHost(it->second);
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

bool VirtualTranscriptList::showBuiltAhead(TranscriptRowHost* host) {
  const long index = indexOf(host->itemID);
  if (index < 0) return false;
  const QRect geometry(0, static_cast<int>(std::lround(tops_[static_cast<std::size_t>(index)] - scrollY_)),
                       static_cast<int>(tableWidth()),
                       static_cast<int>(std::lround(tableHeights_[static_cast<std::size_t>(index)])));
  // Off the visible area: a row ahead is outside the viewport.
  if (geometry.intersects(viewport()->rect())) return false;
  host->setGeometry(geometry);
  host->show();
  return true;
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
    // Pieces listed for measuring before (a text drawn again in part as its parse landed) are gone or drawn anew:
    // listed again once all are made.
    piecesToMeasure_.clear();
    builtAheadListed_ = false;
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
  // A frame that spent the budget on rows it brought into view leaves the rest to the next round.
  const std::chrono::nanoseconds budget = std::min(aheadBudget_, kInViewBudget);
  if (budget.count() > 0 && frameWorkSpent() >= budget) {
    scheduleRevealRound();
    return;
  }
  QElapsedTimer spent;
  spent.start();
  inTimedRound_ = true;
  const auto noted = qScopeGuard([&] {
    inTimedRound_ = false;
    noteFrameWork(std::chrono::nanoseconds(spent.nsecsElapsed()), true);
  });
  const QDeadlineTimer until = aheadDeadline(budget - frameWorkSpent());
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

void VirtualTranscriptList::setLandingBudget(QWidget* host) const {
  // A long reply whose parse lands after its row was made (shown, or built ahead) would otherwise be made and laid
  // out whole in the turn it lands in; as a row brought into view unfinished, the rest is made by later rounds.
  FormattedTextView::setLandingBudget(host, landingBudget_);
}

TranscriptRowHost* VirtualTranscriptList::makeHost(QWidget* fixed) {
  auto* host = new TranscriptRowHost(content_, fixed, viewport());
  host->hide();
  if (!fixed) setLandingBudget(host);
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
  // the frame that needs the host. So parked hosts are reused only when idle rounds have not kept up, and only one
  // whose views are few: a long reply's host is left to the idle rounds, which take it apart over several.
  if (pool_.size() > kParkedHostsKept) {
    const auto few = std::find_if(pool_.rbegin(), pool_.rend(), [](const TranscriptRowHost* parked) {
      std::size_t left = kReleasedWidgetsPerRound;
      return holdsAtMostWidgets(parked, left);
    });
    if (few != pool_.rend()) {
      TranscriptRowHost* host = *few;
      pool_.erase(std::next(few).base());
      return host;
    }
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

std::size_t VirtualTranscriptList::discardPieces(QWidget* host, std::size_t limit) {
  std::size_t widgets = 0;
  for (FormattedTextView* text : host->findChildren<FormattedTextView*>()) {
    while (widgets < limit) {
      const std::size_t discarded = text->discardLastPieces();
      if (discarded == 0) break;
      widgets += discarded;
    }
    if (widgets >= limit) break;
  }
  return widgets;
}

void VirtualTranscriptList::releaseHost(TranscriptRowHost* host) {
  // A host with a long reply's views is not hidden here: hiding thousands of widgets (each told, and the
  // accessibility layer with it) would take the frame that scrolled it away. It is moved out of the viewport's area,
  // where nothing paints it, and hidden once the release rounds have taken its pieces apart; no row takes it again.
  // One that holds the keyboard focus is hidden at once, so that the focus leaves it.
  std::size_t few = kReleasedWidgetsPerRound;
  if (host->row() && host->isVisible() && !host->isAncestorOf(QApplication::focusWidget()) &&
      !holdsAtMostWidgets(host, few)) {
    host->move(0, -host->height() - viewport()->height() - 1);
  } else {
    host->hide();
  }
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
  // Deleting can wait for the rows: while rows in view or ahead of it are still being made, or once the frame's
  // rounds made some, it is left to a later frame, unless more hosts are parked than are kept for reuse (a host
  // taken again has the views of the row it showed deleted in the frame that takes it).
  if (aheadBudget_.count() > 0 && pool_.size() <= kParkedHostsKept &&
      (!revealing_.empty() || prebuildTask_.isPending() || frameWorkSpent(/*rounds=*/true).count() > 0)) {
    scheduleReleaseRound();
    return;
  }
  // Deleted once the event loop has this round behind it (a menu a row's view opened may still be running in a
  // nested loop), a few a round.
  // A host with a long reply's views is taken apart first, a piece of its text at a time, about the round's count of
  // widgets.
  std::size_t widgets = 0;
  std::size_t hosts = 0;
  for (std::size_t i = 0; i < kReleasedPerRound && (dismantling_ || !pool_.empty()); ++i) {
    if (!dismantling_) {
      dismantling_ = pool_.back();
      pool_.pop_back();
    }
    widgets += discardPieces(dismantling_, kReleasedWidgetsPerRound - widgets);
    if (widgets >= kReleasedWidgetsPerRound) break;
    // Out of the viewport first: a host deleted where it last stood would have the rows now there painted again.
    platform::discardLater(std::exchange(dismantling_, nullptr));
    ++hosts;
  }
  // What it discarded is deleted later in the frame: the round takes the frame's budget, and the rounds that make
  // rows wait for the next frame.
  if (aheadBudget_.count() > 0 && (widgets > 0 || hosts > 0)) noteFrameWork(aheadBudget_, true);
  if (dismantling_ || !pool_.empty()) scheduleReleaseRound();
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
  if (host->itemID == builtAhead_ && unbuiltPiecesOf(host) > 0) return;
  if (host->row() && host->isVisible() && unbuiltPiecesOf(host) > 0) {
    // Shown complete, then drawn again in part (its parse landed): it keeps its height while reveal rounds make the
    // rest, as a row brought into view unfinished.
    revealing_.insert(host->itemID);
    scheduleRevealRound();
    return;
  }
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

}  // namespace orvek
