/*
 * Builds the header bar and the body of one file in a diff list. Header clicks go out through
 * callbacks, and the screen's answer comes back through setMarks, which ends in render(). The
 * body's setState sorts a file's result into a FileBodyShows value, then either fills a one-line
 * page or feeds a DiffBodyModel whose rows showRows hands to the DiffRowList. showRows waits on
 * the model and runs again until rows arrive and while highlighting continues. Those waits are
 * bound to stateScope_, so setState has to renew it before showRows runs.
 */
#include "App/DiffViewer/DiffFileEntry.h"

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <array>
#include <cstdint>

#include "App/DiffViewer/DiffIconCache.h"
#include "App/DiffViewer/DiffRowList.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Blue is answered after the switch, so the function returns a colour on each path. Its lookup
// does not depend on the widget, unlike the other three tones.
QColor toneColor(FileStatusGlyph::Tone tone, const QWidget* widget) {
  switch (tone) {
    case FileStatusGlyph::Tone::green: return color(ColorRole::success, widget);
    case FileStatusGlyph::Tone::red: return color(ColorRole::error, widget);
    case FileStatusGlyph::Tone::orange: return color(ColorRole::warning, widget);
    case FileStatusGlyph::Tone::blue: break;
  }
  return color(ColorRole::tintBlue, false);
}

// QLabel guesses the format by default, so a path such as "<b>x</b>.txt" could be drawn as bold
// markup. Plain text shows paths and messages letter by letter.
QLabel* plainLabel(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  return label;
}

// Starts from the widget's font, so traits not set here carry over. The style hint lets Qt pick
// another fixed-width face where no family called "monospace" is installed.
QFont monoFont(const QWidget* widget, double points, bool semibold) {
  QFont font = widget->font();
  font.setFamily(QStringLiteral("monospace"));
  font.setStyleHint(QFont::Monospace);
  font.setPointSizeF(points);
  if (semibold) font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

// A former path outranks the status: status "A" with an oldPath gives the orange arrow, not the
// green plus. The comparison is exact, and any other text, the empty one included, ends at the
// blue pencil. The symbols are string literals, so the returned pointer stays valid.
FileStatusGlyph fileStatusGlyph(const GitFileInfo& file) {
  const std::string status = file.oldPath ? std::string("renamed") : file.status;
  if (status == "A" || status == "added") return {"plus.circle.fill", FileStatusGlyph::Tone::green};
  if (status == "D" || status == "deleted") return {"minus.circle.fill", FileStatusGlyph::Tone::red};
  if (status == "R" || status == "renamed") return {"arrow.right.circle.fill", FileStatusGlyph::Tone::orange};
  return {"pencil.circle.fill", FileStatusGlyph::Tone::blue};
}

std::string fileHeaderAccessibleName(const GitFileInfo& file) {
  return file.oldPath ? file.path + ", renamed from " + *file.oldPath : file.path;
}

// The widgets are made once here and only refilled later. render() dereferences these children, so
// its call has to stay last.
DiffFileHeader::DiffFileHeader(GitFileInfo file, double fontSize, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), fontSize_(fontSize) {
  setObjectName("tolver-diff-file-header-bar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::roomy, Metrics::snug);
  row->setSpacing(Metrics::compact);

  fold_ = new QToolButton(this);
  fold_->setObjectName("tolver-diff-file-header");
  fold_->setAutoRaise(true);
  fold_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
  auto* label = new QHBoxLayout(fold_);
  label->setContentsMargins(Metrics::noMargins);
  label->setSpacing(Metrics::compact);
  chevron_ = new QLabel(fold_);
  chevron_->setFixedWidth(10);
  chevron_->setAlignment(Qt::AlignCenter);
  label->addWidget(chevron_);
  glyph_ = new QLabel(fold_);
  label->addWidget(glyph_);
  auto* names = new QVBoxLayout;
  names->setSpacing(Metrics::hairline);
  path_ = plainLabel(fold_);
  path_->setObjectName("tolver-diff-file-path");
  path_->setFont(monoFont(this, fontSize_, true));
  names->addWidget(path_);
  rename_ = plainLabel(fold_);
  rename_->setObjectName("tolver-diff-file-rename");
  QFont small = font();
  // Two points under the path's size, but not below 9: a font size of 13 gives 11, while 10 gives
  // 9 instead of 8.
  small.setPointSizeF(std::max(9.0, fontSize_ - 2));
  rename_->setFont(small);
  names->addWidget(rename_);
  label->addLayout(names, 1);
  // The labels cover the fold button they sit in; letting mouse events through makes a click on
  // the chevron, glyph or path count as a click on the button.
  for (auto* child : {static_cast<QWidget*>(chevron_), static_cast<QWidget*>(glyph_), static_cast<QWidget*>(path_),
                      static_cast<QWidget*>(rename_)}) {
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  // The label's layout sizes the button; it takes the width the counts leave.
  fold_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  row->addWidget(fold_, 1);
  row->addSpacing(6);

  additions_ = plainLabel(this);
  additions_->setObjectName("tolver-diff-file-additions");
  additions_->setFont(monoFont(this, fontSize_, false));
  setTextRole(additions_, ColorRole::success);
  row->addWidget(additions_);
  deletions_ = plainLabel(this);
  deletions_->setObjectName("tolver-diff-file-deletions");
  deletions_->setFont(monoFont(this, fontSize_, false));
  setTextRole(deletions_, ColorRole::error);
  row->addWidget(deletions_);

  viewedBox_ = new QToolButton(this);
  viewedBox_->setObjectName("tolver-diff-viewed-toggle");
  viewedBox_->setText(tr("Viewed"));
  viewedBox_->setAccessibleName(tr("Viewed"));
  viewedBox_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  viewedBox_->setAutoRaise(true);
  QFont viewedFont = font();
  viewedFont.setPointSizeF(std::max(9.0, fontSize_ - 1));
  viewedBox_->setFont(viewedFont);
  setTextRole(viewedBox_, ColorRole::secondaryText);
  row->addWidget(viewedBox_);

  // The header does not flip collapsed_ itself; it reports the click and waits for setMarks.
  // Callbacks are tested first because calling an empty std::function throws.
  connect(fold_, &QToolButton::clicked, this, [this] {
    if (viewed_ && onToggleCollapsed) onToggleCollapsed();
  });
  connect(viewedBox_, &QToolButton::clicked, this, [this] {
    if (onToggleViewed) onToggleViewed();  // the screen owns the mark; setMarks follows
  });
  render();
}

// Cheap to call again with the same marks, since render() compares its key first. While viewed is
// false, collapsed has no visible effect: the chevron is hidden and the accessible texts are
// empty.
void DiffFileHeader::setMarks(bool showsViewed, bool viewed, bool collapsed) {
  showsViewed_ = showsViewed;
  viewed_ = viewed;
  collapsed_ = collapsed;
  render();
}

// The version number stands for the file in render()'s key. Without the increment the key would
// match and the old path would stay on screen. The marks are left as they were, so a reused header
// needs setMarks as well when the new file's marks differ.
void DiffFileHeader::setFile(GitFileInfo file) {
  if (file == file_) return;
  file_ = std::move(file);
  ++fileVersion_;
  render();
}

void DiffFileHeader::render() {
  const auto glyph = fileStatusGlyph(file_);
  const QColor tone = toneColor(glyph.tone, this);
  const QColor secondary = color(ColorRole::secondaryText, this);
  const QColor primary = color(ColorRole::primaryText, this);
  const QColor accent = color(ColorRole::accent, this);
  // Everything the header draws follows from these: a render that would draw the same is skipped.
  const std::array<std::uint64_t, 8> key{fileVersion_, showsViewed_, viewed_, collapsed_, tone.rgba(), secondary.rgba(),
                                         primary.rgba(), accent.rgba()};
  // An empty optional equals no key, so the first render always draws.
  if (rendered_ == key) return;
  // Has to be worked out before rendered_ is overwritten, since it compares against the previous
  // key. A change of marks or colours alone leaves the texts below untouched.
  const bool fileChanged = !rendered_ || (*rendered_)[0] != fileVersion_;
  rendered_ = key;
  glyph_->setPixmap(DiffIconCache::pixmap(glyph.symbol, 14, tone));
  chevron_->setVisible(viewed_);
  if (viewed_) {
    // The chevron is three points smaller than the text with a floor of 8: font size 13 gives 10,
    // and 10 gives 8 rather than 7.
    chevron_->setPixmap(DiffIconCache::pixmap(collapsed_ ? "chevron.right" : "chevron.down",
                                              static_cast<int>(std::max(8.0, fontSize_ - 3)), secondary));
  }
  // Folding is offered for viewed files only; the others' button does nothing and takes no keyboard focus (it is not
  // disabled, which would grey the path).
  fold_->setFocusPolicy(viewed_ ? Qt::TabFocus : Qt::NoFocus);
  // The labels sit in a styled button, whose palette does not follow the scheme: colour them from the header's.
  const auto tint = [](QLabel* label, const QColor& c) {
    // Setting a palette sends the label a change event and repaints it, so a label that already
    // has the colour is left alone.
    if (label->palette().color(QPalette::WindowText) == c) return;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
  };
  tint(path_, viewed_ ? secondary : primary);
  tint(rename_, secondary);
  if (fileChanged) {
    path_->setText(QString::fromStdString(file_.path));
    path_->setToolTip(plainToolTip(QString::fromStdString(file_.path)));
    const auto renamed = file_.renamedFrom();
    rename_->setVisible(renamed.has_value());
    if (renamed) rename_->setText(tr("Renamed from ") + QString::fromStdString(*renamed));
    fold_->setAccessibleName(QString::fromStdString(fileHeaderAccessibleName(file_)));
    // Zero counts are hidden, so the "+0" set on the next line is not seen. A file with 3
    // additions and no deletions shows just "+3".
    additions_->setVisible(file_.additions >= 1);
    additions_->setText(QStringLiteral("+%1").arg(file_.additions));
    deletions_->setVisible(file_.deletions >= 1);
    // U+2212 is the true minus sign, not the ASCII hyphen.
    deletions_->setText(QStringLiteral("\u2212%1").arg(file_.deletions));
  }
  fold_->setAccessibleDescription(viewed_ ? (collapsed_ ? tr("collapsed") : tr("expanded")) : QString());
  fold_->setProperty("accessibleValue", viewed_ ? (collapsed_ ? "collapsed" : "expanded") : "");
  viewedBox_->setVisible(showsViewed_);
  // The check box's symbol is made only while it shows; a header without viewed marks never draws it.
  if (showsViewed_) {
    viewedBox_->setIcon(Icons::icon(viewed_ ? "checkmark.square.fill" : "square", viewed_ ? accent : secondary));
  }
  viewedBox_->setToolTip(viewed_ ? tr("Mark as not viewed (V)") : tr("Mark as viewed (V)"));
  viewedBox_->setProperty("accessibleValue", viewed_ ? "1" : "0");
  // A tool button's own size hint reckons with its text and icon, not with a layout placed inside
  // it. Read last, after the texts and visibilities above have settled, so that the hint fits what
  // is shown now.
  fold_->setMinimumSize(fold_->layout()->sizeHint());
}

// Colours are looked up afresh in render(), whose key turns a palette change that alters none of
// them into a no-op. render() sets palettes on child labels, not on the header, so it does not
// call itself through here.
void DiffFileHeader::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) render();
}

// Once a state exists, isLoading no longer counts. Missing metadata or an empty hunk list is
// settled before the theme is looked at, so an empty file without a theme gives noContent, not
// themeFailed. Whatever is neither metadata nor text is taken as a DiffSkipReason, which setState
// fetches with std::get; another alternative in the variant would make that throw.
FileBodyShows fileBodyShows(const std::optional<NDVFileState>& state, bool isLoading, bool hasTheme) {
  if (!state) return isLoading ? FileBodyShows::loading : FileBodyShows::nothing;
  if (const auto* meta = std::get_if<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(&state->value)) {
    if (!*meta || (*meta)->hunks.empty()) return FileBodyShows::noContent;
    return hasTheme ? FileBodyShows::rows : FileBodyShows::themeFailed;
  }
  if (std::holds_alternative<std::string>(state->value)) return FileBodyShows::error;
  return FileBodyShows::skipped;
}

// Looks at the status alone: a pure rename with status "R" reads "No changed lines".
QString noContentText(const GitFileInfo& file) {
  const auto& s = file.status;
  return s == "A" || s == "added" || s == "D" || s == "deleted" ? QObject::tr("Empty file") : QObject::tr("No changed lines");
}

// The layout holds empty_ at index 0, then the list, then the stretch. Pages made later are
// inserted at index 1, which puts them above the list and the stretch.
DiffFileEntryBody::DiffFileEntryBody(GitFileInfo file, std::string entryID, double fontSize, QWidget* parent)
    : QWidget(parent), file_(std::move(file)), entryID_(std::move(entryID)), fontSize_(fontSize) {
  setObjectName("tolver-diff-file-body");
  stack_ = new QVBoxLayout(this);
  stack_->setContentsMargins(Metrics::noMargins);
  stack_->setSpacing(Metrics::none);
  empty_ = new QWidget(this);
  empty_->setFixedHeight(0);
  stack_->addWidget(empty_);

  // The loading, message, no-content and skipped rows are made the first time they show: a list of thousands of
  // files makes a body for every file scrolled past, and most only ever show their rows.
  list_ = new DiffRowList(this);
  list_->setFontSize(fontSize_);
  // scrollsRows_ is read at each signal, so a later setScrollsRows takes effect without
  // reconnecting. In scrolling mode the layout decides the height, and fixing it here would undo
  // that.
  connect(list_, &DiffRowList::contentHeightChanged, this, [this](int height) {
    if (!scrollsRows_) list_->setFixedHeight(height + 2);
  });
  // The member is looked up when the click comes, so the owner may assign it after construction.
  list_->onToggleSeparator = [this](const std::string& id, std::int64_t index) {
    if (onToggleSeparator) onToggleSeparator(id, index);
  };
  // The highlighting of a large file styles the rows the reader scrolled to first.
  connect(list_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
    // There is no model before the first loaded state or after showFile, while the scroll bar can
    // still move. An empty list has no row at the top and counts as row 0.
    if (body_) body_->setFirstRowInView(list_->rowAt(0).value_or(0));
  });
  stack_->addWidget(list_);
  // A page that lets its rows scroll gives them the room; a one-line state (loading, skipped, failed) stays at the
  // top and the room goes under it.
  stack_->addStretch(0);
  showOnly(empty_);
}

// Made on the first call and returned as it is afterwards. The explicit hide() before the
// insertion keeps Qt from showing the new child of a visible body by itself; showOnly decides
// that. The other page makers work the same way.
QWidget* DiffFileEntryBody::loadingRow() {
  if (loading_) return loading_;
  loading_ = new QWidget(this);
  loading_->setObjectName("tolver-diff-file-loading");
  auto* row = new QHBoxLayout(loading_);
  row->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::medium);
  auto* spinner = new QProgressBar(loading_);
  // An empty range turns the progress bar into a busy indicator.
  spinner->setRange(0, 0);
  spinner->setFixedSize(16, 16);
  spinner->setTextVisible(false);
  row->addWidget(spinner);
  auto* loadingText = plainLabel(loading_);
  loadingText->setText(tr("Loading…"));
  setAppFont(loadingText, AppFont::caption());
  setTextRole(loadingText, ColorRole::secondaryText);
  row->addWidget(loadingText);
  row->addStretch(1);
  loading_->hide();
  stack_->insertWidget(1, loading_);
  return loading_;
}

// Shared by the theme failure and the error state, so setState sets font, text, margins and colour
// on each use instead of relying on what the last one left.
QLabel* DiffFileEntryBody::messageLabel() {
  if (text_) return text_;
  text_ = plainLabel(this);
  text_->setObjectName("tolver-diff-file-message");
  text_->setWordWrap(true);
  text_->hide();
  stack_->insertWidget(1, text_);
  return text_;
}

// Builds only the frame. Symbol and text are filled in by setState, since the file and the colours
// may differ the next time it shows.
QWidget* DiffFileEntryBody::noContentRow() {
  if (noContent_) return noContent_;
  noContent_ = new QWidget(this);
  noContent_->setObjectName("tolver-diff-no-content-changes");
  auto* row = new QHBoxLayout(noContent_);
  row->setContentsMargins(Metrics::roomy, Metrics::regular, Metrics::roomy, Metrics::regular);
  row->setSpacing(Metrics::snug);
  noContentSymbol_ = new QLabel(noContent_);
  row->addWidget(noContentSymbol_);
  noContentText_ = plainLabel(noContent_);
  setAppFont(noContentText_, AppFont::footnote());
  setTextRole(noContentText_, ColorRole::secondaryText);
  row->addWidget(noContentText_);
  row->addStretch(1);
  noContent_->hide();
  stack_->insertWidget(1, noContent_);
  return noContent_;
}

QWidget* DiffFileEntryBody::skippedRow() {
  if (skippedRow_) return skippedRow_;
  skippedRow_ = new QWidget(this);
  skippedRow_->setObjectName("tolver-diff-skipped");
  auto* skipped = new QHBoxLayout(skippedRow_);
  skipped->setContentsMargins(Metrics::roomy, Metrics::roomy, Metrics::roomy, Metrics::roomy);
  skipped->setSpacing(Metrics::medium);
  skippedSymbol_ = new QLabel(skippedRow_);
  skipped->addWidget(skippedSymbol_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(Metrics::tight);
  skippedTitle_ = plainLabel(skippedRow_);
  setAppFont(skippedTitle_, AppFont::footnote().withWeight(AppFont::Weight::semibold));
  texts->addWidget(skippedTitle_);
  skippedDetail_ = plainLabel(skippedRow_);
  setAppFont(skippedDetail_, AppFont::caption().monospacedDigits());
  setTextRole(skippedDetail_, ColorRole::secondaryText);
  texts->addWidget(skippedDetail_);
  skipped->addLayout(texts);
  skipped->addStretch(1);
  skippedRow_->hide();
  stack_->insertWidget(1, skippedRow_);
  return skippedRow_;
}

// setFixedHeight pins both the minimum and the maximum, so both must be released before the list
// can take the room given to it. The stretch factor of 1 then wins over the trailing stretch of 0.
void DiffFileEntryBody::setScrollsRows(bool scrolls) {
  scrollsRows_ = scrolls;
  if (scrolls) {
    list_->setMinimumHeight(0);
    list_->setMaximumHeight(QWIDGETSIZE_MAX);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    stack_->setStretchFactor(list_, 1);
  } else {
    // As tall as its rows, the list never scrolls: no scroll bar comes and goes while another file's rows arrive
    // taller than the height still set, so the lines wrap (and are laid out) at one width.
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFixedHeight(list_->contentHeight() + 2);
  }
}

// Pages not made yet are null and are passed over. current_ is what message() and showRows() go
// by, so pages should be switched through here rather than shown directly.
void DiffFileEntryBody::showOnly(QWidget* page) {
  // Hidden pages take no room, so the body is as tall as what it shows.
  for (auto* w : {empty_, loading_, static_cast<QWidget*>(text_), noContent_, skippedRow_, static_cast<QWidget*>(list_)}) {
    if (w) w->setVisible(w == page);
  }
  current_ = page;
}

// Ends the waits before any member is destroyed; their callback, showRows, uses the model and the
// list.
DiffFileEntryBody::~DiffFileEntryBody() { stateScope_.reset(); }

// The waits go first because they follow the model dropped next. stateScope_ stays null until the
// next setState; showRows is kept from using it by the missing model and the state "nothing". The
// one-line pages already made are kept for reuse.
void DiffFileEntryBody::showFile(GitFileInfo file, std::string entryID) {
  stateScope_.reset();
  body_.reset();
  file_ = std::move(file);
  entryID_ = std::move(entryID);
  shows_ = FileBodyShows::nothing;
  list_->clear();
  showOnly(empty_);
}

QString DiffFileEntryBody::message() const {
  if (!current_) return {};
  if (current_ == text_) return text_->text();
  if (current_ == loading_) return tr("Loading…");
  if (current_ == noContent_) return noContentText_->text();
  if (current_ == skippedRow_) {
    // isHidden() reports whether the detail itself was hidden, even when the body is not on
    // screen; isVisible() would be false then and lose the detail. With both parts the result is
    // the title, a line break and the detail.
    return skippedDetail_->isHidden() ? skippedTitle_->text() : skippedTitle_->text() + "\n" + skippedDetail_->text();
  }
  return {};
}

// The minimap is used only when the body model is created; a later call that finds a model keeps
// the first one. States without rows leave the model alive, so a later loaded state feeds it new
// inputs.
void DiffFileEntryBody::setState(std::optional<NDVFileState> state, bool isLoading, DiffBodyInputs inputs,
                                 MinimapModel* minimap) {
  // A wait for the rows of an earlier state ends here.
  stateScope_ = std::make_unique<platform::TaskScope>();
  shows_ = fileBodyShows(state, isLoading, inputs.theme != nullptr);
  // Calls messageLabel() first, because text_ is null until then and the lines after it use the
  // pointer directly.
  const auto showText = [&](const QString& text, ColorRole role, const QMargins& margins) {
    messageLabel()->setText(text);
    text_->setContentsMargins(margins);
    setTextRole(text_, role);
    showOnly(text_);
  };
  switch (shows_) {
    case FileBodyShows::nothing:
      showOnly(empty_);
      return;
    case FileBodyShows::loading:
      showOnly(loadingRow());
      return;
    case FileBodyShows::themeFailed:
      setAppFont(messageLabel(), AppFont::caption());
      showText(tr("Theme failed to load."), ColorRole::error, QMargins(14, 8, 14, 8));
      return;
    case FileBodyShows::noContent:
      // Called for its effect: it creates the symbol and text labels filled below, which are null
      // before the first use.
      noContentRow();
      noContentSymbol_->setPixmap(DiffIconCache::pixmap("equal.circle", 14, color(ColorRole::secondaryText, this)));
      noContentText_->setText(noContentText(file_));
      showOnly(noContent_);
      return;
    case FileBodyShows::error:
      setAppFont(messageLabel(), AppFont::caption());
      // The model's sentence says what failed and why.
      showText(QString::fromStdString(std::get<std::string>(state->value)), ColorRole::error,
               QMargins(14, 10, 14, 10));
      return;
    case FileBodyShows::skipped: {
      const auto& reason = std::get<DiffSkipReason>(state->value);
      skippedRow();
      skippedSymbol_->setPixmap(DiffIconCache::pixmap(reason.kind == DiffSkipReason::Kind::longLines ? "text.alignleft" : "doc",
                                              16, color(ColorRole::secondaryText, this)));
      skippedTitle_->setText(QString::fromStdString(reason.message()));
      const auto detail = reason.detail();
      skippedDetail_->setVisible(detail.has_value());
      if (detail) skippedDetail_->setText(QString::fromStdString(*detail));
      showOnly(skippedRow_);
      // message() answers for the current page and reads both labels, so this has to follow the
      // texts and showOnly.
      skippedRow_->setAccessibleName(message());
      return;
    }
    case FileBodyShows::rows: break;
  }
  // fileBodyShows gives "rows" only for non-null metadata with at least one hunk and a theme, so
  // the get cannot fail here.
  inputs.meta = std::get<std::shared_ptr<const TolverDiffs::FileDiffMetadata>>(state->value);
  inputs.entryID = entryID_;
  if (body_) {
    body_->setInputs(std::move(inputs));
  } else {
    body_ = std::make_unique<DiffBodyModel>(std::move(inputs), minimap);
  }
  // Comes before showRows, which reads the model's rows, digits and key.
  body_->evaluate();
  showRows();
}

// Runs from setState and again from its own waits, so it checks that rows are still what the body
// should show.
void DiffFileEntryBody::showRows() {
  if (!body_ || shows_ != FileBodyShows::rows) return;
  if (!body_->rows()) {
    // Follow the body until its rows arrive; a newer state drops this wait.
    afterRowsChange(*body_, this, stateScope_->bind([this] { showRows(); }));
    // A list already on screen keeps its earlier rows until the new ones arrive, instead of
    // flashing the loading line. Coming from another page, the loading line shows.
    if (current_ != list_) showOnly(loadingRow());
    return;
  }
  const auto& in = body_->inputs();
  DiffRowListContent content;
  content.rows = body_->rows();
  content.entryID = entryID_;
  content.path = file_.path;
  content.layout = in.layout;
  content.digits = body_->digits();
  content.share = body_->share();
  content.highlightsByLine = highlightsByLine(in.highlights);
  // Drafts are matched against the rows, so content.rows must be set by now.
  content.draftsByRow = draftCommentsByRow(in.draftComments, *content.rows);
  content.key = body_->key();
  content.expandedSeparators = in.expandedSeparators;
  // Captures a copy of the path, so a target made from these rows names their file even after
  // file_ has been replaced.
  content.commentTarget = [path = file_.path](const std::optional<DiffLineRange>& lines, const std::string& snippet,
                                              const std::optional<std::string>& highlight) {
    return DiffCommentTarget::file(path, lines, snippet, highlight);
  };
  // Copied each time rows are shown, unlike onToggleSeparator: a callback assigned to the body
  // later reaches the list at the next showRows.
  list_->onAddComment = onAddComment;
  list_->onComment = onComment;
  list_->setContent(std::move(content));
  showOnly(list_);
  // Rows shown while they highlight are replaced in place as highlighting goes on.
  if (body_->isHighlighting()) afterRowsChange(*body_, this, stateScope_->bind([this] { showRows(); }));
  // Sent after each pass that hands rows to the list, so one state can send it several times while
  // highlighting goes on. A pass that still waits for rows returns earlier and sends nothing.
  Q_EMIT rowsShown();
}

}  // namespace orvek

#include "moc_DiffFileEntry.cpp"
