/*
 * Keeps a choice of commit and mode that is separate from the viewer's current range until Apply
 * hands it out through onPick. Pure functions turn the diff list into the rows shown, the dimmed
 * ids, the highlighted range and the resulting pair. Clicks change pending_ or mode_ and then call
 * fill(), which redraws the buttons and rebuilds the whole list from the fields. New data from
 * outside enters through update(), which the constructor also uses for its first fill. Row numbers
 * in the list are indexes into visible_, so the two must be filled in the same order.
 */
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/DiffViewer/TolverDiffViewerViewParts.h"
#include "App/Look/PlainToolTip.h"

// The range picker: the commits of the folder, and the range (one commit, or from one through now) picked.

namespace orvek {

// ---- Range picker ----

TolverRangePickerView::Mode TolverRangePickerView::modeFor(const std::optional<std::string>& selectedDiff,
                                                           const std::optional<std::string>& to) {
  // Working changes are tested first, so they give single whatever the second value is. An absent
  // end is not equal to selfOnly and therefore means through now.
  if (selectedDiff == std::string(DiffRange::workingID)) return Mode::single;
  return to == std::string(DiffRange::selfOnly) ? Mode::single : Mode::throughNow;
}

namespace {

// Drops the working changes entry and keeps the order, so the indexes used for the merge base
// count commits only.
std::vector<GitDiffInfo> commitsOf(const std::vector<GitDiffInfo>& diffs) {
  std::vector<GitDiffInfo> commits;
  for (const auto& d : diffs) {
    if (d.id != DiffRange::workingID) commits.push_back(d);
  }
  return commits;
}

// Index of the first commit flagged as merge base; a missing flag counts as false.
std::optional<std::size_t> mergeBaseIndex(const std::vector<GitDiffInfo>& commits) {
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (commits[i].isMergeBase.value_or(false)) return i;
  }
  return std::nullopt;
}

}  // namespace

// Puts the working changes first wherever they stand in the input, and at most once, then the
// leading commits.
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
  // With a merge base the list runs to ten commits past it, up to 60: a base at index 4 gives 15
  // commits, one at index 55 gives 60 rather than 66. Without a base it stops at 30.
  const std::size_t count = base ? std::min<std::size_t>(*base + 11, 60) : std::min<std::size_t>(commits.size(), 30);
  // The second bound is needed because the base's index plus 11 can exceed the number of commits.
  for (std::size_t i = 0; i < std::min(count, commits.size()); ++i) out.push_back(commits[i]);
  return out;
}

// Covers all commits after the merge base, not just the visible ones; without a base the set is
// empty.
std::set<std::string> TolverRangePickerView::idsBelowMergeBase(const std::vector<GitDiffInfo>& diffs) {
  std::set<std::string> out;
  const auto commits = commitsOf(diffs);
  if (const auto base = mergeBaseIndex(commits)) {
    for (std::size_t i = *base + 1; i < commits.size(); ++i) out.insert(commits[i].id);
  }
  return out;
}

// In through-now mode a row is in range when it stands at or above the pending one. With the
// pending commit at index 3, rows 0 to 3 are in range, including a working changes row at 0, and
// row 4 is not. If the pending id is not among the visible rows, no row is.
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

// The inverse of modeFor: the second value is selfOnly for a single commit and empty for through
// now. Working changes also leave it empty, which modeFor still reads back as single because it
// looks at the id first.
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
  // Matches the fixed width of the refresh button on the other side, so the title stays centred.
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
  // Qt's own selection is off because fill() paints the picked row and its range as item
  // backgrounds.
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
  // The callbacks are looked up at the click, so they can be assigned after construction or left
  // unset.
  connect(refresh_, &QToolButton::clicked, this, [this] { if (onRefresh) onRefresh(); });
  connect(cancel, &QPushButton::clicked, this, [this] { if (onCancel) onCancel(); });
  connect(apply_, &QPushButton::clicked, this, [this] { apply(); });
  // The row number is read before selectRow runs, since its fill() clears the list and deletes the
  // item.
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { selectRow(list_->row(item)); });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { selectRow(list_->row(item)); });
  update(diffs, selectedDiff, to, refreshing);
}

void TolverRangePickerView::update(const std::vector<GitDiffInfo>& diffs, const std::optional<std::string>& selectedDiff,
                                   const std::optional<std::string>& to, bool refreshing) {
  // The viewer's range moved: an untouched choice follows it.
  if (selectedDiff != selectedDiff_ || to != to_) {
    // Untouched means that the choice still equals what the old range gives, so this must run
    // before the old range is overwritten below. If the user has picked another commit or mode,
    // that choice survives the move.
    if (pending_ == selectedDiff_ && mode_ == modeFor(selectedDiff_, to_)) {
      pending_ = selectedDiff;
      mode_ = selectedDiff ? modeFor(selectedDiff, to) : Mode::throughNow;
    }
    selectedDiff_ = selectedDiff;
    to_ = to;
  }
  refresh_->setEnabled(!refreshing);
  // The derived rows are recomputed only for a changed list, but fill() runs every time because
  // the choice may have moved.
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
  // A click toggles a checkable button by itself; setting both from mode_ keeps exactly one
  // checked, even when the active one is clicked again. setChecked does not emit clicked, so this
  // does not re-enter setMode.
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
        // A ref with a slash counts as remote and replaces the merge-base label: a base with only
        // "main" shows "[main]  merge-base", one with "origin/main" shows just "[origin/main]".
        remote = remote || ref.find('/') != std::string::npos;
      }
      if (diff.isMergeBase.value_or(false) && !remote) text += QStringLiteral("  merge-base");
      if (diff.hasHighlights.value_or(false)) text += QStringLiteral("  \u2605");
      text += QStringLiteral("  ") + qs(diff.message);
    }
    // Giving the list as parent appends the item and makes the list its owner, so clear() frees
    // it.
    auto* item = new QListWidgetItem(text, list_);
    item->setData(Qt::UserRole, qs(diff.id));
    item->setData(Qt::UserRole + 1, QStringLiteral("tolver-diff-range-row-") + qs(diff.id));
    item->setToolTip(plainToolTip(isWorking ? QStringLiteral("Working Changes") : qs(diff.message)));
    // The picked row is tested first because it is also in its own range and would otherwise get
    // the light tint.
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

// Changes only the pending choice; nothing is reported until apply(). An index outside the visible
// rows is ignored.
void TolverRangePickerView::selectRow(int row) {
  if (row < 0 || row >= int(visible_.size())) return;
  pending_ = visible_[std::size_t(row)].id;
  // The mode stays single afterwards, so picking a commit next gives that commit alone until the
  // mode is changed.
  if (*pending_ == DiffRange::workingID) mode_ = Mode::single;
  fill();
}

void TolverRangePickerView::pickRow(int row) {
  selectRow(row);
  apply();
}

// Does nothing without a choice or a callback. The stored viewer range is left alone here;
// update() is what moves it.
void TolverRangePickerView::apply() {
  const auto picked = choice(pending_, mode_);
  if (picked && onPick) onPick(picked->first, picked->second);
}


}  // namespace orvek
