#pragma once

// The parts of the diff viewer's screen (TolverDiffViewerView) that its files share: small widget helpers, one
// entry's pane (a file's header over its body, or a commit message) and the continuous list of entries. Only the
// viewer's own files include it.

#include "App/DiffViewer/TolverDiffViewerView.h"

#include <array>
#include <QtCore/QPointer>
#include <QtCore/QSignalBlocker>
#include <QtCore/QThreadPool>
#include <QtCore/QTimer>
#include <QtCore/QVariantAnimation>
#include <QtGui/QWheelEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QShortcut>
#include <QtWidgets/QAbstractScrollArea>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTextEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include "App/DiffViewer/CommitMessageEntry.h"
#include "App/DiffViewer/DiffIconCache.h"
#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/DiffViewer/DiffFileEntry.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/DiffViewer/MinimapStrip.h"
#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "App/Look/LineField.h"
#include "AppCore/DirectoryRecents.h"
#include "Platform/Observation.h"
#include "Platform/UserDefaults.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"

namespace orvek {

namespace diff_viewer_detail {


inline QString qs(const std::string& text) { return QString::fromStdString(text); }

inline QLabel* plainLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

inline QToolButton* barButton(const char* symbol, const QString& tip, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(DiffIconCache::icon(symbol));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

inline QWidget* vDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFixedHeight(16);
  return line;
}

// A centred state: symbol, text and a row of buttons.
inline QWidget* statePage(const char* name, const char* symbol, QLabel** text, const std::vector<QPushButton*>& buttons,
                   QWidget* parent) {
  auto* page = new QWidget(parent);
  page->setObjectName(QString::fromLatin1(name));
  auto* layout = new QVBoxLayout(page);
  layout->setSpacing(Metrics::regular);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setObjectName(QStringLiteral("tolver-diff-state-symbol"));
  icon->setProperty("symbol", QString::fromLatin1(symbol));
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  *text = plainLabel({}, AppFont::body(), ColorRole::secondaryText, page);
  (*text)->setWordWrap(true);
  (*text)->setAlignment(Qt::AlignHCenter);
  (*text)->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(*text);
  auto* row = new QHBoxLayout();
  row->addStretch(1);
  for (auto* b : buttons) {
    b->setParent(page);
    row->addWidget(b);
  }
  row->addStretch(1);
  layout->addLayout(row);
  layout->addStretch(1);
  return page;
}

inline bool isDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

// A one-line label that gives up width before the controls beside it do: narrower than its text, it draws the text
// cut at the tail with an ellipsis. text() stays the whole text.
class TailElidedLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override {
    const QSize hint = QLabel::minimumSizeHint();
    return {std::min(hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("W\u2026"))), hint.height()};
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const QRect area = contentsRect();
    p.setPen(palette().color(foregroundRole()));
    p.setFont(font());
    p.drawText(area, int(alignment()) | Qt::TextSingleLine,
               fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
  }
};

// The title chip: a button whose label is a row of its own widgets, so its sizes are the row's (a plain tool
// button knows only its icon and would be squeezed to nothing in a narrow bar).
class TitleChipButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QToolButton::sizeHint(); }
  QSize minimumSizeHint() const override { return layout() ? layout()->minimumSize() : QToolButton::minimumSizeHint(); }
};

}  // namespace diff_viewer_detail

using namespace diff_viewer_detail;

// ---- One entry: header and body ----

// One entry of either layout: a file's header (DiffFileHeader) over its body (DiffFileEntryBody: rows once loaded,
// else why there are none), or a commit message's rows. A viewed file drawn collapsed shows a note in page mode and a
// 4 pt gap in the continuous list instead of its body. `headerOnly` makes the header alone (the sticky header).
class ViewerEntryPane : public QWidget {
 public:
  // `rowCache`: the app's finished diff rows, which a commit message's rows use.
  ViewerEntryPane(const NDVEntry& entry, QWidget* parent, bool headerOnly = false,
                  std::shared_ptr<RowCache> rowCache = {})
      : QWidget(parent), entry_(entry), id_(entry.id()) {
    setObjectName(QStringLiteral("tolver-diff-entry"));
    setProperty("entryID", qs(id_));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(Metrics::noMargins);
    layout->setSpacing(Metrics::none);
    if (const auto* file = entry.file()) {
      header_ = new DiffFileHeader(*file, DiffFontSize::standard, this);
      header_->setAutoFillBackground(true);
      // The header keeps its own height: room the pane has beyond its content (a height estimated before it was
      // measured) goes to the body, or under a collapsed file, never into the header.
      header_->setSizePolicy(header_->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
      layout->addWidget(header_);
      paintHeader();
      if (headerOnly) return;
      note_ = plainLabel(QStringLiteral("Viewed. Tap the file name to show its changes."), AppFont::footnote(),
                         ColorRole::secondaryText, this);
      note_->setObjectName(QStringLiteral("tolver-diff-viewed-collapsed"));
      note_->setAlignment(Qt::AlignCenter);
      note_->setContentsMargins(Metrics::none, Metrics::sheet, Metrics::none, Metrics::sheet);
      note_->hide();
      layout->addWidget(note_);
      body_ = new DiffFileEntryBody(*file, id_, DiffFontSize::standard, this);
      layout->addWidget(body_, 1);
      layout->addStretch(0);
    } else {
      commit_ = new CommitMessageEntry(*entry.message(), DiffFontSize::standard, this, std::move(rowCache));
      layout->addWidget(commit_, 1);
    }
  }

  const std::string& id() const { return id_; }
  const NDVEntry& entry() const { return entry_; }
  // A header alone shows another file (the pinned header follows the file at the top of the list).
  void showHeaderOf(const NDVEntry& entry) {
    const auto* file = entry.file();
    if (!header_ || body_ || !file) return;
    entry_ = entry;
    id_ = entry.id();
    setProperty("entryID", qs(id_));
    header_->setFile(*file);
    marks_.reset();
    paintHeader();
  }
  // A file's pane that left the list's reach waits, hidden and showing nothing, to show another file.
  bool reusable() const { return header_ && body_; }
  void park() {
    hide();
    setProperty("entryID", QVariant());
    body_->showFile(*entry_.file(), {});
  }
  // A parked pane shows another file: its header and body start over for it, unmarked, until the screen hands it
  // the file's marks and state.
  void showFileOf(const NDVEntry& entry) {
    entry_ = entry;
    id_ = entry.id();
    setProperty("entryID", qs(id_));
    header_->setFile(*entry.file());
    marks_.reset();
    collapsed_ = false;
    lastDrafts_.clear();
    body_->showFile(*entry.file(), id_);
    paintHeader();
  }
  DiffRowList* rowList() const { return commit_ ? commit_->rowList() : body_ ? body_->rowList() : nullptr; }
  QWidget* header() const { return header_; }
  DiffFileEntryBody* body() const { return body_; }
  bool showsRows() const {
    if (commit_) return commit_->hasRows();
    return body_ && !collapsed_ && body_->shows() == FileBodyShows::rows && body_->rowList()->content().rows;
  }

  std::function<void()> onToggleViewed;
  std::function<void()> onTogglePeek;
  std::function<void(const std::string&, std::int64_t)> onToggleSeparator;
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;
  // Called when rows arrive (heights change).
  std::function<void()> onRowsShown;

  // Hosts that show every row (continuous mode) make the rows as tall as they are; a page lets them scroll.
  void setFillsRows(bool fills) {
    fillsRows_ = fills;
    if (body_) body_->setScrollsRows(!fills);
    fitHeight();
  }

  void setMarks(bool showsViewed, bool viewed, bool collapsed) {
    if (!header_) return;
    // The same marks again change nothing (every render of the screen hands them over).
    const std::array<bool, 4> marks{showsViewed, viewed, collapsed, fillsRows_};
    if (marks_ == marks) return;
    marks_ = marks;
    header_->setMarks(showsViewed, viewed, collapsed);
    collapsed_ = collapsed;
    if (!body_) return;
    body_->setVisible(!collapsed);
    // The continuous list keeps a 4 pt gap for a collapsed file; a page says why it shows nothing.
    note_->setText(fillsRows_ ? QString() : QStringLiteral("Viewed. Tap the file name to show its changes."));
    note_->setContentsMargins(0, fillsRows_ ? 2 : 24, 0, fillsRows_ ? 2 : 24);
    if (fillsRows_) note_->setFixedHeight(4);
    note_->setVisible(collapsed);
  }

  void wire() {
    if (header_) {
      header_->onToggleViewed = [this] { if (onToggleViewed) onToggleViewed(); };
      header_->onToggleCollapsed = [this] { if (onTogglePeek) onTogglePeek(); };
    }
    if (body_) {
      body_->onToggleSeparator = [this](const std::string& id, std::int64_t i) { if (onToggleSeparator) onToggleSeparator(id, i); };
      if (onAddComment) body_->onAddComment = onAddComment;
      QObject::connect(body_, &DiffFileEntryBody::rowsShown, this, [this] { if (onRowsShown) onRowsShown(); });
    } else if (commit_) {
      if (onAddComment) commit_->onAddComment = onAddComment;
      commit_->commentActionsChanged();
      QObject::connect(commit_, &CommitMessageEntry::rowsShown, this, [this] {
        fitHeight();
        if (onRowsShown) onRowsShown();
      });
      // Rows found in the cache were shown before anyone listened.
      fitHeight();
    }
  }

  // Where a loaded file's rows are summarised (page mode), none: nowhere.
  void setMinimap(MinimapModel* minimap) {
    minimap_ = minimap;
    if (body_) body_->rowList()->setMinimap(minimap);
  }

  void setDraftComments(std::vector<DiffDraftComment> comments) {
    if (commit_) commit_->setDraftComments(std::move(comments));
  }

  // The file's state and the screen's settings; the rows are highlighted again only when their inputs changed.
  void setState(const NDVFileState* state, bool loading, DiffBodyInputs inputs, double fontSize) {
    if (!body_) return;
    if (auto* rows = body_->rowList()) rows->setFontSize(fontSize);
    if (collapsed_) return;
    std::optional<NDVFileState> value;
    if (state) value = *state;
    const auto shows = fileBodyShows(value, loading, inputs.theme != nullptr);
    if (shows == FileBodyShows::rows) {
      inputs.meta = std::get<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(state->value);
      inputs.entryID = id_;
      if (body_->shows() == FileBodyShows::rows && body_->bodyModel() && rowKeyFor(inputs) == body_->bodyModel()->key() &&
          inputs.draftComments == lastDrafts_) {
        return;
      }
      lastDrafts_ = inputs.draftComments;
    } else if (shows == body_->shows() && shows != FileBodyShows::error && shows != FileBodyShows::skipped) {
      return;
    }
    body_->setState(std::move(value), loading, std::move(inputs), minimap_);
  }

  void fitHeight() {
    if (!fillsRows_ || !commit_) return;
    if (auto* list = commit_->rowList(); list && commit_->hasRows()) {
      list->setFixedHeight(list->contentHeight() + 2);
      list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
  }

  // A loaded file whose rows are still being made: its height is not known yet.
  bool waitingForRows() const {
    if (commit_) return !commit_->hasRows();
    return body_ && !collapsed_ && body_->shows() == FileBodyShows::rows && !showsRows();
  }

  // The height the pane wants at a width.
  int measuredHeight(int width) {
    // Rows that just took their height (shown, or laid out again at the width the list gave them) have only asked
    // the body for a layout pass, which comes on a later turn; until it runs, the pane's own layout still sees the
    // body as tall as it was (rows first laid out at a hidden list's narrow width: many times too tall). The body's
    // pass runs first, so the pane is measured with the rows' height of now.
    for (QWidget* part : {static_cast<QWidget*>(body_), static_cast<QWidget*>(commit_)}) {
      if (part && part->layout()) part->layout()->activate();
    }
    if (auto* l = layout()) l->activate();
    return hasHeightForWidth() ? heightForWidth(width) : sizeHint().height();
  }

  // Lights up chunk k of the rows, once they are shown.
  bool flash(std::int64_t chunk) {
    auto* rows = rowList();
    if (!rows || !showsRows()) return false;
    rows->flashChunk(chunk);
    return true;
  }

  // The row holding a chunk's anchor.
  std::optional<std::size_t> rowOf(const std::string& anchorID) const {
    const auto* list = rowList();
    if (!list || !list->content().rows) return std::nullopt;
    const auto& rows = *list->content().rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].chunkAnchorID == anchorID) return i;
    }
    return std::nullopt;
  }

  void paintHeader() {
    if (!header_) return;
    const QColor fill = color(ColorRole::diffHeaderBackground, isDark(this));
    if (header_->palette().color(QPalette::Window) == fill && header_->testAttribute(Qt::WA_SetPalette)) return;
    QPalette p = header_->palette();
    p.setColor(QPalette::Window, fill);
    header_->setPalette(p);
  }

 private:
  NDVEntry entry_;
  std::string id_;
  bool collapsed_ = false;
  bool fillsRows_ = false;
  DiffFileHeader* header_ = nullptr;
  QLabel* note_ = nullptr;
  DiffFileEntryBody* body_ = nullptr;
  CommitMessageEntry* commit_ = nullptr;
  MinimapModel* minimap_ = nullptr;
  std::vector<DiffDraftComment> lastDrafts_;
  std::optional<std::array<bool, 4>> marks_;
};

// ---- The continuous list ----

// One scroll area over the flat list of revealed entries, then the footer and a 90 pt gap. Only the entries within a
// screen's height of the visible strip have live panes; every other entry is its height, measured once shown and
// kept by its shape (entry, state, settings and width), else estimated. A pane that grows above the visible strip
// moves the strip with it, so what the reader looks at stays put.
//
// Layout never runs inside itself: the list moves its own scroll bar with the bar's signals blocked, a pass that
// finds new heights runs the next pass after it (a few at most, the rest on the next turn of the event loop), and a
// pane made for an entry stays while the entry is within two screens of the visible strip, so an entry that moves a
// little in and out of reach keeps its pane.
class ContinuousEntryList : public QAbstractScrollArea {
 public:
  struct Item {
    std::string id;
    std::string shape;  // what the height depends on, besides the width
    friend bool operator==(const Item&, const Item&) = default;
  };

  explicit ContinuousEntryList(QWidget* parent) : QAbstractScrollArea(parent) {
    setObjectName(QStringLiteral("tolver-diff-scroll"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
      // A move of the reader's or the screen's (the list's own moves are made with the signals blocked).
      place();
      if (!programmatic_ && onUserScroll) onUserScroll();
      if (onScrolled) onScrolled();
    });
  }

  std::function<ViewerEntryPane*(std::size_t index, QWidget* parent)> makePane;
  // Points a parked pane at an entry; false when it cannot show it (the list makes a pane then).
  std::function<bool(ViewerEntryPane*, std::size_t index)> reusePane;
  std::function<void(ViewerEntryPane*, std::size_t index)> updatePane;
  std::function<int(std::size_t index)> estimate;
  std::function<void()> onScrolled;
  std::function<void()> onUserScroll;
  // After the heights or the items changed and the panes were placed again.
  std::function<void()> onRelayout;
  // A pane was made, or a parked one reused, for an entry coming within reach of the visible strip.
  std::function<void(std::size_t index)> onPaneMade;

  // The items in order and the footer under them (none: no footer). Live panes of items whose id stayed are kept.
  void setItems(std::vector<Item> items, QWidget* footer) {
    footer_ = footer;
    if (items != items_) {
      std::map<std::string, ViewerEntryPane*> byID;
      for (auto [index, pane] : live_) byID[pane->id()] = pane;
      live_.clear();
      items_ = std::move(items);
      for (std::size_t i = 0; i < items_.size(); ++i) {
        auto it = byID.find(items_[i].id);
        if (it == byID.end()) continue;
        live_[i] = it->second;
        byID.erase(it);
      }
      for (auto& [id, pane] : byID) drop(pane);
      resolved_.assign(items_.size(), -1);
      ++itemsVersion_;
      forEachLivePane([this](std::size_t index, ViewerEntryPane* pane) { updatePane(pane, index); });
      // A kept pane whose shape changed may look just as before (a commit message in another layout) and so never
      // asks to be measured: measure it now, or it keeps the height estimated for its new shape.
      forEachLivePane([this](std::size_t index, ViewerEntryPane*) { measure(index); });
    } else {
      forEachLivePane([this](std::size_t index, ViewerEntryPane* pane) { updatePane(pane, index); });
    }
    relayout();
  }

  // The same items, only the footer (or its text) changed.
  void setFooter(QWidget* footer) {
    const bool same = footer == footer_.data();
    footer_ = footer;
    forEachLivePane([this](std::size_t index, ViewerEntryPane* pane) { updatePane(pane, index); });
    if (same) place();
    else relayout();
  }
  std::size_t count() const { return items_.size(); }
  const Item& item(std::size_t i) const { return items_[i]; }
  int itemTop(std::size_t i) const { return tops_.empty() ? 0 : tops_[std::min(i, tops_.size() - 1)]; }
  int contentHeight() const { return tops_.empty() ? 0 : tops_.back() + footerHeight() + 90; }
  std::optional<std::size_t> indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < items_.size(); ++i) {
      if (items_[i].id == id) return i;
    }
    return std::nullopt;
  }
  std::vector<ViewerEntryPane*> livePanes() const {
    std::vector<ViewerEntryPane*> out;
    for (auto [index, pane] : live_) out.push_back(pane);
    return out;
  }
  // The live pane of an item, if it has one.
  ViewerEntryPane* livePane(std::size_t i) const {
    auto it = live_.find(i);
    return it == live_.end() ? nullptr : it->second;
  }
  // The live pane of an item, made when it has none. A height that differs from the one assumed lays the list out
  // again after the current turn (the caller reads the place it asked for now).
  ViewerEntryPane* paneAt(std::size_t i) {
    if (auto it = live_.find(i); it != live_.end()) return it->second;
    auto* pane = make(i);
    if (measure(i)) relayoutLater();
    return pane;
  }
  // A scroll that the screen makes (not the reader).
  void scrollToY(int y) {
    const bool was = programmatic_;
    programmatic_ = true;
    verticalScrollBar()->setValue(y);
    programmatic_ = was;
  }
  // Makes every live pane again (a new colour scheme), keeping the place.
  void remakePanes() {
    for (auto [index, pane] : live_) pane->hide(), pane->deleteLater();
    live_.clear();
    for (auto* pane : parked_) pane->deleteLater();
    parked_.clear();
    place();
  }
  // A live pane's layout changed (rows arrived, wrapped again, a note opened): measure it again.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::LayoutRequest) {
      if (auto* pane = dynamic_cast<ViewerEntryPane*>(watched)) {
        QPointer<ContinuousEntryList> self(this);
        QPointer<ViewerEntryPane> target(pane);
        QTimer::singleShot(0, this, [self, target] {
          if (self && target) self->remeasure(target);
        });
      }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
  }
  // A live pane's rows arrived or its state changed: measure it again.
  void remeasure(ViewerEntryPane* pane) {
    for (auto [index, p] : live_) {
      if (p != pane) continue;
      if (measure(index)) relayout();  // may change live_: stop here
      return;
    }
  }
  // Runs `fn` over the live panes as they are now. Updating or measuring a pane can lay the list out, which makes and
  // drops panes: a pane dropped meanwhile is skipped, and the walk never follows the changing map itself.
  template <typename Fn>
  void forEachLivePane(Fn fn) {
    const auto panes = live_;
    for (const auto& [index, pane] : panes) {
      const auto still = live_.find(index);
      if (still != live_.end() && still->second == pane) fn(index, pane);
    }
  }
  // Panes made since the list was made (a parked pane shown again is not made again), and the deepest nesting of
  // its layout passes (tests and benchmarks).
  std::size_t panesMade() const { return panesMade_; }
  int deepestLayout() const { return deepestLayout_; }
  bool relayoutQueued() const { return relayoutQueued_; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QAbstractScrollArea::resizeEvent(event);
    if (event->size().width() != event->oldSize().width()) resolved_.assign(items_.size(), -1);
    forEachLivePane([this](std::size_t index, ViewerEntryPane*) { measure(index); });
    relayout();
  }
  bool viewportEvent(QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      QPainter p(viewport());
      p.fillRect(viewport()->rect(), color(ColorRole::diffBackground, isDark(this)));
      return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
  }

 private:
  std::string heightKey(std::size_t i) const { return items_[i].shape + "|w=" + std::to_string(viewport()->width()); }
  // An item's height: measured for its shape at this width, else estimated; resolved once per item list and width.
  int heightOf(std::size_t i) const {
    if (i < resolved_.size() && resolved_[i] >= 0) return resolved_[i];
    auto it = heights_.find(heightKey(i));
    const int h = it != heights_.end() ? it->second : estimate(i);
    if (i < resolved_.size()) resolved_[i] = h;
    return h;
  }
  int footerHeight() const { return footer_ ? footer_->sizeHint().height() : 0; }
  // Stores a live pane's height; true when it differs from what the list assumed.
  bool measure(std::size_t i) {
    auto it = live_.find(i);
    if (it == live_.end()) return false;
    // Rows wrap at the width they get: lay the pane out at the list's width first.
    const int width = viewport()->width();
    if (it->second->width() != width) it->second->resize(width, std::max(it->second->height(), 1));
    if (it->second->waitingForRows()) return false;
    const int h = it->second->measuredHeight(width);
    const int before = heightOf(i);
    heights_[heightKey(i)] = h;
    if (i < resolved_.size()) resolved_[i] = h;
    if (heights_.size() > 20000) heights_.clear();
    return h != before;
  }
  // A pane for item i: a parked one pointed at it when one can show it, else a new one.
  ViewerEntryPane* make(std::size_t i) {
    ViewerEntryPane* pane = nullptr;
    if (!parked_.empty() && reusePane && reusePane(parked_.back(), i)) {
      pane = parked_.back();
      parked_.pop_back();
    } else {
      ++panesMade_;
      pane = makePane(i, viewport());
      pane->installEventFilter(this);
    }
    live_[i] = pane;
    updatePane(pane, i);
    pane->show();
    if (onPaneMade) onPaneMade(i);
    return pane;
  }
  // Works out the tops again and moves the scroll bar so that the first item in view stays where it is; the bar's
  // signals stay blocked meanwhile (the caller places the panes).
  void retop() {
    auto* bar = verticalScrollBar();
    // What the reader looks at: the first item in view and how far down it is.
    const int scroll = bar->value();
    std::optional<std::size_t> anchor;
    int anchorOffset = 0;
    if (!tops_.empty() && scroll > 0) {
      const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, scroll);
      if (it != tops_.begin()) {
        anchor = std::size_t(it - tops_.begin() - 1);
        if (topsVersion_ == itemsVersion_ && *anchor < items_.size()) {
          anchorOffset = scroll - tops_[*anchor];
        } else {
          anchor.reset();
        }
      }
    }
    tops_.assign(items_.size() + 1, 0);
    for (std::size_t i = 0; i < items_.size(); ++i) tops_[i + 1] = tops_[i] + heightOf(i);
    topsVersion_ = itemsVersion_;
    const QSignalBlocker quiet(bar);
    bar->setPageStep(viewport()->height());
    bar->setSingleStep(40);
    bar->setRange(0, std::max(0, contentHeight() - viewport()->height()));
    if (anchor && *anchor < items_.size()) bar->setValue(tops_[*anchor] + anchorOffset);
  }
  // The heights or the items changed: new tops, the place kept, the panes placed; passes repeat while panes made
  // on the way find heights other than the ones assumed.
  void relayout() {
    relayoutQueued_ = false;
    if (layingOut_) {
      again_ = true;
      return;
    }
    layingOut_ = true;
    const int before = verticalScrollBar()->value();
    bool settled = false;
    for (int pass = 0; pass < 4 && !settled; ++pass) {
      again_ = false;
      retop();
      settled = !placePanes() && !again_;
    }
    layingOut_ = false;
    // A list whose heights are still moving finishes on the next turn.
    if (!settled) relayoutLater();
    viewport()->update();
    if (verticalScrollBar()->value() != before && onScrolled) onScrolled();
    if (onRelayout) onRelayout();
  }
  void relayoutLater() {
    if (relayoutQueued_) return;
    relayoutQueued_ = true;
    QPointer<ContinuousEntryList> self(this);
    QTimer::singleShot(0, this, [self] {
      if (self && self->relayoutQueued_) self->relayout();
    });
  }
  // The scroll moved: the panes around the new strip; new heights lay the list out again.
  void place() {
    if (layingOut_ || placing_) return;
    if (placePanes()) relayout();
  }
  // Makes the panes around the visible strip, drops those two screens away, and puts everything in place. True when
  // a pane made here found a height other than the one assumed.
  bool placePanes() {
    if (placing_) return false;
    placing_ = true;
    ++layoutDepth_;
    deepestLayout_ = std::max(deepestLayout_, layoutDepth_);
    const int scroll = verticalScrollBar()->value();
    const int margin = viewport()->height();
    const int from = scroll - margin;
    const int to = scroll + viewport()->height() + margin;
    const auto firstFrom = [&](int y) -> std::size_t {
      if (tops_.empty()) return 0;
      const auto it = std::upper_bound(tops_.begin(), tops_.end() - 1, std::max(y, 0));
      return it == tops_.begin() ? 0 : std::size_t(it - tops_.begin() - 1);
    };
    // Kept: within two screens of the strip; made: within one.
    const int keepFrom = from - margin;
    const int keepTo = to + margin;
    for (auto it = live_.begin(); it != live_.end();) {
      const std::size_t i = it->first;
      const bool keep = i < items_.size() && tops_[i + 1] > keepFrom && tops_[i] < keepTo;
      if (!keep) {
        drop(it->second);
        it = live_.erase(it);
      } else {
        ++it;
      }
    }
    bool grew = false;
    for (std::size_t i = firstFrom(from); i < items_.size() && tops_[i] < to; ++i) {
      if (live_.contains(i)) continue;
      make(i);
      grew = measure(i) || grew;
    }
    const int width = viewport()->width();
    for (auto [index, pane] : live_) pane->setGeometry(0, tops_[index] - scroll, width, heightOf(index));
    if (footer_) {
      const int top = tops_.empty() ? 0 : tops_.back();
      footer_->setGeometry(0, top - scroll, width, footerHeight());
      footer_->show();
    }
    --layoutDepth_;
    placing_ = false;
    return grew;
  }

  // A pane that left the list: parked for another file while there is room (making and destroying a pane's widgets
  // is most of what a scroll step costs as files come into reach and leave it), else destroyed.
  void drop(ViewerEntryPane* pane) {
    if (pane->reusable() && parked_.size() < kParkedPanes) {
      pane->park();
      parked_.push_back(pane);
      return;
    }
    platform::discardLater(pane);
  }
  // About as many as leave the reach in one long scroll step.
  static constexpr std::size_t kParkedPanes = 24;

  std::vector<Item> items_;
  // The item list tops_ was worked out for (a new list keeps no place by index).
  std::uint64_t itemsVersion_ = 0;
  std::uint64_t topsVersion_ = ~std::uint64_t(0);
  mutable std::vector<int> resolved_;
  std::vector<int> tops_;
  std::unordered_map<std::string, int> heights_;
  std::map<std::size_t, ViewerEntryPane*> live_;
  std::vector<ViewerEntryPane*> parked_;
  QPointer<QWidget> footer_;
  bool programmatic_ = false;
  bool placing_ = false;
  bool layingOut_ = false;
  bool again_ = false;
  bool relayoutQueued_ = false;
  std::size_t panesMade_ = 0;
  int layoutDepth_ = 0;
  int deepestLayout_ = 0;
};

}  // namespace orvek
