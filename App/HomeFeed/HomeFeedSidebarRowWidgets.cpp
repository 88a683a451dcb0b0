/*
 * Builds the widget rows in their constructors: labels, buttons and chips are made once from the
 * given values, and nothing here changes them afterwards, so new values need a new widget. The
 * state view picks one of two arrangements by the kind it is given. The suggestions view uses no
 * Qt layout; one routine both measures and places its chips, so the height it reports and the
 * positions it sets agree. Children belong to their view through Qt parentage, and a click runs a
 * stored copy of the caller's callback, which may be empty.
 */
#include "App/HomeFeed/HomeFeedSidebarRowWidgets.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/HomeFeed/HomeFeedFilterChips.h"

namespace orvek {

namespace {

// The text can come from data, such as an error message, so it is set as plain text and markup in
// it shows literally. The primary role needs no call because the label keeps its own palette
// colour for it.
QLabel* stateLabel(const QString& text, const QFont& font, ColorRole role, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(font);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignHCenter);
  label->setTextFormat(Qt::PlainText);
  if (role != ColorRole::primaryText) setTextRole(label, role);
  return label;
}

}  // namespace

HomeFeedSidebarStateView::HomeFeedSidebarStateView(const SidebarStateChoice& choice, std::function<void()> onButton,
                                                   QWidget* parent)
    : QWidget(parent), choice_(choice) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::regular, Metrics::page, Metrics::regular, Metrics::page);
  layout->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  // The progress arrangement returns early: button_ stays null, onButton goes unused, and the
  // choice's title and symbol are not read.
  if (choice.kind == SidebarStateChoice::Kind::searching) {
    setObjectName(QStringLiteral("home-search-in-progress"));
    layout->setSpacing(Metrics::medium);
    auto* progress = new QProgressBar(this);
    // An empty range (0 to 0) makes Qt show a busy indicator, since the search has no known
    // length.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(120, 6);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    layout->addWidget(stateLabel(QStringLiteral("Searching conversations\u2026"), AppFont::callout().font(1.0),
                                 ColorRole::secondaryText, this));
    auto* waiting = stateLabel(QString::fromStdString(choice.description), AppFont::caption().font(1.0),
                               ColorRole::tertiaryText, this);
    waiting->setObjectName(QStringLiteral("home-search-waiting-on"));
    layout->addWidget(waiting);
    return;
  }
  layout->setSpacing(Metrics::snug);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Icons::pixmap(choice.symbol, 32, palette().color(QPalette::WindowText)));
  symbol->setAlignment(Qt::AlignHCenter);
  layout->addWidget(symbol);
  auto* title = stateLabel(QString::fromStdString(choice.title),
                           AppFont::title3().withWeight(AppFont::Weight::semibold).font(1.0), ColorRole::primaryText,
                           this);
  title->setObjectName(QStringLiteral("home-state-title"));
  layout->addWidget(title);
  auto* description = stateLabel(QString::fromStdString(choice.description), AppFont::callout().font(1.0),
                                 ColorRole::secondaryText, this);
  description->setObjectName(QStringLiteral("home-state-description"));
  layout->addWidget(description);
  if (!choice.buttonTitle.empty()) {
    button_ = new QPushButton(QString::fromStdString(choice.buttonTitle), this);
    button_->setObjectName(QString::fromStdString(choice.buttonID));
    // Sign In becomes the default button; Retry does not.
    button_->setDefault(choice.kind == SidebarStateChoice::Kind::signedOut);
    // The callback is captured by value, so it outlives the constructor's argument. Calling an
    // empty std::function throws, hence the test. With this view as context, the connection ends
    // when the view is destroyed.
    connect(button_, &QPushButton::clicked, this, [onButton] {
      if (onButton) onButton();
    });
    layout->addSpacing(4);
    layout->addWidget(button_, 0, Qt::AlignHCenter);
  }
}

HomeFeedSidebarRefreshErrorView::HomeFeedSidebarRefreshErrorView(const std::vector<std::string>& labels,
                                                                 std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("home-accounts-refresh-error"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::roomy, Metrics::snug, Metrics::regular, Metrics::snug);
  layout->setSpacing(Metrics::snug);
  const QFont caption = AppFont::caption().font(1.0);
  auto* first = new QLabel(QString::fromStdString(accountsRefreshErrorText(labels)), this);
  first->setFont(caption);
  first->setWordWrap(true);
  first->setTextFormat(Qt::PlainText);
  layout->addWidget(first);
  auto* second = new QLabel(QStringLiteral("Some VMs may be missing or out of date."), this);
  second->setFont(caption);
  second->setWordWrap(true);
  setTextRole(second, ColorRole::secondaryText);
  layout->addWidget(second);
  auto* retry = new QPushButton(QStringLiteral("Retry"), this);
  retry->setObjectName(QStringLiteral("home-accounts-refresh-retry"));
  retry->setFont(caption);
  connect(retry, &QPushButton::clicked, this, [onRetry] {
    if (onRetry) onRetry();
  });
  layout->addWidget(retry, 0, Qt::AlignLeft);
}

HomeFeedSidebarSuggestionsView::HomeFeedSidebarSuggestionsView(const std::vector<std::string>& names,
                                                               std::function<void(const std::string&)> onChoose,
                                                               QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("home-filter-suggestions"));
  for (const auto& name : names) {
    auto* chip = new HomeFeedFilterSuggestionButton(name, this);
    // The name is copied into the handler because the loop variable refers to the caller's vector,
    // which may be gone by the time of a click.
    connect(chip, &QAbstractButton::clicked, this, [onChoose, name] {
      if (onChoose) onChoose(name);
    });
    chips_.push_back(chip);
  }
}

// Flows the chips from left to right and returns the height used; only with apply set does it move
// them. With width 240 and three chips of 100 by 24, two fit (the second ends at 212, within 234),
// the third would end at 318 and wraps to y 36, and the height is 36 + 24 + 4 = 64.
int HomeFeedSidebarSuggestionsView::layoutChips(int width, bool apply) const {
  constexpr int kSpacing = 6, kLeading = 6, kTop = 6, kBottom = 4, kTrailing = 6;
  int x = kLeading, y = kTop, lineHeight = 0;
  for (auto* chip : chips_) {
    const QSize size = chip->sizeHint();
    // The first test keeps a chip wider than the row on the line it starts; without it such a chip
    // would leave an empty line above itself.
    if (x > kLeading && x + size.width() > width - kTrailing) {
      x = kLeading;
      y += lineHeight + kSpacing;
      lineHeight = 0;
    }
    if (apply) chip->setGeometry(QRect(QPoint(x, y), size));
    x += size.width() + kSpacing;
    lineHeight = std::max(lineHeight, size.height());
  }
  // Without chips the height is 10, just the top and bottom insets.
  return y + lineHeight + kBottom;
}

QSize HomeFeedSidebarSuggestionsView::sizeHint() const { return {240, layoutChips(240, false)}; }
int HomeFeedSidebarSuggestionsView::heightForWidth(int width) const { return layoutChips(width, false); }
// This is the one place that positions the chips, so they follow the view's real width rather than
// the 240 points assumed by sizeHint.
void HomeFeedSidebarSuggestionsView::resizeEvent(QResizeEvent*) { layoutChips(width(), true); }

}  // namespace orvek

#include "moc_HomeFeedSidebarRowWidgets.cpp"
