/*
 * Turns a snapshot of stream state, counts and logged events into a clickable capsule and a
 * collapsible panel of text rows. Pure functions format the values and pick colour names,
 * file-local helpers build the labels, dividers and link buttons, and the widget joins the two.
 * The constructor lays out the fixed frame once and registers the render pass. That pass then
 * empties and refills the variable parts from fresh inputs, stopping after the capsule while the
 * panel is closed. Clicks don't draw anything themselves: they change observed values or call the
 * diagnostics objects.
 */
#include "App/Shell/ConnDiagnosticsOverlay.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace ConnDiagnosticsText {

// The switch has no default, so a compiler can warn when a new kind lacks a colour; the return
// after it covers a value outside the enumerators.
DiagColor dotColor(const VMStreamStateDisplay& state) {
  switch (state.kind) {
    case VMStreamStateDisplay::Kind::disconnected: return DiagColor::red;
    case VMStreamStateDisplay::Kind::connecting: return DiagColor::gray;
    case VMStreamStateDisplay::Kind::connectedStream2: return DiagColor::green;
    case VMStreamStateDisplay::Kind::unsupported: return DiagColor::yellow;
    case VMStreamStateDisplay::Kind::error: return DiagColor::orange;
  }
  return DiagColor::red;
}

// Kinds other than error return a fixed word from the switch. Error breaks out of it, because its
// text has to be built from the message: a"b becomes error("a\"b").
std::string streamCaseName(const VMStreamStateDisplay& state) {
  switch (state.kind) {
    case VMStreamStateDisplay::Kind::disconnected: return "disconnected";
    case VMStreamStateDisplay::Kind::connecting: return "connecting";
    case VMStreamStateDisplay::Kind::connectedStream2: return "connectedStream2";
    case VMStreamStateDisplay::Kind::unsupported: return "unsupported";
    case VMStreamStateDisplay::Kind::error: break;
  }
  // Quotes, backslashes and control characters of the message are escaped so the row stays one readable value.
  std::string escaped;
  // The bytes are read as unsigned so that UTF-8 bytes from 0x80 up don't turn negative, pass the
  // c < 0x20 test and get escaped; they are copied unchanged.
  for (unsigned char c : state.message) {
    if (c == '"' || c == '\\') {
      escaped += '\\';
      escaped += static_cast<char>(c);
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      escaped += buffer;
    } else {
      escaped += static_cast<char>(c);
    }
  }
  return "error(\"" + escaped + "\")";
}

// A live stream hides both the attempt and the error kind. Otherwise attempts 0 and 1 read as a
// first connection and the number shows from 2 on: attempt 1 with kind "timeout" gives "conn
// timeout", attempt 3 gives "retry 3 timeout".
std::string capsuleStatus(const ConnDiagnosticsInputs& in) {
  if (in.isStreamConnected) return "live";
  if (in.streamAttempt < 2) return in.streamErrorKind ? "conn " + *in.streamErrorKind : "conn";
  std::string text = "retry " + std::to_string(in.streamAttempt);
  if (in.streamErrorKind) text += " " + *in.streamErrorKind;
  return text;
}

// The second number appears only when a last known count exists and differs, so 42 rendered with
// 42 known, or with none known, both give "42m".
std::string capsuleCount(const ConnDiagnosticsInputs& in) {
  const std::string rendered = std::to_string(in.renderedMessageCount);
  if (in.lastKnownMessageCount && *in.lastKnownMessageCount != in.renderedMessageCount) {
    return rendered + "/" + std::to_string(*in.lastKnownMessageCount) + "m";
  }
  return rendered + "m";
}

// Zero and negative sizes both give "0" without a unit. Steps are of 1024: 1023 gives "1023 B",
// 1536 gives "1.5 KB" and 1048576 gives "1.0 MB". Megabytes are the largest unit, so bigger sizes
// just get a longer number.
std::string formatBytes(std::int64_t bytes) {
  if (bytes < 1) return "0";
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const double kb = static_cast<double>(bytes) / 1024.0;
  char buffer[64];
  if (kb < 1024) {
    std::snprintf(buffer, sizeof buffer, "%.1f KB", kb);
  } else {
    std::snprintf(buffer, sizeof buffer, "%.1f MB", kb / 1024.0);
  }
  return buffer;
}

// Both ends are needed for a range, so one missing end gives "-". Equal ends collapse to a single
// number: 5 and 5 give "5", while 3 and 9 give the two joined by an en dash.
std::string sequenceRange(const std::optional<std::int64_t>& min, const std::optional<std::int64_t>& max) {
  if (!min || !max) return "-";
  if (*min == *max) return std::to_string(*min);
  return std::to_string(*min) + "\u2013" + std::to_string(*max);
}

namespace {
std::string diagOr(const std::optional<std::string>& value, const char* fallback) { return value ? *value : fallback; }
// An unknown count shows as "?", which keeps it apart from a known count of zero.
std::string diagCountOr(const std::optional<std::int64_t>& value) { return value ? std::to_string(*value) : "?"; }
std::string diagFlag(bool value) { return value ? "true" : "false"; }
}  // namespace

// The order here is the order on screen. The labels also become part of the value widgets' object
// names in render(), so renaming one changes the name its widget is found by.
std::vector<std::pair<std::string, std::string>> connectionRows(const ConnDiagnosticsInputs& in,
                                                                const VMStreamStateDisplay& state) {
  return {
      {"vm", in.vmName},
      {"conv.id", diagOr(in.conversationID, "-")},
      {"conv.slug", diagOr(in.conversationSlug, "-")},
      {"vm.stream2", streamCaseName(state)},
      {"conv.connected", diagFlag(in.isStreamConnected)},
      {"conv.attempt", std::to_string(in.streamAttempt)},
      {"conv.errorKind", diagOr(in.streamErrorKind, "-")},
      {"isWorking", diagFlag(in.isWorking)},
      {"isCancelling", diagFlag(in.isCancelling)},
  };
}

// The rendered count and the hydrate figures are plain numbers and show 0 when nothing has
// happened, while the cached and last known counts can be absent and then show "?".
std::vector<std::pair<std::string, std::string>> messageRows(const ConnDiagnosticsInputs& in) {
  return {
      {"msgs.rendered", std::to_string(in.renderedMessageCount)},
      {"msgs.cached", diagCountOr(in.cacheMessageCount)},
      {"cache.seqRange", sequenceRange(in.cacheMinSequenceID, in.cacheMaxSequenceID)},
      {"msgs.lastKnown~", diagCountOr(in.lastKnownMessageCount)},
      {"hydrate.via", diagOr(in.lastHydrateSummary, "-")},
      {"hydrate.msgs", std::to_string(in.streamLoadingMessages)},
      {"hydrate.bytes", formatBytes(in.streamLoadingBytes)},
  };
}

// Matching is exact and case-sensitive; a kind not listed here falls back to the secondary colour,
// so new kinds still display.
DiagColor kindColor(const std::string& kind) {
  if (kind == "working") return DiagColor::orange;
  if (kind == "stream") return DiagColor::blue;
  if (kind == "recv") return DiagColor::green;
  return DiagColor::secondary;
}

// The limit matches the rounding to one decimal: 0.05 prints as "0.1", while anything lower would
// print as "0.0" and gets the dot instead.
std::string rateText(double perSecond) {
  if (perSecond < 0.05) return "\u00b7";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.1f", perSecond);
  return buffer;
}

// The limit itself counts as high: 5.0 is orange, 4.9 is secondary.
DiagColor rateColor(double perSecond) { return perSecond >= 5 ? DiagColor::orange : DiagColor::secondary; }

// Seconds are rounded to the nearest millisecond rather than cut off, so 12.3456 s becomes 12346
// ms and a fraction stored slightly too low in a double doesn't lose a millisecond.
std::string eventTime(platform::Instant at) {
  const auto ms = static_cast<qint64>(std::llround(at.unixSeconds() * 1000.0));
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm:ss.zzz")).toStdString();
}

}  // namespace ConnDiagnosticsText

namespace {

// Only primary and secondary depend on the palette passed in; the other names map to fixed colours
// that are the same in every theme.
QColor diagQColor(DiagColor color, const QPalette& palette) {
  switch (color) {
    case DiagColor::primary: return orvek::color(ColorRole::primaryText, palette);
    case DiagColor::secondary: return orvek::color(ColorRole::secondaryText, palette);
    case DiagColor::red: return FixedColor::diagnosticsRed;
    case DiagColor::gray: return FixedColor::diagnosticsGray;
    case DiagColor::green: return FixedColor::diagnosticsGreen;
    case DiagColor::yellow: return FixedColor::diagnosticsYellow;
    case DiagColor::orange: return FixedColor::diagnosticsOrange;
    case DiagColor::blue: return FixedColor::diagnosticsBlue;
  }
  return orvek::color(ColorRole::primaryText, palette);
}

QLabel* diagLabel(const std::string& text, DiagColor color, const AppFont& font, QWidget* parent) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  // A style sheet colour holds also under the capsule's and panel's style sheets, which ignore the palette.
  setRoleStyleSheet(label, [color](const QPalette& p) {
    return QStringLiteral("color: %1;").arg(diagQColor(color, p).name());
  });
  setAppFont(label, font);
  return label;
}

// Empties a layout but keeps the layout itself for refilling. takeAt hands over ownership of the
// item, and deleting an item doesn't delete its widget, so the widget goes first. Nested layouts
// are emptied before they are deleted as items, and a spacer has neither widget nor layout, so
// just the item goes.
void clearDiagLayout(QLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    // Renders run from posted observation callbacks, never inside these widgets' own handlers.
    delete item->widget();
    if (QLayout* child = item->layout()) clearDiagLayout(child);
    delete item;
  }
}

QFrame* diagDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setContentsMargins(Metrics::none, Metrics::nudge, Metrics::none, Metrics::nudge);
  return line;
}

// Built on first use and shared by all later calls, since each render asks for it many times.
const AppFont& diagMono9() {
  static const AppFont font = AppFont::points(9).monospaced();
  return font;
}

QPushButton* diagLinkButton(const char* title, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromUtf8(title), parent);
  button->setObjectName(QString::fromUtf8(name));
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  QPalette p = button->palette();
  // Set once at creation, which is enough because this blue is a fixed colour; a palette-dependent
  // one would have to be set again when the palette changes.
  p.setColor(QPalette::ButtonText, diagQColor(DiagColor::blue, p));
  button->setPalette(p);
  setAppFont(button, AppFont::points(10));
  return button;
}

}  // namespace

// `inputs` must be callable, since render() calls it unchecked; the other two functions and both
// pointers may be empty or null. `diag` and `counters` are kept as plain pointers and never
// deleted here, so they must outlive the overlay.
ConnDiagnosticsOverlay::ConnDiagnosticsOverlay(std::function<ConnDiagnosticsInputs()> inputs,
                                               std::function<VMStreamStateDisplay()> state, ConnDiagnostics* diag,
                                               std::function<void()> refreshCacheStats, QWidget* parent,
                                               ReevalCounters* counters)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      state_(std::move(state)),
      diag_(diag),
      refreshCacheStats_(std::move(refreshCacheStats)),
      counters_(counters) {
  setObjectName(QStringLiteral("conn-diag-overlay"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(Metrics::noMargins);
  root->setSpacing(Metrics::small);

  capsule_ = new QToolButton(this);
  capsule_->setObjectName(QStringLiteral("conn-diag-capsule"));
  capsule_->setAutoRaise(true);
  capsule_->setCursor(Qt::PointingHandCursor);
  // The capsule's contents are child labels in this layout rather than the button's own text;
  // render() fills the row and sizes the button to it.
  auto* capsuleRow = new QHBoxLayout(capsule_);
  capsuleRow->setContentsMargins(8, 5, 8, 5);
  capsuleRow->setSpacing(Metrics::snug);
  // The selector names this one object, so the border and background don't spread to the labels
  // inside.
  setRoleStyleSheet(capsule_, [](const QPalette& p) {
    return QStringLiteral("QToolButton#conn-diag-capsule { border: 1px solid %1; border-radius: 11px; background: %2; }")
        .arg(cssColor(color(ColorRole::separator, p)), cssColor(p.color(QPalette::Window)));
  });
  root->addWidget(capsule_, 0, Qt::AlignRight);
  connect(capsule_, &QToolButton::clicked, this, [this] { toggle(); });

  panel_ = new QFrame(this);
  panel_->setObjectName(QStringLiteral("conn-diag-panel"));
  panel_->setFixedWidth(300);
  setRoleStyleSheet(panel_, [](const QPalette& p) {
    return QStringLiteral("QFrame#conn-diag-panel { border: 1px solid %1; border-radius: 10px; background: %2; }")
        .arg(cssColor(color(ColorRole::separator, p)), cssColor(p.color(QPalette::Window)));
  });
  auto* panelLayout = new QVBoxLayout(panel_);
  panelLayout->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  panelLayout->setSpacing(Metrics::none);

  auto* header = new QHBoxLayout();
  header->addWidget(diagLabel("conn diagnostics", DiagColor::primary, AppFont::points(10, AppFont::Weight::bold),
                              panel_));
  header->addStretch(1);
  auto* clear = diagLinkButton("clear", "conn-diag-clear", panel_);
  connect(clear, &QPushButton::clicked, this, [this] {
    if (diag_) diag_->clear();
  });
  header->addWidget(clear);
  panelLayout->addLayout(header);
  panelLayout->addSpacing(4);

  rows_ = new QWidget(panel_);
  rows_->setObjectName(QStringLiteral("conn-diag-rows"));
  // Installs itself as the layout of rows_, which is how render() gets it back; the cast there
  // relies on it being a grid.
  new QGridLayout(rows_);
  panelLayout->addWidget(rows_);
  panelLayout->addWidget(diagDivider(panel_));

  auto* reeval = new QWidget(panel_);
  reeval->setObjectName(QStringLiteral("conn-diag-reeval"));
  auto* reevalLayout = new QVBoxLayout(reeval);
  reevalLayout->setContentsMargins(Metrics::noMargins);
  reevalLayout->setSpacing(Metrics::hairline);
  auto* reevalHeader = new QHBoxLayout();
  reevalHeader->addWidget(diagLabel("body re-evals", DiagColor::primary, AppFont::points(10, AppFont::Weight::bold),
                                    reeval));
  reevalHeader->addStretch(1);
  reevalHeader->addWidget(diagLabel("total  /s", DiagColor::secondary, diagMono9(), reeval));
  auto* reset = diagLinkButton("reset", "conn-diag-reeval-reset", reeval);
  // The names are registered after the reset, in that order, so that the counted views are known
  // again once the counters have been cleared.
  connect(reset, &QPushButton::clicked, this, [this] {
    if (!counters_) return;
    counters_->reset();
    counters_->registerNames(ReevalCounters::countedViewNames());
  });
  auto* sample = diagLinkButton("sample", "conn-diag-reeval-sample", reeval);
  // Only the change of value matters, not the number: renderReeval() reads it, so raising it
  // brings a new render and with it fresh figures.
  connect(sample, &QPushButton::clicked, this, [this] { reevalSamples_.set(reevalSamples_.get() + 1); });
  reevalHeader->addWidget(reset);
  reevalHeader->addWidget(sample);
  reevalLayout->addLayout(reevalHeader);
  reevalLayout->addSpacing(2);
  reevalRows_ = new QWidget(reeval);
  reevalRows_->setObjectName(QStringLiteral("conn-diag-reeval-rows"));
  auto* statLayout = new QGridLayout(reevalRows_);
  statLayout->setContentsMargins(Metrics::noMargins);
  statLayout->setVerticalSpacing(Metrics::hairline);
  reevalLayout->addWidget(reevalRows_);
  panelLayout->addWidget(reeval);
  panelLayout->addWidget(diagDivider(panel_));

  auto* scroll = new QScrollArea(panel_);
  scroll->setObjectName(QStringLiteral("conn-diag-events"));
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the event list take the width of the viewport, which the word-wrapped details need to
  // break their lines.
  scroll->setWidgetResizable(true);
  scroll->setMaximumHeight(220);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  events_ = new QWidget(scroll);
  auto* eventsLayout = new QVBoxLayout(events_);
  eventsLayout->setContentsMargins(Metrics::noMargins);
  eventsLayout->setSpacing(Metrics::hairline);
  // The list gets its layout before it is handed over, as QScrollArea requires for the contents to
  // show. The scroll area then owns the widget.
  scroll->setWidget(events_);
  panelLayout->addWidget(scroll);
  root->addWidget(panel_, 0, Qt::AlignRight);

  // Stays last, because render() uses the widgets and layouts created above without checking them.
  platform::observeRendering(this, [this] { render(); });
}

// The cache figures are refreshed on opening only, since closing the panel hides the rows that
// show them.
void ConnDiagnosticsOverlay::toggle() {
  platform::assertMainThread();
  const bool open = !expanded_.get();
  expanded_.set(open);
  if (open && refreshCacheStats_) refreshCacheStats_();
}

void ConnDiagnosticsOverlay::render() {
  using namespace ConnDiagnosticsText;
  const ConnDiagnosticsInputs in = inputs_();
  // Without a state function the default applies, so the dot is red and the stream row reads
  // "disconnected".
  const VMStreamStateDisplay state = state_ ? state_() : VMStreamStateDisplay{};
  const bool open = expanded_.get();

  auto* capsuleRow = capsule_->layout();
  clearDiagLayout(capsuleRow);
  auto* dot = new QLabel(capsule_);
  dot->setObjectName(QStringLiteral("conn-diag-dot"));
  dot->setFixedSize(7, 7);
  setRoleStyleSheet(dot, [c = dotColor(state)](const QPalette& p) {
    return QStringLiteral("background: %1; border-radius: 3px;").arg(diagQColor(c, p).name());
  });
  capsuleRow->addWidget(dot);
  auto* status = diagLabel(capsuleStatus(in), DiagColor::primary, AppFont::points(10, AppFont::Weight::medium).monospaced(),
                           capsule_);
  status->setObjectName(QStringLiteral("conn-diag-status"));
  capsuleRow->addWidget(status);
  auto* count = diagLabel(capsuleCount(in), DiagColor::secondary,
                          AppFont::points(10, AppFont::Weight::medium).monospaced(), capsule_);
  count->setObjectName(QStringLiteral("conn-diag-count"));
  capsuleRow->addWidget(count);
  if (in.isWorking) {
    capsuleRow->addWidget(diagLabel("\u25cf work", DiagColor::orange,
                                    AppFont::points(10, AppFont::Weight::semibold).monospaced(), capsule_));
  }
  auto* chevron = new QLabel(capsule_);
  chevron->setPixmap(Icons::pixmap(open ? "chevron.up" : "chevron.down", 8, diagQColor(DiagColor::secondary, palette())));
  capsuleRow->addWidget(chevron);
  // The button does not size itself by its layout: its size is the row's.
  int width = 24;
  int height = 0;
  for (int i = 0; i < capsuleRow->count(); ++i) {
    if (QWidget* w = capsuleRow->itemAt(i)->widget()) {
      // A fixed size raises a widget's minimum size but not its size hint, so the larger of the
      // two is taken; this keeps the dot at no less than its 7 pixels.
      const QSize hint = w->sizeHint().expandedTo(w->minimumSize());
      width += hint.width() + (i > 0 ? 6 : 0);
      height = std::max(height, hint.height());
    }
  }
  // The extra 10 is the row's top and bottom margin of 5 each.
  capsule_->setFixedSize(width, height + 10);

  panel_->setVisible(open);
  // A closed panel takes no room in the layout, so the overlay shrinks to the capsule here and
  // skips the work of building the rows, counters and events.
  if (!open) {
    adjustSize();
    return;
  }

  auto* grid = static_cast<QGridLayout*>(rows_->layout());
  clearDiagLayout(grid);
  grid->setContentsMargins(Metrics::noMargins);
  grid->setHorizontalSpacing(Metrics::snug);
  grid->setVerticalSpacing(Metrics::none);
  grid->setColumnStretch(0, 0);
  grid->setColumnStretch(1, 1);
  // Counts on across both blocks and the divider, so nothing shares a grid row: nine connection
  // rows take 0 to 8, the divider 9 and the seven message rows 10 to 16.
  int row = 0;
  auto addRows = [&](const std::vector<std::pair<std::string, std::string>>& rows) {
    for (const auto& [label, value] : rows) {
      auto* l = diagLabel(label, DiagColor::secondary, diagMono9(), rows_);
      // The fixed label width keeps the value column aligned in both blocks; long values wrap in
      // the stretching second column.
      l->setFixedWidth(96);
      auto* v = diagLabel(value, DiagColor::primary, diagMono9(), rows_);
      v->setWordWrap(true);
      // Gives each value a name of its own, for example "conn-diag-value-conv.id".
      v->setObjectName(QString::fromStdString("conn-diag-value-" + label));
      grid->addWidget(l, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
      grid->addWidget(v, row, 1);
      ++row;
    }
  };
  addRows(connectionRows(in, state));
  auto* divider = diagDivider(rows_);
  grid->addWidget(divider, row++, 0, 1, 2);
  addRows(messageRows(in));

  renderReeval();

  auto* eventsLayout = events_->layout();
  clearDiagLayout(eventsLayout);
  // Takes a copy of the list, so the loop below doesn't depend on the log staying unchanged; a
  // missing log is treated as an empty one.
  const auto events = diag_ ? diag_->events.get() : std::vector<ConnDiagnostics::Event>{};
  if (events.empty()) {
    eventsLayout->addWidget(diagLabel("(no events yet)", DiagColor::secondary, diagMono9(), events_));
  } else {
    // Walks from the back, so the last entry of the list is shown at the top.
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      auto* line = new QWidget(events_);
      auto* h = new QHBoxLayout(line);
      h->setContentsMargins(Metrics::noMargins);
      h->setSpacing(5);
      h->addWidget(diagLabel(eventTime(it->at), DiagColor::secondary, diagMono9(), line), 0, Qt::AlignTop);
      auto* kind = diagLabel(it->kind, kindColor(it->kind), diagMono9(), line);
      kind->setFixedWidth(48);
      h->addWidget(kind, 0, Qt::AlignTop);
      auto* detail = diagLabel(it->detail, DiagColor::primary, diagMono9(), line);
      detail->setWordWrap(true);
      h->addWidget(detail, 1, Qt::AlignTop);
      eventsLayout->addWidget(line);
    }
  }
  // Pushes a short list to the top of the scroll area. The clearing above removes the stretch
  // along with the lines, so each render has to add it again.
  static_cast<QVBoxLayout*>(eventsLayout)->addStretch(1);
  adjustSize();
}

// Runs only as part of render() with the panel open, so its observed read belongs to that pass.
void ConnDiagnosticsOverlay::renderReeval() {
  using namespace ConnDiagnosticsText;
  (void)reevalSamples_.get();  // a new sample is taken whenever "sample" raises it
  auto* grid = static_cast<QGridLayout*>(reevalRows_->layout());
  clearDiagLayout(grid);
  int row = 0;
  // Without counters the list is empty and the grid stays blank under its header.
  for (const auto& stat : counters_ ? counters_->stats(0.5) : std::vector<ReevalCounters::Stat>{}) {
    auto* name = diagLabel(stat.name, DiagColor::primary, diagMono9(), reevalRows_);
    name->setFixedWidth(150);
    auto* total = diagLabel(std::to_string(stat.total), DiagColor::secondary, diagMono9(), reevalRows_);
    // Fixed widths with right alignment keep the digits of all rows in line under each other; the
    // three columns add up to 230 of the panel's 300 pixels.
    total->setFixedWidth(44);
    total->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* rate = diagLabel(rateText(stat.perSecond), rateColor(stat.perSecond), diagMono9(), reevalRows_);
    rate->setFixedWidth(36);
    rate->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(name, row, 0);
    grid->addWidget(total, row, 1);
    grid->addWidget(rate, row, 2);
    ++row;
  }
}

}  // namespace orvek

#include "moc_ConnDiagnosticsOverlay.cpp"
