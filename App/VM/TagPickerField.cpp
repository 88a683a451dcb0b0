/*
 * Shows the selected tags as chips, a search field and the options that match it. The selection
 * lives behind the binding; the field itself owns the query text and a record of what it last
 * drew. Typing, picking, removing and changes seen by the observer lead to render(), which takes
 * one TagPickerModel snapshot and lets it decide what appears. Changes go through add() or
 * remove(), which write a whole new list back through the binding before drawing. Chips and rows
 * are rebuilt just when their content differs from that record, so a keystroke leaves unchanged
 * ones in place.
 */
#include "App/VM/TagPickerField.h"

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/FlowLayout.h"
#include "App/Look/Icons.h"
#include "App/Look/LineField.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "Platform/Widgets/WidgetDisposal.h"

namespace orvek {

namespace {

// A plain box painting a rounded fill (a capsule when the radius is negative) and an optional outline.
class TagPickerBox : public QWidget {
 public:
  // The colours are functions of the palette and are asked at each paint, so a palette change
  // needs no update here. `fill` must be callable; an empty `stroke` means no outline.
  TagPickerBox(double radius, std::function<QColor(const QPalette&)> fill,
               std::function<QColor(const QPalette&)> stroke, QWidget* parent)
      : QWidget(parent), radius_(radius), fill_(std::move(fill)), stroke_(std::move(stroke)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of half a pixel keeps the outline, centred on the path, inside the widget. A
    // capsule box 100 by 30 gives a path 99 by 29 with radius 14.5.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = radius_ < 0 ? r.height() / 2 : radius_;
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, fill_(palette()));
    if (stroke_) {
      painter.setPen(QPen(stroke_(palette()), 0.5));
      painter.drawPath(path);
    }
  }

 private:
  double radius_;
  std::function<QColor(const QPalette&)> fill_;
  std::function<QColor(const QPalette&)> stroke_;
};

// One option (or the create row) of the list: the name on the left, the integrations it attaches on the right, cut
// at the tail when the row is narrow; a divider along the bottom when another row follows.
class TagPickerOptionRow : public QAbstractButton {
 public:
  TagPickerOptionRow(QString name, QString integrations, bool dimIntegrations, bool divider, QWidget* parent)
      : QAbstractButton(parent),
        name_(std::move(name)),
        integrations_(std::move(integrations)),
        dim_(dimIntegrations),
        divider_(divider) {
    setCursor(Qt::PointingHandCursor);
    // Makes Qt repaint the row when the pointer enters or leaves, which the underMouse() test in
    // paintEvent needs.
    setAttribute(Qt::WA_Hover);
    // The fixed height makes the row exactly as tall as its size hint; renderOptions() adds up
    // those hints to size the list.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(name_);
    setAccessibleDescription(integrations_);
  }

  // Uses the same distances as paintEvent: 8 above and below the text, 12 at both sides, and 10 +
  // 8 + 10 between name and integrations. Change them in both places, or the texts get cut
  // although the hint said they fit.
  QSize sizeHint() const override {
    const QFontMetricsF name(nameFont()), detail(detailFont());
    const double height = std::max(name.height(), detail.height()) + 16;
    const double width = 12 + name.horizontalAdvance(name_) + 10 + 8 + 10 + detail.horizontalAdvance(integrations_) + 12;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
  }
  // A small minimum width lets a narrow column squeeze the row; paintEvent then shortens the
  // texts.
  QSize minimumSizeHint() const override { return QSize(80, sizeHint().height()); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // Keyboard focus gets the same tint as hovering, so a row reached by Tab can be seen; pressing
    // deepens it.
    if (underMouse() || isDown() || hasFocus()) {
      QColor hover = pal.color(QPalette::Highlight);
      hover.setAlphaF(isDown() ? 0.22f : 0.10f);
      painter.fillRect(rect(), hover);
    }
    const QFont nameF = nameFont(), detailF = detailFont();
    const QFontMetricsF name(nameF), detail(detailF);
    // Both texts share one baseline although their fonts differ. With ascents of 12 and 10 it lies
    // at 8 + 12 = 20.
    const double baseline = 8 + std::max(name.ascent(), detail.ascent());
    const double left = 12, right = width() - 12;
    // The name keeps its width; the integrations give way, down to nothing.
    const QString nameText = name.elidedText(name_, Qt::ElideRight, std::max(0.0, right - left));
    const double nameWidth = name.horizontalAdvance(nameText);
    painter.setFont(nameF);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(QPointF(left, baseline), nameText);
    const double detailLeft = left + nameWidth + 10 + 8 + 10;
    // In a row 200 wide, `right` is 188. A name 90 wide puts detailLeft at 12 + 90 + 28 = 130 and
    // leaves 58 for the integrations; a name 150 wide puts it at 190, so they are not drawn.
    if (right > detailLeft) {
      const QString detailText = detail.elidedText(integrations_, Qt::ElideRight, right - detailLeft);
      painter.setFont(detailF);
      painter.setPen(color(dim_ ? ColorRole::tertiaryText : ColorRole::secondaryText, pal));
      painter.drawText(QPointF(right - detail.horizontalAdvance(detailText), baseline), detailText);
    }
    if (divider_) {
      painter.setPen(QPen(color(ColorRole::separator, pal), 1));
      // Half a pixel up, the line of width 1 covers the last pixel row and is not clipped. It
      // starts at the text's left margin and runs to the right edge.
      painter.drawLine(QPointF(12, height() - 0.5), QPointF(width(), height() - 0.5));
    }
  }

 private:
  // Made anew on each call, so measuring and painting both use the text scale of the moment.
  QFont nameFont() const {
    return AppFont::subheadline().monospaced().withWeight(AppFont::Weight::medium).font(appTextScale(this));
  }
  QFont detailFont() const { return AppFont::caption().font(appTextScale(this)); }

  QString name_;
  QString integrations_;
  bool dim_;
  bool divider_;
};

QString tagPickerText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The getter and setter hold a reference to `tags`, so the observed list must outlive the binding
// and the field that uses it.
TagPickerBinding TagPickerBinding::of(platform::Observed<std::vector<std::string>>& tags,
                                      std::function<std::vector<TagIntegrationSummary>()> summaries) {
  return TagPickerBinding{[&tags] { return tags.get(); },
                          [&tags](std::vector<std::string> next) { tags.setAlways(std::move(next)); },
                          std::move(summaries)};
}

TagPickerField::TagPickerField(TagPickerBinding binding, double maxOptionsHeight, QWidget* parent)
    : QWidget(parent), binding_(std::move(binding)), maxOptionsHeight_(maxOptionsHeight) {
  setObjectName(QStringLiteral("tag-picker"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(Metrics::noMargins);
  column->setSpacing(Metrics::snug);

  chips_ = new QWidget(this);
  chipsLayout_ = new FlowBoxLayout(6, chips_);
  column->addWidget(chips_);

  auto* searchRow = new TagPickerBox(
      12, [](const QPalette& p) { return color(ColorRole::groupedBackground, p); }, nullptr, this);
  searchRow->setObjectName(QStringLiteral("tag-picker-search-row"));
  auto* row = new QHBoxLayout(searchRow);
  row->setContentsMargins(Metrics::medium, Metrics::medium, Metrics::medium, Metrics::medium);
  row->setSpacing(Metrics::compact);
  auto* symbol = new QLabel(searchRow);
  symbol->setPixmap(Icons::pixmap("tag", 14, color(ColorRole::secondaryText, this)));
  row->addWidget(symbol);
  search_ = new LineField(searchRow);
  search_->setObjectName(QStringLiteral("tag-picker-search"));
  search_->setAccessibleName(QStringLiteral("tag-picker-search"));
  search_->setPlaceholderText(tagPickerText(kTagPickerPlaceholder));
  search_->setFrame(false);
  search_->setAttribute(Qt::WA_MacShowFocusRect, false);
  {
    QPalette p = search_->palette();
    // A transparent base lets the rounded fill of the search row show through the frameless field.
    p.setColor(QPalette::Base, Qt::transparent);
    search_->setPalette(p);
  }
  setAppFont(search_, AppFont::body().monospaced());
  // Return and Enter are caught in eventFilter() before the line field handles them.
  search_->installEventFilter(this);
  row->addWidget(search_, 1);
  clear_ = new QToolButton(searchRow);
  clear_->setObjectName(QStringLiteral("tag-picker-clear"));
  clear_->setAccessibleName(QStringLiteral("Clear tag search"));
  clear_->setToolTip(QStringLiteral("Clear tag search"));
  clear_->setAutoRaise(true);
  clear_->setIcon(Icons::icon("xmark.circle.fill", color(ColorRole::secondaryText, this)));
  clear_->setIconSize(QSize(14, 14));
  clear_->setCursor(Qt::ArrowCursor);
  clear_->hide();
  row->addWidget(clear_);
  column->addWidget(searchRow);

  optionsBox_ = new TagPickerBox(
      12,
      [](const QPalette& p) { return color(ColorRole::groupedBackground, p); },
      [](const QPalette& p) { return color(ColorRole::separator, p); },
      this);
  auto* boxLayout = new QVBoxLayout(optionsBox_);
  boxLayout->setContentsMargins(Metrics::hairline, Metrics::small, Metrics::hairline, Metrics::small);  // the rows stay clear of the rounded corners
  optionsScroll_ = new QScrollArea(optionsBox_);
  optionsScroll_->setObjectName(QStringLiteral("tag-picker-options"));
  optionsScroll_->setFrameShape(QFrame::NoFrame);
  optionsScroll_->setWidgetResizable(true);
  // The rows shorten their text to the width they get, so there is nothing to scroll sideways.
  optionsScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  optionsScroll_->viewport()->setAutoFillBackground(false);
  optionsContent_ = new QWidget(optionsScroll_);
  optionsContent_->setAutoFillBackground(false);
  optionsLayout_ = new QVBoxLayout(optionsContent_);
  optionsLayout_->setContentsMargins(Metrics::noMargins);
  optionsLayout_->setSpacing(Metrics::none);
  optionsScroll_->setWidget(optionsContent_);
  // The list shows the box's fill: setWidget turns the content's own background on, so it is turned off after.
  optionsContent_->setAutoFillBackground(false);
  optionsScroll_->setAutoFillBackground(false);
  optionsScroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
  boxLayout->addWidget(optionsScroll_);
  column->addWidget(optionsBox_);

  noMatch_ = new QLabel(tagPickerText(kTagPickerNoMatch), this);
  noMatch_->setObjectName(QStringLiteral("tag-picker-no-match"));
  noMatch_->setContentsMargins(Metrics::none, Metrics::snug, Metrics::none, Metrics::snug);
  setAppFont(noMatch_, AppFont::caption());
  setTextRole(noMatch_, ColorRole::secondaryText);
  column->addWidget(noMatch_);

  footer_ = new QLabel(this);
  footer_->setObjectName(QStringLiteral("tag-picker-footer"));
  footer_->setWordWrap(true);
  footer_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setAppFont(footer_, AppFont::caption());
  column->addWidget(footer_);
  // Height the field is given beyond what it needs stays below it, not between the options and the hint.
  column->addStretch(1);

  connect(search_, &LineField::textChanged, this, [this] { render(); });
  // Clearing emits textChanged, which already renders, so no second call is needed here.
  connect(clear_, &QToolButton::clicked, this, [this] { search_->clear(); });
  // Set up last because render() uses the chips, clear button, options, message and footer, which
  // must exist by then.
  renderer_ = platform::observeRendering(this, [this] { render(); });
}

void TagPickerField::focusSearch() {
  if (search_) search_->setFocus(Qt::OtherFocusReason);
}

// Builds a fresh snapshot on each call, so a decision rests on the binding and the query as they
// are now. A binding without a getter or without summaries gives an empty list for that part. The
// query is passed on as typed.
TagPickerModel TagPickerField::model() const {
  TagPickerModel picker;
  if (binding_.selectedTags) picker.selectedTags = binding_.selectedTags();
  if (binding_.summaries) picker.summaries = binding_.summaries();
  picker.query = search_->text().toStdString();
  return picker;
}

void TagPickerField::render() {
  // One snapshot serves the whole pass, so chips, options and footer describe the same selection
  // and query.
  const TagPickerModel picker = model();
  renderChips(picker.selectedTags);
  clear_->setVisible(!search_->text().isEmpty());
  renderOptions(picker);
  const auto message = picker.validationMessage();
  // The footer has two roles: a validation message in the error colour, or the standing hint when
  // there is none.
  footer_->setText(tagPickerText(message.value_or(kTagPickerHint)));
  setTextRole(footer_, message ? ColorRole::error : ColorRole::secondaryText);
}

void TagPickerField::renderChips(const std::vector<std::string>& selected) {
  // Set before the early return, so the visibility is right even when no chip is rebuilt.
  chips_->setVisible(!selected.empty());
  // Each keystroke comes through here with the same selection; returning keeps the existing chips
  // and their focus.
  if (selected == shownChips_) return;
  shownChips_ = selected;
  // The old chips go on the next turn: one of them may be the sender of the click being handled.
  while (QLayoutItem* item = chipsLayout_->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      platform::discardLater(w);
    }
    // takeAt() hands the layout item to the caller, and deleting it does not delete its widget.
    // Both have to be disposed of, the widget later and the item now.
    delete item;
  }
  for (const std::string& tag : selected) {
    const QString name = tagPickerText(tag);
    auto* chip = new TagPickerBox(
        -1,
        [](const QPalette& p) { return color(ColorRole::selection, p); },
        nullptr, chips_);
    chip->setObjectName(QStringLiteral("tag-picker-chip-") + name);
    auto* row = new QHBoxLayout(chip);
    row->setContentsMargins(Metrics::compact, Metrics::small, Metrics::compact, Metrics::small);
    row->setSpacing(Metrics::small);
    auto* label = new QLabel(QStringLiteral("#") + name, chip);
    label->setTextFormat(Qt::PlainText);
    setAppFont(label, AppFont::caption().monospaced());
    row->addWidget(label);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("tag-picker-remove-") + name);
    remove->setAccessibleName(QStringLiteral("Remove ") + name);
    remove->setToolTip(QStringLiteral("Remove ") + name);
    remove->setAutoRaise(true);
    remove->setIcon(Icons::icon("xmark", color(ColorRole::secondaryText, this)));
    remove->setIconSize(QSize(10, 10));
    remove->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0px; }"));
    row->addWidget(remove);
    // The tag is copied because `selected` belongs to the snapshot, which is gone by the time of
    // the click. `this->` is needed as the local button is also called remove.
    connect(remove, &QToolButton::clicked, this, [this, tag] { this->remove(tag); });
    chipsLayout_->addWidget(chip);
    // A child created under a parent that is already visible starts hidden, so it is shown
    // explicitly.
    chip->show();
  }
}

void TagPickerField::renderOptions(const TagPickerModel& picker) {
  const auto filtered = picker.filteredSummaries();
  const auto candidate = picker.createCandidate();
  const auto form = picker.optionsForm();
  // As with the chips, visibility is settled before the comparison below can return.
  optionsBox_->setVisible(form == TagPickerModel::OptionsForm::list);
  noMatch_->setVisible(form == TagPickerModel::OptionsForm::message);

  // Rebuilt only when what the rows show changed.
  std::vector<std::string> keys;
  // A key holds the row's kind, tag and integrations text, so an option is redrawn when its
  // integrations change under the same tag. Tag web with text mail gives "o", "web" and "mail"
  // joined by line breaks. The leading letter keeps an option apart from a create row of the same
  // tag.
  for (const auto& s : filtered) keys.push_back("o\n" + s.tag + "\n" + TagPickerModel::integrationsText(s, false, nullptr));
  if (candidate) keys.push_back("c\n" + candidate->tag);
  // Dividers need no key of their own, since they follow from the order and number of rows.
  if (keys == shownOptionKeys_) return;
  shownOptionKeys_ = keys;
  while (QLayoutItem* item = optionsLayout_->takeAt(0)) {
    // The stretch at the end of the layout has no widget, so for it just the item is deleted. The
    // rows are discarded later for the same reason as the chips: add() renders while a row's click
    // is still being handled.
    if (QWidget* w = item->widget()) {
      platform::discardLater(w);
    }
    delete item;
  }
  int height = 0;
  auto addRow = [&](const TagIntegrationSummary& s, bool create, bool divider) {
    bool dim = false;
    // Also fills `dim`, so it has to run before the row is constructed with that value.
    const std::string detail = TagPickerModel::integrationsText(s, create, &dim);
    const std::string title = (create ? "Create #" : "#") + s.tag;
    auto* row = new TagPickerOptionRow(tagPickerText(title), tagPickerText(detail), dim, divider, optionsContent_);
    row->setObjectName(tagPickerText((create ? "tag-picker-create-" : "tag-picker-option-") + s.tag));
    // Passes the bare tag, not the title, which carries "#" or "Create #" in front. The copy is
    // needed because `s` refers to this pass's data.
    connect(row, &QAbstractButton::clicked, this, [this, tag = s.tag] { add(tag); });
    optionsLayout_->addWidget(row);
    row->show();  // at once, not on the layout's next turn
    height += row->sizeHint().height();
  };
  for (std::size_t i = 0; i < filtered.size(); ++i) {
    // Three options without a candidate get dividers under the first two. With a candidate the
    // third gets one as well, and the create row after it has none.
    addRow(filtered[i], false, i + 1 < filtered.size() || candidate.has_value());
  }
  if (candidate) addRow(*candidate, true, false);
  // Takes up spare height below the rows, so they stay together at the top.
  optionsLayout_->addStretch(1);
  // The cap applies to the rows, and the 8 is added afterwards. With a maximum of 200, rows
  // totalling 96 give a box of 104; rows totalling 300 give 208, and the rest is reached by
  // scrolling.
  optionsBox_->setFixedHeight(static_cast<int>(std::min<double>(height, maxOptionsHeight_)) + 8);
}

void TagPickerField::add(const std::string& raw) {
  const auto next = model().adding(raw);
  // When the model does not take the tag, the selection and the typed query stay as they are, so
  // the user can correct the text.
  if (!next) return;
  // Written before the field is cleared, because clearing renders through textChanged and that
  // pass must already see the new selection.
  if (binding_.setSelectedTags) binding_.setSelectedTags(*next);
  search_->clear();
  // Clearing an empty field emits no textChanged, as when an option is clicked without a query, so
  // this call makes sure the new chip appears.
  render();
}

// Unlike add(), this keeps the query, so a search in progress goes on with the tag no longer
// selected.
void TagPickerField::remove(const std::string& tag) {
  if (binding_.setSelectedTags) binding_.setSelectedTags(model().removing(tag));
  render();
}

bool TagPickerField::eventFilter(QObject* watched, QEvent* event) {
  // Accepting ShortcutOverride tells Qt that the field wants the key, so it arrives as a key press
  // and does not trigger a shortcut. Submitting on KeyPress alone makes one press submit once.
  if (watched == search_ && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
      if (event->type() == QEvent::KeyPress) submit();
      event->accept();
      // Return is consumed even when there is nothing to submit. Passed on, it could reach a
      // surrounding dialog and press its default button.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void TagPickerField::submit() {
  // The model picks what Return means for the current query; without a choice nothing changes. A
  // choice takes the same path as a click on a row.
  if (const auto choice = model().submitChoice()) add(*choice);
}

}  // namespace orvek
