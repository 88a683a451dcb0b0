#include "App/DiffViewer/TolverDiffViewerView.h"

#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QShortcut>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/DiffViewer/CommitMessageEntry.h"
#include "App/DiffViewer/DiffBodyModel.h"
#include "App/DiffViewer/DiffDisplayOptions.h"
#include "App/DiffViewer/DiffDraftBadge.h"
#include "App/DiffViewer/DiffFileListPane.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "Platform/Observation.h"
#include "Platform/UserDefaults.h"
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
  button->setIcon(Icons::icon(symbol));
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
  layout->setSpacing(12);
  layout->addStretch(1);
  auto* icon = new QLabel(page);
  icon->setPixmap(Icons::icon(symbol).pixmap(40, 40));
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

}  // namespace

// ---- One entry: header and body ----

// The header of a file entry (fold chevron, status letter, path, counts, "Viewed" box) over its body: the rows once
// loaded, else one line saying why there are none. A commit message entry is its message rows.
class ViewerEntryPane : public QWidget {
 public:
  ViewerEntryPane(const NDVEntry& entry, QWidget* parent) : QWidget(parent), entry_(entry), id_(entry.id()) {
    setObjectName(QStringLiteral("tolver-diff-entry"));
    setProperty("entryID", qs(id_));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (const auto* file = entry.file()) {
      header_ = new QWidget(this);
      header_->setObjectName(QStringLiteral("tolver-diff-file-header"));
      header_->setAutoFillBackground(true);
      auto* row = new QHBoxLayout(header_);
      row->setContentsMargins(10, 5, 10, 5);
      row->setSpacing(8);
      fold_ = new QToolButton(header_);
      fold_->setObjectName(QStringLiteral("tolver-diff-file-fold"));
      fold_->setAutoRaise(true);
      fold_->setIcon(Icons::icon("chevron.down"));
      row->addWidget(fold_);
      const auto letter = DiffFileListItem::statusLetter(file->oldPath ? std::string("renamed") : file->status);
      auto* status = plainLabel(qs(letter.value_or("M")), AppFont::caption().monospaced(), ColorRole::secondaryText,
                                header_);
      row->addWidget(status);
      path_ = plainLabel(qs(file->path), AppFont::subheadline().monospaced(), ColorRole::primaryText, header_);
      path_->setObjectName(QStringLiteral("tolver-diff-file-path"));
      path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
      row->addWidget(path_, 1);
      if (auto from = file->renamedFrom()) {
        row->addWidget(plainLabel(QStringLiteral("Renamed from ") + qs(*from), AppFont::caption(),
                                  ColorRole::secondaryText, header_));
      }
      auto* adds = plainLabel(QStringLiteral("+%1").arg(file->additions), AppFont::caption().monospacedDigits(),
                              ColorRole::success, header_);
      auto* dels = plainLabel(QStringLiteral("\u2212%1").arg(file->deletions), AppFont::caption().monospacedDigits(),
                              ColorRole::error, header_);
      row->addWidget(adds);
      row->addWidget(dels);
      viewed_ = new QCheckBox(QStringLiteral("Viewed"), header_);
      viewed_->setObjectName(QStringLiteral("tolver-diff-file-viewed"));
      row->addWidget(viewed_);
      layout->addWidget(header_);
      stack_ = new QStackedLayout();
      message_ = plainLabel({}, AppFont::subheadline(), ColorRole::secondaryText, this);
      message_->setObjectName(QStringLiteral("tolver-diff-file-message"));
      message_->setWordWrap(true);
      message_->setContentsMargins(14, 10, 14, 10);
      message_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      stack_->addWidget(message_);
      list_ = new DiffRowList(this);
      list_->setObjectName(QStringLiteral("tolver-diff-rows"));
      stack_->addWidget(list_);
      layout->addLayout(stack_, 1);
    } else {
      commit_ = new CommitMessageEntry(*entry.message(), DiffFontSize::standard, this);
      layout->addWidget(commit_, 1);
    }
    paintHeader();
  }

  const std::string& id() const { return id_; }
  const NDVEntry& entry() const { return entry_; }
  DiffRowList* rowList() const { return commit_ ? commit_->rowList() : list_; }
  QWidget* header() const { return header_; }
  QCheckBox* viewedBox() const { return viewed_; }
  QToolButton* foldButton() const { return fold_; }
  QLabel* message() const { return message_; }
  bool showsRows() const { return commit_ ? commit_->hasRows() : (stack_ && stack_->currentWidget() == list_); }

  std::function<void()> onToggleViewed;
  std::function<void()> onTogglePeek;
  std::function<void(const std::string&, std::int64_t)> onToggleSeparator;
  std::function<bool(const DiffCommentTarget&, const std::string&)> onAddComment;
  // Called when rows arrive (heights change).
  std::function<void()> onRowsShown;

  // A fixed height for hosts that show every row (continuous mode); 0 lets the rows scroll themselves.
  void setFillsRows(bool fills) { fillsRows_ = fills; }

  void setMarks(bool showsViewed, bool viewed, bool collapsed) {
    if (!viewed_) return;
    viewed_->setVisible(showsViewed);
    viewed_->blockSignals(true);
    viewed_->setChecked(viewed);
    viewed_->blockSignals(false);
    collapsed_ = collapsed;
    fold_->setIcon(Icons::icon(collapsed ? "chevron.right" : "chevron.down"));
    if (collapsed) {
      message_->setText(QStringLiteral("Viewed \u2014 click the file name to show it again."));
      message_->setObjectName(QStringLiteral("tolver-diff-viewed-collapsed"));
      stack_->setCurrentWidget(message_);
      fitHeight();
    } else {
      message_->setObjectName(QStringLiteral("tolver-diff-file-message"));
    }
  }

  void wire() {
    if (viewed_) {
      QObject::connect(viewed_, &QCheckBox::toggled, this, [this] { if (onToggleViewed) onToggleViewed(); });
      QObject::connect(fold_, &QToolButton::clicked, this, [this] { if (onTogglePeek) onTogglePeek(); });
      list_->onToggleSeparator = [this](const std::string& id, std::int64_t i) { if (onToggleSeparator) onToggleSeparator(id, i); };
      list_->onAddComment = [this](const DiffCommentTarget& t, const std::string& text) {
        return onAddComment ? onAddComment(t, text) : false;
      };
    } else if (commit_) {
      commit_->onAddComment = [this](const DiffCommentTarget& t, const std::string& text) {
        return onAddComment ? onAddComment(t, text) : false;
      };
      QObject::connect(commit_, &CommitMessageEntry::rowsShown, this, [this] {
        fitHeight();
        if (onRowsShown) onRowsShown();
      });
    }
  }

  // The file's state and the screen's settings; the rows are highlighted again only when their inputs changed.
  void setState(const NDVFileState* state, bool loading, DiffBodyInputs inputs, double fontSize) {
    if (!list_) return;
    list_->setFontSize(fontSize);
    if (collapsed_) return;
    if (!state) {
      body_.reset();
      message_->setText(loading || !state ? QStringLiteral("Loading diff\u2026") : QString());
      stack_->setCurrentWidget(message_);
      fitHeight();
      return;
    }
    if (const auto* error = state->errorText()) {
      body_.reset();
      message_->setText(QStringLiteral("Couldn\u2019t load this file: ") + qs(*error));
      setTextRole(message_, ColorRole::error);
      stack_->setCurrentWidget(message_);
      fitHeight();
      return;
    }
    if (const auto* skip = state->skipReason()) {
      body_.reset();
      QString text = qs(skip->message());
      if (const auto detail = skip->detail()) text += QStringLiteral("\n") + qs(*detail);
      message_->setText(text);
      stack_->setCurrentWidget(message_);
      fitHeight();
      return;
    }
    const auto* meta = state->meta();
    if (meta && meta->hunks.empty()) {
      body_.reset();
      const auto& status = entry_.file()->status;
      message_->setText(status == "added" || status == "deleted" || status == "A" || status == "D"
                            ? QStringLiteral("Empty file")
                            : QStringLiteral("No changed lines"));
      stack_->setCurrentWidget(message_);
      fitHeight();
      return;
    }
    inputs.meta = std::get<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(state->value);
    if (!inputs.theme) {
      message_->setText(QStringLiteral("Diff theme failed to load."));
      stack_->setCurrentWidget(message_);
      return;
    }
    if (body_ && rowKeyFor(inputs) == body_->key()) return;
    body_ = std::make_unique<DiffBodyModel>(std::move(inputs));
    body_->evaluate();
    showRows();
  }

  void fitHeight() {
    if (!fillsRows_) return;
    if (commit_) {
      if (auto* list = commit_->rowList(); list && commit_->hasRows()) {
        list->setFixedHeight(list->contentHeight() + 2);
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      }
      return;
    }
    if (stack_->currentWidget() == list_) {
      list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      list_->setFixedHeight(list_->contentHeight() + 2);
    } else {
      list_->setMinimumHeight(0);
      list_->setMaximumHeight(QWIDGETSIZE_MAX);
    }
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
    QPalette p = header_->palette();
    p.setColor(QPalette::Window, isDark(this) ? QColor::fromRgbF(0.12f, 0.15f, 0.21f) : QColor::fromRgbF(0.93f, 0.94f, 0.97f));
    header_->setPalette(p);
  }

 private:
  void showRows() {
    if (!body_) return;
    if (!body_->rows()) {
      QPointer<ViewerEntryPane> self(this);
      platform::withObservationTracking([&] { (void)body_->rowsGeneration.get(); },
                                        [self] {
                                          QMetaObject::invokeMethod(
                                              qApp, [self] { if (self) self->showRows(); }, Qt::QueuedConnection);
                                        });
      return;
    }
    DiffRowListContent content;
    content.rows = body_->rows();
    content.entryID = id_;
    content.path = entry_.file()->path;
    content.layout = body_->inputs().layout;
    content.digits = body_->digits();
    content.share = body_->share();
    content.highlightsByLine = highlightsByLine(body_->inputs().highlights);
    content.key = body_->key();
    list_->setContent(std::move(content));
    stack_->setCurrentWidget(list_);
    fitHeight();
    if (onRowsShown) onRowsShown();
  }

  NDVEntry entry_;
  std::string id_;
  bool collapsed_ = false;
  bool fillsRows_ = false;
  QWidget* header_ = nullptr;
  QToolButton* fold_ = nullptr;
  QLabel* path_ = nullptr;
  QCheckBox* viewed_ = nullptr;
  QStackedLayout* stack_ = nullptr;
  QLabel* message_ = nullptr;
  DiffRowList* list_ = nullptr;
  CommitMessageEntry* commit_ = nullptr;
  std::unique_ptr<DiffBodyModel> body_;
};

// ---- Range picker ----

TolverRangePickerView::TolverRangePickerView(const std::vector<GitDiffInfo>& diffs,
                                             const std::optional<std::string>& selectedDiff, Mode mode,
                                             bool refreshing, QWidget* parent)
    : QFrame(parent), diffs_(diffs), mode_(mode) {
  setObjectName(QStringLiteral("tolver-diff-range-picker"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(8);
  auto* top = new QHBoxLayout();
  top->addWidget(plainLabel(QStringLiteral("Show changes"), AppFont::headline(), ColorRole::primaryText, this));
  top->addStretch(1);
  single_ = new QToolButton(this);
  single_->setObjectName(QStringLiteral("tolver-range-single"));
  single_->setText(QStringLiteral("Single commit"));
  single_->setCheckable(true);
  through_ = new QToolButton(this);
  through_->setObjectName(QStringLiteral("tolver-range-through-now"));
  through_->setText(QStringLiteral("Through now"));
  through_->setCheckable(true);
  top->addWidget(single_);
  top->addWidget(through_);
  auto* refresh = barButton("arrow.clockwise", QStringLiteral("Refresh"), QStringLiteral("tolver-range-refresh"), this);
  refresh->setEnabled(!refreshing);
  top->addWidget(refresh);
  layout->addLayout(top);
  list_ = new QListWidget(this);
  list_->setObjectName(QStringLiteral("tolver-range-list"));
  setAppFont(list_, AppFont::subheadline());
  for (const auto& diff : diffs_) {
    QString text;
    if (diff.id == DiffRange::workingID) {
      text = QStringLiteral("Working Changes \u2014 %1 file%2").arg(diff.filesCount).arg(diff.filesCount == 1 ? "" : "s");
    } else {
      text = qs(diff.id.substr(0, 8)) + QStringLiteral("  ") + qs(diff.message);
      if (diff.isMergeBase.value_or(false)) text += QStringLiteral("  (merge base)");
    }
    auto* item = new QListWidgetItem(text, list_);
    item->setToolTip(qs(diff.message));
    if (selectedDiff == diff.id) list_->setCurrentItem(item);
  }
  layout->addWidget(list_, 1);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("tolver-range-cancel"));
  bottom->addWidget(cancel);
  layout->addLayout(bottom);
  setMode(mode);
  connect(single_, &QToolButton::clicked, this, [this] { setMode(Mode::single); });
  connect(through_, &QToolButton::clicked, this, [this] { setMode(Mode::throughNow); });
  connect(refresh, &QToolButton::clicked, this, [this] { if (onRefresh) onRefresh(); });
  connect(cancel, &QPushButton::clicked, this, [this] { if (onCancel) onCancel(); });
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { pickRow(list_->row(item)); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pickRow(list_->row(item)); });
}

void TolverRangePickerView::setMode(Mode mode) {
  mode_ = mode;
  single_->setChecked(mode == Mode::single);
  through_->setChecked(mode == Mode::throughNow);
}

void TolverRangePickerView::pickRow(int row) {
  if (row < 0 || row >= int(diffs_.size()) || !onPick) return;
  const auto& diff = diffs_[std::size_t(row)];
  if (diff.id == DiffRange::workingID) onPick(diff.id, std::nullopt);
  else onPick(diff.id, mode_ == Mode::single ? std::optional<std::string>(DiffRange::selfOnly) : std::nullopt);
}

// ---- The screen ----

TolverDiffViewerView::TolverDiffViewerView(TolverDiffViewerModel::Inputs inputs, platform::UserDefaults& settings,
                                           std::shared_ptr<NDVSnapshotCache> cache, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<TolverDiffViewerModel>(std::move(inputs), settings, std::move(cache))) {
  setObjectName(QStringLiteral("tolver-diff-viewer"));
  setFocusPolicy(Qt::StrongFocus);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  // Header bar.
  header_ = new QWidget(this);
  header_->setObjectName(QStringLiteral("tolver-diff-header"));
  auto* bar = new QHBoxLayout(header_);
  bar->setContentsMargins(12, 4, 12, 4);
  bar->setSpacing(10);
  const auto& in = model_->inputs();
  if (in.draftTarget) {
    if (in.draftTarget->open) {
      back_ = new QToolButton(header_);
      back_->setObjectName(QStringLiteral("tolver-diff-back-to-conversation"));
      back_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      back_->setIcon(Icons::icon("chevron.backward"));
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
  titleButton_ = new QToolButton(header_);
  titleButton_->setObjectName(QStringLiteral("tolver-diff-title"));
  titleButton_->setAccessibleName(QStringLiteral("Change range"));
  titleButton_->setAutoRaise(true);
  titleButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* titleRow = new QHBoxLayout(titleButton_);
  titleRow->setContentsMargins(10, 3, 10, 3);
  titleRow->setSpacing(5);
  title_ = plainLabel({}, AppFont::subheadline().withWeight(AppFont::Weight::semibold), ColorRole::primaryText, titleButton_);
  title_->setObjectName(QStringLiteral("tolver-diff-title-text"));
  title_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(title_, 1);
  titleChevron_ = new QLabel(titleButton_);
  titleChevron_->setAttribute(Qt::WA_TransparentForMouseEvents);
  titleRow->addWidget(titleChevron_);
  titleButton_->setMinimumHeight(26);
  bar->addWidget(titleButton_, 1);
  refresh_ = barButton("arrow.clockwise", QStringLiteral("Refresh"), QStringLiteral("tolver-diff-refresh"), header_);
  bar->addWidget(refresh_);
  directory_ = new QToolButton(header_);
  directory_->setObjectName(QStringLiteral("tolver-diff-bar-dir"));
  directory_->setIcon(Icons::icon("folder"));
  directory_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  directory_->setPopupMode(QToolButton::InstantPopup);
  directory_->setAutoRaise(true);
  auto* dirMenu = new QMenu(directory_);
  directory_->setMenu(dirMenu);
  connect(dirMenu, &QMenu::aboutToShow, this, [this, dirMenu] { fillDirectoryMenu(dirMenu); });
  bar->addWidget(directory_);
  navGroup_ = new QWidget(header_);
  auto* nav = new QHBoxLayout(navGroup_);
  nav->setContentsMargins(0, 0, 0, 0);
  nav->setSpacing(6);
  prevFile_ = barButton("chevron.up.2", QStringLiteral("Previous file (<)"), QStringLiteral("tolver-diff-prev-file"), navGroup_);
  prevChange_ = barButton("chevron.up", QStringLiteral("Previous change (,)"), QStringLiteral("tolver-diff-prev-change"), navGroup_);
  counter_ = plainLabel({}, AppFont::caption().monospacedDigits(), ColorRole::secondaryText, navGroup_);
  counter_->setObjectName(QStringLiteral("tolver-diff-counter"));
  nextChange_ = barButton("chevron.down", QStringLiteral("Next change (.)"), QStringLiteral("tolver-diff-next-change"), navGroup_);
  nextFile_ = barButton("chevron.down.2", QStringLiteral("Next file (>)"), QStringLiteral("tolver-diff-next-file"), navGroup_);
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
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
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
  pageLayout_->setContentsMargins(0, 0, 0, 0);

  continuousPage_ = new QWidget(content_);
  continuousPage_->setObjectName(QStringLiteral("tolver-diff-continuous"));
  {
    auto* l = new QVBoxLayout(continuousPage_);
    l->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(continuousPage_);
    scroll_->setObjectName(QStringLiteral("tolver-diff-scroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    column_ = new QWidget(scroll_);
    columnLayout_ = new QVBoxLayout(column_);
    columnLayout_->setContentsMargins(0, 0, 0, 0);
    columnLayout_->setSpacing(0);
    footer_ = new QWidget(column_);
    footer_->setObjectName(QStringLiteral("tolver-diff-footer"));
    auto* f = new QVBoxLayout(footer_);
    f->setContentsMargins(0, 16, 0, 16);
    f->setSpacing(8);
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
    columnLayout_->addWidget(footer_);
    columnLayout_->addSpacing(90);
    columnLayout_->addStretch(1);
    scroll_->setWidget(column_);
    l->addWidget(scroll_);
  }
  for (QWidget* page : {errorPage_, chooseDirPage_, loadingPage_, emptyPage_, pagePage_, continuousPage_}) content_->addWidget(page);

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
  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { trackScroll(); });
  fileList_->onSelect = [this](const std::string& id) { model_->jumpToEntry(id); };
  fileList_->onToggleViewed = [this](const std::string& id) { model_->toggleViewed(id); };
  fileList_->onIgnore = [this](const std::string& pattern) { model_->ignore(pattern); };
  fileList_->onToggleFolder = [this](const std::string& key) { model_->toggleFolder(key); };
  auto* toggleKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backslash), this);
  toggleKey->setContext(Qt::WidgetWithChildrenShortcut);
  connect(toggleKey, &QShortcut::activated, this, [this] { model_->perform(DiffNavCommand::toggleFileList); });

  model_->setOnChange([this] { scheduleRender(); });
  model_->onScrollToAnchor = [this](const std::string& id, bool) {
    QPointer<TolverDiffViewerView> self(this);
    // After the render that brings the anchor's entry on screen.
    QTimer::singleShot(0, this, [self, id] { if (self) { self->render(); self->scrollTo(id); } });
  };
  QPointer<TolverDiffViewerView> self(this);
  settingsObserver_ = model_->settings().addChangeObserver([self](const std::string&) {
    QMetaObject::invokeMethod(qApp, [self] { if (self) self->scheduleRender(); }, Qt::QueuedConnection);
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
}

void TolverDiffViewerView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    pageKey_.clear();
    continuousKey_.clear();
    scheduleRender();
  }
}

void TolverDiffViewerView::keyPressEvent(QKeyEvent* event) {
  const auto text = event->text().toStdString();
  TranscriptKeyMap::Modifiers mods;
  if (event->modifiers() & Qt::ShiftModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::shift;
  if (event->modifiers() & Qt::ControlModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::control;
  if (event->modifiers() & Qt::AltModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::option;
  if (event->modifiers() & Qt::MetaModifier) mods.rawValue |= TranscriptKeyMap::Modifiers::command;
  if (auto command = DiffKeyMap::command(text, mods, DiffKeyMap::Focus::other, model_->showViewed())) {
    model_->perform(*command);
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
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
  if (model_->ignoreError() && !alertUp_) showIgnoreAlert();
  if (fileListSheet_ && !model_->showFileListSheet()) {
    fileListSheet_->close();
    fileListSheet_ = nullptr;
  }
}

void TolverDiffViewerView::renderHeader() {
  auto& m = *model_;
  const bool wide = m.viewerWidth() >= (m.inputs().draftTarget ? 1280 : 1080);
  const bool beside = m.viewerWidth() >= TolverDiffViewerModel::besideWidth;
  // Symbols follow the palette in force.
  toggle_->setIcon(Icons::icon(beside ? "sidebar.left" : "list.bullet.indent"));
  const std::pair<QToolButton*, const char*> symbols[] = {
      {refresh_, "arrow.clockwise"}, {directory_, "folder"},       {prevFile_, "chevron.up.2"},
      {prevChange_, "chevron.up"},   {nextChange_, "chevron.down"}, {nextFile_, "chevron.down.2"},
      {options_, "gearshape"}};
  for (const auto& [button, symbol] : symbols) button->setIcon(Icons::icon(symbol));
  if (back_) back_->setIcon(Icons::icon("chevron.backward"));
  const QString separator = QStringLiteral("background: %1;").arg(cssColor(color(ColorRole::separator, this)));
  rule_->setStyleSheet(separator);
  fileListDivider_->setStyleSheet(separator);
  titleChevron_->setPixmap(Icons::icon("chevron.down").pixmap(10, 10));
  toggle_->setToolTip(m.showFileList() ? QStringLiteral("Hide File List (Ctrl+\\)") : QStringLiteral("Show File List (Ctrl+\\)"));
  toggle_->setAccessibleName(beside && m.showFileList() ? QStringLiteral("Hide file list") : QStringLiteral("Show file list"));
  toggle_->setEnabled(m.hasFileList());
  const auto titleText = qs(m.rangeTitle());
  title_->setText(titleText);
  title_->setToolTip(titleText);
  titleButton_->setAccessibleDescription(titleText);
  refresh_->setEnabled(!m.cwd().empty() && !m.refreshing());
  directory_->setText(qs(m.directoryName()));
  directory_->setToolTip(m.cwd().empty() ? QStringLiteral("Choose a directory") : qs(m.cwd()));
  directory_->setVisible(wide);
  navGroup_->setVisible(!m.entries().empty());
  const auto [chunk, chunks] = m.chunkCounter();
  const auto [file, files] = m.fileCounter();
  const QString fileText = file > 0 ? QStringLiteral("file %1/%2").arg(file).arg(files)
                                    : QStringLiteral("%1 file%2").arg(files).arg(files == 1 ? "" : "s");
  counter_->setText(chunks > 0 ? QStringLiteral("%1/%2 \u00b7 ").arg(chunk).arg(chunks) + fileText : fileText);
  optionsDivider_->setVisible(wide);
  optionsBar_->setVisible(wide);
  options_->setVisible(!wide);
  if (badge_ && m.inputs().draftTarget && m.inputs().draftTarget->read) badge_->setDraft(m.inputs().draftTarget->read());

  const bool showList = m.fileListBeside();
  fileList_->setVisible(showList);
  fileListDivider_->setVisible(showList);
  if (showList || fileListSheet_) {
    DiffFileListState state;
    state.rows = m.fileListRows();
    state.fileCount = m.fileCount();
    state.byImportance = m.highlights().has_value();
    state.showsViewed = m.showViewed();
    state.viewedIDs = m.viewedEntryIDs();
    state.currentID = m.currentEntryID();
    state.gitRoot = m.gitRoot();
    const auto& shown = fileList_->state();
    // The pane builds a row per item: hand it only a list that changed.
    const bool same = shown.rows == state.rows && shown.fileCount == state.fileCount &&
                      shown.byImportance == state.byImportance && shown.showsViewed == state.showsViewed &&
                      shown.viewedIDs == state.viewedIDs && shown.currentID == state.currentID &&
                      shown.gitRoot == state.gitRoot;
    if (!same) fileList_->setState(state);
    if (fileListSheet_) {
      if (auto* pane = fileListSheet_->findChild<DiffFileListPane*>()) pane->setState(std::move(state));
    }
  }
}

void TolverDiffViewerView::renderContent() {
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
  auto* pane = new ViewerEntryPane(entry, parent);
  const std::string id = entry.id();
  pane->onToggleViewed = [this, id] { model_->toggleViewed(id); };
  pane->onTogglePeek = [this, id] { model_->togglePeek(id); };
  pane->onToggleSeparator = [this](const std::string& sep, std::int64_t) { model_->toggleSeparator(sep); };
  pane->onAddComment = [this](const DiffCommentTarget& target, const std::string& text) {
    if (!model_->inputs().draftTarget) return false;
    model_->addComment(target, text);
    return true;
  };
  pane->wire();
  return pane;
}

void TolverDiffViewerView::updatePane(ViewerEntryPane* pane, const NDVEntry& entry) {
  auto& m = *model_;
  const auto id = entry.id();
  const bool viewed = m.isMarkedViewed(entry);
  pane->setMarks(m.showViewed(), viewed, viewed && !m.peeked().contains(id));
  if (!entry.isFile()) return;
  DiffBodyInputs inputs;
  const bool dark = isDark(this);
  inputs.registry = TolverDiffsHighlight::sharedGrammarRegistry();
  inputs.theme = TolverDiffsHighlight::sharedTheme(dark ? "github-dark" : "github-light");
  inputs.dark = dark;
  inputs.entryID = id;
  inputs.expandUnchanged = !m.collapseUnchanged();
  inputs.expandedSeparators = m.expandedSeparators();
  inputs.layout = m.usesSplitLayout() ? TolverDiffLayout::split : TolverDiffLayout::unified;
  auto hl = m.highlightsByFile().find(entry.file()->path);
  if (hl != m.highlightsByFile().end()) inputs.highlights = hl->second;
  auto state = m.fileContents().find(id);
  pane->setState(state == m.fileContents().end() ? nullptr : &state->second, m.loadingFiles().contains(id),
                 std::move(inputs), effectiveDiffFontSize(m.diffFontSizeRaw(), 1.0));
}

QWidget* TolverDiffViewerView::currentPage() const { return pagePane_; }

std::vector<ViewerEntryPane*> TolverDiffViewerView::shownPanes() const { return panes_; }

void TolverDiffViewerView::renderPage() {
  const auto* entry = model_->currentPageEntry();
  if (!entry) return;
  const std::string key = entry->id();
  if (key != pageKey_ || !pagePane_) {
    delete pagePane_;
    while (auto* item = pageLayout_->takeAt(0)) delete item;
    pagePane_ = paneFor(*entry, pagePage_);
    // A file's rows fill the page and scroll; a commit message keeps its height at the top.
    pageLayout_->addWidget(pagePane_, entry->isFile() ? 1 : 0);
    if (!entry->isFile()) pageLayout_->addStretch(1);
    pageKey_ = key;
  }
  updatePane(pagePane_, *entry);
}

void TolverDiffViewerView::renderContinuous() {
  auto& m = *model_;
  const int shown = std::min(m.visibleEntryCount(), int(m.entries().size()));
  std::string key = std::to_string(shown);
  for (int i = 0; i < shown; ++i) key += "|" + m.entries()[std::size_t(i)].id();
  if (key != continuousKey_) {
    for (auto* pane : panes_) delete pane;
    panes_.clear();
    for (int i = 0; i < shown; ++i) {
      auto* pane = paneFor(m.entries()[std::size_t(i)], column_);
      pane->setFillsRows(true);
      columnLayout_->insertWidget(i, pane);
      panes_.push_back(pane);
    }
    continuousKey_ = key;
  }
  for (std::size_t i = 0; i < panes_.size(); ++i) updatePane(panes_[i], m.entries()[i]);
  if (const auto footer = m.footer()) {
    footer_->show();
    footerText_->setText(QStringLiteral("%1 more file%2 not loaded").arg(footer->remaining).arg(footer->remaining == 1 ? "" : "s"));
    showNext_->setText(QStringLiteral("Show next %1").arg(footer->next));
    showAll_->setText(QStringLiteral("Show all %1").arg(footer->remaining));
    showAll_->setVisible(footer->offersAll);
  } else {
    footer_->hide();
  }
}

void TolverDiffViewerView::trackScroll() {
  if (model_->pageMode()) return;
  std::vector<std::pair<std::string, double>> offsets;
  const int top = scroll_->verticalScrollBar()->value();
  std::optional<std::string> nearTop;
  for (auto* pane : panes_) {
    const double y = pane->y() - top;
    offsets.emplace_back(pane->id(), y);
    if (y <= 0) nearTop = pane->id();
  }
  model_->updateTopFile(offsets);
}

void TolverDiffViewerView::scrollTo(const std::string& anchorID) {
  const auto hash = anchorID.find('#');
  const std::string entryID = hash == std::string::npos ? anchorID : anchorID.substr(0, hash);
  if (model_->pageMode()) {
    if (!pagePane_ || pagePane_->id() != entryID) return;
    if (auto row = pagePane_->rowOf(anchorID); row && pagePane_->rowList()) pagePane_->rowList()->scrollToRow(*row, 0.2);
    return;
  }
  for (auto* pane : panes_) {
    if (pane->id() != entryID) continue;
    int y = pane->y();
    if (auto row = pane->rowOf(anchorID); row && pane->rowList()) {
      y += pane->rowList()->mapTo(pane, QPoint(0, 0)).y() + pane->rowList()->rowTop(*row);
    }
    const QSignalBlocker block(scroll_->verticalScrollBar());
    scroll_->verticalScrollBar()->setValue(y);
    return;
  }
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
  if (!model_->cwd().empty()) {
    auto* current = menu->addAction(qs(model_->cwd()));
    current->setCheckable(true);
    current->setChecked(true);
    current->setToolTip(qs(model_->cwd()));
    menu->addSeparator();
  }
  auto* choose = menu->addAction(QStringLiteral("Choose\u2026"));
  connect(choose, &QAction::triggered, this, [this] { chooseDirectory(); });
}

void TolverDiffViewerView::openRangePicker() {
  if (rangePicker_) rangePicker_->deleteLater();
  auto& m = *model_;
  TolverRangePickerView::Mode mode = TolverRangePickerView::Mode::single;
  if (m.selectedDiff() && *m.selectedDiff() != DiffRange::workingID && m.to() != std::string(DiffRange::selfOnly)) {
    mode = TolverRangePickerView::Mode::throughNow;
  }
  rangePicker_ = new TolverRangePickerView(m.diffs(), m.selectedDiff(), mode, m.refreshing(), this);
  rangePicker_->setWindowFlag(Qt::Popup);
  rangePicker_->resize(460, 480);
  rangePicker_->move(titleButton_->mapToGlobal(QPoint(0, titleButton_->height())));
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
  model_->setShowCwdPicker(true);
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  SheetScaffold sheet(dialog, {.objectName = QStringLiteral("tolver-diff-directory-sheet"),
                               .title = QStringLiteral("Choose Directory"), .minimumWidth = 420});
  sheet.body()->addWidget(plainLabel(QStringLiteral("A git working directory on the VM"), AppFont::subheadline(),
                                     ColorRole::secondaryText, sheet.bodyWidget()));
  auto* field = new QLineEdit(qs(model_->cwd()), sheet.bodyWidget());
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
    model_->pickDirectory(path);
  });
  QPointer<TolverDiffViewerView> self(this);
  connect(dialog, &QDialog::finished, this, [self] { if (self) self->model_->setShowCwdPicker(false); });
  sheet.finish();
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
