/*
 * Shows the stalls held by a StallInspector in a two-page dialog: a list with the running build
 * and three figures, and a detail page with one stall's backtrace. The constructor fills in
 * defaults for the arguments left empty, builds the pages and hands render to observeRendering;
 * render rebuilds the list from the inspector's observable fields. A row click passes a copy of
 * its entry to showDetail, which refills the detail page and switches to it. Two label classes
 * keep long frame text from widening the sheet, one by cutting it and one by wrapping it. The
 * inspector must outlive the dialog.
 */
#include "App/Diagnostics/StallInspectorView.h"

#include <cmath>

#include <QtGui/QTextLayout>

#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Look/Metrics.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Clipboard.h"
#include "Platform/Clock.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

using namespace Diagnostics;

namespace {

// The separator goes before each part but the first, so "a" and "b" with "+" give "a+b", one part
// stands alone and an empty list gives an empty string.
QString joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return qs(text);
}

constexpr const char* kFooter =
    "Stalls persist across launches and builds \u2014 a boot hang recorded before the app was force-quit or SIGKILLed "
    "shows up here on the next launch. Rows tagged with a different build came from an earlier binary.";
// One line that shows as much of its text as fits, cut in the middle with "…"; the whole text is its tooltip.
class MiddleElidedLabel : public QLabel {
 public:
  // The whole text is kept apart in whole_ because the label's own text() becomes the shortened
  // form. Tooltip and accessible name are set from the whole text once and are not touched by
  // later cuts.
  MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), whole_(text) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(plainToolTip(text));
    setAccessibleName(text);
    setText(text);
  }
  // A minimum width of zero lets the layout squeeze the label below its current text; with
  // QLabel's own minimum, the text last shown would stop the row from getting narrower.
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    fit();
  }
  void changeEvent(QEvent* event) override {
    QLabel::changeEvent(event);
    // A new font changes how much text fits although the width stays the same, and no resize need
    // follow. render sets the font after construction, so this case does occur.
    if (event->type() == QEvent::FontChange) fit();
  }

 private:
  void fit() {
    // Each cut starts from whole_, not from the text on show, so widening the label brings back
    // characters that an earlier cut removed. The width is held at zero or more, since margins
    // wider than the label would make it negative.
    const QString shown = fontMetrics().elidedText(whole_, Qt::ElideMiddle, std::max(0, contentsRect().width()));
    // Setting a text makes QLabel update its geometry and can start another layout pass, so an
    // unchanged result is left alone.
    if (shown != text()) setText(shown);
  }
  QString whole_;
};

constexpr const char* kNoStack =
    "No stack was sampled. The frame-gap detector (CADisplayLink) fires for any stall \u2265100ms; the stack-walking "
    "watchdog only fires for stalls \u2265200ms, and is rate-limited to one sample every 5s.";

}  // namespace

// An empty label, summary or function means "use the app's own": the current build label,
// ClientIdentity's summary, the clipboard and the wall clock. Passing them in replaces those
// sources without any change to the view.
StallInspectorView::StallInspectorView(StallInspector& inspector, QWidget* parent, std::string runningLabel,
                                       std::string buildSummary, std::function<void(std::string)> copy,
                                       std::function<platform::Instant()> now)
    : QDialog(parent),
      inspector_(inspector),
      runningLabel_(runningLabel.empty() ? currentBuildLabel() : std::move(runningLabel)),
      buildSummary_(buildSummary.empty() ? ClientIdentity::buildSummary() : std::move(buildSummary)),
      copy_(copy ? std::move(copy) : std::function<void(std::string)>([](std::string t) { copyToClipboard(std::move(t)); })),
      now_(now ? std::move(now) : std::function<platform::Instant()>([] { return platform::WallClock::now(); })) {
  pages_ = makeListAndDetailSheet(this, QStringLiteral("stall-inspector"), tr("Stalls"), [this] { inspector_.clear(); });
  platform::observeRendering(pages_.listHost, [this] { render(); });
}

void StallInspectorView::render() {
  // The old rows go first, since the whole page is built anew on each pass and would otherwise be
  // appended to the previous one.
  clearLayout(pages_.list);
  const auto& recent = inspector_.recent.get();
  const std::int64_t total = inspector_.totalRecorded.get();
  auto* build = new QWidget(pages_.listHost);
  auto* buildRow = new QHBoxLayout(build);
  buildRow->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
  buildRow->addWidget(makeLabel(QStringLiteral("Build"), AppFont::caption2(), ColorRole::secondaryText, build));
  buildRow->addStretch(1);
  QLabel* label = makeValueLabel(qs(runningLabel_), mono(AppFont::footnote()), build);
  label->setWordWrap(false);
  label->setObjectName(QStringLiteral("stall-build-label"));
  buildRow->addWidget(label);
  pages_.list->addWidget(build);
  std::int64_t withStack = 0;
  // Counts the entries that have at least one frame; it covers only the list in recent, while the
  // Stalls figure comes from totalRecorded.
  for (const auto& e : recent) withStack += e.frames.empty() ? 0 : 1;
  pages_.list->addWidget(makeStatsRow({{QStringLiteral("Stalls"), QString::number(total)},
                                 {QStringLiteral("Max"), qs(stallMaxText(recent))},
                                 {QStringLiteral("With stack"), QString::number(withStack)}},
                                pages_.listHost, QStringLiteral("stall")));
  QLabel* header = makeSectionHeader(qs(recentHeader(recent.size(), total)), pages_.listHost);
  header->setObjectName(QStringLiteral("stall-recent-header"));
  pages_.list->addWidget(header);
  if (recent.empty()) {
    pages_.list->addWidget(makeLabel(tr("No stalls recorded yet."), AppFont::footnote(), ColorRole::secondaryText, pages_.listHost));
  }
  for (const auto& e : recent) {
    auto* row = new RowButton(pages_.listHost);
    // QUuid writes its digits in lower case, so they are raised here; code that looks a row up by
    // name has to use the upper-case form without braces.
    row->setObjectName(QStringLiteral("stall-entry-row-") + e.id.toString(QUuid::WithoutBraces).toUpper());
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(Metrics::snug, Metrics::tight, Metrics::snug, Metrics::tight);
    column->setSpacing(Metrics::nudge);
    auto* first = new QHBoxLayout();
    first->setSpacing(Metrics::snug);
    first->addWidget(makeBadge(stallBadge(e.durationSeconds), row));
    QLabel* when = makeLabel(qs(localMomentText(e.detectedAt, now_())), mono(AppFont::caption()), ColorRole::secondaryText, row);
    when->setObjectName(QStringLiteral("stall-entry-time"));
    first->addWidget(when);
    first->addStretch(1);
    first->addSpacing(4);
    // The tag appears only when stallBuildTag returns one for this entry and the running label;
    // otherwise the row has no widget in its place.
    if (auto tag = stallBuildTag(e, runningLabel_)) {
      QLabel* tagLabel = makeLabel(qs(*tag), mono(AppFont::caption2()), ColorRole::warning, row);
      tagLabel->setObjectName(QStringLiteral("stall-build-tag"));
      first->addWidget(tagLabel);
    }
    first->addWidget(makeLabel(joined(e.sources, "+"), mono(AppFont::caption2()), ColorRole::tertiaryText, row));
    column->addLayout(first);
    // Without a top frame the row says so in words, so that each row keeps a second line.
    if (auto top = stallTopFrame(e.frames)) {
      auto* frame = new MiddleElidedLabel(qs(*top), row);
      frame->setObjectName(QStringLiteral("stall-entry-frame"));
      setAppFont(frame, mono(AppFont::caption2()));
      setTextRole(frame, ColorRole::secondaryText);
      column->addWidget(frame);
    } else {
      column->addWidget(makeLabel(QStringLiteral("(no stack \u2014 under watchdog threshold)"), AppFont::caption2(),
                                  ColorRole::tertiaryText, row));
    }
    // The entry is captured by value because the list in the inspector can be emptied by clear
    // while this row still exists.
    connect(row, &RowButton::clicked, this, [this, e] { showDetail(e); });
    pages_.list->addWidget(row);
  }
  QLabel* footer = makeLabel(QString::fromUtf8(kFooter), AppFont::caption2(), ColorRole::secondaryText, pages_.listHost);
  footer->setWordWrap(true);
  pages_.list->addWidget(footer);
  pages_.list->addStretch(1);
}

namespace {

// A frame line that wraps at word boundaries and, where a word (a long template instance) is wider than the line,
// anywhere in it; its text stays exactly the frame's. The whole stack is copied with the sheet's button.
class FrameLineLabel : public QLabel {
 public:
  FrameLineLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
  }
  // Tells the layout that the height depends on the width, so it asks heightForWidth again when
  // the sheet gets narrower and the text needs more lines.
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return laidOutHeight(std::max(1, width)); }
  QSize sizeHint() const override {
    // The preferred width is the text on one line, but at most 480 pixels: a 900-pixel frame asks
    // for 480 and the height of its wrapped lines, a 200-pixel one asks for 200.
    const int width = std::min(fontMetrics().horizontalAdvance(text()), 480);
    return {width, laidOutHeight(std::max(1, width))};
  }
  // One line high and no width at all, so a long symbol name never sets a lower limit for the
  // sheet's width.
  QSize minimumSizeHint() const override { return {0, fontMetrics().lineSpacing()}; }

 protected:
  // Draws through the same lay step that measured the height, so the lines break where the layout
  // reserved room for them. QLabel's own painting is bypassed, and with it its detection of rich
  // text, so angle brackets in template names appear as written.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QTextLayout layout(text(), font());
    lay(layout, width());
    layout.draw(&painter, QPointF(0, 0));
  }

 private:
  void lay(QTextLayout& layout, int width) const {
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, y));
      y += line.height();
    }
    layout.endLayout();
  }
  int laidOutHeight(int width) const {
    QTextLayout layout(text(), font());
    lay(layout, width);
    // Rounded up, since a height of 41.3 cut to 41 would clip the bottom of the last line.
    return static_cast<int>(std::ceil(layout.boundingRect().height()));
  }
};

}  // namespace

void StallInspectorView::showDetail(const StallInspector::Entry& e) {
  clearLayout(pages_.detail);
  pages_.detail->addWidget(makeSectionHeader(QStringLiteral("Stall"), pages_.detailHost));
  pages_.detail->addWidget(makeFieldRow(QStringLiteral("Duration"), qs(stallDurationText(e.durationSeconds)), pages_.detailHost));
  pages_.detail->addWidget(makeFieldRow(QStringLiteral("Detected"), qs(standardDescription(e.detectedAt)), pages_.detailHost));
  pages_.detail->addWidget(makeFieldRow(QStringLiteral("Sources"), joined(e.sources, ", "), pages_.detailHost));
  pages_.detail->addWidget(makeFieldRow(QStringLiteral("Frames"), QString::number(e.frames.size()), pages_.detailHost));
  pages_.detail->addWidget(makeSectionHeader(QStringLiteral("Backtrace"), pages_.detailHost));
  // With no frames the loop below adds nothing, so this text fills the backtrace section; the copy
  // button is added in either case.
  if (e.frames.empty()) {
    QLabel* none = makeLabel(QString::fromUtf8(kNoStack), AppFont::caption(), ColorRole::secondaryText, pages_.detailHost);
    none->setWordWrap(true);
    pages_.detail->addWidget(none);
  }
  for (std::size_t i = 0; i < e.frames.size(); ++i) {
    auto* line = new QWidget(pages_.detailHost);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(Metrics::noMargins);
    row->setSpacing(Metrics::snug);
    // Aligned to the top so that the number stays beside the first line when its frame wraps over
    // several.
    row->addWidget(makeLabel(qs(frameNumberText(i)), mono(AppFont::caption2()), ColorRole::tertiaryText, line), 0,
                   Qt::AlignTop);
    // Its width comes from the sheet, never from its longest word.
    auto* frame = new FrameLineLabel(qs(e.frames[i]), line);
    setAppFont(frame, mono(AppFont::caption2()));
    row->addWidget(frame, 1);
    pages_.detail->addWidget(line);
  }
  auto* copy = new QPushButton(tr("Copy Stack"), pages_.detailHost);
  copy->setObjectName(QStringLiteral("stall-detail-copy-stack"));
  setButtonRole(copy, ColorRole::primaryText, "doc.on.doc");
  setAppFont(copy, AppFont::body());
  // The button owns a copy of the entry, since the reference passed to showDetail need not last
  // until the click. The text is put together only then and goes to copy_, with the build summary
  // included in the call.
  connect(copy, &QPushButton::clicked, this, [this, e] { copy_(stallStackText(e, buildSummary_)); });
  pages_.detail->addWidget(copy, 0, Qt::AlignLeft);
  pages_.detail->addStretch(1);
  showDetailPage(pages_, this, tr("Stall"));
}

}  // namespace orvek
