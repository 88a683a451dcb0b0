/*
 * Shows the context report as a fixed dialog frame around one disposable column, dynamic_, which
 * render() throws away and builds anew from the model. The building runs inside
 * platform::trackObservation, and its change callback leads through scheduleRefresh() back to
 * render(), so several changes in a row cost one rebuild. Click handlers write to the model or
 * close the sheet, and leave the redrawing to that loop. The graph panes are the exception to the
 * rebuilding: one instance is moved from column to column. The build functions parent their
 * widgets to dynamic_, so they are meant to run from within render().
 */
#include "App/Conversation/Views/ContextUsageSheet.h"

#include <QtCore/QDateTime>
#include <QtCore/QEvent>
#include <QtCore/QLocale>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <limits>

#include "App/Conversation/UsageFormat.h"
#include "App/Conversation/Views/UsageGraphPanes.h"
#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/FlowLayout.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* textLabel(const QString& text, const AppFont& font, ColorRole role, QWidget* parent,
                  const QString& name = {}) {
  auto* label = new QLabel(text, parent);
  // A QLabel guesses the format of its text by default. Plain text keeps snippets and model names
  // that contain angle brackets from being rendered as markup.
  label->setTextFormat(Qt::PlainText);
  setAppFont(label, font);
  setTextRole(label, role);
  if (!name.isEmpty()) label->setObjectName(name);
  return label;
}

QColor usageQColor(const UsageColor& c) {
  return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                          static_cast<float>(c.alpha));
}

// A small rounded square of one colour.
QLabel* swatch(const QColor& fill, int size, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setFixedSize(size, size);
  label->setStyleSheet(QStringLiteral("background: %1; border-radius: 2px;").arg(cssColor(fill)));
  return label;
}

// A figure: the value large and semibold, its label after it.
QWidget* stat(const QString& value, const QString& label, const QString& name, QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName(name);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(5);
  auto* v = textLabel(value, AppFont::largeTitle().withWeight(AppFont::Weight::semibold).withDesign(
                                 AppFont::Design::rounded).monospacedDigits(),
                      ColorRole::primaryText, box);
  // The number keeps its own width, so spare room does not open a gap between it and its label.
  v->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(v, 0, Qt::AlignBaseline);
  row->addWidget(textLabel(label, AppFont::title3(), ColorRole::secondaryText, box), 0, Qt::AlignBaseline);
  // Joins the two labels into one name, so that a screen reader can announce the figure as a
  // whole.
  box->setAccessibleName(value + " " + label);
  return box;
}

// One line of the spend breakdown: label, tokens, detail and dollars in fixed columns.
QWidget* spendRow(QWidget* label, const std::string& tokens, const std::string& detail, const std::string& usd,
                  QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::compact);
  // The label arrives with the breakdown as its parent; from here on the row owns it and deletes
  // it.
  label->setParent(row);
  layout->addWidget(label);
  layout->addStretch(1);
  const AppFont font = AppFont::caption().monospacedDigits();
  auto* t = textLabel(qs(tokens), font, ColorRole::primaryText, row);
  // Each row is a layout of its own, so the minimum widths of 44, 70 and 58 are what line the
  // columns up from row to row. A text wider than its minimum shifts the columns of its own row.
  t->setMinimumWidth(44);
  t->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(t);
  auto* d = textLabel(qs(detail), font, ColorRole::secondaryText, row);
  d->setMinimumWidth(70);
  layout->addWidget(d);
  auto* u = textLabel(qs(usd), font, ColorRole::primaryText, row);
  u->setMinimumWidth(58);
  u->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  layout->addWidget(u);
  return row;
}

QWidget* chip(TokenBand band, std::int64_t tokens, std::optional<double> usd, std::size_t modelIndex,
              QWidget* parent) {
  auto* box = new QWidget(parent);
  box->setObjectName("context-chip");
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(Metrics::snug, Metrics::nudge, Metrics::snug, Metrics::nudge);
  row->setSpacing(Metrics::small);
  row->addWidget(swatch(usageQColor(tokenBandColor(band, modelIndex)), 8, box));
  row->addWidget(textLabel(qs(std::string(tokenBandLabel(band))), AppFont::caption2(), ColorRole::primaryText, box));
  row->addWidget(textLabel(qs(UsageFormat::tokens(tokens)), AppFont::caption2().monospacedDigits(),
                           ColorRole::secondaryText, box));
  // Without a price the chip ends after the token count, rather than showing a zero amount.
  if (usd) {
    row->addWidget(textLabel(qs(UsageFormat::usd(*usd)), AppFont::caption2().monospacedDigits(),
                             ColorRole::primaryText, box));
  }
  QColor fill = color(ColorRole::secondaryText, parent);
  fill.setAlphaF(0.12f);
  // This attribute has the widget paint the background from its style sheet, and the name selector
  // keeps that fill off the labels inside the chip.
  box->setAttribute(Qt::WA_StyledBackground);
  box->setStyleSheet(QStringLiteral("#context-chip { background: %1; border-radius: 9px; }").arg(cssColor(fill)));
  return box;
}

}  // namespace

ContextUsageSheet::ContextUsageSheet(std::shared_ptr<ContextUsageSheetModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)) {
  SheetScaffold scaffold(this, {.objectName = "context-sheet",
                                .title = QStringLiteral("Context"),
                                .header = SheetHeader::toolbar,
                                .titleFont = AppFont::headline(),
                                .scrolls = true,
                                .scrollObjectName = "context-sheet-scroll",
                                .bodyMargins = {16, 16, 16, 16},
                                .bodySpacing = 18,
                                .minimumWidth = 560,
                                .width = 660,
                                .height = 820});
  auto* done = scaffold.addPrimaryButton(QStringLiteral("Done"), "context-sheet-done");
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  // The holder stays for the life of the sheet. Rebuilds swap dynamic_ within its layout and leave
  // the scaffold alone.
  auto* holder = new QWidget(scaffold.bodyWidget());
  content_ = new QVBoxLayout(holder);
  content_->setContentsMargins(Metrics::noMargins);
  content_->setSpacing(18);
  scaffold.body()->addWidget(holder);
  // The panes have to exist before render() runs, since even the branch that shows no graph hides
  // them.
  panes_ = new UsageGraphPanes(holder);
  panes_->onSelect = [this](std::int64_t index) { model_->select(index); };
  scaffold.finish();
  setMinimumHeight(720);
  render();
}

// Covers a sheet that is destroyed without being closed. After a normal close, done() has already
// made both calls, so stop() runs twice and must tolerate that.
ContextUsageSheet::~ContextUsageSheet() {
  observation_.cancel();
  model_->stop();
}

// Qt also sends show events when a minimised window comes back, so the keys can be refreshed more
// than once for one sheet.
void ContextUsageSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  model_->refreshKeys();
}

// Colours are written into style sheets and icons while the widgets are built, so a palette change
// needs a rebuild. One theme switch can deliver several such events, which scheduleRefresh() folds
// together.
void ContextUsageSheet::changeEvent(QEvent* event) {
  QDialog::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) scheduleRefresh();
}

// QDialog sends both accept() and reject() through here, so the Done button and the Escape key end
// the same way. The observation goes first, so that a change made while the model stops no longer
// asks for a rebuild.
void ContextUsageSheet::done(int result) {
  observation_.cancel();
  model_->stop();
  QDialog::done(result);
}

// Rebuilds before it returns, whereas scheduleRefresh() waits for the event loop.
void ContextUsageSheet::refresh() { render(); }

// Three model changes within one click handler set the flag once and give one render. The zero
// timer fires after that handler has returned, and since it is bound to this sheet it is dropped
// if the sheet is destroyed first.
void ContextUsageSheet::scheduleRefresh() {
  if (refreshQueued_) return;
  refreshQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    // Cleared before rendering, so that a change arriving during the rebuild can queue the next
    // one.
    refreshQueued_ = false;
    render();
  });
}

void ContextUsageSheet::render() {
  // The former observation is dropped before a new one starts, so old and new never both ask for
  // rebuilds.
  observation_.cancel();
  // The first closure builds the column from the model and the second is the change callback. The
  // callback only posts a call to the sheet's own thread, so the change that caused it can finish
  // before any widget is touched.
  observation_ = platform::trackObservation(
      [this] {
        // There is nothing to take down on the first render. Later the old column may be the
        // parent of panes_, which must go back to the holder first, or Qt would delete the panes
        // together with the column.
        if (dynamic_) {
          // The panes outlive every rebuild: they keep the pointer's selection between renders.
          panes_->setParent(content_->parentWidget());
          dynamic_->hide();
          content_->removeWidget(dynamic_);
          dynamic_->setParent(nullptr);  // out of the tree at once; deleted once its own clicks have returned
          dynamic_->deleteLater();
        }
        dynamic_ = new QWidget(content_->parentWidget());
        auto* column = new QVBoxLayout(dynamic_);
        column->setContentsMargins(Metrics::noMargins);
        column->setSpacing(18);
        column->addWidget(buildHeader());
        // The three states are told apart in this order: no report yet, a report without calls,
        // and a report with calls. buildReadout() and buildLegend() dereference the report without
        // a check, so they may be called in the last branch only.
        const auto& report = model_->report.get();
        if (!report) {
          auto* busy = new QProgressBar(dynamic_);
          busy->setObjectName("context-sheet-progress");
          // An empty range turns the bar into a moving busy indicator, as there is no progress to
          // measure.
          busy->setRange(0, 0);
          busy->setTextVisible(false);
          busy->setMaximumWidth(160);
          column->addSpacing(60);
          column->addWidget(busy, 0, Qt::AlignHCenter);
          column->addSpacing(60);
          panes_->hide();
        } else if (report->ledger.entries.empty()) {
          auto* none = textLabel(QStringLiteral("No LLM calls yet."), AppFont::subheadline(), ColorRole::secondaryText,
                                 dynamic_, "context-sheet-empty");
          none->setAlignment(Qt::AlignCenter);
          none->setMinimumHeight(120);
          column->addWidget(none);
          panes_->hide();
        } else {
          column->addWidget(buildControls());
          const auto& graph = model_->graph.get();
          const bool anyPane = model_->showContext.get() || model_->showCumulative.get() || model_->showIncremental.get();
          // The graph is a separate optional field, so a report can be present without one. With
          // all three panes switched off there is nothing to plot either.
          if (graph && anyPane) {
            panes_->setData(*graph);
            panes_->setShown(model_->showContext.get(), model_->showCumulative.get(), model_->showIncremental.get());
            panes_->setSelected(model_->selected.get());
            // Adding the panes to the column makes dynamic_ their parent. In the branches that
            // skip this they stay hidden under the holder.
            column->addWidget(panes_);
            panes_->show();
          } else {
            panes_->hide();
          }
          column->addWidget(buildReadout());
          if (auto* legend = buildLegend()) column->addWidget(legend);
          column->addWidget(buildSpend());
        }
        column->addWidget(buildActions());
        content_->addWidget(dynamic_);
        // A child created under a parent that is already visible starts out hidden, so the new
        // column has to be shown explicitly.
        dynamic_->show();
      },
      [this] { QMetaObject::invokeMethod(this, [this] { scheduleRefresh(); }, Qt::QueuedConnection); });
}

QWidget* ContextUsageSheet::buildHeader() {
  auto* header = new QWidget(dynamic_);
  auto* column = new QVBoxLayout(header);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::snug);
  auto* figures = new QWidget(header);
  auto* row = new QBoxLayout(QBoxLayout::LeftToRight, figures);
  row->setContentsMargins(Metrics::noMargins);
  // The count is unsigned and the formatter is given a signed value. Capping it at the largest
  // signed 64-bit number keeps a huge count from turning negative in the cast.
  const auto used = std::min<std::uint64_t>(model_->contextTokensUsed(),
                                            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  auto* current = stat(qs(UsageFormat::tokens(static_cast<std::int64_t>(used))), QStringLiteral("tokens"),
                       "context-sheet-current", figures);
  row->addWidget(current, 0, Qt::AlignBaseline);
  QWidget* spend = nullptr;
  // When the model has no spend figure, the row holds the token count alone.
  if (auto figure = model_->spendFigure()) {
    spend = stat(qs(*figure), QStringLiteral("spent"), "context-sheet-spend", figures);
  }
  // Side by side when both fit, else one above the other.
  const int available = std::max(width(), 560) - 32;
  // The 32 taken off above is the left and right body margin of 16 each, and 12 is the gap between
  // the figures. At a width of 660 there are 628 to fill: figures of 300 and 316 want exactly 628
  // and stay side by side, while 300 and 320 want 632 and are stacked.
  const int wanted = current->sizeHint().width() + (spend ? 12 + spend->sizeHint().width() : 0);
  if (spend && wanted > available) {
    row->setDirection(QBoxLayout::TopToBottom);
    row->setSpacing(Metrics::tight);
    row->addWidget(spend, 0, Qt::AlignLeft);
  } else {
    if (spend) {
      row->addSpacing(12);
      row->addWidget(spend, 0, Qt::AlignBaseline);
    }
    row->addStretch(1);
  }
  column->addWidget(figures);
  // Summary and estimate note need a report; the figures above them are shown even while it is
  // loading.
  if (model_->report.get()) {
    auto* summary = textLabel(qs(model_->summaryLine()), AppFont::caption(), ColorRole::secondaryText, header,
                              "context-sheet-summary");
    column->addWidget(summary);
    if (model_->showsEstimateNote()) {
      column->addWidget(textLabel(
          QStringLiteral("Estimated since the last compaction; the next reply reports the exact size."),
          AppFont::caption(), ColorRole::secondaryText, header, "context-sheet-estimate"));
    }
  }
  return header;
}

// Draws the axis and pane switches from the current model state. A click writes to the model, and
// the rebuild that follows creates buttons in the new state.
QWidget* ContextUsageSheet::buildControls() {
  auto* controls = new QWidget(dynamic_);
  auto* row = new QHBoxLayout(controls);
  row->setContentsMargins(Metrics::noMargins);
  row->setSpacing(Metrics::compact);
  auto* axis = new QWidget(controls);
  axis->setObjectName("context-axis");
  axis->setAccessibleName(QStringLiteral("X axis"));
  auto* axisRow = new QHBoxLayout(axis);
  axisRow->setContentsMargins(Metrics::noMargins);
  axisRow->setSpacing(Metrics::none);
  for (auto [value, title, name] : {std::tuple{UsageAxis::calls, "Calls", "context-axis-calls"},
                                    std::tuple{UsageAxis::time, "Time", "context-axis-time"}}) {
    auto* segment = new QPushButton(QString::fromUtf8(title), axis);
    segment->setObjectName(QString::fromUtf8(name));
    segment->setCheckable(true);
    segment->setChecked(model_->axis.get() == value);
    setAppFont(segment, AppFont::caption());
    // The chosen segment is filled with the accent, so it reads as chosen in both schemes.
    segment->setStyleSheet(
        QStringLiteral("QPushButton { padding: 3px 16px; border: 1px solid %1; background: transparent; color: %2; }"
                       "QPushButton:checked { background: %3; border-color: %3; color: %4; }")
            .arg(cssColor(color(ColorRole::separator, controls)), cssColor(color(ColorRole::primaryText, controls)),
                 cssColor(color(ColorRole::accent, controls)), cssColor(color(ColorRole::onAccent, controls))));
    // The click handler outlives this pass of the loop, so it captures a copy of the axis value.
    const UsageAxis chosen = value;
    connect(segment, &QPushButton::clicked, this, [this, chosen] { model_->setAxis(chosen); });
    axisRow->addWidget(segment);
  }
  row->addWidget(axis);
  row->addStretch(1);
  // The setter comes in as a member pointer, so one lambda serves all three panes. Its reference
  // captures are fine because it runs only within this function; the click handler below captures
  // by value.
  auto toggle = [&](const char* title, const char* name, bool on, void (ContextUsageSheetModel::*set)(bool)) {
    auto* button = new QToolButton(controls);
    button->setObjectName(QString::fromUtf8(name));
    button->setText(QString::fromUtf8(title));
    button->setCheckable(true);
    button->setChecked(on);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::StrongFocus);
    setAppFont(button, AppFont::caption().withWeight(AppFont::Weight::medium));
    const QColor accent = color(ColorRole::accent, controls);
    QColor off = color(ColorRole::secondaryText, controls);
    QColor offFill = off;
    offFill.setAlphaF(0.15f);
    // The colours are picked from the flag at build time and not through a checked selector, so
    // the look follows the model at the next rebuild.
    button->setStyleSheet(QStringLiteral("QToolButton { padding: 4px 8px; border-radius: 10px; color: %1; background: %2; }")
                              .arg(cssColor(on ? color(ColorRole::onAccent, controls) : off),
                                   cssColor(on ? accent : offFill)));
    // The handler keeps the state the button was drawn with and asks for the opposite: a pane
    // drawn as shown calls its setter with false.
    connect(button, &QToolButton::clicked, this, [this, set, on] { ((*model_).*set)(!on); });
    row->addWidget(button);
  };
  toggle("Context", "context-pane-context", model_->showContext.get(), &ContextUsageSheetModel::setShowContext);
  toggle("Cumulative", "context-pane-cumulative", model_->showCumulative.get(),
         &ContextUsageSheetModel::setShowCumulative);
  toggle("Per call", "context-pane-incremental", model_->showIncremental.get(),
         &ContextUsageSheetModel::setShowIncremental);
  return controls;
}

// Describes the selected call, or gives a hint when there is none. The ledger entry supplies the
// tokens, the stack the dollar amounts, and the composition and readings the closing sentence.
QWidget* ContextUsageSheet::buildReadout() {
  const auto& report = *model_->report.get();
  const auto& selected = model_->selected.get();
  const auto n = static_cast<std::int64_t>(report.ledger.entries.size());
  // The selection is checked against the current ledger while still signed: with five calls 0 to 4
  // are valid, and -1 or 5 give the hint. Cast first, a negative index would become a huge one.
  if (!selected || *selected < 0 || *selected >= n) {
    auto* hint = textLabel(qs(model_->hintText()), AppFont::caption(), ColorRole::secondaryText, dynamic_,
                           "context-hint");
    hint->setWordWrap(true);
    return hint;
  }
  const auto i = static_cast<std::size_t>(*selected);
  const auto& e = report.ledger.entries[i];
  const auto& stack = model_->stack.get();
  const ModelCost* price = model_->priceOf(e.model);
  // Dollar amounts of the call need both a price for its model and a weighted stack. The price
  // alone is still enough for the sentence at the end.
  const bool priced = price && stack.weighted;

  auto* panel = new QWidget(dynamic_);
  panel->setObjectName("context-readout");
  panel->setAttribute(Qt::WA_StyledBackground);
  QColor fill = color(ColorRole::secondaryText, panel);
  fill.setAlphaF(0.08f);
  panel->setStyleSheet(QStringLiteral("#context-readout { background: %1; border-radius: 10px; }").arg(cssColor(fill)));
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  column->setSpacing(Metrics::snug);

  auto* titleRow = new QHBoxLayout();
  const AppFont titleFont = AppFont::subheadline().withWeight(AppFont::Weight::semibold);
  // Calls are indexed from zero but counted from one, so index 0 reads as Call 1.
  titleRow->addWidget(textLabel(QStringLiteral("Call ") + qs(UsageFormat::grouped(*selected + 1)), titleFont,
                                ColorRole::primaryText, panel, "context-readout-title"));
  // The stack is a field of its own beside the report, so an index that fits the ledger is checked
  // again before it is used here.
  if (priced && i < stack.callTotals.size()) {
    titleRow->addWidget(textLabel(qs(UsageFormat::usd(stack.callTotals[i])), titleFont.monospacedDigits(),
                                  ColorRole::primaryText, panel));
  }
  titleRow->addStretch(1);
  auto* clear = new QToolButton(panel);
  clear->setObjectName("context-readout-clear");
  clear->setAutoRaise(true);
  clear->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::tertiaryText, panel)));
  clear->setAccessibleName(QStringLiteral("Clear selection"));
  clear->setToolTip(QStringLiteral("Clear selection"));
  // Clearing the selection brings the hint back on the next rebuild.
  connect(clear, &QToolButton::clicked, this, [this] { model_->select(std::nullopt); });
  titleRow->addWidget(clear);
  column->addLayout(titleRow);

  std::vector<std::string> facts;
  if (priced && i < stack.cumulative.size()) facts.push_back("cumulative " + UsageFormat::usd(stack.cumulative[i]));
  facts.push_back("context " + UsageFormat::tokens(e.tokens.total()));
  // The model is named only when the conversation used at least two, as it would otherwise repeat
  // on each call.
  if (e.model && stack.models.size() >= 2) facts.push_back(*e.model);
  // The timestamp is cut to whole seconds and shown in local time, in the short format of the
  // user's locale.
  const QDateTime when = QDateTime::fromSecsSinceEpoch(static_cast<qint64>(e.timestamp.unixSeconds()));
  facts.push_back(QLocale().toString(when, QLocale::ShortFormat).toStdString());
  std::string factsLine;
  // The separator goes in front of each fact but the first, so no dot is left over at either end.
  for (const auto& f : facts) factsLine += (factsLine.empty() ? "" : " \u00b7 ") + f;
  column->addWidget(textLabel(qs(factsLine), AppFont::caption().monospacedDigits(), ColorRole::secondaryText, panel));
  if (!e.snippet.empty()) {
    auto* snippet = textLabel(qs(e.snippet), AppFont::caption(), ColorRole::primaryText, panel, "context-readout-snippet");
    snippet->setWordWrap(true);
    // Leaves room for two lines and two spare pixels; a longer snippet is cut off there.
    snippet->setMaximumHeight(snippet->fontMetrics().lineSpacing() * 2 + 2);
    column->addWidget(snippet);
  }
  auto* chips = new QWidget(panel);
  auto* flow = new FlowBoxLayout(6, chips);
  // A call without a model is looked up under the placeholder name. The position in the stack's
  // model list selects the chip colours, and a name that is not listed falls back to position 0.
  const std::string modelName = e.model.value_or(kUnknownModel);
  const auto found = std::find(stack.models.begin(), stack.models.end(), modelName);
  const std::size_t modelIndex = found == stack.models.end() ? 0 : static_cast<std::size_t>(found - stack.models.begin());
  // The price is passed on under the same condition as the amount in the title, so chips and title
  // agree on whether dollars are shown.
  for (const auto& item : bandBreakdown(e.tokens, priced ? price : nullptr)) {
    flow->addWidget(chip(item.band, item.tokens, item.usd, modelIndex, chips));
  }
  column->addWidget(chips);
  // Readings are matched to calls by position, so a call beyond the end of that list gets no
  // sentence.
  if (i < report.readings.size()) {
    const auto growth = ContextComposition::largestGrowth(report.composition, *selected, report.categories);
    std::optional<ModelCost> cost;
    if (price) cost = *price;
    // The growth result is one optional pair, handed over as two optionals that are either both
    // set or both empty.
    const std::string sentence = PromptReading::explanation(
        e, cost, growth ? std::optional(growth->first) : std::nullopt,
        growth ? std::optional(growth->second) : std::nullopt, report.readings[i]);
    // An empty sentence adds no label, which would otherwise leave a blank line in the panel.
    if (!sentence.empty()) {
      auto* label = textLabel(qs(sentence), AppFont::caption(),
                              report.readings[i].isMiss() ? ColorRole::warning : ColorRole::secondaryText, panel,
                              "context-readout-reading");
      label->setWordWrap(true);
      column->addWidget(label);
    }
  }
  return panel;
}

// Lists the context categories of one call in a grid of clickable rows. Returns null when the
// context pane is off, no call can be described or there are no categories, and render() then
// leaves the legend out.
QWidget* ContextUsageSheet::buildLegend() {
  const auto& report = *model_->report.get();
  const auto k = model_->legendIndex();
  if (!model_->showContext.get() || !k || report.categories.empty()) return nullptr;
  // Relies on legendIndex() answering a position within the composition list.
  const auto& point = report.composition[*k];
  const ModelCost* price = model_->priceOf(point.model);
  auto* legend = new QWidget(dynamic_);
  legend->setObjectName("context-legend");
  auto* column = new QVBoxLayout(legend);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::compact);
  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(Metrics::roomy);
  grid->setVerticalSpacing(Metrics::snug);
  // Columns are at least 210 wide with 14 between them, and n columns need 14 less than n times
  // 224, hence the 14 added to the width. At 660 that is 642 / 224, so 2 columns; at 900 it is 882
  // / 224, so 3.
  const int columns = std::max(1, (std::max(width(), 560) - 32 + 14) / (210 + 14));
  int index = 0;
  for (auto category : report.categories) {
    auto* row = new QPushButton(legend);
    // The name carries the numeric value of the category, so renumbering the enum renames these
    // widgets.
    row->setObjectName(QStringLiteral("context-legend-%1").arg(static_cast<int>(category)));
    row->setFlat(true);
    row->setToolTip(plainToolTip(qs(point.breakdownText(category))));
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; border: none; padding: 0; }"));
    // The button has no text of its own and shows labels in a layout instead. Plain labels ignore
    // mouse presses, so a click on one still reaches the button.
    auto* inner = new QHBoxLayout(row);
    inner->setContentsMargins(Metrics::noMargins);
    inner->setSpacing(Metrics::snug);
    inner->addWidget(swatch(usageQColor(categoryColor(category)), 10, row));
    inner->addWidget(textLabel(qs(std::string(categoryLabel(category))), AppFont::caption(), ColorRole::primaryText, row));
    inner->addStretch(1);
    const std::int64_t t = point.parts.tokensFor(category);
    inner->addWidget(textLabel(qs(UsageFormat::tokens(t)), AppFont::caption().monospacedDigits(),
                               ColorRole::primaryText, row));
    if (price) {
      // The amount applies the cache-write rate of this call's model to the category's tokens. It
      // is one uniform measure for all categories, not the sum billed for the call.
      auto* usd = textLabel(qs(UsageFormat::usd(bandCost(t, price->rates.cacheWrite))),
                            AppFont::caption().monospacedDigits(), ColorRole::secondaryText, row);
      usd->setMinimumWidth(44);
      usd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      inner->addWidget(usd);
    }
    row->setMinimumWidth(210);
    // A push button takes its size hint from its own text and icon and not from a layout inside
    // it, so the row is given explicit minimum sizes.
    row->setMinimumHeight(row->sizeHint().height() + 2);
    connect(row, &QPushButton::clicked, this, [this, category] { model_->toggleCategory(category); });
    // Fills the grid row by row: with two columns, the fourth category (index 3) lands in row 1,
    // column 1.
    grid->addWidget(row, index / columns, index % columns);
    ++index;
  }
  column->addLayout(grid);
  const auto& expanded = model_->expandedCategory.get();
  // The expanded category is kept in the model apart from the report, so its detail is shown only
  // if the current report still lists it.
  if (expanded && std::find(report.categories.begin(), report.categories.end(), *expanded) != report.categories.end()) {
    auto* detail = textLabel(qs(std::string(categoryLabel(*expanded)) + ": " + point.breakdownText(*expanded)),
                             AppFont::caption(), ColorRole::secondaryText, legend, "context-legend-detail");
    detail->setWordWrap(true);
    column->addWidget(detail);
  }
  auto* footer = textLabel(qs(model_->legendFooter()), AppFont::caption(), ColorRole::secondaryText, legend,
                           "context-legend-footer");
  footer->setWordWrap(true);
  column->addWidget(footer);
  return legend;
}

// Breaks the cost down into the main conversation, indirect calls and sub-agents, followed by
// notes. The two lambdas append to the same layout, so the order in which they are called is the
// order on screen.
QWidget* ContextUsageSheet::buildSpend() {
  auto* section = new QWidget(dynamic_);
  auto* column = new QVBoxLayout(section);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::medium);
  auto* headerRow = new QHBoxLayout();
  headerRow->addWidget(textLabel(QStringLiteral("Spend"), AppFont::headline(), ColorRole::primaryText, section));
  headerRow->addStretch(1);
  // Until prices have settled the grand total is left out and section sums show an ellipsis, so no
  // half-computed sum appears. The lines per model and band are not held back by this flag.
  const bool settled = model_->pricesSettled();
  if (auto summary = model_->spendSummary(); summary && settled) {
    headerRow->addWidget(textLabel(
        QStringLiteral("\u2248") + qs(UsageFormat::usd(summary->mainUSD + summary->indirectUSD + summary->subagentUSD)),
        AppFont::headline().monospacedDigits(), ColorRole::primaryText, section, "context-spend-total"));
  }
  column->addLayout(headerRow);

  auto* breakdown = new QWidget(section);
  breakdown->setObjectName("context-spend");
  auto* rows = new QVBoxLayout(breakdown);
  rows->setContentsMargins(Metrics::noMargins);
  rows->setSpacing(5);
  auto sectionHeader = [&](const QString& title, double usd) {
    auto* row = new QHBoxLayout();
    const AppFont font = AppFont::subheadline().withWeight(AppFont::Weight::semibold);
    row->addWidget(textLabel(title, font, ColorRole::primaryText, breakdown));
    row->addStretch(1);
    row->addWidget(textLabel(settled ? qs(UsageFormat::usd(usd)) : QStringLiteral("\u2026"), font.monospacedDigits(),
                             ColorRole::primaryText, breakdown));
    rows->addSpacing(4);
    rows->addLayout(row);
  };
  // Adds one line for a model and below it a line for each band with tokens. The index selects the
  // swatch colours.
  auto modelRows = [&](const ModelSpend& m, std::size_t modelIndex) {
    auto* row = new QHBoxLayout();
    row->setContentsMargins(Metrics::regular, Metrics::none, Metrics::none, Metrics::none);
    row->setSpacing(Metrics::compact);
    const AppFont font = AppFont::caption().withWeight(AppFont::Weight::medium);
    auto* name = textLabel(qs(m.model), font, ColorRole::primaryText, breakdown);
    // Elision needs the metrics of the label's final font, so the text is set a second time.
    // Cutting in the middle keeps both ends of a long model name readable within 300 pixels.
    name->setText(name->fontMetrics().elidedText(qs(m.model), Qt::ElideMiddle, 300));
    row->addWidget(name);
    row->addStretch(1);
    row->addWidget(textLabel(qs(UsageFormat::grouped(m.calls)), font, ColorRole::secondaryText, breakdown));
    // An estimate from prices wins, then an amount reported for the calls. With neither, the words
    // stay and are drawn in the weaker colour, so a missing price is not mistaken for a cost of
    // zero.
    std::string amount = "no pricing";
    bool strong = true;
    if (m.priced) {
      amount = UsageFormat::usd(m.estimatedUSD);
    } else if (m.reportedUSD > 0) {
      amount = UsageFormat::usd(m.reportedUSD);
    } else {
      strong = false;
    }
    auto* usd = textLabel(qs(amount), font.monospacedDigits(), strong ? ColorRole::primaryText : ColorRole::secondaryText,
                          breakdown);
    usd->setMinimumWidth(58);
    usd->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(usd);
    rows->addLayout(row);
    // Bands are listed from last to first, and those without tokens are skipped.
    for (auto it = m.bands.rbegin(); it != m.bands.rend(); ++it) {
      const auto& b = *it;
      if (b.tokens < 1) continue;
      auto* label = new QWidget(breakdown);
      auto* inner = new QHBoxLayout(label);
      inner->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::none, Metrics::none);
      inner->setSpacing(Metrics::snug);
      inner->addWidget(swatch(usageQColor(tokenBandColor(b.band, modelIndex)), 8, label));
      inner->addWidget(textLabel(qs(std::string(tokenBandLabel(b.band))), AppFont::caption(), ColorRole::primaryText, label));
      // A band with a single rate shows it, and a priced one without shows that rates were mixed.
      // For an unpriced model without a rate both the detail and the dollar column stay blank.
      const std::string detail = b.rate ? "@ " + UsageFormat::rate(*b.rate) : (m.priced ? "mixed rates" : "");
      rows->addWidget(spendRow(label, UsageFormat::tokens(b.tokens), detail, m.priced ? UsageFormat::usd(b.usd) : "",
                               breakdown));
    }
  };
  const auto& stack = model_->stack.get();
  sectionHeader(QStringLiteral("Main conversation"), model_->mainTotal());
  for (std::size_t m = 0; m < stack.perModel.size(); ++m) modelRows(stack.perModel[m], m);
  // Taken once and used twice: for the rows here and for the count of unpriced calls in the notes
  // below.
  const auto other = model_->otherSpend();
  if (!other.perPurpose.empty()) {
    sectionHeader(QStringLiteral("Indirect"), other.estimatedUSD + other.reportedUnpricedUSD);
    for (const auto& p : other.perPurpose) {
      auto* label = textLabel(qs(ContextUsageSheetModel::purposeLabel(p.purpose)), AppFont::caption(),
                              ColorRole::primaryText, breakdown);
      label->setContentsMargins(Metrics::regular, Metrics::none, Metrics::none, Metrics::none);
      // A dash marks a purpose that has neither a price nor a reported amount. One that is priced
      // shows its sum even if that is zero.
      const std::string usd = p.priced || p.reportedUnpricedUSD > 0
                                  ? UsageFormat::usd(p.estimatedUSD + p.reportedUnpricedUSD)
                                  : std::string("\u2014");
      rows->addWidget(spendRow(label, UsageFormat::tokens(p.tokens), ContextUsageSheetModel::callCount(p.calls, false),
                               usd, breakdown));
    }
  }
  const auto subagentSpends = model_->subagentSpends();
  if (!subagentSpends.empty()) {
    const auto& usage = model_->subagents.get();
    // The usage record is optional and held apart from the list of spends, so the sum falls back
    // to zero without it.
    sectionHeader(QStringLiteral("Sub-agents"), usage ? usage->estimatedUSD + usage->unpricedReportedUSD : 0.0);
    // The index starts from 0 again, so swatch colours here go by position within this section.
    for (std::size_t m = 0; m < subagentSpends.size(); ++m) modelRows(subagentSpends[m], m);
  }
  column->addWidget(breakdown);
  int noteIndex = 0;
  for (const auto& note : model_->spendNotes(other.unpricedCalls)) {
    auto* label = textLabel(qs(note), AppFont::caption(), ColorRole::secondaryText, section,
                            QStringLiteral("context-spend-note-%1").arg(noteIndex++));
    label->setWordWrap(true);
    column->addWidget(label);
  }
  return section;
}

// Added in all three states of the sheet, so the buttons are there while the report is still
// loading; the model decides whether they can be pressed.
QWidget* ContextUsageSheet::buildActions() {
  auto* actions = new QWidget(dynamic_);
  auto* column = new QVBoxLayout(actions);
  column->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::none);
  column->setSpacing(Metrics::medium);
  auto* compact = new QPushButton(Icons::icon("arrow.down.right.and.arrow.up.left", color(ColorRole::primaryText, actions)),
                                  QStringLiteral("Compact Conversation"), actions);
  compact->setObjectName("context-sheet-compact");
  compact->setEnabled(model_->canCompact());
  connect(compact, &QPushButton::clicked, this, [this] {
    // The local pointer is taken before the sheet closes, because accept() may lead to the sheet
    // being destroyed, and nothing of it is touched afterwards. Closing runs done(), which stops
    // the model, so compact() is called on a model that has already been stopped.
    auto model = model_;
    accept();
    model->compact();
  });
  column->addWidget(compact);
  // An unavailable feature leaves its button out altogether, while one that is offered but cannot
  // run at the moment stays visible and disabled.
  if (model_->offersCompactInPlace()) {
    auto* inPlace = new QPushButton(Icons::icon("rectangle.compress.vertical", color(ColorRole::primaryText, actions)),
                                    QStringLiteral("Compact in Place"), actions);
    inPlace->setObjectName("context-sheet-compact-in-place");
    inPlace->setEnabled(model_->canCompactInPlace());
    connect(inPlace, &QPushButton::clicked, this, [this] {
      // Keeps the model alive across the close, in the same order as the button above: copy,
      // close, then compact.
      auto model = model_;
      accept();
      model->compactInPlace();
    });
    column->addWidget(inPlace);
  }
  return actions;
}

}  // namespace orvek
