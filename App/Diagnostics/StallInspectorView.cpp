#include "App/Diagnostics/StallInspectorView.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "App/Diagnostics/DiagnosticsWidgets.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Clipboard.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

using namespace Diagnostics;

namespace {

QString joined(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) text += (i ? separator : "") + parts[i];
  return qs(text);
}

constexpr const char* kFooter =
    "Stalls persist across launches and builds \u2014 a boot hang recorded before the app was force-quit or SIGKILLed "
    "shows up here on the next launch. Rows tagged with a different build came from an earlier binary.";
constexpr const char* kNoStack =
    "No stack was sampled. The frame-gap detector (CADisplayLink) fires for any stall \u2265100ms; the stack-walking "
    "watchdog only fires for stalls \u2265200ms, and is rate-limited to one sample every 5s.";

}  // namespace

StallInspectorView::StallInspectorView(StallInspector& inspector, QWidget* parent, std::string runningLabel,
                                       std::string buildSummary, std::function<void(std::string)> copy)
    : QDialog(parent),
      inspector_(inspector),
      runningLabel_(runningLabel.empty() ? currentBuildLabel() : std::move(runningLabel)),
      buildSummary_(buildSummary.empty() ? ClientIdentity::buildSummary() : std::move(buildSummary)),
      copy_(copy ? std::move(copy) : std::function<void(std::string)>([](std::string t) { copyToClipboard(std::move(t)); })) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("stall-inspector"),
                             .title = tr("Stalls"),
                             .header = SheetHeader::toolbar,
                             .bodyMargins = {12, 8, 12, 12},
                             .width = 560,
                             .height = 620});
  sheet.addCancelButton(tr("Done"), QStringLiteral("stall-inspector-done"));
  QPushButton* clear = sheet.addPrimaryButton(tr("Clear"), QStringLiteral("stall-inspector-clear"));
  setTextRole(clear, ColorRole::destructive);
  connect(clear, &QPushButton::clicked, this, [this] { inspector_.clear(); });
  auto pages = makeListAndDetailPages(sheet.bodyWidget(), QStringLiteral("stall-inspector"));
  pages_ = pages.pages;
  list_ = pages.list;
  listHost_ = pages.listHost;
  detail_ = pages.detail;
  detailHost_ = pages.detailHost;
  connect(pages.back, &QPushButton::clicked, this, [this] { showList(); });
  sheet.body()->addWidget(pages_, 1);
  sheet.finish();
  platform::observeRendering(listHost_, [this] { render(); });
}

void StallInspectorView::render() {
  clearLayout(list_);
  const auto& recent = inspector_.recent.get();
  const std::int64_t total = inspector_.totalRecorded.get();
  auto* build = new QWidget(listHost_);
  auto* buildRow = new QHBoxLayout(build);
  buildRow->setContentsMargins(8, 4, 8, 4);
  buildRow->addWidget(makeLabel(QStringLiteral("Build"), AppFont::caption2(), ColorRole::secondaryText, build));
  buildRow->addStretch(1);
  QLabel* label = makeValueLabel(qs(runningLabel_), mono(AppFont::footnote()), build);
  label->setWordWrap(false);
  label->setObjectName(QStringLiteral("stall-build-label"));
  buildRow->addWidget(label);
  list_->addWidget(build);
  std::int64_t withStack = 0;
  for (const auto& e : recent) withStack += e.frames.empty() ? 0 : 1;
  list_->addWidget(makeStatsRow({{QStringLiteral("Stalls"), QString::number(total)},
                                 {QStringLiteral("Max"), qs(stallMaxText(recent))},
                                 {QStringLiteral("With stack"), QString::number(withStack)}},
                                listHost_, QStringLiteral("stall")));
  QLabel* header = makeSectionHeader(qs(recentHeader(recent.size(), total)), listHost_);
  header->setObjectName(QStringLiteral("stall-recent-header"));
  list_->addWidget(header);
  if (recent.empty()) {
    list_->addWidget(makeLabel(tr("No stalls recorded yet."), AppFont::footnote(), ColorRole::secondaryText, listHost_));
  }
  for (const auto& e : recent) {
    auto* row = new QPushButton(listHost_);
    row->setObjectName(QStringLiteral("stall-entry-row-") + e.id.toString(QUuid::WithoutBraces).toUpper());
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0; border: none; }"));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(6, 2, 6, 2);
    column->setSpacing(3);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    first->addWidget(makeBadge(stallBadge(e.durationSeconds), row));
    first->addWidget(makeLabel(qs(localClockText(e.detectedAt)), mono(AppFont::caption()), ColorRole::secondaryText, row));
    first->addStretch(1);
    first->addSpacing(4);
    if (auto tag = stallBuildTag(e, runningLabel_)) {
      QLabel* tagLabel = makeLabel(qs(*tag), mono(AppFont::caption2()), ColorRole::warning, row);
      tagLabel->setObjectName(QStringLiteral("stall-build-tag"));
      first->addWidget(tagLabel);
    }
    first->addWidget(makeLabel(joined(e.sources, "+"), mono(AppFont::caption2()), ColorRole::tertiaryText, row));
    column->addLayout(first);
    if (auto top = stallTopFrame(e.frames)) {
      QLabel* frame = makeLabel(qs(*top), mono(AppFont::caption2()), ColorRole::secondaryText, row);
      frame->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      column->addWidget(frame);
    } else {
      column->addWidget(makeLabel(QStringLiteral("(no stack \u2014 under watchdog threshold)"), AppFont::caption2(),
                                  ColorRole::tertiaryText, row));
    }
    row->setMinimumHeight(column->sizeHint().height());
    connect(row, &QPushButton::clicked, this, [this, e] { showDetail(e); });
    list_->addWidget(row);
  }
  QLabel* footer = makeLabel(QString::fromUtf8(kFooter), AppFont::caption2(), ColorRole::secondaryText, listHost_);
  footer->setWordWrap(true);
  list_->addWidget(footer);
  list_->addStretch(1);
}

void StallInspectorView::showDetail(const StallInspector::Entry& e) {
  clearLayout(detail_);
  setWindowTitle(tr("Stall"));
  detail_->addWidget(makeSectionHeader(QStringLiteral("Stall"), detailHost_));
  detail_->addWidget(makeFieldRow(QStringLiteral("Duration"), qs(stallDurationText(e.durationSeconds)), detailHost_));
  detail_->addWidget(makeFieldRow(QStringLiteral("Detected"), qs(standardDescription(e.detectedAt)), detailHost_));
  detail_->addWidget(makeFieldRow(QStringLiteral("Sources"), joined(e.sources, ", "), detailHost_));
  detail_->addWidget(makeFieldRow(QStringLiteral("Frames"), QString::number(e.frames.size()), detailHost_));
  detail_->addWidget(makeSectionHeader(QStringLiteral("Backtrace"), detailHost_));
  if (e.frames.empty()) {
    QLabel* none = makeLabel(QString::fromUtf8(kNoStack), AppFont::caption(), ColorRole::secondaryText, detailHost_);
    none->setWordWrap(true);
    detail_->addWidget(none);
  }
  for (std::size_t i = 0; i < e.frames.size(); ++i) {
    auto* line = new QWidget(detailHost_);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(makeLabel(qs(frameNumberText(i)), mono(AppFont::caption2()), ColorRole::tertiaryText, line), 0,
                   Qt::AlignTop);
    row->addWidget(makeValueLabel(qs(e.frames[i]), mono(AppFont::caption2()), line), 1);
    detail_->addWidget(line);
  }
  auto* copy = new QPushButton(Icons::icon("doc.on.doc"), tr("Copy Stack"), detailHost_);
  copy->setObjectName(QStringLiteral("stall-detail-copy-stack"));
  setAppFont(copy, AppFont::body());
  connect(copy, &QPushButton::clicked, this, [this, e] { copy_(stallStackText(e, buildSummary_)); });
  detail_->addWidget(copy, 0, Qt::AlignLeft);
  detail_->addStretch(1);
  pages_->setCurrentIndex(1);
}

void StallInspectorView::showList() {
  setWindowTitle(tr("Stalls"));
  pages_->setCurrentIndex(0);
}

}  // namespace orvek
