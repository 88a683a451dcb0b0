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

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* plainLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  return label;
}

QToolButton* barButton(const char* symbol, const QString& tip, const QString& name, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(name);
  button->setIcon(DiffIconCache::icon(symbol));
  button->setToolTip(tip);
  button->setAccessibleName(tip);
  button->setAutoRaise(true);
  button->setFocusPolicy(Qt::TabFocus);
  return button;
}

QWidget* vDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::VLine);
  line->setFixedHeight(16);
  return line;
}

// A centred state: symbol, text and a row of buttons.
QWidget* statePage(const char* name, const char* symbol, QLabel** text, const std::vector<QPushButton*>& buttons,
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

bool isDark(const QWidget* widget) { return widget->palette().color(QPalette::Window).lightness() < 128; }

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

}  // namespace

std::vector<std::string> directoryMenuChoices(const std::string& cwd, const std::vector<std::string>& recents) {
  std::optional<std::string> current;
  if (!cwd.empty()) current = DirectoryRecents::normalize(cwd);
  return DirectoryRecents::choices(current, DirectoryRecents::merged({}, recents, 10), std::nullopt);
}

std::string navCounterText(const std::vector<NDVEntry>& entries, int currentIndex, bool compact) {
  if (entries.empty()) return {};
  const std::size_t at = std::size_t(std::clamp(currentIndex, 0, int(entries.size()) - 1));
  const auto& current = entries[at];
  int position = 0;
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isFile() != current.isFile()) continue;
    if (i == at) position = count;
    ++count;
  }
  if (compact) return std::to_string(position + 1) + "/" + std::to_string(count);
  return std::string(current.isFile() ? "File " : "Commit ") + std::to_string(position + 1) + " of " +
         std::to_string(count);
}

std::string compactCounterText(std::size_t entryCount, int currentIndex) {
  return std::to_string(currentIndex + 1) + "/" + std::to_string(entryCount);
}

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
  // Heights of entries drawn: the ones measured, by shape and width (tests).
  std::size_t measuredCount() const { return heights_.size(); }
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

// ---- Range picker ----

TolverRangePickerView::Mode TolverRangePickerView::modeFor(const std::optional<std::string>& selectedDiff,
                                                           const std::optional<std::string>& to) {
  if (selectedDiff == std::string(DiffRange::workingID)) return Mode::single;
  return to == std::string(DiffRange::selfOnly) ? Mode::single : Mode::throughNow;
}

namespace {

std::vector<GitDiffInfo> commitsOf(const std::vector<GitDiffInfo>& diffs) {
  std::vector<GitDiffInfo> commits;
  for (const auto& d : diffs) {
    if (d.id != DiffRange::workingID) commits.push_back(d);
  }
  return commits;
}

std::optional<std::size_t> mergeBaseIndex(const std::vector<GitDiffInfo>& commits) {
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (commits[i].isMergeBase.value_or(false)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::vector<GitDiffInfo> TolverRangePickerView::visibleDiffs(const std::vector<GitDiffInfo>& diffs) {
  std::vector<GitDiffInfo> out;
  for (const auto& d : diffs) {
    if (d.id == DiffRange::workingID) {
      out.push_back(d);
      break;
    }
  }
  const auto commits = commitsOf(diffs);
  const auto base = mergeBaseIndex(commits);
  const std::size_t count = base ? std::min<std::size_t>(*base + 11, 60) : std::min<std::size_t>(commits.size(), 30);
  for (std::size_t i = 0; i < std::min(count, commits.size()); ++i) out.push_back(commits[i]);
  return out;
}

std::set<std::string> TolverRangePickerView::idsBelowMergeBase(const std::vector<GitDiffInfo>& diffs) {
  std::set<std::string> out;
  const auto commits = commitsOf(diffs);
  if (const auto base = mergeBaseIndex(commits)) {
    for (std::size_t i = *base + 1; i < commits.size(); ++i) out.insert(commits[i].id);
  }
  return out;
}

bool TolverRangePickerView::isInRange(const std::vector<GitDiffInfo>& visible, const std::optional<std::string>& pending,
                                      Mode mode, const std::string& rowID) {
  if (!pending) return false;
  if (*pending == DiffRange::workingID) return rowID == DiffRange::workingID;
  if (mode == Mode::single) return rowID == *pending;
  std::optional<std::size_t> i, j;
  for (std::size_t k = 0; k < visible.size(); ++k) {
    if (!i && visible[k].id == *pending) i = k;
    if (!j && visible[k].id == rowID) j = k;
  }
  return i && j && *j <= *i;
}

std::optional<std::pair<std::string, std::optional<std::string>>> TolverRangePickerView::choice(
    const std::optional<std::string>& pending, Mode mode) {
  if (!pending) return std::nullopt;
  if (*pending == DiffRange::workingID) return std::pair{*pending, std::optional<std::string>()};
  return std::pair{*pending, mode == Mode::single ? std::optional<std::string>(DiffRange::selfOnly) : std::nullopt};
}

TolverRangePickerView::TolverRangePickerView(const std::vector<GitDiffInfo>& diffs,
                                             const std::optional<std::string>& selectedDiff,
                                             const std::optional<std::string>& to, bool refreshing, QWidget* parent)
    : QFrame(parent), selectedDiff_(selectedDiff), to_(to), pending_(selectedDiff), mode_(modeFor(selectedDiff, to)) {
  setObjectName(QStringLiteral("tolver-diff-range-picker"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  auto* header = new QHBoxLayout();
  header->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::none);
  header->addSpacing(24);
  auto* title = plainLabel(QStringLiteral("Change Range"), AppFont::headline(), ColorRole::primaryText, this);
  title->setAlignment(Qt::AlignCenter);
  header->addWidget(title, 1);
  refresh_ = barButton("arrow.clockwise", QStringLiteral("Refresh"), QStringLiteral("tolver-diff-range-refresh"), this);
  refresh_->setFixedWidth(24);
  header->addWidget(refresh_);
  layout->addLayout(header);
  auto* modes = new QHBoxLayout();
  modes->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  modes->setSpacing(Metrics::none);
  single_ = new QToolButton(this);
  single_->setObjectName(QStringLiteral("tolver-diff-range-single"));
  single_->setText(QStringLiteral("Single Commit"));
  single_->setCheckable(true);
  through_ = new QToolButton(this);
  through_->setObjectName(QStringLiteral("tolver-diff-range-through-now"));
  through_->setText(QStringLiteral("Selected Commit \u2192 Now"));
  through_->setCheckable(true);
  for (auto* b : {single_, through_}) {
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setFocusPolicy(Qt::TabFocus);
    modes->addWidget(b);
  }
  layout->addLayout(modes);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("tolver-range-list"));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setAppFont(list_, AppFont::subheadline());
  auto* listBox = new QHBoxLayout();
  listBox->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::none);
  listBox->addWidget(list_);
  layout->addLayout(listBox, 1);
  auto* bottom = new QHBoxLayout();
  bottom->setContentsMargins(Metrics::regular, Metrics::regular, Metrics::regular, Metrics::regular);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("tolver-diff-range-cancel"));
  cancel->setShortcut(QKeySequence(Qt::Key_Escape));
  bottom->addWidget(cancel);
  bottom->addStretch(1);
  apply_ = new QPushButton(QStringLiteral("Apply"), this);
  apply_->setObjectName(QStringLiteral("tolver-diff-range-apply"));
  apply_->setDefault(true);
  apply_->setShortcut(QKeySequence(Qt::Key_Return));
  bottom->addWidget(apply_);
  layout->addLayout(bottom);
  connect(single_, &QToolButton::clicked, this, [this] { setMode(Mode::single); });
  connect(through_, &QToolButton::clicked, this, [this] { setMode(Mode::throughNow); });
  connect(refresh_, &QToolButton::clicked, this, [this] { if (onRefresh) onRefresh(); });
  connect(cancel, &QPushButton::clicked, this, [this] { if (onCancel) onCancel(); });
  connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { selectRow(list_->row(item)); });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { selectRow(list_->row(item)); });
  update(diffs, selectedDiff, to, refreshing);
}

void TolverRangePickerView::update(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                                   const std::optional<std::string>& to, bool refreshing) {
  // The viewer's range moved: an untouched choice follows it.
  if (selectedDiff != selectedDiff_ || to != to_) {
    if (pending_ == selectedDiff_ && mode_ == modeFor(selectedDiff_, to_)) {
      pending_ = selectedDiff;
      mode_ = selectedDiff ? modeFor(selectedDiff, to) : Mode::throughNow;
    }
    selectedDiff_ = selectedDiff;
    to_ = to;
  }
  refresh_->setEnabled(!refreshing);
  if (diffs != diffs_) {
    diffs_ = diffs;
    visible_ = visibleDiffs(diffs_);
    dimmed_ = idsBelowMergeBase(diffs_);
  }
  fill();
}

void TolverRangePickerView::fill() {
  const bool working = pending_ == std::string(DiffRange::workingID);
  // The segment in force in the accent colour, in either scheme.
  const QString segments = QStringLiteral("QToolButton { padding: 3px 8px; } QToolButton:checked { background: %1; color: %2;"
                                          " border: none; border-radius: 5px; }")
                               .arg(cssColor(color(ColorRole::accent, this)), cssColor(color(ColorRole::onTint, this)));
  single_->setStyleSheet(segments);
  through_->setStyleSheet(segments);
  refresh_->setIcon(DiffIconCache::icon("arrow.clockwise"));
  single_->setChecked(mode_ == Mode::single);
  through_->setChecked(mode_ == Mode::throughNow);
  single_->setEnabled(!working);
  through_->setEnabled(!working);
  apply_->setEnabled(pending_.has_value());
  list_->clear();
  QColor strong = color(ColorRole::accent, this);
  strong.setAlphaF(0.18f);
  QColor light = color(ColorRole::accent, this);
  light.setAlphaF(0.08f);
  for (const auto& diff : visible_) {
    const bool isWorking = diff.id == DiffRange::workingID;
    QString text;
    if (isWorking) {
      text = QStringLiteral("\u270E  Working Changes");
    } else {
      text = (diff.isMergeBase.value_or(false) ? QStringLiteral("\u2442  ") : QStringLiteral("\u25CF  ")) +
             qs(diff.id.substr(0, 7));
      bool remote = false;
      for (const auto& ref : diff.refs.value_or(std::vector<std::string>{})) {
        text += QStringLiteral("  [") + qs(ref) + QStringLiteral("]");
        remote = remote || ref.find('/') != std::string::npos;
      }
      if (diff.isMergeBase.value_or(false) && !remote) text += QStringLiteral("  merge-base");
      if (diff.hasHighlights.value_or(false)) text += QStringLiteral("  \u2605");
      text += QStringLiteral("  ") + qs(diff.message);
    }
    auto* item = new QListWidgetItem(text, list_);
    item->setData(Qt::UserRole, qs(diff.id));
    item->setData(Qt::UserRole + 1, QStringLiteral("tolver-diff-range-row-") + qs(diff.id));
    item->setToolTip(isWorking ? QStringLiteral("Working Changes") : qs(diff.message));
    if (pending_ == diff.id) item->setBackground(strong);
    else if (isInRange(visible_, pending_, mode_, diff.id)) item->setBackground(light);
    if (dimmed_.contains(diff.id) && pending_ != diff.id) item->setForeground(color(ColorRole::secondaryText, this));
  }
}

void TolverRangePickerView::setMode(Mode mode) {
  if (pending_ == std::string(DiffRange::workingID)) mode = Mode::single;
  mode_ = mode;
  fill();
}

void TolverRangePickerView::selectRow(int row) {
  if (row < 0 || row >= int(visible_.size())) return;
  pending_ = visible_[std::size_t(row)].id;
  if (*pending_ == DiffRange::workingID) mode_ = Mode::single;
  fill();
}

void TolverRangePickerView::pickRow(int row) {
  selectRow(row);
  apply();
}

void TolverRangePickerView::apply() {
  const auto picked = choice(pending_, mode_);
  if (picked && onPick) onPick(picked->first, picked->second);
}

// ---- The screen ----

TolverDiffViewerView::TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings,
                                           std::shared_ptr<NDVSnapshotCache> cache, QWidget* parent)
    : TolverDiffViewerView(std::move(inputs), settings, std::move(cache), TolverDiffViewerHost{}, parent) {}

TolverDiffViewerView::TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings,
                                           std::shared_ptr<NDVSnapshotCache> cache, TolverDiffViewerHost host,
                                           QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<TolverDiffViewerModel>(std::move(inputs), settings, std::move(cache))),
      host_(std::move(host)) {
  build(settings);
}

void TolverDiffViewerView::build(platform::UserDefaults& settings) {
  // The grammars and themes are read once per process, off the main thread, while the first lists load.
  QThreadPool::globalInstance()->start([] { TolverDiffsHighlight::warmUpHighlighterResources(); });
  setObjectName(QStringLiteral("tolver-diff-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::noMargins);
  outer->setSpacing(Metrics::none);

  // Header bar.
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("tolver-diff-header"));
  auto* bar = new QHBoxLayout(header_);
  bar->setContentsMargins(Metrics::regular, Metrics::small, Metrics::regular, Metrics::small);
  bar->setSpacing(Metrics::medium);
  const auto& in = model_->inputs();
  if (in.draftTarget) {
    if (in.draftTarget->open) {
      back_ = new QToolButton(header_);
      back_->setObjectName(QStringLiteral("tolver-diff-back-to-conversation"));
      back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      back_->setIcon(DiffIconCache::icon("chevron.backward"));
      back_->setText(qs(in.draftTarget->title));
      back_->setToolTip(QStringLiteral("Back to ") + qs(in.draftTarget->title));
      back_->setAccessibleName(QStringLiteral("Back to conversation"));
      back_->setAutoRaise(true);
      back_->setMaximumWidth(200);
      bar->addWidget(back_);
      connect(back_, &QToolButton::clicked, this, [open = in.draftTarget->open] { open(); });
    }
    badge_ = new DiffDraftBadge(*in.draftTarget, header_);
    bar->addWidget(badge_);
    bar->addWidget(vDivider(header_));
  }
  toggle_ = barButton("sidebar.left", QStringLiteral("Show file list"), QStringLiteral("tolver-diff-file-list-toggle"),
                      header_);
  bar->addWidget(toggle_);
  titleButton_ = new TitleChipButton(header_);
  titleButton_->setObjectName(QStringLiteral("tolver-diff-title"));
  titleButton_->setAccessibleName(QStringLiteral("Change range"));
  titleButton_->setAutoRaise(true);
  titleButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* titleRow = new QHBoxLayout(titleButton_);
  titleRow->setContentsMargins(Metrics::medium, Metrics::nudge, Metrics::medium, Metrics::nudge);
  titleRow->setSpacing(5);
  title_ = new TailElidedLabel(titleButton_);
  title_->setTextFormat(Qt::PlainText);
  setAppFont(title_, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(title_, ColorRole::primaryText);
  title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  title_->setObjectName(QStringLiteral("tolver-diff-title-text"));
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(title_, 1);
  // The chip's trailing parts: the arrow, the end badge ("HEAD" orange, else blue) and the commit count pill.
  titleArrow_ = new QLabel(titleButton_);
  titleArrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleArrow_);
  titleEnd_ = plainLabel({}, AppFont::caption2().monospaced().withWeight(AppFont::Weight::semibold), ColorRole::primaryText,
                         titleButton_);
  titleEnd_->setObjectName(QStringLiteral("tolver-diff-title-end"));
  titleEnd_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleEnd_);
  titleCount_ = plainLabel({}, AppFont::caption2().monospacedDigits().withWeight(AppFont::Weight::bold),
                           ColorRole::primaryText, titleButton_);
  titleCount_->setObjectName(QStringLiteral("tolver-diff-title-count"));
  titleCount_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleCount_);
  titleChevron_ = new QLabel(titleButton_);
  titleChevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleChevron_);
  titleButton_->setMinimumHeight(26);
  bar->addWidget(titleButton_, 1);
  refresh_ = barButton("arrow.clockwise", QStringLiteral("Refresh"), QStringLiteral("tolver-diff-refresh"), header_);
  bar->addWidget(refresh_);
  spinTimer_ = new QTimer(this);
  spinTimer_->setInterval(80);
  connect(spinTimer_, &QTimer::timeout, this, [this] {
    spinStep_ = (spinStep_ + 1) % 12;
    renderRefreshSpinner();
  });
  directory_ = new QToolButton(header_);
  directory_->setObjectName(QStringLiteral("tolver-diff-bar-dir"));
  directory_->setIcon(DiffIconCache::icon("folder"));
  directory_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  directory_->setPopupMode(QToolButton::InstantPopup);
  directory_->setAutoRaise(true);
  auto* dirMenu = new QMenu(directory_);
  directory_->setMenu(dirMenu);
  connect(dirMenu, &QMenu::aboutToShow, this, [this, dirMenu] { fillDirectoryMenu(dirMenu); });
  bar->addWidget(directory_);
  navGroup_ = new QWidget(header_);
  auto* nav = new QHBoxLayout(navGroup_);
  nav->setContentsMargins(Metrics::noMargins);
  nav->setSpacing(Metrics::snug);
  prevFile_ = barButton("chevron.up.2", QStringLiteral("Previous File (<)"), QStringLiteral("tolver-diff-prev-file"), navGroup_);
  prevFile_->setAccessibleName(QStringLiteral("Previous File"));
  prevChange_ = barButton("chevron.up", QStringLiteral("Previous Change (,)"), QStringLiteral("tolver-diff-prev-chunk"), navGroup_);
  prevChange_->setAccessibleName(QStringLiteral("Previous Change"));
  counter_ = plainLabel({}, AppFont::caption().withWeight(AppFont::Weight::semibold).monospacedDigits(),
                        ColorRole::secondaryText, navGroup_);
  counter_->setObjectName(QStringLiteral("tolver-diff-nav-counter"));
  counter_->setAlignment(Qt::AlignCenter);
  nextChange_ = barButton("chevron.down", QStringLiteral("Next Change (.)"), QStringLiteral("tolver-diff-next-chunk"), navGroup_);
  nextChange_->setAccessibleName(QStringLiteral("Next Change"));
  nextFile_ = barButton("chevron.down.2", QStringLiteral("Next File (>)"), QStringLiteral("tolver-diff-next-file"), navGroup_);
  nextFile_->setAccessibleName(QStringLiteral("Next File"));
  for (QWidget* w : std::initializer_list<QWidget*>{prevFile_, prevChange_, counter_, nextChange_, nextFile_}) nav->addWidget(w);
  bar->addWidget(navGroup_);
  optionsDivider_ = vDivider(header_);
  bar->addWidget(optionsDivider_);
  optionsBar_ = new DiffDisplayOptionsBar(settings, header_);
  bar->addWidget(optionsBar_);
  options_ = barButton("gearshape", QStringLiteral("Options"), QStringLiteral("tolver-diff-options"), header_);
  options_->setPopupMode(QToolButton::InstantPopup);
  optionsMenu_ = new QMenu(options_);
  optionsMenu_->setObjectName(QStringLiteral("tolver-diff-options-menu"));
  options_->setMenu(optionsMenu_);
  connect(optionsMenu_, &QMenu::aboutToShow, this, [this] { fillOptionsMenu(); });
  bar->addWidget(options_);
  if (!in.embeddedInWindow) {
    auto* close = barButton("xmark", QStringLiteral("Close"), QStringLiteral("tolver-diff-close"), header_);
    bar->addWidget(close);
    connect(close, &QToolButton::clicked, this, [this] {
      if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->accept();
    });
  }
  outer->addWidget(header_);
  rule_ = new QWidget(this);
  rule_->setObjectName(QStringLiteral("tolver-diff-header-rule"));
  rule_->setFixedHeight(1);
  rule_->setAttribute(Qt::WA_StyledBackground);
  outer->addWidget(rule_);

  // Body: file list and content.
  auto* body = new QHBoxLayout();
  body->setContentsMargins(Metrics::noMargins);
  body->setSpacing(Metrics::none);
  fileList_ = new DiffFileListPane(this);
  fileList_->setObjectName(QStringLiteral("tolver-diff-file-list"));
  fileList_->setFixedWidth(260);
  body->addWidget(fileList_);
  fileListDivider_ = new QWidget(this);
  fileListDivider_->setFixedWidth(1);
  fileListDivider_->setAttribute(Qt::WA_StyledBackground);
  body->addWidget(fileListDivider_);
  content_ = new QStackedWidget(this);
  content_->setObjectName(QStringLiteral("tolver-diff-content"));
  body->addWidget(content_, 1);
  outer->addLayout(body, 1);

  auto* retry = new QPushButton(QStringLiteral("Retry"));
  retry->setObjectName(QStringLiteral("tolver-diff-retry"));
  errorPage_ = statePage("tolver-diff-error", "exclamationmark.triangle", &errorText_, {retry}, content_);
  errorText_->setObjectName(QStringLiteral("tolver-diff-error-text"));
  auto* choose = new QPushButton(QStringLiteral("Choose Directory\u2026"));
  choose->setObjectName(QStringLiteral("tolver-diff-choose-dir"));
  choose->setDefault(true);
  QLabel* chooseText = nullptr;
  chooseDirPage_ = statePage("tolver-diff-no-directory", "folder.badge.questionmark", &chooseText, {choose}, content_);
  chooseText->setText(QStringLiteral("Choose a git working directory to view diffs."));
  loadingPage_ = new QWidget(content_);
  loadingPage_->setObjectName(QStringLiteral("tolver-diff-loading"));
  {
    auto* l = new QVBoxLayout(loadingPage_);
    auto* spinner = new QProgressBar(loadingPage_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(160);
    l->addStretch(1);
    l->addWidget(spinner, 0, Qt::AlignCenter);
    l->addStretch(1);
  }
  auto* changeRange = new QPushButton(QStringLiteral("Change range\u2026"));
  changeRange->setObjectName(QStringLiteral("tolver-diff-empty-change-range"));
  emptyRefresh_ = new QPushButton(QStringLiteral("Refresh"));
  emptyRefresh_->setObjectName(QStringLiteral("tolver-diff-empty-refresh"));
  QLabel* emptyText = nullptr;
  emptyPage_ = statePage("tolver-diff-empty", "checkmark.seal", &emptyText, {changeRange, emptyRefresh_}, content_);
  emptyText->setText(QStringLiteral("No file changes in this diff."));

  pagePage_ = new QWidget(content_);
  pagePage_->setObjectName(QStringLiteral("tolver-diff-page"));
  pageLayout_ = new QVBoxLayout(pagePage_);
  pageLayout_->setContentsMargins(Metrics::noMargins);

  continuousPage_ = new QWidget(content_);
  continuousPage_->setObjectName(QStringLiteral("tolver-diff-continuous"));
  {
    auto* l = new QVBoxLayout(continuousPage_);
    l->setContentsMargins(Metrics::noMargins);
    list_ = new ContinuousEntryList(continuousPage_);
    footer_ = new QWidget(list_->viewport());
    footer_->setObjectName(QStringLiteral("tolver-diff-footer"));
    footer_->hide();
    auto* f = new QVBoxLayout(footer_);
    f->setContentsMargins(Metrics::none, Metrics::large, Metrics::none, Metrics::large);
    f->setSpacing(Metrics::compact);
    footerText_ = plainLabel({}, AppFont::footnote(), ColorRole::secondaryText, footer_);
    footerText_->setAlignment(Qt::AlignHCenter);
    f->addWidget(footerText_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    showNext_ = new QPushButton(footer_);
    showNext_->setObjectName(QStringLiteral("tolver-diff-show-next"));
    showNext_->setDefault(true);
    showAll_ = new QPushButton(footer_);
    showAll_->setObjectName(QStringLiteral("tolver-diff-show-all"));
    buttons->addWidget(showNext_);
    buttons->addWidget(showAll_);
    buttons->addStretch(1);
    f->addLayout(buttons);
    l->addWidget(list_);
    list_->makePane = [this](std::size_t index, QWidget* parent) {
      auto* pane = paneFor(model_->entries()[index], parent);
      pane->setFillsRows(true);
      pane->onRowsShown = [this, pane] {
        reopenPendingComment(pane);
        list_->remeasure(pane);
        flashPending();
      };
      return pane;
    };
    list_->reusePane = [this](ViewerEntryPane* pane, std::size_t index) {
      const auto& entry = model_->entries()[index];
      if (!entry.isFile() || !pane->reusable()) return false;
      pane->showFileOf(entry);
      bindPane(pane, entry);
      return true;
    };
    list_->updatePane = [this](ViewerEntryPane* pane, std::size_t index) { updatePane(pane, model_->entries()[index]); };
    list_->estimate = [this](std::size_t index) {
      const auto& m = *model_;
      const auto& e = m.entries()[index];
      // A row is a line of the monospaced font at the diff size, in pixels, and its spacing.
      const double line = effectiveDiffFontSize(m.diffFontSizeRaw(), appTextScale(this)) * 4.0 / 3.0 * 1.25 + 2;
      if (!e.isFile()) return int(line * 6) + 40;
      const bool collapsed = m.isMarkedViewed(e) && !m.peeked().contains(e.id());
      auto state = m.fileContents().find(e.id());
      if (collapsed || state == m.fileContents().end() || !state->second.meta()) return 34 + 40;
      const auto* meta = state->second.meta();
      if (meta->hunks.empty()) return 34 + 40;
      // Every line of the file when unchanged lines are shown, else the hunks' lines and their separators.
      std::int64_t rows = 0;
      if (!m.collapseUnchanged()) {
        rows = m.usesSplitLayout()
                   ? std::int64_t(std::max(meta->additionLines.size(), meta->deletionLines.size()))
                   : std::int64_t(meta->additionLines.size()) + e.file()->deletions;
      } else {
        rows = (m.usesSplitLayout() ? meta->splitLineCount : meta->unifiedLineCount) +
               std::int64_t(meta->hunks.size()) + 1;
      }
      return 34 + int(double(rows) * line) + 2;
    };
    list_->onScrolled = [this] {
      trackScroll();
      renderSticky();
    };
    list_->onUserScroll = [this] {
      pinnedAnchor_.reset();
      // The reader's scroll takes over from a glide on its way somewhere, which would pull the list back on its next
      // step. Stopped on the way, it never ends: what its end does (pinning the anchor) is not done.
      if (scrollAnimation_) {
        scrollAnimation_->stop();
        scrollAnimation_ = nullptr;
      }
      // The navigation cursor follows the reader: the next change is the one after what is at the top.
      model_->userScrolled(anchorAtTop());
    };
    list_->onRelayout = [this] { pinToActiveAnchor(); };
    // A file coming within reach of the visible strip loads (shown as loading meanwhile) unless it has a state.
    list_->onPaneMade = [this](std::size_t index) {
      const auto& entries = model_->entries();
      if (index >= entries.size() || !entries[index].isFile()) return;
      QPointer<TolverDiffViewerView> self(this);
      QMetaObject::invokeMethod(this, [self, id = entries[index].id()] { if (self) self->model_->ensureLoaded(id); },
                                Qt::QueuedConnection);
    };
  }
  for (QWidget* page : {errorPage_, chooseDirPage_, loadingPage_, emptyPage_, pagePage_, continuousPage_}) content_->addWidget(page);

  // The floating navigation bar of a screen of its own.
  floating_ = new QFrame(content_);
  floating_->setObjectName(QStringLiteral("tolver-diff-floating-nav"));
  floating_->setAttribute(Qt::WA_StyledBackground);
  {
    auto* row = new QHBoxLayout(floating_);
    row->setContentsMargins(6, 5, 6, 5);
    row->setSpacing(Metrics::tight);
    auto floatButton = [this](const char* symbol, const char* label, const char* name) {
      auto* b = barButton(symbol, QString::fromLatin1(label), QString::fromLatin1(name), floating_);
      b->setFixedSize(38, 34);
      return b;
    };
    floatPrevFile_ = floatButton("chevron.up.2", "Previous file", "tolver-diff-prev-file");
    floatPrevChange_ = floatButton("chevron.up", "Previous chunk", "tolver-diff-prev-chunk");
    floatCounter_ = plainLabel({}, AppFont::caption().withWeight(AppFont::Weight::semibold).monospacedDigits(),
                               ColorRole::secondaryText, floating_);
    floatCounter_->setObjectName(QStringLiteral("tolver-diff-float-counter"));
    floatCounter_->setAlignment(Qt::AlignCenter);
    floatCounter_->setMinimumSize(44, 34);
    floatCounter_->setContentsMargins(Metrics::compact, Metrics::none, Metrics::compact, Metrics::none);
    floatNextChange_ = floatButton("chevron.down", "Next chunk", "tolver-diff-next-chunk");
    floatNextFile_ = floatButton("chevron.down.2", "Next file", "tolver-diff-next-file");
    for (QWidget* w : std::initializer_list<QWidget*>{floatPrevFile_, floatPrevChange_, floatCounter_, floatNextChange_,
                                                      floatNextFile_}) {
      row->addWidget(w);
    }
    connect(floatPrevFile_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::previousFile); });
    connect(floatPrevChange_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::previousChange); });
    connect(floatNextChange_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::nextChange); });
    connect(floatNextFile_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::nextFile); });
  }
  floating_->hide();

  // The pull indicator over the top of the content.
  pullIndicator_ = new QFrame(content_);
  pullIndicator_->setObjectName(QStringLiteral("tolver-diff-pull"));
  pullIndicator_->setAttribute(Qt::WA_StyledBackground);
  pullIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
  {
    auto* row = new QHBoxLayout(pullIndicator_);
    row->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::roomy, Metrics::snug);
    row->setSpacing(Metrics::compact);
    pullIcon_ = new QLabel(pullIndicator_);
    pullIcon_->setFixedSize(16, 16);
    row->addWidget(pullIcon_);
    pullText_ = plainLabel({}, AppFont::caption().withWeight(AppFont::Weight::semibold), ColorRole::primaryText,
                           pullIndicator_);
    pullText_->setObjectName(QStringLiteral("tolver-diff-pull-text"));
    row->addWidget(pullText_);
  }
  pullIndicator_->hide();
  pullIdle_ = new QTimer(this);
  pullIdle_->setSingleShot(true);
  pullIdle_->setInterval(int(PullToRefresh::idleMs));
  connect(pullIdle_, &QTimer::timeout, this, [this] {
    if (pull_.expire(pullClock_.elapsed())) renderPull();
  });
  pullClock_.start();
  list_->viewport()->installEventFilter(this);

  // Actions.
  connect(retry, &QPushButton::clicked, this, [this] { model_->startLoadDiffList(); });
  connect(choose, &QPushButton::clicked, this, [this] { chooseDirectory(); });
  connect(changeRange, &QPushButton::clicked, this, [this] { openRangePicker(); });
  connect(emptyRefresh_, &QPushButton::clicked, this, [this] { model_->startRefresh(); });
  connect(refresh_, &QToolButton::clicked, this, [this] { model_->startRefresh(); });
  connect(toggle_, &QToolButton::clicked, this, [this] {
    if (model_->viewerWidth() >= TolverDiffViewerModel::besideWidth) model_->fileListToggle();
    else openFileListSheet();
  });
  connect(titleButton_, &QToolButton::clicked, this, [this] { openRangePicker(); });
  connect(prevChange_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::previousChange); });
  connect(nextChange_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::nextChange); });
  connect(prevFile_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::previousFile); });
  connect(nextFile_, &QToolButton::clicked, this, [this] { model_->perform(DiffNavCommand::nextFile); });
  connect(showNext_, &QPushButton::clicked, this, [this] { model_->showNextFiles(); });
  connect(showAll_, &QPushButton::clicked, this, [this] { model_->showAllFiles(); });
  fileList_->onSelect = [this](const std::string& id) { model_->jumpToEntry(id); };
  fileList_->onToggleViewed = [this](const std::string& id) { model_->toggleViewed(id); };
  fileList_->onIgnore = [this](const std::string& pattern) { model_->ignore(pattern); };
  fileList_->onToggleFolder = [this](const std::string& key) { model_->toggleFolder(key); };
  // Embedded in a main window, Ctrl+\ is the window's (its Diff menu, else the window's keys below); a screen of its
  // own has the key itself.
  if (!model_->inputs().embeddedInWindow) {
    auto* toggleKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backslash), this);
    toggleKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(toggleKey, &QShortcut::activated, this, [this] { model_->perform(DiffNavCommand::toggleFileList); });
  }

  model_->setOnChange([this] { scheduleRender(); });
  model_->onScrollToAnchor = [this](const std::string& id, bool flash) {
    if (const auto at = id.find("#chunk-"); flash && at != std::string::npos) {
      pendingFlash_ = {id.substr(0, at), std::atoll(id.c_str() + at + 7)};
      flashClock_.restart();
    }
    QPointer<TolverDiffViewerView> self(this);
    const bool animated = model_->scrollAnimates();
    // After the render that brings the anchor's entry on screen.
    QTimer::singleShot(0, this, [self, id, animated] {
      if (!self) return;
      self->render();
      self->scrollTo(id, animated);
      self->flashPending();
    });
  };
  if (host_.eventMonitors && model_->inputs().embeddedInWindow) {
    keys_ = platform::AppEventMonitorRegistration(
        *host_.eventMonitors,
        host_.eventMonitors->addFilter({QEvent::KeyPress}, [this](QObject*, QEvent* event) {
          return takesWindowKeys() && handleKey(static_cast<QKeyEvent*>(event));
        }));
  }
  QPointer<TolverDiffViewerView> self(this);
  settingsObserver_ = model_->settings().addChangeObserver([self](const std::string&) {
    QMetaObject::invokeMethod(qApp, [self] {
      if (!self) return;
      self->model_->settingsChanged();
      self->scheduleRender();
    }, Qt::QueuedConnection);
  });
  render();
}

TolverDiffViewerView::~TolverDiffViewerView() {
  if (settingsObserver_) model_->settings().removeChangeObserver(*settingsObserver_);
  model_->saveSnapshot();
  model_->setOnChange({});
  model_->onScrollToAnchor = {};
}

void TolverDiffViewerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!started_) {
    started_ = true;
    model_->start();
  }
}

void TolverDiffViewerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  model_->saveSnapshot();
}

void TolverDiffViewerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double viewer = width();
  const bool beside = model_->showFileList() && viewer >= TolverDiffViewerModel::besideWidth && model_->hasFileList();
  model_->setWidths(viewer, beside ? viewer - 261 : viewer);
  placeFloatingBar();
  fitHeader();
}

void TolverDiffViewerView::fitHeader() {
  if (!header_ || !header_->layout() || !counter_) return;
  // While the bar has room: the whole counter ("File 2 of 5") and the back button's name. Then, in turn, the short
  // counter ("2/5"), the back button's icon alone (its name stays in its tooltip), and then the counter, the file
  // buttons (the keys "<" and ">" and the file list still move by file) and refresh give way. The title keeps its
  // first characters readable throughout.
  const QFontMetrics metrics = title_->fontMetrics();
  const QString text = title_->text();
  title_->setMinimumWidth(
      std::min(metrics.horizontalAdvance(text), metrics.horizontalAdvance(text.left(10) + QStringLiteral("\u2026"))));
  titleButton_->layout()->invalidate();
  titleButton_->setMinimumWidth(titleButton_->layout()->minimumSize().width());
  const auto setCounter = [this](const QString& counterText) {
    counter_->setText(counterText);
    counter_->setMinimumWidth(counter_->fontMetrics().horizontalAdvance(counterText) + 4);
  };
  QLayout* bar = header_->layout();
  const auto tooWide = [this, bar] {
    bar->invalidate();
    return header_->width() > 0 && bar->minimumSize().width() > header_->width();
  };
  setCounter(counterText_);
  if (back_) back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const std::vector<std::vector<QWidget*>> folds = {{counter_}, {prevFile_, nextFile_}, {refresh_}};
  for (const auto& fold : folds) {
    for (QWidget* w : fold) w->setVisible(true);
  }
  const bool bridged = model_->inputs().modeBridge && !model_->inputs().embeddedInWindow;
  if (!bridged) {
    if (tooWide() && counterCompactText_ != counterText_) setCounter(counterCompactText_);
    if (back_ && tooWide()) back_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const auto& fold : folds) {
      if (!tooWide()) break;
      for (QWidget* w : fold) w->setVisible(false);
    }
  }
  bar->invalidate();
}

void TolverDiffViewerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // A comment being written goes on in the pane made for its entry in the new colours.
    std::vector<ViewerEntryPane*> panes = list_->livePanes();
    if (pagePane_) panes.push_back(pagePane_);
    for (auto* pane : panes) {
      if (auto* rows = pane->rowList(); rows && pane->isVisible()) {
        if (auto comment = rows->openComment()) pendingComment_.emplace(pane->id(), std::move(*comment));
      }
    }
    pageKey_.clear();
    stickyKey_.clear();
    // Panes are made again in the new scheme's colours.
    list_->remakePanes();
    scheduleRender();
  } else if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible()) {
    model_->sceneBecameActive();
  }
}

bool TolverDiffViewerView::takesWindowKeys() const {
  if (!model_->inputs().embeddedInWindow || !isVisible()) return false;
  QWidget* top = window();
  return top && top->isActiveWindow() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

namespace {

// Whether the keyboard is in a field that takes typed text.
bool typingInto(const QWidget* focus) {
  if (!focus) return false;
  if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
  if (const auto* line = qobject_cast<const LineField*>(focus)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(focus)) return !text->isReadOnly();
  if (const auto* rich = qobject_cast<const QTextEdit*>(focus)) return !rich->isReadOnly();
  return focus->inherits("QAbstractSpinBox") || focus->testAttribute(Qt::WA_InputMethodEnabled);
}

}  // namespace

bool TolverDiffViewerView::handleKey(QKeyEvent* event) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() != window()) return false;
  if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_Backslash) {
    model_->perform(DiffNavCommand::toggleFileList);
    return true;
  }
  const auto text = event->text().toStdString();
  TranscriptKeyMap::Modifiers mods;
  if (event->modifiers() & Qt::ShiftModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::shift;
  if (event->modifiers() & Qt::ControlModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::control;
  if (event->modifiers() & Qt::AltModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::option;
  if (event->modifiers() & Qt::MetaModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::command;
  const auto where = typingInto(focus) ? DiffKeyMap::Focus::text : DiffKeyMap::Focus::other;
  if (auto command = DiffKeyMap::command(text, mods, where, model_->showViewed())) {
    model_->perform(*command);
    return true;
  }
  return false;
}

void TolverDiffViewerView::keyPressEvent(QKeyEvent* event) {
  // Plain keys belong to a screen embedded in a main window; a screen of its own has its floating bar.
  if (model_->inputs().embeddedInWindow && handleKey(event)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TolverDiffViewerView::placeFloatingBar() {
  if (!floating_ || !floating_->isVisible()) return;
  floating_->adjustSize();
  const QSize size = floating_->sizeHint();
  floating_->setGeometry((content_->width() - size.width()) / 2, content_->height() - size.height() - 18, size.width(),
                         size.height());
  floating_->raise();
}

void TolverDiffViewerView::renderFloatingBar() {
  const auto& m = *model_;
  const auto content = m.content();
  const bool show = !m.inputs().embeddedInWindow &&
                    (content == ViewerContent::pages || content == ViewerContent::continuous);
  floating_->setVisible(show);
  if (!show) return;
  const auto& nav = m.navigator();
  floatPrevFile_->setEnabled(nav.previousFile().has_value());
  floatPrevChange_->setEnabled(nav.previousChange().has_value());
  floatNextChange_->setEnabled(nav.nextChange().has_value());
  floatNextFile_->setEnabled(nav.nextFile().has_value());
  const auto text = qs(compactCounterText(m.entries().size(), m.currentEntryIndex()));
  floatCounter_->setText(text);
  floatCounter_->setAccessibleName(QStringLiteral("Entry ") + text);
  QColor fill = palette().color(QPalette::Window);
  fill.setAlphaF(0.92f);
  QColor edge = color(ColorRole::separator, this);
  const QString sheet = QStringLiteral("#tolver-diff-floating-nav { background: %1; border: 0.8px solid %2;"
                                       " border-radius: 22px; }")
                            .arg(cssColor(fill), cssColor(edge));
  if (floating_->styleSheet() != sheet) floating_->setStyleSheet(sheet);
  placeFloatingBar();
}

void TolverDiffViewerView::scheduleRender() {
  if (renderQueued_) return;
  renderQueued_ = true;
  QPointer<TolverDiffViewerView> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    self->renderQueued_ = false;
    self->render();
  });
}

void TolverDiffViewerView::renderNow() {
  renderQueued_ = false;
  render();
}

void TolverDiffViewerView::render() {
  renderHeader();
  renderContent();
  renderFloatingBar();
  renderPull();
  if (model_->ignoreError() && !alertUp_) showIgnoreAlert();
  if (fileListSheet_ && !model_->showFileListSheet()) {
    fileListSheet_->close();
    fileListSheet_ = nullptr;
  }
  // Requests that came through the model (a host toolbar's): open what they ask for.
  if (rangePicker_) rangePicker_->update(model_->diffs(), model_->selectedDiff(), model_->to(), model_->refreshing());
  if (isVisible()) {
    if (model_->showFileListSheet() && !fileListSheet_) openFileListSheet();
    if (model_->showRangePicker() && !rangePicker_) openRangePicker();
    if (model_->showCwdPicker() && !directorySheet_) chooseDirectory();
  }
}

void TolverDiffViewerView::renderHeader() {
  auto& m = *model_;
  const bool wide = m.viewerWidth() >= (m.inputs().draftTarget ? 1280 : 1080);
  const bool beside = m.viewerWidth() >= TolverDiffViewerModel::besideWidth;
  // Symbols follow the palette in force: drawn again when the scheme or the toggle's symbol changes.
  const bool dark = isDark(this);
  if (iconsDark_ != dark || toggle_->property("beside").toBool() != beside) {
    toggle_->setIcon(DiffIconCache::icon(beside ? "sidebar.left" : "list.bullet.indent"));
    toggle_->setProperty("beside", beside);
  }
  if (iconsDark_ != dark) {
    iconsDark_ = dark;
    const std::pair<QToolButton*, const char*> symbols[] = {
        {directory_, "folder"},       {prevFile_, "chevron.up.2"},   {prevChange_, "chevron.up"},
        {nextChange_, "chevron.down"}, {nextFile_, "chevron.down.2"}, {options_, "gearshape"}};
    for (const auto& [button, symbol] : symbols) button->setIcon(DiffIconCache::icon(symbol));
    if (back_) back_->setIcon(DiffIconCache::icon("chevron.backward"));
    const QString separator = QStringLiteral("background: %1;").arg(cssColor(color(ColorRole::separator, this)));
    rule_->setStyleSheet(separator);
    fileListDivider_->setStyleSheet(separator);
    titleChevron_->setPixmap(Icons::icon("chevron.down").pixmap(10, 10));
    refresh_->setProperty("spinning", QVariant());
  }
  toggle_->setToolTip(m.showFileList() ? QStringLiteral("Hide File List (Ctrl+\\)") : QStringLiteral("Show File List (Ctrl+\\)"));
  toggle_->setAccessibleName(beside && m.showFileList() ? QStringLiteral("Hide file list") : QStringLiteral("Show file list"));
  toggle_->setEnabled(m.hasFileList());
  const auto titleText = qs(m.rangeTitle());
  const auto chip = m.rangeChip();
  const bool isRange = chip.kind == RangeChip::Kind::range;
  const bool headBadge = chip.kind == RangeChip::Kind::single && chip.newest;
  title_->setText(chip.kind == RangeChip::Kind::single || isRange ? qs(chip.label) : titleText);
  titleArrow_->setVisible(isRange);
  if (isRange) titleArrow_->setPixmap(DiffIconCache::pixmap("arrow.right", 12, color(ColorRole::secondaryText, this)));
  titleEnd_->setVisible(isRange || headBadge);
  const QString end = headBadge ? QStringLiteral("HEAD") : qs(chip.endLabel);
  titleEnd_->setText(end);
  // A style sheet set again polishes and repaints its label: only when it changed.
  auto restyle = [](QWidget* w, const QString& sheet) {
    if (w->styleSheet() != sheet) w->setStyleSheet(sheet);
  };
  restyle(titleEnd_, QStringLiteral("color: %2; background: %1; border-radius: 3px; padding: 1px 5px;")
                         .arg(cssColor(color(end == QLatin1String("HEAD") ? ColorRole::tintOrange : ColorRole::tintBlue, this)), cssColor(color(ColorRole::onTint, this))));
  titleCount_->setVisible(isRange);
  titleCount_->setText(QString::number(chip.count));
  restyle(titleCount_, QStringLiteral("color: %2; background: %1; border-radius: 7px; padding: 1px 6px;")
                           .arg(cssColor(color(ColorRole::accent, this)), cssColor(color(ColorRole::onTint, this))));
  title_->setToolTip(titleText);
  titleButton_->setAccessibleDescription(titleText);
  refresh_->setEnabled(!m.cwd().empty() && !m.refreshing());
  renderRefreshSpinner();
  directory_->setText(qs(m.directoryName()));
  directory_->setToolTip(m.cwd().empty() ? QStringLiteral("Choose a directory") : qs(m.cwd()));
  directory_->setVisible(wide);
  navGroup_->setVisible(m.inputs().embeddedInWindow && !m.entries().empty());
  const auto counterText = qs(navCounterText(m.entries(), m.currentEntryIndex()));
  counterText_ = counterText;
  counterCompactText_ = qs(navCounterText(m.entries(), m.currentEntryIndex(), /*compact=*/true));
  counter_->setAccessibleName(counterText);
  if (!m.entries().empty()) {
    const auto& nav = m.navigator();
    prevFile_->setEnabled(nav.previousFile().has_value());
    prevChange_->setEnabled(nav.previousChange().has_value());
    nextChange_->setEnabled(nav.nextChange().has_value());
    nextFile_->setEnabled(nav.nextFile().has_value());
  }
  optionsDivider_->setVisible(wide);
  optionsBar_->setVisible(wide);
  options_->setVisible(!wide);
  // Driven by a host toolbar (and not embedded), the bar keeps the title, refresh and the draft badge.
  const bool bridged = m.inputs().modeBridge && !m.inputs().embeddedInWindow;
  if (bridged) {
    for (QWidget* w : std::initializer_list<QWidget*>{toggle_, directory_, optionsDivider_, optionsBar_, options_}) w->hide();
    if (back_) back_->hide();
  }
  if (badge_ && m.inputs().draftTarget && m.inputs().draftTarget->read) badge_->setDraft(m.inputs().draftTarget->read());
  fitHeader();

  const bool showList = m.fileListBeside();
  fileList_->setVisible(showList);
  fileListDivider_->setVisible(showList);
  if (showList || fileListSheet_) {
    DiffFileListState state;
    // The model keeps the tree; the pane gets it again only when what it is made of changed.
    const auto& rows = m.fileListRows();
    if (rowsEntries_ != m.entriesVersion() || rowsFolders_ != m.collapsedFolders() ||
        rowsByImportance_ != m.highlights().has_value() || rowsSelected_ != m.selectedDiff() ||
        rowsHighlighted_ != m.highlightsByFile().size() || rows.empty()) {
      rowsEntries_ = m.entriesVersion();
      rowsFolders_ = m.collapsedFolders();
      rowsByImportance_ = m.highlights().has_value();
      rowsSelected_ = m.selectedDiff();
      rowsHighlighted_ = m.highlightsByFile().size();
      ++rowsVersion_;
    }
    state.fileCount = m.fileCount();
    state.byImportance = m.highlights().has_value();
    state.showsViewed = m.showViewed();
    state.viewedIDs = m.viewedEntryIDs();
    state.currentID = m.currentEntryID();
    state.gitRoot = m.gitRoot();
    const auto& shown = fileList_->state();
    // The pane builds a row per item: hand it only a list that changed.
    const bool same = shownRowsVersion_ == rowsVersion_ && shown.fileCount == state.fileCount &&
                      shown.byImportance == state.byImportance && shown.showsViewed == state.showsViewed &&
                      shown.viewedIDs == state.viewedIDs && shown.currentID == state.currentID &&
                      shown.gitRoot == state.gitRoot;
    if (!same) {
      // Scrolling moves the current file on every frame: the pane keeps the rows it has when they are the same ones
      // (thousands of them, copied and freed each time otherwise).
      DiffFileListState forList = fileListSheet_ ? state : std::move(state);
      if (shownRowsVersion_ == rowsVersion_) {
        fileList_->setStateKeepingRows(std::move(forList));
      } else {
        forList.rows = rows;
        fileList_->setState(std::move(forList));
      }
      shownRowsVersion_ = rowsVersion_;
    }
    if (fileListSheet_) {
      state.rows = rows;
      if (auto* pane = fileListSheet_->findChild<DiffFileListPane*>()) pane->setState(std::move(state));
    }
  }
}

void TolverDiffViewerView::renderContent() {
  // The states' symbols in the scheme's colours: the error's orange, the others secondary; drawn again only when
  // the colours change.
  const QColor warning = color(ColorRole::warning, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  if (stateSymbolColors_ != std::pair{warning.rgba(), secondary.rgba()}) {
    stateSymbolColors_ = std::pair{warning.rgba(), secondary.rgba()};
    for (QWidget* page : {errorPage_, chooseDirPage_, emptyPage_}) {
      if (auto* icon = page->findChild<QLabel*>(QStringLiteral("tolver-diff-state-symbol"))) {
        const auto symbol = icon->property("symbol").toString().toStdString();
        icon->setPixmap(DiffIconCache::pixmap(symbol, 40, page == errorPage_ ? warning : secondary));
      }
    }
  }
  switch (model_->content()) {
    case ViewerContent::error:
      errorText_->setText(qs(*model_->error()));
      content_->setCurrentWidget(errorPage_);
      break;
    case ViewerContent::chooseDirectory: content_->setCurrentWidget(chooseDirPage_); break;
    case ViewerContent::loading: content_->setCurrentWidget(loadingPage_); break;
    case ViewerContent::empty:
      emptyRefresh_->setEnabled(!model_->refreshing());
      content_->setCurrentWidget(emptyPage_);
      break;
    case ViewerContent::pages:
      renderPage();
      content_->setCurrentWidget(pagePage_);
      break;
    case ViewerContent::continuous:
      renderContinuous();
      content_->setCurrentWidget(continuousPage_);
      break;
  }
}

ViewerEntryPane* TolverDiffViewerView::paneFor(const NDVEntry& entry, QWidget* parent) {
  auto* pane = new ViewerEntryPane(entry, parent, false, model_->inputs().rowCache);
  bindPane(pane, entry);
  pane->wire();
  return pane;
}

void TolverDiffViewerView::bindPane(ViewerEntryPane* pane, const NDVEntry& entry) {
  const std::string id = entry.id();
  pane->onToggleViewed = [this, id] { model_->toggleViewed(id); };
  pane->onTogglePeek = [this, id] { model_->togglePeek(id); };
  pane->onToggleSeparator = [this](const std::string& sep, std::int64_t) { model_->toggleSeparator(sep); };
  if (DiffRowList* rows = pane->rowList()) {
    QPointer<DiffRowList> guarded(rows);
    connect(rows, &DiffRowList::editorOpened, this, [this, guarded](QRect box) {
      if (guarded) revealEditor(guarded, box);
    });
  }
  // Comments are offered only where they have a draft to go to (a screen opened from a conversation).
  if (model_->takesComments()) {
    pane->onAddComment = [this](const DiffCommentTarget& target, const std::string& text) {
      return model_->addComment(target, text);
    };
  }
}

void TolverDiffViewerView::updatePane(ViewerEntryPane* pane, const NDVEntry& entry) {
  auto& m = *model_;
  const auto id = entry.id();
  const bool viewed = m.isMarkedViewed(entry);
  pane->setMarks(m.showViewed(), viewed, viewed && !m.peeked().contains(id));
  if (!entry.isFile()) {
    pane->setDraftComments(m.draftComments(entry));
    return;
  }
  DiffBodyInputs inputs;
  const bool dark = isDark(this);
  // The grammars load on the highlighting thread (see computeRowsNow): reading them here would stall the first
  // render of a file for tens of milliseconds.
  inputs.theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
  inputs.dark = dark;
  inputs.entryID = id;
  inputs.expandUnchanged = !m.collapseUnchanged();
  inputs.expandedSeparators = m.expandedSeparators();
  inputs.layout = m.usesSplitLayout() ? TolverDiffLayout::split : TolverDiffLayout::unified;
  auto hl = m.highlightsByFile().find(entry.file()->path);
  if (hl != m.highlightsByFile().end()) inputs.highlights = hl->second;
  inputs.draftComments = m.draftComments(entry);
  inputs.rowCache = m.inputs().rowCache;
  auto state = m.fileContents().find(id);
  pane->setState(state == m.fileContents().end() ? nullptr : &state->second, m.loadingFiles().contains(id),
                 std::move(inputs), effectiveDiffFontSize(m.diffFontSizeRaw(), appTextScale(this)));
}

QWidget* TolverDiffViewerView::currentPage() const { return pagePane_; }

QWidget* TolverDiffViewerView::minimapStrip() const { return pageStrip_; }

std::vector<QWidget*> TolverDiffViewerView::shownPanes() const {
  std::vector<QWidget*> out;
  for (auto* pane : list_->livePanes()) out.push_back(pane);
  return out;
}

QAbstractScrollArea* TolverDiffViewerView::continuousScroll() const { return list_; }

std::size_t TolverDiffViewerView::continuousPanesMade() const { return list_->panesMade(); }

int TolverDiffViewerView::continuousLayoutDepth() const { return list_->deepestLayout(); }

bool TolverDiffViewerView::atRest() const {
  return !renderQueued_ && !(list_ && list_->relayoutQueued()) && model_->loadingFiles().empty();
}

QWidget* TolverDiffViewerView::stickyHeader() const { return sticky_ && sticky_->isVisible() ? sticky_ : nullptr; }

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

void TolverDiffViewerView::fillOptionsMenu() {
  optionsMenu_->clear();
  auto* range = optionsMenu_->addAction(Icons::icon("arrow.triangle.branch"), QStringLiteral("Change range\u2026"));
  range->setObjectName(QStringLiteral("tolver-diff-options-range"));
  connect(range, &QAction::triggered, this, [this] { openRangePicker(); });
  auto* dir = optionsMenu_->addMenu(Icons::icon("folder"), QStringLiteral("Directory: ") + qs(model_->directoryName()));
  dir->setObjectName(QStringLiteral("tolver-diff-options-dir"));
  fillDirectoryMenu(dir);
  auto* refresh = optionsMenu_->addAction(Icons::icon("arrow.clockwise"), QStringLiteral("Refresh"));
  refresh->setObjectName(QStringLiteral("tolver-diff-options-refresh"));
  refresh->setEnabled(!model_->cwd().empty() && !model_->refreshing());
  connect(refresh, &QAction::triggered, this, [this] { model_->startRefresh(); });
  optionsMenu_->addSeparator();
  fillDiffDisplayOptionsMenu(optionsMenu_, model_->settings(), model_->splitFits(), true);
}

void TolverDiffViewerView::fillDirectoryMenu(QMenu* menu) {
  menu->clear();
  const std::vector<std::string> recents = host_.recentDirectories ? host_.recentDirectories() : std::vector<std::string>{};
  const std::string current = model_->cwd().empty() ? std::string() : DirectoryRecents::normalize(model_->cwd());
  for (const auto& path : directoryMenuChoices(model_->cwd(), recents)) {
    auto* item = menu->addAction(qs(path));
    item->setObjectName(QStringLiteral("tolver-diff-directory-item"));
    item->setCheckable(true);
    item->setChecked(!current.empty() && path == current);
    item->setToolTip(qs(path));
    connect(item, &QAction::triggered, this, [this, path] {
      const std::string now = model_->cwd().empty() ? std::string() : DirectoryRecents::normalize(model_->cwd());
      if (path == now) {
        renderHeader();
        return;
      }
      if (host_.saveRecentDirectory) host_.saveRecentDirectory(path);
      model_->pickDirectory(path);
    });
  }
  menu->addSeparator();
  auto* choose = menu->addAction(QStringLiteral("Choose\u2026"));
  choose->setObjectName(QStringLiteral("tolver-diff-directory-choose"));
  connect(choose, &QAction::triggered, this, [this] { chooseDirectory(); });
}

void TolverDiffViewerView::openRangePicker() {
  if (rangePicker_) rangePicker_->close();
  auto& m = *model_;
  rangePicker_ = new TolverRangePickerView(m.diffs(), m.selectedDiff(), m.to(), m.refreshing(), this);
  rangePicker_->setWindowFlag(Qt::Popup);
  rangePicker_->setAttribute(Qt::WA_DeleteOnClose);
  {
    // However it closes (a pick, Cancel, a click outside), the screen hears of it.
    QPointer<TolverDiffViewerView> self(this);
    connect(rangePicker_, &QObject::destroyed, this, [self] {
      if (self) self->model_->setShowRangePicker(false);
    });
  }
  rangePicker_->resize(460, 480);
  ScreenFit::placePopup(rangePicker_, titleButton_, ScreenFit::Side::below, 0);
  QPointer<TolverRangePickerView> picker(rangePicker_);
  rangePicker_->onPick = [this, picker](const std::string& id, std::optional<std::string> to) {
    model_->pickRange(id, std::move(to));
    if (picker) picker->close();
  };
  rangePicker_->onCancel = [this, picker] {
    model_->setShowRangePicker(false);
    if (picker) picker->close();
  };
  rangePicker_->onRefresh = [this] { model_->startRefresh(); };
  model_->setShowRangePicker(true);
  rangePicker_->show();
}

void TolverDiffViewerView::openFileListSheet() {
  if (fileListSheet_) return;
  model_->setShowFileListSheet(true);
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("tolver-diff-file-list-sheet"), .title = QStringLiteral("Files"),
                               .minimumWidth = 340});
  auto* pane = new DiffFileListPane(sheet.bodyWidget());
  pane->setMinimumHeight(360);
  sheet.body()->addWidget(pane, 1);
  pane->onSelect = [this, dialog](const std::string& id) {
    model_->setShowFileListSheet(false);
    dialog->close();
    model_->jumpToEntry(id);
  };
  pane->onToggleViewed = [this](const std::string& id) { model_->toggleViewed(id); };
  pane->onIgnore = [this](const std::string& pattern) { model_->ignore(pattern); };
  pane->onToggleFolder = [this](const std::string& key) { model_->toggleFolder(key); };
  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("tolver-diff-file-list-done"));
  connect(done, &QPushButton::clicked, dialog, &QDialog::accept);
  QPointer<TolverDiffViewerView> self(this);
  connect(dialog, &QDialog::finished, this, [self] {
    if (!self) return;
    self->fileListSheet_ = nullptr;
    self->model_->setShowFileListSheet(false);
  });
  sheet.finish();
  fileListSheet_ = dialog;
  renderHeader();
  dialog->open();
}

void TolverDiffViewerView::chooseDirectory() {
  if (directorySheet_) return;
  model_->setShowCwdPicker(true);
  QPointer<TolverDiffViewerView> self(this);
  if (host_.pickDirectory) {
    std::optional<std::string> initial;
    if (!model_->cwd().empty()) initial = model_->cwd();
    directorySheet_ = host_.pickDirectory(this, initial, [self](const std::string& path) {
      if (!self) return;
      if (self->host_.saveRecentDirectory) self->host_.saveRecentDirectory(path);
      self->model_->pickDirectory(path);
    });
    if (directorySheet_) {
      connect(directorySheet_, &QObject::destroyed, this, [self] {
        if (self) self->model_->setShowCwdPicker(false);
      });
    } else {
      model_->setShowCwdPicker(false);
    }
    return;
  }
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("tolver-diff-directory-sheet"),
                               .title = QStringLiteral("Choose Directory"), .minimumWidth = 420});
  sheet.body()->addWidget(plainLabel(QStringLiteral("A git working directory on the VM"), AppFont::subheadline(),
                                     ColorRole::secondaryText, sheet.bodyWidget()));
  auto* field = new LineField(qs(model_->cwd()), sheet.bodyWidget());
  field->setObjectName(QStringLiteral("tolver-diff-directory-field"));
  field->setPlaceholderText(QStringLiteral("/home/user/project"));
  sheet.body()->addWidget(field);
  auto* error = sheet.addErrorLabel(QStringLiteral("tolver-diff-directory-error"));
  sheet.addCancelButton(QStringLiteral("Cancel"), QStringLiteral("tolver-diff-directory-cancel"));
  auto* open = sheet.addPrimaryButton(QStringLiteral("Open"), QStringLiteral("tolver-diff-directory-open"));
  connect(open, &QPushButton::clicked, dialog, [this, dialog, field, error] {
    const auto path = field->text().trimmed().toStdString();
    if (path.empty() || path.front() != '/') {
      error->setText(QStringLiteral("Enter an absolute path, such as /home/user/project."));
      error->show();
      return;
    }
    dialog->accept();
    if (host_.saveRecentDirectory) host_.saveRecentDirectory(path);
    model_->pickDirectory(path);
  });
  connect(dialog, &QDialog::finished, this, [self] { if (self) self->model_->setShowCwdPicker(false); });
  sheet.finish();
  directorySheet_ = dialog;
  dialog->open();
}

void TolverDiffViewerView::showIgnoreAlert() {
  alertUp_ = true;
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Couldn't Update .gitignore"),
                              qs(*model_->ignoreError()), QMessageBox::Ok, this);
  box->setObjectName(QStringLiteral("tolver-diff-ignore-alert"));
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<TolverDiffViewerView> self(this);
  connect(box, &QMessageBox::finished, this, [self] {
    if (!self) return;
    self->alertUp_ = false;
    self->model_->clearIgnoreError();
  });
  box->open();
}

}  // namespace orvek

#include "moc_TolverDiffViewerView.cpp"
