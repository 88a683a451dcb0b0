/*
 * Shows the voice log and the finished sessions in a dialog with two stacked pages, a list and one
 * session's transcript. The constructor builds the fixed widgets once and hands render() to
 * observeRendering; render() then fills the list page from the log's sessions and entries. Opening
 * a row copies its session into shownSession_, from which renderDetail() builds the second page
 * and the transcript buttons work. Both share buttons go through exportDocument(), which gets a
 * path and lets VoiceLogDocument write the file.
 */
#include "App/VoiceMode/VoiceDebugView.h"

#include <ctime>
#include <filesystem>

#include <QtCore/QAbstractListModel>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QSaveFile>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QShortcut>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QStyledItemDelegate>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/FileDialogFolder.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/VoiceMode/VoiceModeModel.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

using Level = VoiceDebugLog::Level;

std::string localStamp(platform::Instant t, const char* pattern) {
  // floor() and not a plain cast, so that times before the epoch also go to the earlier second:
  // -0.5 becomes -1, where a cast would give 0.
  const auto seconds = static_cast<std::time_t>(std::floor(t.unixSeconds()));
  std::tm tm{};
  // localtime_r fills the local tm, whereas localtime would share one static result between
  // callers.
  localtime_r(&seconds, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, pattern, &tm);
  return buffer;
}

// "HH:mm:ss.SSS" in the local time zone.
QString lineTime(platform::Instant t) {
  // Rounded down like the seconds in localStamp(), so both parts belong to the same instant and
  // the milliseconds stay within 0 to 999. A time of 7.0625 has the fraction 0.0625, which gives
  // 62 and prints as ".062"; rounding 0.9996 to the nearest would give 1000.
  const double unix = t.unixSeconds();
  const int millis = static_cast<int>(std::floor((unix - std::floor(unix)) * 1000.0));
  return QString::fromStdString(localStamp(t, "%H:%M:%S")) + QStringLiteral(".%1").arg(millis, 3, 10, QLatin1Char('0'));
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, AppFont::footnote().withWeight(AppFont::Weight::semibold));
  setTextRole(label, ColorRole::secondaryText);
  label->setContentsMargins(Metrics::small, Metrics::medium, Metrics::small, Metrics::tight);
  return label;
}

QLabel* footnote(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  setAppFont(label, AppFont::footnote());
  setTextRole(label, ColorRole::secondaryText);
  label->setContentsMargins(Metrics::small, Metrics::tight, Metrics::small, Metrics::tight);
  return label;
}

// A flat row action: its symbol beside the text, leading-aligned, in the palette's text colour (the symbol is drawn
// again when the palette changes).
QToolButton* rowButton(const QString& text, const char* symbol, const QString& objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(objectName);
  button->setText(text);
  button->setAutoRaise(true);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // An icon does not tell which symbol it was made from, so the name is kept on the button for
  // changeEvent() to draw it again.
  button->setProperty("voiceSymbol", QString::fromLatin1(symbol));
  button->setIcon(Icons::icon(symbol));
  return button;
}

// Changes the stored name together with the icon. If only the icon changed, the next palette
// change would bring the previous symbol back.
void setSymbol(QToolButton* button, const char* symbol) {
  button->setProperty("voiceSymbol", QString::fromLatin1(symbol));
  button->setIcon(Icons::icon(symbol));
}

// Roles from Qt::UserRole upwards are free for applications, so this one cannot clash with Qt's
// own. The model answers it with the row number.
constexpr int kLogEntryRole = Qt::UserRole + 1;

}  // namespace

// The log lines, newest first.
class VoiceLogListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;
  // Copies the entries in reverse, so a, b, c becomes c, b, a and row 0 is the last one logged.
  // The model reset makes attached views drop their selection, and with it the lines chosen for
  // copying.
  void setEntries(std::vector<VoiceDebugLog::Entry> entries) {
    beginResetModel();
    entries_.assign(entries.rbegin(), entries.rend());
    endResetModel();
  }
  // There is no range check here: row must lie between 0 and rowCount() - 1. The reference is good
  // until the next setEntries().
  const VoiceDebugLog::Entry& entry(int row) const { return entries_[static_cast<std::size_t>(row)]; }
  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list has no children, so a valid parent has to report zero rows.
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto& e = entry(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
      // This one-line form is what the copy shortcut puts on the clipboard; on screen,
      // LogLineDelegate paints the entry itself.
      return lineTime(e.time) + QStringLiteral(" [") + QString::fromStdString(e.provider) + QStringLiteral("] [") +
             QString::fromLatin1(VoiceDebugLog::levelText(e.level)).toUpper() + QStringLiteral("] ") +
             QString::fromStdString(e.text);
    }
    if (role == kLogEntryRole) return index.row();
    return {};
  }

 private:
  std::vector<VoiceDebugLog::Entry> entries_;
};

namespace {

// One log line: time, tag capsule and level above, the message below (wrapped, in the level's colour).
class LogLineDelegate : public QStyledItemDelegate {
 public:
  // Looks entries up by index.row(), so the view must show this very model, with no sorting or
  // filtering model in between. The pointer is not owned.
  LogLineDelegate(VoiceLogListModel* model, QObject* parent) : QStyledItemDelegate(parent), model_(model) {}

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const auto& e = model_->entry(index.row());
    // The 16 is the 8-pixel inset that paint() leaves on each side, so the text is measured at the
    // width it is drawn in: a row of 400 gives 384. Before the view has a width 480 is assumed,
    // and very narrow rows are measured at 80.
    const int width = std::max(80, option.rect.width() > 0 ? option.rect.width() - 16 : 480);
    const QFontMetrics small(smallFont(option.widget));
    const QFontMetrics text(messageFont(option.widget));
    const QRect body = text.boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap | Qt::TextWrapAnywhere,
                                         QString::fromStdString(e.text));
    // Adds 12 pixels to the two text heights. With a small line of 14 and a body of 32 the row is
    // 58 high; paint() takes off 6 for its insets and 16 for the first line and its gap, which
    // leaves 36 for the body. Changing a gap here or there means changing both.
    return {width, 2 + small.height() + 2 + 2 + body.height() + 2 + 4};
  }

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // With the text removed, the style draws only the item's background and selection; otherwise
    // the one-line form would appear beneath the text painted below.
    opt.text.clear();
    opt.widget->style()->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
    const auto& e = model_->entry(index.row());
    // The view uses the same painter for other rows, so the pen, brush and font changed here are
    // put back at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect.adjusted(8, 4, -8, -2);
    const QFont small = smallFont(option.widget);
    QFont smallBold = small;
    smallBold.setBold(true);
    const QFontMetrics sm(small);
    const QFontMetrics smb(smallBold);
    // The position where the next piece of the first line starts. It moves right past the time,
    // the capsule and a gap of 6 after each.
    int x = r.left();
    const int lineHeight = sm.height();
    painter->setFont(small);
    painter->setPen(color(ColorRole::secondaryText, option.widget));
    const QString time = lineTime(e.time);
    painter->drawText(QRect(x, r.top(), sm.horizontalAdvance(time) + 1, lineHeight), Qt::AlignVCenter, time);
    x += sm.horizontalAdvance(time) + 6;
    const QString tag = QString::fromStdString(e.provider);
    // The tag is drawn centred, so the extra 10 becomes 5 on each side.
    const int tagWidth = smb.horizontalAdvance(tag) + 10;
    QColor fill = VoiceDebugView::tagColor(e.provider);
    // Just a light wash of the tag's colour, since the tag text on top uses the normal text
    // colour.
    fill.setAlphaF(0.2f);
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    const QRectF capsule(x, r.top(), tagWidth, lineHeight);
    // A radius of half the height turns the short sides into half circles.
    painter->drawRoundedRect(capsule, lineHeight / 2.0, lineHeight / 2.0);
    painter->setFont(smallBold);
    painter->setPen(color(ColorRole::primaryText, option.widget));
    painter->drawText(capsule, Qt::AlignCenter, tag);
    x += tagWidth + 6;
    const QString level = QString::fromLatin1(VoiceDebugLog::levelText(e.level)).toUpper();
    const QColor levelColor = VoiceDebugView::levelColor(e.level, option.widget);
    painter->setPen(levelColor);
    painter->drawText(QRect(x, r.top(), smb.horizontalAdvance(level) + 1, lineHeight), Qt::AlignVCenter, level);
    // The pen is still the level's colour from the line above, which is how the message gets it. A
    // pen change in between would recolour the message.
    painter->setFont(messageFont(option.widget));
    painter->drawText(QRect(r.left(), r.top() + lineHeight + 2, r.width(), r.height() - lineHeight - 2),
                      Qt::TextWordWrap | Qt::TextWrapAnywhere, QString::fromStdString(e.text));
    painter->restore();
  }

 private:
  // sizeHint() and paint() take their fonts from the same two helpers, so the measured height fits
  // what is drawn at the current text scale.
  static QFont smallFont(const QWidget* w) { return AppFont::caption2().monospacedDigits().font(appTextScale(w)); }
  static QFont messageFont(const QWidget* w) { return AppFont::callout().monospaced().font(appTextScale(w)); }
  VoiceLogListModel* model_;
};

}  // namespace

// The stamp is local time with the year first and fixed-width fields, so names with the same
// prefix sort by time.
std::string VoiceLogDocument::makeFilename(const std::string& prefix, platform::Instant date, const std::string& suffix) {
  return prefix + localStamp(date, "%Y%m%d-%H%M%S") + suffix;
}

bool VoiceLogDocument::writeTo(const std::string& path) const {
  // QSaveFile writes to a temporary file and puts it in place at commit(), so a file already at
  // this path keeps its content if opening or writing fails.
  QSaveFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Owner-only access is requested before the first byte of the log is written.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A short write counts as a failure, and cancelling makes sure that the partial text does not
  // replace the target.
  if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    file.cancelWriting();
    return false;
  }
  if (!file.commit()) return false;
  // Applied once more to the final path after the commit. If this step fails the result is false,
  // although the new file is already in place.
  return QFile::setPermissions(QString::fromStdString(path), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QColor VoiceDebugView::levelColor(Level level, const QWidget* widget) {
  switch (level) {
    case Level::info: return color(ColorRole::primaryText, widget);
    case Level::warn: return color(ColorRole::warning, widget);
    case Level::error: return color(ColorRole::error, widget);
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new level is not handled.
  return color(ColorRole::primaryText, widget);
}

// The comparison is exact and case-sensitive: "audio" is purple, while "Audio" falls through to
// gray.
QColor VoiceDebugView::tagColor(const std::string& provider) {
  if (provider == "openai") return FixedColor::statusGreen;
  if (provider == "audio") return color(ColorRole::tintPurple, false);
  return FixedColor::statusGray;
}

VoiceDebugView::VoiceDebugView(VoiceModeServices& services, QWidget* parent)
    : QDialog(parent), services_(services), log_(services.log) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("voice-debug"),
                             .title = tr("Voice Debug"),
                             .header = SheetHeader::toolbar,
                             .bodyMargins = QMargins(12, 8, 12, 12),
                             .bodySpacing = 0,
                             .width = 620,
                             .height = 720});
  auto* done = sheet.addPrimaryButton(tr("Done"), QStringLiteral("vd-done"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  auto* body = sheet.bodyWidget();
  pages_ = new QStackedWidget(body);
  sheet.body()->addWidget(pages_, 1);

  // The list page.
  auto* listPage = new QWidget(pages_);
  auto* list = new QVBoxLayout(listPage);
  list->setContentsMargins(Metrics::noMargins);
  list->setSpacing(Metrics::tight);
  list->addWidget(sectionHeader(tr("Environment"), listPage));
  auto* micRow = new QHBoxLayout();
  auto* micLabel = new QLabel(tr("Mic permission"), listPage);
  micValue_ = new QLabel(listPage);
  micValue_->setObjectName(QStringLiteral("vd-mic-permission"));
  setTextRole(micValue_, ColorRole::secondaryText);
  micRow->setContentsMargins(Metrics::snug, Metrics::tight, Metrics::snug, Metrics::snug);
  micRow->addWidget(micLabel);
  micRow->addStretch(1);
  micRow->addWidget(micValue_);
  list->addLayout(micRow);

  copyLogs_ = rowButton(tr("Copy logs to clipboard"), "doc.on.doc", QStringLiteral("vd-copy-logs"), listPage);
  connect(copyLogs_, &QToolButton::clicked, this, [this] {
    QGuiApplication::clipboard()->setText(QString::fromStdString(log_.exportText()));
    copyLogs_->setText(tr("Copied!"));
    setSymbol(copyLogs_, "checkmark");
  });
  list->addWidget(copyLogs_);
  listError_ = new QLabel(listPage);
  auto* shareLogs = rowButton(tr("Share logs…"), "square.and.arrow.up", QStringLiteral("vd-share-logs"), listPage);
  shareLogs->setToolTip(tr("Save the voice debug log as a text file"));
  connect(shareLogs, &QToolButton::clicked, this, [this] {
    exportDocument({log_.exportText(), VoiceLogDocument::makeFilename("voice-debug-", log_.now(), ".log")},
                   listError_);
  });
  list->addWidget(shareLogs);
  auto* clearLogs = rowButton(tr("Clear logs"), "trash", QStringLiteral("vd-clear-logs"), listPage);
  setButtonRole(clearLogs, ColorRole::destructive, "trash");
  // Marks the button for changeEvent(), which would otherwise replace the icon that
  // setButtonRole() was given with a plain one.
  clearLogs->setProperty("voiceDestructive", true);
  // Empties the log lines only; the finished sessions have their own button, which render()
  // creates.
  connect(clearLogs, &QToolButton::clicked, this, [this] { log_.entries.set({}); });
  list->addWidget(clearLogs);
  listError_->setObjectName(QStringLiteral("vd-export-error"));
  listError_->setWordWrap(true);
  setTextRole(listError_, ColorRole::error);
  listError_->hide();
  list->addWidget(listError_);

  sessionsHeader_ = sectionHeader(QString(), listPage);
  sessionsHeader_->setObjectName(QStringLiteral("vd-sessions-header"));
  list->addWidget(sessionsHeader_);
  auto* sessionsBox = new QWidget(listPage);
  sessionRows_ = new QVBoxLayout(sessionsBox);
  sessionRows_->setContentsMargins(Metrics::noMargins);
  sessionRows_->setSpacing(Metrics::none);
  auto* sessionsScroll = new QScrollArea(listPage);
  sessionsScroll->setWidget(sessionsBox);
  // Lets the box follow the width of the viewport; the rows scroll once they need more than the
  // 180 pixels allowed below.
  sessionsScroll->setWidgetResizable(true);
  sessionsScroll->setFrameShape(QFrame::NoFrame);
  sessionsScroll->setMaximumHeight(180);
  sessionsScroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
  list->addWidget(sessionsScroll);

  recentHeader_ = sectionHeader(QString(), listPage);
  recentHeader_->setObjectName(QStringLiteral("vd-recent-header"));
  list->addWidget(recentHeader_);
  recentEmpty_ = footnote(tr("No log entries yet. Try starting voice mode."), listPage);
  recentEmpty_->setObjectName(QStringLiteral("vd-recent-empty"));
  list->addWidget(recentEmpty_);
  logModel_ = new VoiceLogListModel(this);
  logList_ = new QListView(listPage);
  logList_->setObjectName(QStringLiteral("vd-log-list"));
  logList_->setModel(logModel_);
  // A view does not take ownership of its model or delegate, so the model is given the dialog as
  // parent and the delegate the list.
  logList_->setItemDelegate(new LogLineDelegate(logModel_, logList_));
  // Messages wrap to different heights, so each row has to be measured on its own. With uniform
  // sizes the view would use one row's height for all.
  logList_->setUniformItemSizes(false);
  // Lays the rows out again when the list is resized, since a new width changes where the messages
  // wrap.
  logList_->setResizeMode(QListView::Adjust);
  logList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  logList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  logList_->setWordWrap(true);
  // The selected lines copy as text.
  auto* copyLines = new QShortcut(QKeySequence::Copy, logList_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(copyLines, &QShortcut::activated, this, [this] {
    QStringList lines;
    for (const auto& index : logList_->selectionModel()->selectedIndexes()) lines << index.data().toString();
    // Without a selection the clipboard keeps what it had.
    if (!lines.isEmpty()) QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
  });
  list->addWidget(logList_, 1);
  // Must stay the first page added, because showList() goes to index 0.
  pages_->addWidget(listPage);

  // The session page.
  detailPage_ = new QWidget(pages_);
  auto* detail = new QVBoxLayout(detailPage_);
  detail->setContentsMargins(Metrics::noMargins);
  detail->setSpacing(Metrics::tight);
  auto* back = rowButton(tr("Voice Debug"), "chevron.left", QStringLiteral("vd-session-back"), detailPage_);
  connect(back, &QToolButton::clicked, this, [this] { showList(); });
  detail->addWidget(back);
  auto* detailTitle = new QLabel(tr("Voice Session"), detailPage_);
  detailTitle->setObjectName(QStringLiteral("vd-session-title"));
  setAppFont(detailTitle, AppFont::headline());
  detailTitle->setContentsMargins(Metrics::snug, Metrics::tight, Metrics::snug, Metrics::snug);
  detail->addWidget(detailTitle);
  copyTranscript_ =
      rowButton(tr("Copy transcript"), "doc.on.doc", QStringLiteral("vd-session-copy-transcript"), detailPage_);
  connect(copyTranscript_, &QToolButton::clicked, this, [this] {
    // shownSession_ is empty until a row has been opened, and there is then nothing to copy.
    if (!shownSession_) return;
    QGuiApplication::clipboard()->setText(QString::fromStdString(shownSession_->exportText(log_.now())));
    copyTranscript_->setText(tr("Copied!"));
    setSymbol(copyTranscript_, "checkmark");
  });
  detail->addWidget(copyTranscript_);
  detailError_ = new QLabel(detailPage_);
  auto* shareTranscript = rowButton(tr("Share transcript…"), "square.and.arrow.up",
                                    QStringLiteral("vd-session-share-transcript"), detailPage_);
  shareTranscript->setToolTip(tr("Save the transcript as a text file"));
  connect(shareTranscript, &QToolButton::clicked, this, [this] {
    if (!shownSession_) return;
    exportDocument({shownSession_->exportText(log_.now()),
                    VoiceLogDocument::makeFilename("voice-session-", shownSession_->startedAt, ".txt")},
                   detailError_);
  });
  detail->addWidget(shareTranscript);
  detailError_->setObjectName(QStringLiteral("vd-session-export-error"));
  detailError_->setWordWrap(true);
  setTextRole(detailError_, ColorRole::error);
  detailError_->hide();
  detail->addWidget(detailError_);
  detail->addWidget(sectionHeader(tr("Transcript"), detailPage_));
  auto* rowsBox = new QWidget(detailPage_);
  detailRows_ = new QVBoxLayout(rowsBox);
  detailRows_->setContentsMargins(Metrics::snug, Metrics::none, Metrics::snug, Metrics::none);
  detailRows_->setSpacing(Metrics::snug);
  auto* rowsScroll = new QScrollArea(detailPage_);
  rowsScroll->setObjectName(QStringLiteral("vd-session-transcript"));
  rowsScroll->setWidget(rowsBox);
  rowsScroll->setWidgetResizable(true);
  rowsScroll->setFrameShape(QFrame::NoFrame);
  detail->addWidget(rowsScroll, 1);
  pages_->addWidget(detailPage_);
  sheet.finish();

  // Comes last because render() uses the labels, the layouts and the model created above, which
  // must exist before it first runs.
  platform::observeRendering(this, [this] { render(); });
}

VoiceDebugView::~VoiceDebugView() = default;

void VoiceDebugView::render() {
  // Without a permission callback the row shows "unknown"; calling the empty callback would throw.
  micValue_->setText(QString::fromStdString(services_.microphonePermission ? services_.microphonePermission()
                                                                           : std::string("unknown")));
  const auto& sessions = log_.sessions.get();
  const auto& entries = log_.entries.get();
  sessionsHeader_->setText(tr("Session transcripts (%1)").arg(sessions.size()));
  recentHeader_->setText(tr("Recent (%1)").arg(entries.size()));
  // Session rows, newest first, rebuilt only when the list changes.
  std::string key;
  // Joins the ids in order, so adding, removing or reordering sessions changes the key. The
  // content of a session is not part of it.
  for (const auto& s : sessions) key += s.id.toString().toStdString();
  // The count covers the first run without sessions: the key is then as empty as the stored one,
  // yet the line saying that there are none still has to be added.
  if (key != sessionsKey_ || sessionRows_->count() == 0) {
    sessionsKey_ = key;
    // takeAt() only detaches the item from the layout, so the widget and the item each have to be
    // deleted here.
    while (auto* item = sessionRows_->takeAt(0)) {
      delete item->widget();
      delete item;
    }
    // Read once, so that all summaries are worked out against the same moment.
    const auto now = log_.now();
    for (auto it = sessions.rbegin(); it != sessions.rend(); ++it) {
      auto* row = rowButton(QString::fromStdString(it->summary(now)), "chevron.right",
                            QStringLiteral("vd-session-row-") + it->id.toString(QUuid::WithoutBraces).toUpper(),
                            sessionRows_->parentWidget());
      setAppFont(row, AppFont::callout());
      // The row keeps a copy, because the iterator points into a list that can be replaced while
      // the row is still on screen.
      const VoiceSession session = *it;
      connect(row, &QToolButton::clicked, this, [this, session] { openSession(session); });
      sessionRows_->addWidget(row);
    }
    if (sessions.empty()) {
      sessionRows_->addWidget(footnote(tr("No completed voice sessions yet."), sessionRows_->parentWidget()));
    } else {
      auto* clear = rowButton(tr("Clear sessions"), "trash", QStringLiteral("vd-clear-sessions"),
                              sessionRows_->parentWidget());
      setButtonRole(clear, ColorRole::destructive, "trash");
      clear->setProperty("voiceDestructive", true);
      connect(clear, &QToolButton::clicked, this, [this] { log_.sessions.set({}); });
      sessionRows_->addWidget(clear);
    }
  }
  // Runs on each render, unlike the session rows, so the log list follows the entries even when
  // the sessions are unchanged.
  logModel_->setEntries(entries);
  // Exactly one of the hint and the list is visible, since both depend on the same test.
  recentEmpty_->setVisible(entries.empty());
  logList_->setVisible(!entries.empty());
}

void VoiceDebugView::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() != QEvent::PaletteChange) return;
  // The search covers the whole tree below the dialog, so it also reaches the hidden page and the
  // session rows made later by render().
  for (auto* button : findChildren<QToolButton*>()) {
    const QString symbol = button->property("voiceSymbol").toString();
    // Buttons without a stored symbol are not ours to redraw, and destructive ones keep the icon
    // they got from setButtonRole().
    if (symbol.isEmpty() || button->property("voiceDestructive").toBool()) continue;
    button->setIcon(Icons::icon(symbol.toStdString()));
  }
}

void VoiceDebugView::openSession(const VoiceSession& session) {
  // Stores a copy, so the page and its buttons keep working after the session has been cleared
  // from the log.
  shownSession_ = session;
  // The button may still say "Copied!" from the session shown before, so its text and symbol are
  // set back.
  copyTranscript_->setText(tr("Copy transcript"));
  setSymbol(copyTranscript_, "doc.on.doc");
  detailError_->hide();
  // Builds the rows before the page is switched, so the previous transcript does not show up
  // first.
  renderDetail();
  pages_->setCurrentWidget(detailPage_);
}

void VoiceDebugView::showList() { pages_->setCurrentIndex(0); }

void VoiceDebugView::renderDetail() {
  while (auto* item = detailRows_->takeAt(0)) {
    // The closing stretch is an item as well but has no widget; deleting the null pointer it
    // returns does nothing.
    delete item->widget();
    delete item;
  }
  if (!shownSession_) return;
  auto* parent = detailRows_->parentWidget();
  for (const auto& entry : shownSession_->entries) {
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(Metrics::none, Metrics::tight, Metrics::none, Metrics::tight);
    column->setSpacing(Metrics::tight);
    auto* kind = new QLabel(QString::fromLatin1(VoiceSession::kindText(entry.kind)), row);
    setAppFont(kind, AppFont::caption2().withWeight(AppFont::Weight::bold));
    QColor c;
    switch (entry.kind) {
      case VoiceSession::Kind::user: c = FixedColor::diagnosticsBlue; break;
      case VoiceSession::Kind::assistant: c = FixedColor::diagnosticsGreen; break;
      case VoiceSession::Kind::toolCall: c = FixedColor::diagnosticsOrange; break;
      case VoiceSession::Kind::toolResult: c = color(ColorRole::tintPurple, false); break;
      case VoiceSession::Kind::system: c = FixedColor::statusGray; break;
    }
    kind->setStyleSheet(QStringLiteral("color: %1;").arg(cssColor(c)));
    auto* text = new QLabel(QString::fromStdString(entry.text), row);
    // Transcript text is shown literally. With the default automatic format, a line that looks
    // like HTML would be rendered as such.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAppFont(text, AppFont::callout().monospaced());
    column->addWidget(kind);
    column->addWidget(text);
    detailRows_->addWidget(row);
  }
  // Takes up the spare height, so a short transcript stays at the top instead of being spread over
  // the page.
  detailRows_->addStretch(1);
}

void VoiceDebugView::exportDocument(const VoiceLogDocument& document, QLabel* errorLine) {
  // Removes the message of an earlier attempt first, so it does not remain after a successful save
  // or a cancelled dialog.
  errorLine->hide();
  std::string path;
  // When this callback is set it replaces the file dialog and receives the proposed filename; an
  // empty path from it counts as cancelling.
  if (services_.chooseExportPath) {
    path = services_.chooseExportPath(this, document.filename);
  } else {
    const QString start = FileDialogFolder::proposed(QString::fromStdString(document.filename));
    const QString chosen = QFileDialog::getSaveFileName(this, tr("Save as…"), start, tr("Text files (*.txt *.log)"));
    // Runs before the test for an empty path, so after a cancelled dialog it is passed an empty
    // string.
    FileDialogFolder::chosen(chosen);
    path = chosen.toStdString();
  }
  // Cancelling is not an error: nothing is written and no message appears.
  if (path.empty()) return;
  if (!document.writeTo(path)) {
    errorLine->setText(tr("Couldn’t save the file."));
    errorLine->show();
  }
}

}  // namespace orvek

#include "moc_VoiceDebugView.cpp"
