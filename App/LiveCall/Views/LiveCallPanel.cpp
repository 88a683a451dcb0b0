/*
 * Shows either the transcript or the log of a call, with a switch between them and a button that
 * saves the log or opens its folder. An observed render passes the current values to the list on
 * screen, brings that list to the front and then fits the body's height to it. Both lists update
 * what they already show instead of rebuilding it where they can, and ask their follow object
 * whether to scroll to the end. The log's file is read only when a copy is saved, after waiting
 * for the log's own file work.
 */
#include "App/LiveCall/Views/LiveCallPanel.h"

#include <QtCore/QDir>
#include <QtCore/QUrl>
#include <QtGui/QPainter>
#include <QtGui/QTextCursor>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek {

// ---- LiveCallTranscript ----

LiveCallTranscript::LiveCallTranscript(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("live-call-transcript"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  scroll_ = new QScrollArea(this);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_->setMaximumHeight(static_cast<int>(kLiveListMaxHeight));
  scroll_->setAutoFillBackground(false);
  scroll_->viewport()->setAutoFillBackground(false);
  rows_ = new QWidget(scroll_);
  rows_->setAutoFillBackground(false);
  rowsLayout_ = new QVBoxLayout(rows_);
  rowsLayout_->setContentsMargins(Metrics::noMargins);
  rowsLayout_->setSpacing(Metrics::snug);
  // The stretch stays last and takes the spare height, so a few short turns sit at the top instead
  // of spreading over the viewport.
  rowsLayout_->addStretch(1);
  scroll_->setWidget(rows_);
  rows_->setAutoFillBackground(false);  // the strip's canvas shows through
  layout->addWidget(scroll_);
  // Puts up the placeholder, so there is at least one label from here on.
  setTurns({});
}

QString LiveCallTranscript::rowHTML(const LiveTranscriptTurn& turn) {
  // The labels show rich text, so the turn's own text is escaped first and only then are its line
  // breaks turned into tags; the other way round the tags would be escaped too. "a<b", a line
  // break and "c" become "a&lt;b<br>c". Both arguments go into one arg call, so a "%1" inside a
  // turn is left as it is.
  return QStringLiteral("<b>%1</b>%2")
      .arg(QString::fromUtf8(liveTranscriptPrefix(turn.fromUser)).toHtmlEscaped(),
           QString::fromStdString(liveTranscriptText(turn.text)).toHtmlEscaped().replace('\n', QStringLiteral("<br>")));
}

// Counts the placeholder as a row: an empty transcript has 1.
int LiveCallTranscript::rowCount() const { return static_cast<int>(labels_.size()); }

QSize LiveCallTranscript::sizeHint() const {
  // Word-wrapped heights depend on the width, and before the first layout the viewport can be very
  // narrow; the floor of 200 keeps the rows from being measured as tall columns.
  const int width = std::max(200, scroll_->viewport()->width());
  int rows = 0;
  // Spacing is added only between rows. Two rows of 30 with a spacing of 6 make 66, and the hint
  // is then 68; longer lists stop at the maximum height and scroll.
  for (auto* label : labels_) rows += label->heightForWidth(width) + (rows ? rowsLayout_->spacing() : 0);
  return {QWidget::sizeHint().width(), std::min(static_cast<int>(kLiveListMaxHeight), rows + 2)};
}

void LiveCallTranscript::setTurns(const std::vector<LiveTranscriptTurn>& turns) {
  // Labels are reused by position and only the difference is created or deleted, so a turn that
  // grows while it is spoken keeps its label. An empty transcript still needs one label, for the
  // placeholder.
  const std::size_t wanted = turns.empty() ? 1 : turns.size();
  while (labels_.size() < wanted) {
    auto* label = new QLabel(rows_);
    label->setWordWrap(true);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    setAppFont(label, AppFont::footnote());
    // The index equals the number of labels so far, which puts the new one after them and before
    // the stretch.
    rowsLayout_->insertWidget(static_cast<int>(labels_.size()), label);
    labels_.push_back(label);
  }
  while (labels_.size() > wanted) {
    // Deleting the widget also takes it out of the layout.
    delete labels_.back();
    labels_.pop_back();
  }
  if (turns.empty()) {
    labels_[0]->setText(QString::fromUtf8(kLiveTranscriptPlaceholder));
    setTextRole(labels_[0], ColorRole::secondaryText);
  } else {
    for (std::size_t i = 0; i < turns.size(); ++i) {
      labels_[i]->setText(rowHTML(turns[i]));
      setTextRole(labels_[i], turns[i].fromUser ? ColorRole::primaryText : ColorRole::secondaryText);
      labels_[i]->setObjectName(QStringLiteral("live-call-turn-%1").arg(turns[i].id));
    }
  }
  rows_->adjustSize();
  // The scroll is queued with the scroll area as its context, so it is dropped if the area is
  // destroyed first; the captured bar belongs to that area.
  if (follow_.update(turns)) {
    ++scrolls_;
    // After the new rows are laid out.
    QMetaObject::invokeMethod(
        scroll_, [bar = scroll_->verticalScrollBar()] { bar->setValue(bar->maximum()); }, Qt::QueuedConnection);
  }
}

// ---- LiveCallLogLines ----

LiveCallLogLines::LiveCallLogLines(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("live-call-log"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setFrameShape(QFrame::NoFrame);
  text_->setMaximumHeight(static_cast<int>(kLiveListMaxHeight));
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  text_->viewport()->setAutoFillBackground(false);
  text_->setAutoFillBackground(false);
  setAppFont(text_, AppFont::points(10, std::nullopt, AppFont::Design::monospaced));
  layout->addWidget(text_);
}

void LiveCallLogLines::setLines(const std::vector<std::string>& lines) {
  // The log grows at its end and drops its oldest lines past its limit; the text follows with the same edits, so
  // a selection the user made stays. Anything else (a new call's log) is shown anew.
  const std::size_t dropped = [&]() -> std::size_t {
    // Finds the smallest number k of old lines to drop so that the rest of the shown lines begins
    // the new ones. Shown a, b, c and new b, c, d: k = 0 fails on a, k = 1 matches b, c, so 1 is
    // returned. At k equal to the shown count nothing is left to compare and the match succeeds
    // trivially, which means that no line is shared.
    for (std::size_t k = 0; k <= shownLines_.size(); ++k) {
      // The remainder must fit into the new lines for the comparison below to stay in range. This
      // also keeps front() from being called on an empty log, since any remainder is then too
      // long.
      if (shownLines_.size() - k > lines.size()) continue;
      if (k < shownLines_.size() && shownLines_[k] != lines.front()) continue;  // the usual quick answer
      if (std::equal(shownLines_.begin() + static_cast<std::ptrdiff_t>(k), shownLines_.end(), lines.begin())) return k;
    }
    return shownLines_.size() + 1;
  }();
  auto* bar = text_->verticalScrollBar();
  // The edits below can move the scroll position, so it is put back after them; the follow rule at
  // the end may still override it.
  const int kept = bar->value();
  // Nothing in common with a non-empty text means a fresh start. When nothing was shown yet, the
  // result is 0 and the lines are simply appended below.
  if (dropped > shownLines_.size() || (dropped == shownLines_.size() && !shownLines_.empty())) {
    QString joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i) joined += '\n';
      joined += QString::fromStdString(lines[i]);
    }
    text_->setPlainText(joined);
  } else {
    if (dropped > 0) {
      QTextCursor cursor(text_->document());
      cursor.movePosition(QTextCursor::Start);
      // Selects from the start of the text to the start of the first line that stays, line breaks
      // included, so no blank line is left at the top. One log line is counted as one text block.
      cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, static_cast<int>(dropped));
      cursor.removeSelectedText();
    }
    // Starts after the lines that were kept: with 3 shown and 1 dropped, 2 remain, so lines[2] is
    // the first to append. Unchanged lines append nothing.
    for (std::size_t i = shownLines_.size() - dropped; i < lines.size(); ++i) {
      text_->appendPlainText(QString::fromStdString(lines[i]));
    }
  }
  bar->setValue(kept);
  // The next call compares against this copy, so it must match what the text widget holds.
  shownLines_ = lines;
  shown_ = lines.size();
  if (follow_.update(lines)) {
    ++scrolls_;
    auto* bar = text_->verticalScrollBar();
    bar->setValue(bar->maximum());
  }
}

// ---- LiveCallLogShareButton ----

LiveCallLogShareButton::LiveCallLogShareButton(LiveCallLog& log, QWidget* parent) : QToolButton(parent), log_(log) {
  setObjectName(QStringLiteral("live-call-log-share"));
  setAccessibleName(QStringLiteral("Share call log"));
  setToolTip(QStringLiteral("Share call log"));
  setAutoRaise(true);
  setFocusPolicy(Qt::StrongFocus);
  setFixedSize(34, 34);
  setIconSize(QSize(14, 14));
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("live-call-log-share-menu"));
  menu->addAction(QStringLiteral("Save as\u2026"), this, [this] { saveAs(); })
      ->setObjectName(QStringLiteral("live-call-log-save"));
  menu->addAction(QStringLiteral("Show in folder"), this, [this] { showInFolder(); })
      ->setObjectName(QStringLiteral("live-call-log-show"));
  // The menu opens under the button (a menu of the button's own would draw an arrow on it).
  connect(this, &QToolButton::clicked, this, [this, menu] { menu->popup(mapToGlobal(rect().bottomLeft())); });
  setIcon(Icons::icon("square.and.arrow.up", color(ColorRole::primaryText, this)));
  // The button is there only while the log has a file; both menu actions still check for one, as
  // it can go while the menu is open.
  platform::observeRendering(this, [this] { setVisible(log_.fileURL.get().has_value()); });
}

void LiveCallLogShareButton::changeEvent(QEvent* event) {
  QToolButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) {
    // The icon is made in a fixed colour, so a palette change needs a new one.
    setIcon(Icons::icon("square.and.arrow.up", color(ColorRole::primaryText, this)));
  }
}

// Returns the message to show on failure, or nothing on success.
std::optional<std::string> LiveCallLogShareButton::saveCopy(LiveCallLog& log, const std::filesystem::path& destination) {
  const auto file = log.fileURL.peek();
  if (!file) return std::string("The call log has no file yet.");
  // Comes before the read, so that lines still on their way to the file are not missed in the
  // copy.
  log.waitForFileWork();
  // Only the log this program wrote is copied out: a link, a hard link or another user's file under its name is not
  // read.
  platform::OwnFile own(*file, platform::OwnFile::Names::one);
  if (!own) return "The call log could not be read: it " + own.problemText() + ".";
  const auto bytes = own.readAll();
  if (!bytes) return std::string("The call log could not be read.");
  if (const auto ec = platform::Paths::writeFileAtomically(destination, *bytes, false)) {
    return "The call log could not be saved: " + ec.message() + ".";
  }
  return std::nullopt;
}

void LiveCallLogShareButton::saveAs() {
  const auto file = log_.fileURL.peek();
  if (!file) return;
  const QString suggested = FileDialogFolder::proposed(QString::fromStdString(file->filename().string()));
  const QString chosen = QFileDialog::getSaveFileName(window(), QStringLiteral("Save Call Log"), suggested,
                                                      QStringLiteral("Logs (*.log);;All files (*)"));
  // An empty name means the dialog was cancelled; FileDialogFolder is told only of a real choice.
  if (chosen.isEmpty()) return;
  FileDialogFolder::chosen(chosen);
  // The dialog runs its own event loop, so the log can move on while it is open; saveCopy looks up
  // the file again.
  if (auto failure = saveCopy(log_, std::filesystem::path(chosen.toStdString()))) {
    QMessageBox::warning(window(), QStringLiteral("Save Call Log"), QString::fromStdString(*failure));
  }
}

void LiveCallLogShareButton::showInFolder() {
  const auto file = log_.fileURL.peek();
  if (!file) return;
  platform::openOrExplain(QUrl::fromLocalFile(QString::fromStdString(file->parent_path().string())),
                          "the call log's folder", this);
}

// ---- LiveCallPanel ----

void LivePanelSegment::paintEvent(QPaintEvent*) {
  // Paints the whole segment without the style's button drawing. Track and fill are inset in turn:
  // a 100 by 26 button has a 98 by 24 track and, when checked, a 96 by 22 accent fill, with the
  // corner radius going from 6 to 5 so the curves run parallel.
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor track = color(ColorRole::primaryText, this);
  track.setAlphaF(0.08f);
  p.setPen(Qt::NoPen);
  p.setBrush(track);
  p.drawRoundedRect(r, 6, 6);
  if (isChecked()) {
    p.setBrush(color(ColorRole::accent, this));
    p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 5, 5);
  }
  p.setPen(isChecked() ? color(ColorRole::onAccent, this) : color(ColorRole::primaryText, this));
  p.setFont(font());
  p.drawText(r, Qt::AlignCenter, text());
}

QSize LivePanelSegment::sizeHint() const {
  const QFontMetrics fm(font());
  // Leaves 12 on each side of the text and 5 above and below: a text of 60 by 16 asks for 84 by
  // 26.
  return {fm.horizontalAdvance(text()) + 24, fm.height() + 10};
}

LiveCallPanel::LiveCallPanel(LiveCallController& call, QWidget* parent) : QWidget(parent), call_(call) {
  setObjectName(QStringLiteral("live-call-panel"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(Metrics::noMargins);
  auto* mode = new QWidget(this);
  mode->setObjectName(QStringLiteral("live-call-panel-mode"));
  mode->setAccessibleName(QStringLiteral("Show"));
  mode->setMaximumWidth(200);
  auto* modeLayout = new QHBoxLayout(mode);
  modeLayout->setContentsMargins(Metrics::noMargins);
  modeLayout->setSpacing(Metrics::none);
  // A button group is exclusive by default, so checking one segment unchecks the other and a click
  // on the checked one leaves it checked.
  auto* group = new QButtonGroup(mode);
  const auto segment = [&](const char* text, const char* name) {
    auto* b = new LivePanelSegment(mode);
    b->setText(QString::fromUtf8(text));
    b->setObjectName(QString::fromUtf8(name));
    b->setCheckable(true);
    b->setFocusPolicy(Qt::StrongFocus);
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAppFont(b, AppFont::footnote());
    group->addButton(b);
    modeLayout->addWidget(b);
    return b;
  };
  transcriptMode_ = segment("Transcript", "live-call-panel-transcript");
  logMode_ = segment("Log", "live-call-panel-log");
  transcriptMode_->setChecked(true);
  // Connected to clicked, which setChecked does not emit, so setShowingLog can set the buttons
  // without being called again.
  connect(transcriptMode_, &QToolButton::clicked, this, [this] { setShowingLog(false); });
  connect(logMode_, &QToolButton::clicked, this, [this] { setShowingLog(true); });
  header->addWidget(mode);
  header->addStretch(1);
  header->addWidget(new LiveCallLogShareButton(call.log(), this));
  layout->addLayout(header);

  body_ = new QStackedWidget(this);
  transcript_ = new LiveCallTranscript(body_);
  log_ = new LiveCallLogLines(body_);
  body_->addWidget(transcript_);
  body_->addWidget(log_);
  layout->addWidget(body_);
  // Comes last because render uses the stack and both lists. The handle is kept so that a change
  // of mode can render at once.
  renderer_ = platform::observeRendering(this, [this] { render(); });
}

void LiveCallPanel::setShowingLog(bool log) {
  if (log == showingLog_) return;
  showingLog_ = log;
  // The group refuses to uncheck its only checked button, so when turning to the log it is the
  // second call that switches both; when turning back the first one does.
  transcriptMode_->setChecked(!log);
  logMode_->setChecked(log);
  // showingLog_ is a plain member that no observation sees. Rendering now also reads the newly
  // chosen list, which may have changed while it was off screen; setLines or setTurns catches up
  // in one step.
  renderer_->renderNow();
}

void LiveCallPanel::render() {
  // Only the list on screen is read, so the other one's changes cost nothing.
  if (showingLog_) {
    log_->setLines(call_.log().lines.get());
    body_->setCurrentWidget(log_);
  } else {
    transcript_->setTurns(call_.transcript.get());
    body_->setCurrentWidget(transcript_);
  }
  fitBody();
}

void LiveCallPanel::fitBody() {
  // A stacked widget's own hint covers its largest page, so the hidden list could hold the panel
  // open; the height is therefore fixed from the current page, within 20 and the list maximum. A
  // hint of 68 gives 68, one of 10 gives 20 and one of 300 gives 160.
  body_->setFixedHeight(std::min(static_cast<int>(kLiveListMaxHeight),
                                 std::max(body_->currentWidget()->sizeHint().height(), 20)));
}

void LiveCallPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A new width wraps the turns differently and so changes the height they need.
  fitBody();
}

}  // namespace orvek

#include "moc_LiveCallPanel.cpp"
