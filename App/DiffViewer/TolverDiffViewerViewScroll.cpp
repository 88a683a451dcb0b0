#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/DiffViewer/TolverDiffViewerViewParts.h"

// The viewer's two layouts on screen (a page at a time, or the continuous list with its sticky header), its
// scrolling to an anchor, the pull to refresh, and the comment editors kept in view.

namespace orvek {

void TolverDiffViewerView::renderPage() {
  const auto* entry = model_->currentPageEntry();
  if (!entry) return;
  const std::string key = entry->id();
  if (key != pageKey_ || !pagePane_) {
    delete pageStrip_;
    pageStrip_ = nullptr;
    delete pagePane_;
    while (auto* item = pageLayout_->takeAt(0)) delete item;
    pagePane_ = paneFor(*entry, pagePage_);
    pagePane_->setFillsRows(false);  // a file's rows scroll inside the page
    pagePane_->setMinimap(&minimap_);
    pagePane_->onRowsShown = [this] {
      reopenPendingComment(pagePane_);
      flashPending();
      scheduleRender();
    };
    // A file's rows fill the page and scroll, with the minimap strip at their trailing edge; a commit message keeps
    // its height at the top.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(Metrics::noMargins);
    row->setSpacing(Metrics::none);
    row->addWidget(pagePane_, 1);
    if (entry->isFile() && pagePane_->rowList()) {
      pageStrip_ = new MinimapStrip(minimap_, *pagePane_->rowList(), pagePage_);
      pageStrip_->setObjectName(QStringLiteral("tolver-diff-minimap"));
      pageStrip_->setFixedWidth(MinimapStrip::hitWidth);
      pageStrip_->hide();
      row->addWidget(pageStrip_);
    }
    pageLayout_->addLayout(row, entry->isFile() ? 1 : 0);
    if (auto* rows = pagePane_->rowList()) rows->viewport()->installEventFilter(this);
    if (!entry->isFile()) pageLayout_->addStretch(1);
    pageKey_ = key;
  }
  updatePane(pagePane_, *entry);
  // The strip shows once the file's rows are on screen and the minimap summarises this file.
  if (pageStrip_) {
    const auto& m = *model_;
    const bool shown = pagePane_->showsRows() && !(m.isMarkedViewed(*entry) && !m.peeked().contains(key)) &&
                       minimap_.entryID.peek() == key;
    pageStrip_->setVisible(shown);
  }
}

void TolverDiffViewerView::renderContinuous() {
  auto& m = *model_;
  const int shown = std::min(m.visibleEntryCount(), int(m.entries().size()));
  const std::string common = std::string("|c=") + (m.collapseUnchanged() ? "1" : "0") + "|" +
                             (m.usesSplitLayout() ? "split" : "unified") + "|f=" +
                             std::to_string(effectiveDiffFontSize(m.diffFontSizeRaw(), appTextScale(this)));
  // The items are made again only when what their shapes are made of changed.
  auto key = std::make_tuple(m.entriesVersion(), m.contentsVersion(), shown, common, m.expandedSeparators(), m.peeked(),
                             m.viewedEntryIDs());
  const bool sameItems = itemsKeySet_ && key == itemsKey_;
  std::vector<ContinuousEntryList::Item> items;
  if (!sameItems) items.reserve(std::size_t(shown));
  for (int i = 0; i < (sameItems ? 0 : shown); ++i) {
    const auto& e = m.entries()[std::size_t(i)];
    std::string id = e.id();
    std::string shape = id + common;
    if (e.isFile()) {
      const bool collapsed = m.isMarkedViewed(e) && !m.peeked().contains(id);
      std::size_t expanded = 0;
      const std::string prefix = id + "#hunk-";
      for (auto it = m.expandedSeparators().lower_bound(prefix);
           it != m.expandedSeparators().end() && it->starts_with(prefix); ++it) {
        ++expanded;
      }
      auto state = m.fileContents().find(id);
      const char* kind = collapsed ? "v"
                         : state == m.fileContents().end() ? "-"
                         : state->second.meta()            ? "m"
                         : state->second.errorText()       ? "e"
                                                           : "s";
      shape += "|x=" + std::to_string(expanded) + "|s=" + kind;
    }
    items.push_back({std::move(id), std::move(shape)});
  }
  const auto footer = m.footer();
  if (footer) {
    footerText_->setText(QStringLiteral("%1 more file%2 not loaded").arg(footer->remaining).arg(footer->remaining == 1 ? "" : "s"));
    showNext_->setText(QStringLiteral("Show next %1").arg(footer->next));
    showAll_->setText(QStringLiteral("Show all %1").arg(footer->remaining));
    showAll_->setVisible(footer->offersAll);
  } else {
    footer_->hide();
  }
  if (sameItems) {
    list_->setFooter(footer ? footer_ : nullptr);
  } else {
    list_->setItems(std::move(items), footer ? footer_ : nullptr);
    itemsKey_ = std::move(key);
    itemsKeySet_ = true;
  }
  renderSticky();
}

void TolverDiffViewerView::renderSticky() {
  const auto& m = *model_;
  const NDVEntry* top = m.topFileID() && !m.pageMode() ? m.entry(*m.topFileID()) : nullptr;
  if (!top || !top->isFile()) {
    if (sticky_) sticky_->hide();
    return;
  }
  const bool viewed = m.isMarkedViewed(*top);
  const std::string key = top->id() + (viewed ? "|v" : "") + (m.peeked().contains(top->id()) ? "|p" : "") +
                          (isDark(this) ? "|d" : "");
  // One header, made once and shown for each file that reaches the top in turn.
  if (!sticky_) {
    sticky_ = new ViewerEntryPane(*top, list_->viewport(), true);
    sticky_->setObjectName(QStringLiteral("tolver-diff-sticky-header"));
    sticky_->onToggleViewed = [this] { if (sticky_) model_->toggleViewed(sticky_->id()); };
    sticky_->onTogglePeek = [this] { if (sticky_) model_->togglePeek(sticky_->id()); };
    sticky_->wire();
    stickyKey_.clear();
  }
  if (key != stickyKey_) {
    sticky_->showHeaderOf(*top);
    sticky_->setMarks(m.showViewed(), viewed, viewed && !m.peeked().contains(top->id()));
    stickyKey_ = key;
  }
  sticky_->setGeometry(0, 0, list_->viewport()->width(), sticky_->sizeHint().height());
  sticky_->show();
  sticky_->raise();
}

void TolverDiffViewerView::trackScroll() {
  if (model_->pageMode() || list_->count() == 0) return;
  // The last file whose header reached the top edge, and the file after it.
  const int scroll = list_->verticalScrollBar()->value();
  const auto& entries = model_->entries();
  std::vector<std::pair<std::string, double>> offsets;
  std::size_t lo = 0, hi = list_->count();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (list_->itemTop(mid) <= scroll) lo = mid + 1;
    else hi = mid;
  }
  for (std::size_t i = lo; i-- > 0;) {
    if (entries[i].isFile()) {
      offsets.emplace_back(entries[i].id(), double(list_->itemTop(i) - scroll));
      break;
    }
  }
  for (std::size_t i = lo; i < list_->count(); ++i) {
    if (entries[i].isFile()) {
      offsets.emplace_back(entries[i].id(), double(list_->itemTop(i) - scroll));
      break;
    }
  }
  model_->updateTopFile(offsets);
}

void TolverDiffViewerView::scrollTo(const std::string& anchorID, bool animated) {
  if (scrollAnimation_) scrollAnimation_->stop();
  const auto hash = anchorID.find('#');
  const std::string entryID = hash == std::string::npos ? anchorID : anchorID.substr(0, hash);
  if (model_->pageMode()) {
    if (!pagePane_ || pagePane_->id() != entryID) return;
    auto row = pagePane_->rowOf(anchorID);
    DiffRowList* rows = pagePane_->rowList();
    if (!row || !rows) return;
    if (!animated) {
      rows->scrollToRow(*row, 0.2);
      return;
    }
    QScrollBar* bar = rows->verticalScrollBar();
    const int target = std::clamp(rows->rowTop(*row) - int(rows->viewport()->height() * 0.2), 0, bar->maximum());
    QPointer<QScrollBar> guarded(bar);
    glide(bar, target, [guarded](int v) { if (guarded) guarded->setValue(v); }, {});
    return;
  }
  const auto y = anchorY(anchorID);
  if (!y) return;
  pinnedAnchor_ = anchorID;
  if (!animated) {
    list_->scrollToY(*y);
    trackScroll();
    return;
  }
  glide(list_->verticalScrollBar(), *y, [this](int v) { list_->scrollToY(v); }, [this] {
    // Rows that arrived on the way may have moved the anchor.
    pinToActiveAnchor();
    trackScroll();
  });
}

void TolverDiffViewerView::glide(QScrollBar* bar, int target, std::function<void(int)> set, std::function<void()> done) {
  const int from = bar->value();
  if (from == target) {
    if (done) done();
    return;
  }
  auto* animation = new QVariantAnimation(this);
  animation->setObjectName(QStringLiteral("tolver-diff-scroll-glide"));
  animation->setDuration(220);
  animation->setEasingCurve(QEasingCurve::InOutQuad);
  animation->setStartValue(from);
  animation->setEndValue(target);
  connect(animation, &QVariantAnimation::valueChanged, this, [set](const QVariant& v) { set(v.toInt()); });
  connect(animation, &QVariantAnimation::finished, this, [this, done] {
    // Landed: what follows may place the list again.
    scrollAnimation_ = nullptr;
    if (done) done();
  });
  scrollAnimation_ = animation;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

QVariantAnimation* TolverDiffViewerView::scrollAnimation() const { return scrollAnimation_.data(); }

void TolverDiffViewerView::renderRefreshSpinner() {
  const bool spinning = model_->refreshing();
  if (spinning && !spinTimer_->isActive()) spinTimer_->start();
  if (!spinning) spinTimer_->stop();
  const QVariant state = spinning ? QVariant(spinStep_) : QVariant(-1);
  if (refresh_->property("spinning") == state) return;
  refresh_->setProperty("spinning", state);
  refresh_->setAccessibleDescription(spinning ? QStringLiteral("Refreshing") : QString());
  if (!spinning) {
    refresh_->setIcon(DiffIconCache::icon("arrow.clockwise"));
    return;
  }
  // Twelve spokes, the newest darkest, turning a step each tick; drawn the same enabled or not.
  const qreal ratio = devicePixelRatioF();
  QPixmap pixmap(QSize(16, 16) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(8, 8);
    const QColor base = color(ColorRole::secondaryText, this);
    for (int i = 0; i < 12; ++i) {
      QColor spoke = base;
      spoke.setAlphaF(0.15 + 0.85 * double((i + 12 - spinStep_) % 12) / 11.0);
      p.save();
      p.rotate(30.0 * i);
      p.setPen(QPen(spoke, 1.6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
      p.restore();
    }
  }
  QIcon icon;
  icon.addPixmap(pixmap, QIcon::Normal);
  icon.addPixmap(pixmap, QIcon::Disabled);
  refresh_->setIcon(icon);
}

QAbstractScrollArea* TolverDiffViewerView::shownScrollArea() const {
  if (content_->currentWidget() == continuousPage_) return list_;
  if (content_->currentWidget() == pagePage_ && pagePane_) return pagePane_->rowList();
  return nullptr;
}

bool TolverDiffViewerView::pullScrolled(double dy) {
  QAbstractScrollArea* area = shownScrollArea();
  const bool atTop = area == nullptr || area->verticalScrollBar()->value() <= area->verticalScrollBar()->minimum();
  const bool fire = pull_.scrolled(dy, atTop, pullClock_.elapsed());
  if (pull_.pulling()) pullIdle_->start();
  if (fire && !model_->cwd().empty() && !model_->refreshing()) {
    pullRefresh_ = PullRefresh::asked;
    model_->startRefresh();
    // The refresh starts on the next turn; after it, it runs or it had nothing to do.
    QPointer<TolverDiffViewerView> self(this);
    QTimer::singleShot(0, this, [self] {
      if (!self || self->pullRefresh_ != PullRefresh::asked) return;
      self->pullRefresh_ = self->model_->refreshing() ? PullRefresh::running : PullRefresh::none;
      self->renderPull();
    });
  }
  renderPull();
  return fire;
}

void TolverDiffViewerView::renderPull() {
  if (!pullIndicator_) return;
  if (pullRefresh_ == PullRefresh::asked && model_->refreshing()) pullRefresh_ = PullRefresh::running;
  if (pullRefresh_ == PullRefresh::running && !model_->refreshing()) pullRefresh_ = PullRefresh::none;
  // Once a gesture's pull fired, the rest of it shows only the refresh.
  const bool shown = pullRefresh_ != PullRefresh::none || (pull_.fired() && model_->refreshing()) ||
                     (pull_.pulling() && !pull_.fired() && !model_->cwd().empty());
  if (!shown) {
    pullIndicator_->hide();
    return;
  }
  // A pull that completed while a refresh ran already shows that refresh.
  const bool ready = pullRefresh_ != PullRefresh::none || (pull_.fired() && model_->refreshing());
  pullText_->setText(ready ? QStringLiteral("Refreshing\u2026") : QStringLiteral("Keep scrolling up to refresh"));
  pullIndicator_->setProperty("progress", pull_.progress());
  pullIndicator_->setProperty("refreshing", ready);
  if (ready) {
    pullIcon_->setPixmap(refresh_->icon().pixmap(16, 16));
  } else {
    // The arrow turns from pointing down to pointing up as the pull fills.
    QPixmap arrow = DiffIconCache::pixmap("arrow.down.circle", 14, color(ColorRole::secondaryText, this));
    QPixmap turned(arrow.size());
    turned.setDevicePixelRatio(arrow.devicePixelRatio());
    turned.fill(Qt::transparent);
    {
      QPainter p(&turned);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      const QSizeF logical = QSizeF(arrow.size()) / arrow.devicePixelRatio();
      p.translate(logical.width() / 2, logical.height() / 2);
      p.rotate(180.0 * pull_.progress());
      p.drawPixmap(QPointF(-logical.width() / 2, -logical.height() / 2), arrow);
    }
    pullIcon_->setPixmap(turned);
  }
  const QColor fill = palette().color(QPalette::Window);
  const QString sheet = QStringLiteral("#tolver-diff-pull { background: %1; border: 0.8px solid %2; border-radius: 14px; }")
                            .arg(cssColor(fill), cssColor(color(ColorRole::separator, this)));
  if (pullIndicator_->styleSheet() != sheet) pullIndicator_->setStyleSheet(sheet);
  pullIndicator_->adjustSize();
  const QSize size = pullIndicator_->sizeHint();
  // Slides down with the pull, to 14 points below the top once ready.
  const int top = ready ? 14 : int(-size.height() + (size.height() + 14) * pull_.progress());
  pullIndicator_->setGeometry((content_->width() - size.width()) / 2, top, size.width(), size.height());
  pullIndicator_->show();
  pullIndicator_->raise();
}

bool TolverDiffViewerView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    QAbstractScrollArea* area = shownScrollArea();
    if (area && watched == area->viewport()) {
      double dy = wheel->pixelDelta().y();
      if (dy == 0) dy = wheel->angleDelta().y() / 120.0 * PullToRefresh::pixelsPerNotch;
      if (wheel->phase() == Qt::ScrollEnd || wheel->phase() == Qt::ScrollMomentum) {
        // The fingers left the touchpad: the pull ends; the coasting that follows does not pull.
        if (pull_.pulling() || pull_.fired()) {
          pull_.ended();
          renderPull();
        }
      } else if (dy != 0) {
        pullScrolled(dy);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::optional<int> TolverDiffViewerView::anchorY(const std::string& anchorID) {
  const auto hash = anchorID.find('#');
  const auto index = list_->indexOf(hash == std::string::npos ? anchorID : anchorID.substr(0, hash));
  if (!index) return std::nullopt;
  auto* pane = list_->paneAt(*index);
  int y = list_->itemTop(*index);
  if (auto row = pane->rowOf(anchorID); row && pane->rowList()) {
    y += pane->rowList()->mapTo(pane, QPoint(0, 0)).y() + pane->rowList()->rowTop(*row);
    // Below the pinned header of its file.
    if (pane->header()) y -= pane->header()->height();
  }
  return y;
}

std::optional<std::string> TolverDiffViewerView::anchorAtTop() const {
  if (model_->pageMode() || list_->count() == 0) return std::nullopt;
  const int scroll = list_->verticalScrollBar()->value();
  // The entry under the top edge.
  std::size_t lo = 0, hi = list_->count();
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (list_->itemTop(mid) <= scroll) lo = mid + 1;
    else hi = mid;
  }
  const std::size_t index = lo == 0 ? 0 : lo - 1;
  const auto& entries = model_->entries();
  if (index >= entries.size()) return std::nullopt;
  const std::string id = entries[index].id();
  const int top = list_->itemTop(index);
  if (!entries[index].isFile()) return scroll > top ? id + "#chunk-0" : id;
  // The last chunk of the file that starts at or above the top edge (under the pinned header); else its header.
  std::optional<std::string> found;
  auto* pane = list_->livePane(index);
  if (const auto* rowList = pane ? pane->rowList() : nullptr; rowList && rowList->content().rows) {
    const int rowsTop = top + rowList->mapTo(pane, QPoint(0, 0)).y() - (pane->header() ? pane->header()->height() : 0);
    const auto& rows = *rowList->content().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].chunkAnchorID) continue;
      if (rowsTop + rowList->rowTop(i) > scroll + 1) break;
      found = rows[i].chunkAnchorID;
    }
  }
  return found.value_or(id);
}

void TolverDiffViewerView::pinToActiveAnchor() {
  if (!pinnedAnchor_ || model_->pageMode()) return;
  // A glide on its way there lands on the anchor's place when it ends.
  if (scrollAnimation_ || pinning_) return;
  pinning_ = true;
  // Only when the place moved under the anchor. A scroll there can make panes whose heights move the anchor again:
  // a few rounds here, and the next layout of the list pins again.
  auto* bar = list_->verticalScrollBar();
  for (int round = 0; round < 3; ++round) {
    const auto y = anchorY(*pinnedAnchor_);
    if (!y || std::clamp(*y, bar->minimum(), bar->maximum()) == bar->value()) break;
    list_->scrollToY(*y);
  }
  pinning_ = false;
}

void TolverDiffViewerView::revealEditor(DiffRowList* rows, QRect box, int tries) {
  if (model_->pageMode()) return;
  QPointer<DiffRowList> guarded(rows);
  // On the next turn: the list lays itself out for the rows' new height first.
  QTimer::singleShot(0, this, [this, guarded, box, tries] {
    if (!guarded || model_->pageMode() || !guarded->commentRow()) return;
    QWidget* port = list_->viewport();
    if (!port->isAncestorOf(guarded)) return;
    const QPoint at = guarded->mapTo(port, box.topLeft());
    const int margin = 24;
    int delta = 0;
    if (at.y() + box.height() > port->height()) delta = at.y() + box.height() - port->height() + margin;
    if (at.y() - delta < 0) delta = at.y() - margin;
    if (delta != 0) {
      QScrollBar* bar = list_->verticalScrollBar();
      // The reader's place is the comment now, not an anchor the list would keep pinned.
      pinnedAnchor_.reset();
      list_->scrollToY(std::clamp(bar->value() + delta, bar->minimum(), bar->maximum()));
      trackScroll();
    }
    // The list may still be growing to the rows' new height, or placing panes that move it: look again.
    if (tries > 0) revealEditor(guarded, box, tries - 1);
  });
}

void TolverDiffViewerView::reopenPendingComment(ViewerEntryPane* pane) {
  if (!pendingComment_ || !pane || pane->id() != pendingComment_->first || !pane->showsRows()) return;
  const auto comment = std::move(pendingComment_->second);
  pendingComment_.reset();
  pane->rowList()->reopenComment(comment);
}

void TolverDiffViewerView::flashPending() {
  if (!pendingFlash_) return;
  if (flashClock_.elapsed() >= 600) {
    pendingFlash_.reset();
    return;
  }
  const auto& [entryID, chunk] = *pendingFlash_;
  ViewerEntryPane* pane = nullptr;
  if (model_->pageMode()) {
    if (pagePane_ && pagePane_->id() == entryID) pane = pagePane_;
  } else {
    for (auto* p : list_->livePanes()) {
      if (p->id() == entryID) pane = p;
    }
  }
  if (pane && pane->flash(chunk)) pendingFlash_.reset();
}


}  // namespace orvek
