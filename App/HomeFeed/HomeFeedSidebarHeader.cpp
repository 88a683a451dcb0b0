/*
 * Builds the header's widgets once and afterwards only shows, hides and refills them. Each update
 * stores the callbacks first, then sets visibility, rebuilds the chips if they changed, and hands
 * the text binding and callbacks on to the search field. The button and chip handlers look the
 * callbacks up when clicked, so they use those of the latest update. Title and capsule share one
 * stretch slot in the row, with one of them visible at a time.
 */
#include "App/HomeFeed/HomeFeedSidebarHeader.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolButton>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"

namespace orvek {

namespace {

// The search capsule paints a rounded background in the palette's button colour.
class SearchCapsule : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    QColor fill = palette().color(QPalette::Base);
    p.setBrush(fill);
    // Half a pixel is taken off each side so the smoothed edge stays inside the widget. At a
    // height of 28 the shape is 27 high with a radius of 13.5, which makes both ends half circles.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
  }
};

QLabel* magnifier(QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(Icons::pixmap("magnifyingglass", 13, color(ColorRole::secondaryText, parent)));
  label->setContentsMargins(Metrics::tight, Metrics::none, Metrics::none, Metrics::none);
  return label;
}

}  // namespace

HomeFeedSidebarHeader::HomeFeedSidebarHeader(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("home-sidebar-header"));
  // The 5 and 4 are the row's top and bottom margins, which leaves 30 for content, enough for the
  // capsule and search button at 28. Change them together with the margins here and in update().
  setFixedHeight(30 + 5 + 4);
  row_ = new QHBoxLayout(this);
  row_->setContentsMargins(15, 5, 14, 4);
  row_->setSpacing(Metrics::snug);

  title_ = new QLabel(this);
  title_->setObjectName(QStringLiteral("home-title"));
  title_->setFont(AppFont::title3().withWeight(AppFont::Weight::semibold).font(1.0));
  title_->setTextFormat(Qt::PlainText);
  title_->setAccessibleName(QStringLiteral("home-title"));
  row_->addWidget(title_, 1);

  capsule_ = new SearchCapsule(this);
  capsule_->setObjectName(QStringLiteral("home-search-capsule"));
  capsule_->setFixedHeight(28);
  capsuleRow_ = new QHBoxLayout(capsule_);
  capsuleRow_->setContentsMargins(Metrics::snug, Metrics::none, Metrics::snug, Metrics::none);
  capsuleRow_->setSpacing(Metrics::small);
  capsuleRow_->addWidget(magnifier(capsule_));
  chipsBox_ = new QWidget(capsule_);
  chipsRow_ = new QHBoxLayout(chipsBox_);
  chipsRow_->setContentsMargins(Metrics::noMargins);
  chipsRow_->setSpacing(Metrics::tight);
  capsuleRow_->addWidget(chipsBox_);
  field_ = new SearchField(SearchFieldConfig{}, capsule_);
  capsuleRow_->addWidget(field_, 1);
  row_->addWidget(capsule_, 1);

  searchButton_ = new QToolButton(this);
  searchButton_->setObjectName(QStringLiteral("home-search-button"));
  searchButton_->setAutoRaise(true);
  searchButton_->setFixedSize(28, 28);
  searchButton_->setIconSize(QSize(13, 13));
  setButtonRole(searchButton_, ColorRole::secondaryText, "magnifyingglass");
  searchButton_->setToolTip(QStringLiteral("Search"));
  searchButton_->setAccessibleName(QStringLiteral("Search"));
  // Connected once: the handler reads actions_ at the click, so a later update needs no
  // reconnecting. An empty callback makes the click do nothing.
  connect(searchButton_, &QToolButton::clicked, this, [this] {
    if (actions_.toggleSearch) actions_.toggleSearch();
  });
  row_->addWidget(searchButton_);

  filter_ = new SidebarFilterButton(this);
  row_->addWidget(filter_);
  capsule_->hide();
}

int HomeFeedSidebarHeader::leadingPadding() const { return row_->contentsMargins().left(); }

// This name hides QWidget::update(), so a plain repaint of the header has to be asked for as
// QWidget::update(). The actions are stored before anything else because the field's config and
// the filter button below are filled from them.
void HomeFeedSidebarHeader::update(const SidebarHeaderValues& values, SidebarHeaderActions actions) {
  actions_ = std::move(actions);
  const QString titleText = values.conversationsMode ? QStringLiteral("Conversations") : QStringLiteral("VMs");
  if (title_->text() != titleText) title_->setText(titleText);
  row_->setContentsMargins(values.searchVisible ? 9 : 15, 5, 14, 4);
  title_->setVisible(!values.searchVisible);
  capsule_->setVisible(values.searchVisible);
  // The search button shows at rest; in use the field takes its place.
  searchButton_->setVisible(!values.searchVisible);
  // Chips are rebuilt only when the list differs, so re-rendering at each typed letter does not
  // replace the buttons the user may be about to click.
  if (values.chips != shownChips_) rebuildChips(values.chips);

  SearchFieldConfig config;
  config.text = actions_.text;
  config.prompt = values.prompt;
  config.focusRequest = values.focusRequest;
  config.focusChanged = actions_.focusChanged;
  config.onEscape = actions_.onEscape;
  config.onSubmit = actions_.onSubmit;
  config.onDown = actions_.onDown;
  // The binding and callbacks are passed on in both cases; only the focus request differs. If the
  // field has handled request 3 and 4 arrives while it is hidden, it is given 3 again, and 4
  // reaches it with the first update that shows it.
  if (values.searchVisible) {
    field_->update(std::move(config));
  } else {
    // A hidden field keeps its text in step but takes no focus until it shows again.
    config.focusRequest = field_->handledFocusRequest();
    field_->update(std::move(config));
  }
  filter_->update(values.filterActive, actions_.describeFilterMenu);
}

void HomeFeedSidebarHeader::rebuildChips(const std::vector<SearchChip>& chips) {
  shownChips_ = chips;
  while (auto* item = chipsRow_->takeAt(0)) {
    // takeAt() hands over the layout item but not its widget, so both are released here. The
    // widget goes later, because this rebuild can run inside the click of a chip's own remove
    // button, which must outlive its signal.
    if (auto* w = item->widget()) w->deleteLater();
    delete item;
  }
  for (const auto& chip : chips) {
    auto* box = new QWidget(chipsBox_);
    box->setObjectName(QString::fromStdString("home-filter-chip-" + chip.label));
    box->setAutoFillBackground(false);
    box->setAttribute(Qt::WA_StyledBackground);  // the sheet's tint is drawn only with it
    // By class, not by name: a chip's name holds a colon ("vm:..."), which a selector reads as a state. ".QWidget"
    // is the box alone, not its label and button.
    setRoleStyleSheet(box, [](const QPalette& p) {
      return QStringLiteral(".QWidget { background: %1; border-radius: 9px; }")
          .arg(cssColor(color(ColorRole::selection, p)));
    });
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(Metrics::compact, Metrics::nudge, Metrics::small, Metrics::nudge);
    layout->setSpacing(Metrics::small);
    auto* label = new QLabel(QString::fromStdString(chip.label), box);
    label->setFont(AppFont::footnote().font(1.0));
    setTextRole(label, ColorRole::accent);
    layout->addWidget(label);
    auto* remove = new QToolButton(box);
    remove->setObjectName(QString::fromStdString("home-filter-remove-" + chip.label));
    remove->setAccessibleName(QString::fromStdString("Remove filter " + chip.label));
    remove->setAutoRaise(true);
    setButtonRole(remove, ColorRole::accent, "xmark");
    remove->setIconSize(QSize(9, 9));
    remove->setFixedSize(14, 14);
    // The chip is captured by value, since the list it came from belongs to the caller and may be
    // gone by the time of the click.
    connect(remove, &QToolButton::clicked, this, [this, chip] {
      if (actions_.removeChip) actions_.removeChip(chip);
    });
    layout->addWidget(remove);
    chipsRow_->addWidget(box);
  }
  // A hidden box takes no room or spacing in the capsule's layout, so without chips the field sits
  // right after the magnifier.
  chipsBox_->setVisible(!chips.empty());
}

}  // namespace orvek

#include "moc_HomeFeedSidebarHeader.cpp"
