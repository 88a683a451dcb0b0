/*
 * Builds and keeps up to date a screen that shows a diff: a header bar, a file list and a stack of
 * content pages, all drawn from one TolverDiffViewerModel. Clicks and keys do not change the
 * widgets directly in most cases; they call the model, whose change callback queues a render that
 * copies the model's state back into the widgets. The constructor creates the widgets, connects
 * them and renders once, the first show starts the model, and the destructor detaches the model's
 * callbacks. The screen behaves in two ways: embedded in a main window it has header navigation
 * and plain keys, on its own it has a floating bar and a close button.
 */
#include "App/DiffViewer/TolverDiffViewerView.h"
#include "App/DiffViewer/TolverDiffViewerViewParts.h"
#include "App/Look/ComposerTextView.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {


// An empty cwd is passed on as no current directory at all, instead of as an empty path that would
// be normalized like a real one.
std::vector<std::string> directoryMenuChoices(const std::string& cwd, const std::vector<std::string>& recents) {
  std::optional<std::string> current;
  if (!cwd.empty()) current = DirectoryRecents::normalize(cwd);
  return DirectoryRecents::choices(current, DirectoryRecents::merged({}, recents, 10), std::nullopt);
}

// Counts only entries of the same kind as the current one, so files and commits are numbered
// apart. With the entries commit, file, file and index 2, the loop skips the commit, finds
// position 1 and count 2, and gives "File 2 of 2", or "2/2" when compact. No entries give an empty
// string.
std::string navCounterText(const std::vector<NDVEntry>& entries, int currentIndex, bool compact) {
  if (entries.empty()) return {};
  // The index is clamped because it can be out of step with the list: with three entries, -1
  // becomes 0 and 9 becomes 2. The early return for an empty list has to come first, since
  // std::clamp may not be given an upper bound of -1 below a lower bound of 0.
  const std::size_t at = std::size_t(std::clamp(currentIndex, 0, int(entries.size()) - 1));
  const auto& current = entries[at];
  int position = 0;
  int count = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isFile() != current.isFile()) continue;
    // Taken before count goes up, so position is zero-based and the texts below add one.
    if (i == at) position = count;
    ++count;
  }
  if (compact) return std::to_string(position + 1) + "/" + std::to_string(count);
  return std::string(current.isFile() ? "File " : "Commit ") + std::to_string(position + 1) + " of " +
         std::to_string(count);
}

// Unlike navCounterText, this counts files and commits together and does not clamp the index:
// index 2 of 5 entries gives "3/5". The floating bar uses it.
std::string compactCounterText(std::size_t entryCount, int currentIndex) {
  return std::to_string(currentIndex + 1) + "/" + std::to_string(entryCount);
}

// ---- The screen ----

TolverDiffViewerView::TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings,
                                           std::shared_ptr<NDVSnapshotCache> cache, QWidget* parent)
    : TolverDiffViewerView(std::move(inputs), settings, std::move(cache), TolverDiffViewerHost{}, parent) {}

// The inputs are moved into the model here, so build and everything after it must read them
// through model_->inputs().
TolverDiffViewerView::TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings,
                                           std::shared_ptr<NDVSnapshotCache> cache, TolverDiffViewerHost host,
                                           QWidget* parent)
    : QWidget(parent),
      model_(std::make_unique<TolverDiffViewerModel>(std::move(inputs), settings, std::move(cache))),
      host_(std::move(host)) {
  build(settings);
}

// Called from the constructor. The widgets made here are kept in members and later renders mostly
// set their text, visibility and state. The render at the end touches nearly all of them, so a new
// widget that render uses has to be created before that call.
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
    // The back button exists only when the draft target has something to open. Otherwise back_ is
    // not set, which is why later code tests it before use. The badge is made for a draft target
    // in either case.
    if (in.draftTarget->open) {
      back_ = new QToolButton(header_);
      back_->setObjectName(QStringLiteral("tolver-diff-back-to-conversation"));
      back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      back_->setIcon(DiffIconCache::icon("chevron.backward"));
      back_->setText(qs(in.draftTarget->title));
      back_->setToolTip(plainToolTip(QStringLiteral("Back to ") + qs(in.draftTarget->title)));
      back_->setAccessibleName(QStringLiteral("Back to conversation"));
      back_->setAutoRaise(true);
      back_->setMaximumWidth(200);
      bar->addWidget(back_);
      // The callback is copied into the lambda, so a click does not depend on the local reference.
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
  // The title chip is a button with its own row of labels inside. QToolButton does not take its
  // size from such a layout, so fitHeader works out the minimum width from this row and sets it on
  // the button.
  auto* titleRow = new QHBoxLayout(titleButton_);
  titleRow->setContentsMargins(Metrics::medium, Metrics::nudge, Metrics::medium, Metrics::nudge);
  titleRow->setSpacing(5);
  title_ = new TailElidedLabel(titleButton_);
  title_->setTextFormat(Qt::PlainText);
  setAppFont(title_, AppFont::subheadline().withWeight(AppFont::Weight::semibold));
  setTextRole(title_, ColorRole::primaryText);
  title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  title_->setObjectName(QStringLiteral("tolver-diff-title-text"));
  // Mouse events pass through the label to the button beneath, so that hovering and pressing
  // anywhere on the chip act on the button.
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
  // Only prepared here, not started. Each tick moves the spinner one step of twelve, so a full
  // turn takes 12 x 80 = 960 ms, and step 11 is followed by 0.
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
  // Filled each time it is about to open, so the choices are those of that moment and no render
  // has to keep the menu current.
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
  // An embedded view leaves closing to its window. Here the button accepts the enclosing QDialog;
  // if the window is not a dialog, the cast gives null and the click does nothing.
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
  // These 260 pixels and the divider's 1 make up the 261 that resizeEvent subtracts from the
  // content's width. Change them together.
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
  // statePage hands the label back through the pointer, so errorText_ can be named only after this
  // call.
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
    // A range of 0 to 0 turns a QProgressBar into a busy indicator with no percentage.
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
    // A child of the list's viewport and not an item of the page's layout, so nothing here gives
    // it a position. It stays hidden to begin with.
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
    // The list asks for panes by entry index; the pane is then bound to the entry, not to the
    // index. When its rows appear, a comment waiting to be reopened goes in first, so that the
    // measuring that follows sees the pane with its editor, and the flash comes last, against the
    // new layout.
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
    // Returning false tells the list that this pane cannot take over the entry, as with commits. A
    // reused pane has to be bound again because its callbacks hold the previous entry's id by
    // value; without that, its viewed and peek buttons would act on the old file.
    list_->reusePane = [this](ViewerEntryPane* pane, std::size_t index) {
      const auto& entry = model_->entries()[index];
      if (!entry.isFile() || !pane->reusable()) return false;
      pane->showFileOf(entry);
      bindPane(pane, entry);
      return true;
    };
    list_->updatePane = [this](ViewerEntryPane* pane, std::size_t index) { updatePane(pane, model_->entries()[index]); };
    // Guesses a pane's height in pixels from the model alone, without a pane. At an effective font
    // size of 12 a line is 12 x 4/3 x 1.25 + 2 = 22 pixels. A commit then counts as 6 x 22 + 40 =
    // 172. A file that is collapsed, has no loaded metadata or has no hunks counts as 34 + 40 =
    // 74.
    list_->estimate = [this](std::size_t index) {
      const auto& m = *model_;
      const auto& e = m.entries()[index];
      // A row is a line of the monospaced font at the diff size, in pixels, and its spacing.
      const double line = effectiveDiffFontSize(m.diffFontSizeRaw(), appTextScale(this)) * 4.0 / 3.0 * 1.25 + 2;
      if (!e.isFile()) return int(line * 6) + 40;
      // The same rule as in updatePane: viewed and not peeked means collapsed. If the two drift
      // apart, the estimate no longer matches the pane that is made.
      const bool collapsed = m.isMarkedViewed(e) && !m.peeked().contains(e.id());
      auto state = m.fileContents().find(e.id());
      if (collapsed || state == m.fileContents().end() || !state->second.meta()) return 34 + 40;
      const auto* meta = state->second.meta();
      if (meta->hunks.empty()) return 34 + 40;
      // Every line of the file when unchanged lines are shown, else the hunks' lines and their separators.
      std::int64_t rows = 0;
      // With 100 addition lines, 98 deletion lines and 5 deletions, the split layout needs the
      // longer side, 100 rows, while the unified layout puts the deleted lines in between and
      // needs 100 + 5 = 105.
      if (!m.collapseUnchanged()) {
        rows = m.usesSplitLayout()
                   ? std::int64_t(std::max(meta->additionLines.size(), meta->deletionLines.size()))
                   : std::int64_t(meta->additionLines.size()) + e.file()->deletions;
      } else {
        // With a unified count of 30 and two hunks this gives 30 + 2 + 1 = 33 rows. At 22 pixels a
        // row the result is 34 + 726 + 2 = 762.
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
      // The anchor is given up as soon as the reader scrolls, because onRelayout pins the list to
      // the active anchor and would otherwise work against the reader.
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
      // The index is checked because the entries may be fewer than when the list laid itself out.
      // Commits have no contents to load here.
      if (index >= entries.size() || !entries[index].isFile()) return;
      QPointer<TolverDiffViewerView> self(this);
      // Queued, so that loading does not start, and change the model, while the list is still in
      // the middle of making panes. The id is copied because an index or a reference into the
      // entries may no longer fit when the call runs.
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
    // The four buttons of this bar carry the same object names as those in the header's navigation
    // group. A search by name has to start from the right parent to find the intended one.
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
    // These send the same commands as the header's buttons, so both bars move the one cursor that
    // the model keeps.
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
  // The indicator lies over the content, so it lets clicks and scrolling through to what is under
  // it.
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
  // Ends a pull that has had no further movement. expire says whether anything changed, and the
  // indicator is drawn again only then.
  connect(pullIdle_, &QTimer::timeout, this, [this] {
    if (pull_.expire(pullClock_.elapsed())) renderPull();
  });
  // Must be running before the first reading, since the pull is timed by this clock's elapsed
  // milliseconds.
  pullClock_.start();
  list_->viewport()->installEventFilter(this);

  // Actions.
  connect(retry, &QPushButton::clicked, this, [this] { model_->startLoadDiffList(); });
  connect(choose, &QPushButton::clicked, this, [this] { chooseDirectory(); });
  connect(changeRange, &QPushButton::clicked, this, [this] { openRangePicker(); });
  connect(emptyRefresh_, &QPushButton::clicked, this, [this] { model_->startRefresh(); });
  connect(refresh_, &QToolButton::clicked, this, [this] { model_->startRefresh(); });
  // With room beside the content the button switches the list on or off in the model. On a
  // narrower viewer the list cannot stand beside it, so the button opens it as a sheet.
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
    // This context makes the shortcut work while the focus is in the view or any widget inside it,
    // without claiming the key for the rest of the window.
    auto* toggleKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backslash), this);
    toggleKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(toggleKey, &QShortcut::activated, this, [this] { model_->perform(DiffNavCommand::toggleFileList); });
  }

  // Only queues a render, so several model changes in one turn of the event loop cost one pass. It
  // is set before the model is started, which happens at the first show.
  model_->setOnChange([this] { scheduleRender(); });
  model_->onScrollToAnchor = [this](const std::string& id, bool flash) {
    // For the id "abc#chunk-12" the marker is found at 3, the entry id is the part before it,
    // "abc", and the number is read from 3 + 7 = 10, which gives 12. Seven is the length of
    // "#chunk-", so the two have to change together. Without the marker, or without a flash asked
    // for, nothing new is noted here.
    if (const auto at = id.find("#chunk-"); flash && at != std::string::npos) {
      pendingFlash_ = {id.substr(0, at), std::atoll(id.c_str() + at + 7)};
      flashClock_.restart();
    }
    QPointer<TolverDiffViewerView> self(this);
    // Read now and carried into the timer, so the scroll uses the setting that held when it was
    // requested.
    const bool animated = model_->scrollAnimates();
    // After the render that brings the anchor's entry on screen.
    QTimer::singleShot(0, this, [self, id, animated] {
      if (!self) return;
      // Renders at once instead of waiting for a queued render, since scrollTo needs the entry to
      // be in the list or on the page. The flash follows the scroll for the same reason.
      self->render();
      self->scrollTo(id, animated);
      self->flashPending();
    });
  };
  // For an embedded view whose host offers event monitors, this sees key presses before the
  // focused widget does. The filter stands aside unless takesWindowKeys allows it, and reports
  // whether handleKey used the key. keys_ holds the registration.
  if (host_.eventMonitors && model_->inputs().embeddedInWindow) {
    keys_ = platform::AppEventMonitorRegistration(
        *host_.eventMonitors,
        host_.eventMonitors->addFilter({QEvent::KeyPress}, [this](QObject*, QEvent* event) {
          return takesWindowKeys() && handleKey(static_cast<QKeyEvent*>(event));
        }));
  }
  QPointer<TolverDiffViewerView> self(this);
  settingsObserver_ = model_->settings().addChangeObserver([self](const std::string&) {
    // The change is handed to the application object's thread and handled later, not inside the
    // code that wrote the setting. As the call is tied to qApp and not to this view, it can still
    // arrive after the view is gone, hence the check of self.
    QMetaObject::invokeMethod(qApp, [self] {
      if (!self) return;
      self->model_->settingsChanged();
      self->scheduleRender();
    }, Qt::QueuedConnection);
  });
  // Brings the widgets in line with the model before the view is first shown. It needs every
  // widget and callback above.
  render();
}

// The settings observer goes first, so no further change is reported to this view. The snapshot is
// saved while the model is whole, and the callbacks are then emptied because the model outlives
// this body: a late notification from it would reach a view already being destroyed.
TolverDiffViewerView::~TolverDiffViewerView() {
  if (settingsObserver_) model_->settings().removeChangeObserver(*settingsObserver_);
  model_->saveSnapshot();
  model_->setOnChange({});
  model_->onScrollToAnchor = {};
}

void TolverDiffViewerView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The model starts at the first show, so a view that is built but never shown starts no loading
  // from here. Hiding it and showing it again does not start it a second time.
  if (!started_) {
    started_ = true;
    model_->start();
  }
}

void TolverDiffViewerView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Saved on hiding as well as in the destructor, since a hidden view may live on for long.
  model_->saveSnapshot();
}

// Tells the model both widths: the whole view's and what is left for the content. With the list
// beside it, a view 1300 pixels wide leaves 1300 - 261 = 1039; otherwise both are 1300. The header
// is fitted last, as its space has changed too.
void TolverDiffViewerView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const double viewer = width();
  const bool beside = model_->showFileList() && viewer >= TolverDiffViewerModel::besideWidth && model_->hasFileList();
  model_->setWidths(viewer, beside ? viewer - 261 : viewer);
  placeFloatingBar();
  fitHeader();
}

// Starts from the fullest form on each call and takes away only what does not fit, so the result
// depends on the present width and texts and not on the call before. That is how parts return when
// the window grows.
void TolverDiffViewerView::fitHeader() {
  if (!header_ || !header_->layout() || !counter_) return;
  // While the bar has room: the whole counter ("File 2 of 5") and the back button's name. Then, in turn, the short
  // counter ("2/5"), the back button's icon alone (its name stays in its tooltip), and then the counter, the file
  // buttons (the keys "<" and ">" and the file list still move by file) and refresh give way. The title keeps its
  // first characters readable throughout.
  const QFontMetrics metrics = title_->fontMetrics();
  const QString text = title_->text();
  // A title of ten characters or fewer keeps its own width. A longer one may shrink to its first
  // ten characters and an ellipsis: "feature/login" stays readable as "feature/lo…".
  title_->setMinimumWidth(
      std::min(metrics.horizontalAdvance(text), metrics.horizontalAdvance(text.left(10) + QStringLiteral("\u2026"))));
  // The layout caches its sizes; without this the button's minimum would be worked out from the
  // title label's previous minimum.
  titleButton_->layout()->invalidate();
  titleButton_->setMinimumWidth(titleButton_->layout()->minimumSize().width());
  const auto setCounter = [this](const QString& counterText) {
    counter_->setText(counterText);
    counter_->setMinimumWidth(counter_->fontMetrics().horizontalAdvance(counterText) + 4);
  };
  QLayout* bar = header_->layout();
  // Discards the bar's cached sizes and measures again, so it can be asked after each step. A
  // header with no width yet counts as wide enough, so nothing is folded away before it has been
  // laid out.
  const auto tooWide = [this, bar] {
    bar->invalidate();
    return header_->width() > 0 && bar->minimumSize().width() > header_->width();
  };
  setCounter(counterText_);
  if (back_) back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  const std::vector<std::vector<QWidget*>> folds = {{counter_}, {prevFile_, nextFile_}, {refresh_}};
  for (const auto& fold : folds) {
    // Shown again before measuring, or a part folded earlier would never come back. A hidden
    // navGroup_ still keeps its children off the screen, whatever is set on them here.
    for (QWidget* w : fold) w->setVisible(true);
  }
  // With the bar driven by a host toolbar, nothing is folded and the full counter text stays.
  const bool bridged = model_->inputs().modeBridge && !model_->inputs().embeddedInWindow;
  if (!bridged) {
    if (tooWide() && counterCompactText_ != counterText_) setCounter(counterCompactText_);
    if (back_ && tooWide()) back_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    for (const auto& fold : folds) {
      // Asked again before each group, so folding stops at the first one that makes the bar fit.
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
    // An activation change is sent for losing the window's focus as well as for gaining it; the
    // test of isActiveWindow above lets only the gain through.
    model_->sceneBecameActive();
  }
}

// The filter sees keys meant for other widgets too, so it takes them only for a visible, embedded
// view in the active window. An open dialog or menu keeps its own keys.
bool TolverDiffViewerView::takesWindowKeys() const {
  if (!model_->inputs().embeddedInWindow || !isVisible()) return false;
  QWidget* top = window();
  return top && top->isActiveWindow() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

namespace {

// Whether the keyboard is in a field that takes typed text.
bool typingInto(const QWidget* focus) {
  if (!focus) return false;
  // A read-only field does not count as typing, so plain keys go on working as commands while it
  // has the focus.
  if (const auto* line = qobject_cast<const QLineEdit*>(focus)) return !line->isReadOnly();
  if (const auto* line = qobject_cast<const LineField*>(focus)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QPlainTextEdit*>(focus)) return !text->isReadOnly();
  if (const auto* rich = qobject_cast<const QTextEdit*>(focus)) return !rich->isReadOnly();
  if (const auto* view = qobject_cast<const ComposerTextView*>(focus)) return !view->isReadOnly();
  // Reached only by widgets of none of the kinds above. The order matters: a read-only field has
  // already answered false and cannot be counted as typing for accepting input methods.
  return focus->inherits("QAbstractSpinBox") || focus->testAttribute(Qt::WA_InputMethodEnabled);
}

}  // namespace

// Returns true only when the key was turned into a command, so the callers can pass on the rest.
// Focus in another window refuses the key; no focus at all does not.
bool TolverDiffViewerView::handleKey(QKeyEvent* event) {
  QWidget* focus = QApplication::focusWidget();
  if (focus && focus->window() != window()) return false;
  // Tested before the key map and before looking at the focus, so the file list can be toggled
  // even while a comment is being typed.
  if ((event->modifiers() & Qt::ControlModifier) && event->key() == Qt::Key_Backslash) {
    model_->perform(DiffNavCommand::toggleFileList);
    return true;
  }
  // The typed text is used and not the key code, so a command follows the character that the
  // keyboard layout produces: Shift and comma on a US layout arrive as "<", with the shift flag
  // also set below.
  const auto text = event->text().toStdString();
  TranscriptKeyMap::Modifiers mods;
  if (event->modifiers() & Qt::ShiftModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::shift;
  if (event->modifiers() & Qt::ControlModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::control;
  if (event->modifiers() & Qt::AltModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::option;
  if (event->modifiers() & Qt::MetaModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::command;
  // Tells the key map whether the key would otherwise be typed into a field, so it can keep plain
  // letters and signs out of the commands there.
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
  // A hidden bar is not placed, so it has to be made visible before this is called, as
  // renderFloatingBar does.
  if (!floating_ || !floating_->isVisible()) return;
  floating_->adjustSize();
  const QSize size = floating_->sizeHint();
  // Centred, with its lower edge 18 pixels above the content's. In a content area of 1000 x 700, a
  // bar of 260 x 44 lands at x = 370 and y = 638.
  floating_->setGeometry((content_->width() - size.width()) / 2, content_->height() - size.height() - 18, size.width(),
                         size.height());
  floating_->raise();
}

// Shows the bar only on a screen of its own and only when there are entries on display; the error,
// loading, empty and directory pages go without it. The buttons are enabled by whether the
// navigator has somewhere to go.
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
    // Cleared before rendering, so that a change made during the render can queue another one and
    // is not lost.
    self->renderQueued_ = false;
    self->render();
  });
}

// Renders in the caller's turn. A render queued earlier is not cancelled and still runs
// afterwards.
void TolverDiffViewerView::renderNow() {
  renderQueued_ = false;
  render();
}

// Copies the model's state into the widgets and may be run at any time. The content goes before
// the floating bar and the pull indicator, which lie over it. Sheets and alerts come last, once
// what is behind them is current.
void TolverDiffViewerView::render() {
  renderHeader();
  renderContent();
  renderFloatingBar();
  renderPull();
  // alertUp_ keeps a render that runs while the alert is open from showing a second one.
  if (model_->ignoreError() && !alertUp_) showIgnoreAlert();
  if (fileListSheet_ && !model_->showFileListSheet()) {
    fileListSheet_->close();
    fileListSheet_ = nullptr;
  }
  // Requests that came through the model (a host toolbar's): open what they ask for.
  if (rangePicker_) rangePicker_->update(model_->diffs(), model_->selectedDiff(), model_->to(), model_->refreshing());
  // A hidden view opens nothing. The request stays in the model, and a later render picks it up
  // once the view is visible. The pointer tests keep one sheet or picker from being opened twice.
  if (isVisible()) {
    if (model_->showFileListSheet() && !fileListSheet_) openFileListSheet();
    if (model_->showRangePicker() && !rangePicker_) openRangePicker();
    if (model_->showCwdPicker() && !directorySheet_) chooseDirectory();
  }
}

void TolverDiffViewerView::renderHeader() {
  auto& m = *model_;
  // With a draft target the bar also holds the badge and perhaps the back button, so it needs more
  // room. A viewer 1200 pixels wide shows the directory and the display options without a draft,
  // but the options button instead of them with one.
  const bool wide = m.viewerWidth() >= (m.inputs().draftTarget ? 1280 : 1080);
  const bool beside = m.viewerWidth() >= TolverDiffViewerModel::besideWidth;
  // Symbols follow the palette in force: drawn again when the scheme or the toggle's symbol changes.
  const bool dark = isDark(this);
  // The button's own "beside" property remembers which symbol was last drawn. Before the first
  // drawing it is unset and reads as false.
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
    // Forgets the spinner's last drawn state, so that renderRefreshSpinner further down draws the
    // symbol again in the new colours.
    refresh_->setProperty("spinning", QVariant());
  }
  toggle_->setToolTip(m.showFileList() ? QStringLiteral("Hide File List (Ctrl+\\)") : QStringLiteral("Show File List (Ctrl+\\)"));
  toggle_->setAccessibleName(beside && m.showFileList() ? QStringLiteral("Hide file list") : QStringLiteral("Show file list"));
  toggle_->setEnabled(m.hasFileList());
  const auto titleText = qs(m.rangeTitle());
  const auto chip = m.rangeChip();
  const bool isRange = chip.kind == RangeChip::Kind::range;
  // A single newest commit gets the "HEAD" badge. A range shows its own end label there, and any
  // other chip has no badge and falls back to the full range title.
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
  // The colour goes by the text and not by headBadge, so a range that ends in "HEAD" is orange as
  // well.
  restyle(titleEnd_, QStringLiteral("color: %2; background: %1; border-radius: 3px; padding: 1px 5px;")
                         .arg(cssColor(color(end == QLatin1String("HEAD") ? ColorRole::tintOrange : ColorRole::tintBlue, this)), cssColor(color(ColorRole::onTint, this))));
  titleCount_->setVisible(isRange);
  titleCount_->setText(QString::number(chip.count));
  restyle(titleCount_, QStringLiteral("color: %2; background: %1; border-radius: 7px; padding: 1px 6px;")
                           .arg(cssColor(color(ColorRole::accent, this)), cssColor(color(ColorRole::onTint, this))));
  title_->setToolTip(plainToolTip(titleText));
  // The chip's parts let the pointer through to the chip: its tooltip says what the range's count pill counts.
  const QString counted = isRange ? QStringLiteral("%1 \u2014 %2 %3")
                                        .arg(titleText, QString::number(chip.count),
                                             chip.count == 1 ? QStringLiteral("commit") : QStringLiteral("commits"))
                                  : titleText;
  titleButton_->setToolTip(plainToolTip(counted));
  titleButton_->setAccessibleDescription(counted);
  // Refreshing needs a directory, and a refresh already running has to finish first.
  refresh_->setEnabled(!m.cwd().empty() && !m.refreshing());
  renderRefreshSpinner();
  directory_->setText(qs(m.directoryName()));
  directory_->setToolTip(plainToolTip(m.cwd().empty() ? QStringLiteral("Choose a directory") : qs(m.cwd())));
  directory_->setVisible(wide);
  // Only the embedded view navigates from the header; a screen of its own has the floating bar for
  // this.
  navGroup_->setVisible(m.inputs().embeddedInWindow && !m.entries().empty());
  const auto counterText = qs(navCounterText(m.entries(), m.currentEntryIndex()));
  // Both forms are only stored here. fitHeader puts one of them into the label, and a resize can
  // choose again without asking the model.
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
  // Comes after the setVisible calls above, which would otherwise show these again, and before
  // fitHeader, which measures only what is visible.
  if (bridged) {
    for (QWidget* w : std::initializer_list<QWidget*>{toggle_, directory_, optionsDivider_, optionsBar_, options_}) w->hide();
    if (back_) back_->hide();
  }
  if (badge_ && m.inputs().draftTarget && m.inputs().draftTarget->read) badge_->setDraft(m.inputs().draftTarget->read());
  fitHeader();

  // The sheet can be open while the list beside the content is hidden, so the state below is built
  // when either of them needs it.
  const bool showList = m.fileListBeside();
  fileList_->setVisible(showList);
  fileListDivider_->setVisible(showList);
  if (showList || fileListSheet_) {
    DiffFileListState state;
    // The model keeps the tree; the pane gets it again only when what it is made of changed.
    const auto& rows = m.fileListRows();
    // rowsVersion_ stands for the tree's content: it goes up when something the tree is made from
    // differs from the values noted last time. Comparing these few values avoids comparing the
    // rows themselves. An empty list counts as changed on each pass.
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
    // state is given away inside this block unless the sheet is open, because the sheet's pane
    // still needs it below. Code added after this must not read it when there is no sheet.
    if (!same) {
      // Scrolling moves the current file on every frame: the pane keeps the rows it has when they are the same ones
      // (thousands of them, copied and freed each time otherwise).
      DiffFileListState forList = fileListSheet_ ? state : std::move(state);
      // forList has no rows at this point. They are copied from the model only when their version
      // differs from the one the pane has.
      if (shownRowsVersion_ == rowsVersion_) {
        fileList_->setStateKeepingRows(std::move(forList));
      } else {
        forList.rows = rows;
        fileList_->setState(std::move(forList));
      }
      shownRowsVersion_ = rowsVersion_;
    }
    if (fileListSheet_) {
      // The sheet's pane is not compared with what it has: it gets the complete state, rows
      // included, on each render while it is open.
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
      // The page's label keeps the name of its symbol in a property, so it can be drawn again in
      // other colours without a list of names here.
      if (auto* icon = page->findChild<QLabel*>(QStringLiteral("tolver-diff-state-symbol"))) {
        const auto symbol = icon->property("symbol").toString().toStdString();
        icon->setPixmap(DiffIconCache::pixmap(symbol, 40, page == errorPage_ ? warning : secondary));
      }
    }
  }
  switch (model_->content()) {
    case ViewerContent::error:
      // Relies on the model having an error text whenever it reports this content, since the value
      // is read without a test.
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
      // The page is brought up to date before the stack switches to it, so its old content is not
      // shown first. The continuous list below does the same.
      renderPage();
      content_->setCurrentWidget(pagePage_);
      break;
    case ViewerContent::continuous:
      renderContinuous();
      content_->setCurrentWidget(continuousPage_);
      break;
  }
}

// The callbacks are bound before wire is called. Panes built here share the row cache from the
// inputs.
ViewerEntryPane* TolverDiffViewerView::paneFor(const NDVEntry& entry, QWidget* parent) {
  auto* pane = new ViewerEntryPane(entry, parent, false, model_->inputs().rowCache);
  bindPane(pane, entry);
  pane->wire();
  return pane;
}

// Used for new panes and again when the list reuses one for another entry, so everything that
// depends on the entry must be set here. The id is copied, since the callbacks outlive the
// reference passed in.
void TolverDiffViewerView::bindPane(ViewerEntryPane* pane, const NDVEntry& entry) {
  const std::string id = entry.id();
  pane->onToggleViewed = [this, id] { model_->toggleViewed(id); };
  pane->onTogglePeek = [this, id] { model_->togglePeek(id); };
  // The pane supplies the separator's key itself, so this callback does not depend on the entry.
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
  // The last value is whether the file is collapsed: a viewed file is, until it is peeked at,
  // which opens it while it keeps its viewed mark.
  pane->setMarks(m.showViewed(), viewed, viewed && !m.peeked().contains(id));
  // A commit has no file contents or row layout, so its draft comments are all that is left to
  // set.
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
  // Highlights are looked up by the file's path, while contents, loading and viewed marks go by
  // the entry's id.
  auto hl = m.highlightsByFile().find(entry.file()->path);
  if (hl != m.highlightsByFile().end()) inputs.highlights = hl->second;
  inputs.draftComments = m.draftComments(entry);
  inputs.rowCache = m.inputs().rowCache;
  // No state is passed as null, together with whether the file is loading, so the pane can tell a
  // file on its way from one not asked for yet.
  auto state = m.fileContents().find(id);
  pane->setState(state == m.fileContents().end() ? nullptr : &state->second, m.loadingFiles().contains(id),
                 std::move(inputs), effectiveDiffFontSize(m.diffFontSizeRaw(), appTextScale(this)));
}

QWidget* TolverDiffViewerView::currentPage() const { return pagePane_; }

QWidget* TolverDiffViewerView::minimapStrip() const { return pageStrip_; }

// Lists the live panes of the continuous list only; the pane of the page view is reached through
// currentPage.
std::vector<QWidget*> TolverDiffViewerView::shownPanes() const {
  std::vector<QWidget*> out;
  for (auto* pane : list_->livePanes()) out.push_back(pane);
  return out;
}

QAbstractScrollArea* TolverDiffViewerView::continuousScroll() const { return list_; }

std::size_t TolverDiffViewerView::continuousPanesMade() const { return list_->panesMade(); }

int TolverDiffViewerView::continuousLayoutDepth() const { return list_->deepestLayout(); }

// True when no render is queued, the list has no relayout waiting and no file is loading, which
// are the three things here that could still change the picture without new input.
bool TolverDiffViewerView::atRest() const {
  return !renderQueued_ && !(list_ && list_->relayoutQueued()) && model_->loadingFiles().empty();
}

// The header is kept when it is not needed, so a hidden one is reported as null.
QWidget* TolverDiffViewerView::stickyHeader() const { return sticky_ && sticky_->isVisible() ? sticky_ : nullptr; }


}  // namespace orvek

#include "moc_TolverDiffViewerView.cpp"
