/*
 * Lets the user pick known tags or name new ones, and hands the picked names to a callback in one
 * go. The constructor builds the search field, the staged chips, the create offer and the list of
 * rows once, then connects them. Each handler that edits changes the value model first and then
 * calls render(), which redraws the chips and rows from it, so the widgets never hold state of
 * their own that matters. Nothing leaves the sheet until Add is clicked; closing it any other way
 * drops the picks.
 */
#include "App/VM/Info/AddTagSheet.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Look/Sheet.h"
#include "App/Look/FlowLayout.h"
#include "App/VM/Info/InfoRows.h"
#include "App/Look/LineField.h"
#include "Platform/Widgets/WidgetDisposal.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Label for use inside a clickable row. It lets mouse events through, so a click on the text
// reaches the button underneath instead of stopping at the label.
QLabel* addTagText(const QString& text, const AppFont& font, ColorRole role, QWidget* parent) {
  auto* label = roleLabel(text, font, role, parent);
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// Like addTagText(), it passes clicks on to the button it sits in. The pixmap is coloured once,
// from the parent's palette at the time of the call.
QLabel* addTagSymbol(const char* symbol, int size, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Icons::pixmap(symbol, size, color(role, parent)));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

// A staged name: a pill tinted with the accent colour of the palette it is drawn in.
class StagedChip : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // The corner radius is half the height, which gives round ends at any size: a chip 24 pixels
  // high gets a radius of 12. The colour is looked up at each paint, so a repaint after a palette
  // change uses the new accent.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = color(ColorRole::accent, this);
    fill.setAlphaF(0.18f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
  }
};

}  // namespace

// The last two members of the model start empty: no search text and nothing picked. The sheet
// works on its own copies of the tags and summaries, so it shows the state at opening.
AddTagSheet::AddTagSheet(std::vector<std::string> existingTags, std::vector<TagIntegrationSummary> summaries,
                         std::function<void(std::vector<std::string>)> onSubmit, QWidget* parent)
    : QDialog(parent), model_{std::move(existingTags), std::move(summaries), {}, {}}, onSubmit_(std::move(onSubmit)) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("vm-info-addtag-sheet"),
                             .title = tr("Add Tags"),
                             .header = SheetHeader::toolbar,
                             .scrolls = true,
                             .scrollObjectName = QStringLiteral("vm-info-addtag-list"),
                             .bodyMargins = QMargins(16, 8, 16, 16),
                             .bodySpacing = 12,
                             .minimumWidth = 440,
                             .width = 480,
                             .height = 520});
  // The sheet opens 520 high and may be shrunk to 420, no further.
  setMinimumHeight(420);
  QWidget* body = sheet.bodyWidget();

  auto* searchSection = new InfoSection(QString(), body);
  auto* searchRow = new QHBoxLayout;
  searchRow->setSpacing(Metrics::compact);
  searchRow->addWidget(addTagSymbol("magnifyingglass", 14, ColorRole::secondaryText, searchSection->box()));
  search_ = new LineField(searchSection->box());
  search_->setObjectName(QStringLiteral("vm-info-addtag-search"));
  search_->setAccessibleName(tr("Search or create tag"));
  search_->setPlaceholderText(tr("Search or create tag"));
  search_->setFrame(false);
  setAppFont(search_, AppFont::body().monospaced());
  searchRow->addWidget(search_, 1);
  clear_ = new QToolButton(searchSection->box());
  clear_->setObjectName(QStringLiteral("vm-info-addtag-clear"));
  clear_->setAccessibleName(tr("Clear search"));
  clear_->setAutoRaise(true);
  setButtonRole(clear_, ColorRole::secondaryText, "xmark.circle.fill");
  searchRow->addWidget(clear_);
  searchSection->rows()->addLayout(searchRow);
  sheet.body()->addWidget(searchSection);

  // What "Add" will add: every picked name, so a new one staged from the search field is seen before it is added.
  auto* stagedSection = new InfoSection(tr("To add"), body);
  stagedSection->setObjectName(QStringLiteral("vm-info-addtag-staged-section"));
  stagedSection_ = stagedSection;
  stagedBox_ = stagedSection->box();
  auto* chips = new QWidget(stagedBox_);
  chips->setObjectName(QStringLiteral("vm-info-addtag-staged"));
  staged_ = new FlowBoxLayout(Metrics::snug, chips);
  staged_->setContentsMargins(Metrics::noMargins);
  stagedSection->rows()->addWidget(chips);
  sheet.body()->addWidget(stagedSection);

  // The create offer.
  auto* createSection = new InfoSection(QString(), body);
  createSection->setObjectName(QStringLiteral("vm-info-addtag-create-section"));
  create_ = new QPushButton(createSection->box());
  create_->setObjectName(QStringLiteral("vm-info-addtag-create"));
  create_->setFlat(true);
  // Push buttons in a QDialog are auto-default, which lets the dialog pass Enter to them. Here the
  // search field's returnPressed handler decides what Enter does with the create offer.
  create_->setAutoDefault(false);
  auto* createRow = new QHBoxLayout(create_);
  createRow->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
  createRow->setSpacing(Metrics::medium);
  createRow->addWidget(addTagSymbol("plus.circle.fill", 18, ColorRole::accent, create_));
  auto* createTexts = new QVBoxLayout;
  createTexts->setSpacing(Metrics::tight);
  createTitle_ = addTagText(QString(), AppFont::body().monospaced(), ColorRole::primaryText, create_);
  createTexts->addWidget(createTitle_);
  createTexts->addWidget(addTagText(tr("new tag"), AppFont::caption(), ColorRole::secondaryText, create_));
  createRow->addLayout(createTexts);
  createRow->addStretch(1);
  // QPushButton computes its size hint from its own text and icon and ignores a layout placed
  // inside it. Without this minimum the button, which has no text, would be too low for its two
  // lines.
  create_->setMinimumHeight(createRow->sizeHint().height());
  createSection->rows()->addWidget(create_);
  sheet.body()->addWidget(createSection);

  auto* tagsSection = new InfoSection(QString(), body);
  rowsBox_ = tagsSection->box();
  rows_ = tagsSection->rows();
  // This label must stay the first item of rows_: renderRows() keeps index 0 and clears everything
  // after it.
  empty_ = addTagText(QString(), AppFont::footnote(), ColorRole::secondaryText, rowsBox_);
  empty_->setObjectName(QStringLiteral("vm-info-addtag-empty"));
  empty_->setWordWrap(true);
  rows_->addWidget(empty_);
  sheet.body()->addWidget(tagsSection);

  sheet.addCancelButton(tr("Cancel"), QStringLiteral("vm-info-addtag-cancel"));
  add_ = sheet.addPrimaryButton(tr("Add"), QStringLiteral("vm-info-addtag-confirm"));
  sheet.finish();

  connect(search_, &LineField::textEdited, this, [this](const QString& text) {
    model_.query = text.toStdString();
    render();
  });
  // The check is needed because click() also works on a hidden button, as long as it is enabled.
  // Without it, Enter would call create() even when no new tag is on offer.
  connect(search_, &LineField::returnPressed, this, [this] {
    if (model_.canCreate()) create_->click();
  });
  connect(clear_, &QToolButton::clicked, this, [this] {
    model_.query.clear();
    render();
  });
  // create() may change both the query and the picks, so the whole sheet is redrawn, search field
  // included.
  connect(create_, &QPushButton::clicked, this, [this] {
    model_.create();
    render();
  });
  // The callback is moved out and the member set to null before the call, so a second click cannot
  // submit the same tags again. The null is set explicitly because a moved-from std::function has
  // an unspecified value. An empty pick list closes the sheet without a call.
  connect(add_, &QPushButton::clicked, this, [this] {
    auto picked = model_.submission();
    auto submit = std::move(onSubmit_);
    onSubmit_ = nullptr;
    if (submit && !picked.empty()) submit(std::move(picked));
    accept();
  });
  // The first drawing, needed because the sections and texts above are created without regard to
  // the model's state.
  render();
}

void AddTagSheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Typing searches (or names a new tag) from the start.
  search_->setFocus(Qt::OtherFocusReason);
}

void AddTagSheet::render() {
  const QString query = QString::fromStdString(model_.query);
  // Written only when it differs, as after the clear button. Setting the text on every keystroke
  // would throw the cursor to the end while the user edits in the middle.
  if (search_->text() != query) search_->setText(query);
  clear_->setVisible(!model_.query.empty());
  const bool creates = model_.canCreate();
  // Two steps up from the button, past its box, is the section. Hiding that takes the frame away
  // too, where hiding the button alone would leave an empty box.
  create_->parentWidget()->parentWidget()->setVisible(creates);
  createTitle_->setText(tr("Create \u201c%1\u201d").arg(QString::fromStdString(model_.normalizedQuery())));
  create_->setAccessibleName(createTitle_->text());
  // Text still in the search field does not count: a new name has to be staged with the create
  // offer before Add is enabled.
  add_->setEnabled(!model_.picked.empty());
  renderStaged();
  renderRows();
}

// Rebuilds the chips from nothing. A layout item taken out belongs to the caller and is deleted at
// once, but its widget goes through discardLater(): this can run inside the click of a button on
// that very chip, which must not be destroyed during its own signal.
void AddTagSheet::renderStaged() {
  while (auto* item = staged_->takeAt(0)) {
    if (auto* widget = item->widget()) platform::discardLater(widget);
    delete item;
  }
  // The same call supplies the names sent by Add, so the chips show exactly what will be
  // submitted.
  const auto picked = model_.submission();
  stagedSection_->setVisible(!picked.empty());
  for (const auto& tag : picked) {
    auto* chip = new StagedChip(staged_->parentWidget());
    chip->setObjectName(QStringLiteral("vm-info-addtag-staged-") + QString::fromStdString(tag));
    auto* layout = new QHBoxLayout(chip);
    layout->setContentsMargins(Metrics::regular, Metrics::tight, Metrics::small, Metrics::tight);
    layout->setSpacing(Metrics::tight);
    auto* name = addTagText(QString::fromStdString(tag), AppFont::body().monospaced(), ColorRole::primaryText, chip);
    name->setTextFormat(Qt::PlainText);
    layout->addWidget(name);
    auto* remove = new QToolButton(chip);
    remove->setObjectName(QStringLiteral("vm-info-addtag-unstage-") + QString::fromStdString(tag));
    const QString label = tr("Don\u2019t add %1").arg(QString::fromStdString(tag));
    remove->setAccessibleName(label);
    remove->setToolTip(plainToolTip(label));
    remove->setAutoRaise(true);
    setButtonRole(remove, ColorRole::secondaryText, "xmark.circle.fill");
    layout->addWidget(remove);
    // The tag is captured by value because the list it comes from ends with this function. A chip
    // exists only for a picked tag, so toggling removes the pick. Focus moves to the search field
    // since the clicked button goes away with its chip.
    connect(remove, &QToolButton::clicked, this, [this, tag] {
      model_.toggle(tag);
      render();
      search_->setFocus(Qt::OtherFocusReason);
    });
    chip->setAccessibleName(QString::fromStdString(tag));
    staged_->addWidget(chip);
  }
}

void AddTagSheet::renderRows() {
  // Index 0 is the empty-list label and stays. Taking index 1 repeatedly works because the later
  // items move down: with 4 items it runs three times.
  while (rows_->count() > 1) {
    auto* item = rows_->takeAt(1);
    if (auto* widget = item->widget()) {
      platform::discardLater(widget);
    }
    delete item;
  }
  const auto shown = model_.filteredSummaries();
  empty_->setVisible(shown.empty());
  empty_->setText(QString::fromStdString(model_.emptyText()));
  for (const auto& summary : shown) {
    const bool applied = model_.isApplied(summary.tag);
    const bool picked = model_.isPicked(summary.tag);
    auto* row = new QPushButton(rowsBox_);
    row->setObjectName(QStringLiteral("vm-info-addtag-row-") + QString::fromStdString(summary.tag));
    row->setFlat(true);
    row->setAutoDefault(false);
    // A tag the VM already has is listed but cannot be toggled, so it cannot be picked here.
    row->setEnabled(!applied);
    row->setCheckable(false);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(Metrics::none, Metrics::small, Metrics::none, Metrics::small);
    layout->setSpacing(Metrics::regular);
    // Three looks: an applied tag has a filled check in the secondary colour, a picked one a
    // filled check in the accent colour, any other an empty circle. Applied wins if both hold.
    layout->addWidget(addTagSymbol(applied || picked ? "checkmark.circle.fill" : "circle", 18,
                                   picked && !applied ? ColorRole::accent : ColorRole::secondaryText, row));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(Metrics::tight);
    auto* title = new QHBoxLayout;
    title->setSpacing(Metrics::snug);
    title->addWidget(addTagText(QString::fromStdString(summary.tag), AppFont::body().monospaced(),
                                applied ? ColorRole::secondaryText : ColorRole::primaryText, row));
    if (applied) {
      auto* badge = addTagText(tr("applied"), AppFont::caption2(), ColorRole::secondaryText, row);
      badge->setObjectName(QStringLiteral("vm-info-addtag-applied"));
      // A style sheet needs plain numbers, so the role's colour is split into channels; 100, 110,
      // 120 becomes rgba(100, 110, 120, 0.15).
      const QColor fill = color(ColorRole::secondaryText, row);
      badge->setStyleSheet(QStringLiteral("QLabel { padding: 1px 6px; border-radius: 7px; background: rgba(%1, %2, %3, 0.15); }")
                               .arg(fill.red())
                               .arg(fill.green())
                               .arg(fill.blue()));
      title->addWidget(badge);
    }
    title->addStretch(1);
    texts->addLayout(title);
    const std::string line = AddTagModel::integrationSummaryText(summary.integrations, summary.more);
    // A tag without integrations gets no second line, so its row is lower than the others.
    if (!summary.integrations.empty()) {
      auto* integrations = new ElidingLabel(Qt::ElideRight, row);
      integrations->setAttribute(Qt::WA_TransparentForMouseEvents);
      integrations->setFullText(QString::fromStdString(line));
      setAppFont(integrations, AppFont::caption());
      setTextRole(integrations, ColorRole::secondaryText);
      texts->addWidget(integrations);
    }
    layout->addLayout(texts, 1);
    // Set last, once all the texts are in the layout, for the same reason as on the create button:
    // the button's own size hint does not count them.
    row->setMinimumHeight(layout->sizeHint().height());
    // The button has no text of its own, and the check mark is only a picture, so the name and its
    // state are given to screen readers in words.
    row->setAccessibleName(QString::fromStdString(summary.tag) + (applied ? tr(", applied") : picked ? tr(", picked") : QString()));
    // A copy for the handler below, since `summary` refers into a list that is gone when the click
    // arrives.
    const std::string tag = summary.tag;
    // render() replaces every row, the clicked one included, so the new row has to be looked up by
    // its object name.
    connect(row, &QPushButton::clicked, this, [this, tag] {
      model_.toggle(tag);
      render();
      // The keyboard stays on the row it was on.
      const QString rowName = QStringLiteral("vm-info-addtag-row-") + QString::fromStdString(tag);
      for (auto* redrawn : rowsBox_->findChildren<QPushButton*>(rowName)) {
        if (!redrawn->isHidden()) redrawn->setFocus(Qt::OtherFocusReason);
      }
    });
    rows_->addWidget(row);
  }
}

}  // namespace orvek

#include "moc_AddTagSheet.cpp"
