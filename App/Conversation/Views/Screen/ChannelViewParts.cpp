#include "App/Conversation/Views/Screen/ChannelViewParts.h"

#include <algorithm>

#include <QtCore/QEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QDialog>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AccountViews.h"
#include "App/Composer/ComposerMenuRows.h"
#include "App/Composer/NewProfileSheet.h"
#include "App/Composer/PopUpAnchor.h"
#include "App/Conversation/ChannelViewModel.h"
#include "Platform/Scheduler.h"
#include "App/Conversation/VMChooserRules.h"
#include "App/Look/AppFont.h"
#include "App/Look/Metrics.h"
#include "App/Look/ScreenFit.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Sheet.h"
#include "App/Networking/API/ModelCatalog.h"
#include "App/Look/LineField.h"
#include "Platform/ErrorText.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"
#include "App/Look/PlainToolTip.h"

namespace orvek::channelview {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

QLabel* symbolLabel(const std::string& symbol, int size, QWidget* parent, ColorRole role = ColorRole::secondaryText) {
  auto* label = new QLabel(parent);
  label->setPixmap(Icons::icon(symbol, color(role, parent)).pixmap(size, size));
  return label;
}

QLabel* textLabel(const QString& text, const AppFont& font, QWidget* parent,
                  std::optional<ColorRole> role = std::nullopt) {
  auto* label = new QLabel(text, parent);
  setAppFont(label, font);
  if (role) setTextRole(label, *role);
  return label;
}

// A centred explanatory paragraph: it asks for the height its lines take at its own width (up to 420 px), so a
// layout that centres it gives it every line rather than the height of one line at the layout's width.
class CentredParagraph : public QLabel {
 public:
  CentredParagraph(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override {
    const int width = std::min(kWidth, std::max(kMinimumWidth, fontMetrics().horizontalAdvance(text()) + 8));
    return {width, QLabel::heightForWidth(width)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }
  bool hasHeightForWidth() const override { return false; }

  static constexpr int kWidth = 420;
  static constexpr int kMinimumWidth = 320;
};

void named(QWidget* widget, const QString& name) {
  widget->setObjectName(name);
  widget->setAccessibleName(name);
}

}  // namespace

// ---- Delayed reveal ----

DelayedReveal::DelayedReveal(QWidget* widget, double fadeSeconds)
    : effect_(new QGraphicsOpacityEffect(widget)), fadeSeconds_(fadeSeconds) {
  widget->setGraphicsEffect(effect_);
  set(false);
}

double DelayedReveal::opacity() const { return effect_->opacity(); }

void DelayedReveal::set(bool shown) {
  revealed_ = shown;
  effect_->setOpacity(shown ? 1.0 : 0.0);
}

void DelayedReveal::arm(double delaySeconds, const platform::TaskScope& tasks) {
  timer_.reset();
  if (delaySeconds <= 0) {
    set(true);
    return;
  }
  set(false);
  timer_ = platform::postToMainAfter(platform::seconds(delaySeconds), tasks.bind([this, &tasks] {
    if (fadeSeconds_ <= 0) {
      set(true);
      return;
    }
    revealed_ = true;
    fadeStart_ = platform::Scheduler::shared().now();
    fadeStep(tasks);
  }));
}

void DelayedReveal::fadeStep(const platform::TaskScope& tasks) {
  const double t =
      std::clamp(platform::toSeconds(platform::Scheduler::shared().now() - fadeStart_) / fadeSeconds_, 0.0, 1.0);
  // Ease-out: fast at first, settling into full opacity.
  effect_->setOpacity(1.0 - (1.0 - t) * (1.0 - t));
  if (t >= 1.0) {
    timer_.reset();
    return;
  }
  timer_ = platform::postToMainAfter(platform::seconds(1.0 / 60), tasks.bind([this, &tasks] { fadeStep(tasks); }));
}

// ---- Loading placeholder ----

LoadingPlaceholder::LoadingPlaceholder(const QString& objectName, QWidget* parent)
    : QWidget(parent), reveal_(this, 0.2) {
  named(this, objectName);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::sheet, Metrics::none);
  layout->setSpacing(Metrics::regular);
  layout->addStretch(1);
  auto* title = textLabel(tr("Loading conversation\u2026"), AppFont::subheadline().withWeight(AppFont::Weight::medium),
                          this, ColorRole::primaryText);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  progress_ = textLabel({}, AppFont::caption().monospacedDigits(), this, ColorRole::secondaryText);
  progress_->setObjectName(objectName + QStringLiteral("-progress"));
  progress_->setAlignment(Qt::AlignCenter);
  progress_->setWordWrap(true);
  layout->addWidget(progress_);
  bar_ = new QProgressBar(this);
  bar_->setMaximumWidth(220);
  bar_->setTextVisible(false);
  bar_->setFixedHeight(6);
  layout->addWidget(bar_, 0, Qt::AlignHCenter);
  slug_ = textLabel({}, AppFont::caption2(), this, ColorRole::tertiaryText);
  slug_->setAlignment(Qt::AlignCenter);
  slug_->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::sheet, Metrics::none);
  layout->addWidget(slug_);
  layout->addStretch(1);
  restartReveal();
}

void LoadingPlaceholder::restartReveal() { reveal_.arm(0.5, tasks_); }

QString LoadingPlaceholder::progressText() const { return progress_->text(); }

void LoadingPlaceholder::setProgress(const std::optional<std::string>& slug, std::int64_t bytes,
                                     std::int64_t messages, std::optional<std::int64_t> expected,
                                     bool streamConnected) {
  const std::string text = LoadingPlaceholderText::progressText(bytes, messages, expected, streamConnected);
  progress_->setText(qs(text));
  progress_->setVisible(!text.empty());
  if (const auto fraction = LoadingPlaceholderText::progressFraction(messages, expected)) {
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(*fraction * 1000));
  } else {
    bar_->setRange(0, 0);  // indeterminate
  }
  const bool showsSlug = slug && !slug->empty();
  slug_->setVisible(showsSlug);
  if (showsSlug) {
    slug_->setText(fontMetrics().elidedText(qs(*slug), Qt::ElideMiddle, std::max(120, width() - 48)));
    slug_->setToolTip(plainToolTip(qs(*slug)));
  }
}

// ---- Unable to load ----

QWidget* makeUnavailableView(const QString& objectName, const std::string& symbol, const QString& label,
                             const QString& description, QWidget* parent, QPushButton** button,
                             const QString& buttonText, const QString& buttonName) {
  auto* view = new QWidget(parent);
  view->setObjectName(objectName + QStringLiteral("-view"));
  auto* layout = new QVBoxLayout(view);
  layout->setSpacing(Metrics::compact);
  layout->addStretch(1);
  auto* icon = symbolLabel(symbol, 36, view);
  layout->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = textLabel(label, AppFont::title3().withWeight(AppFont::Weight::semibold), view, ColorRole::primaryText);
  named(title, objectName);
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* text = new CentredParagraph(description, view);
  setAppFont(text, AppFont::subheadline());
  setTextRole(text, ColorRole::secondaryText);
  text->setObjectName(objectName + QStringLiteral("-description"));
  layout->addWidget(text, 0, Qt::AlignHCenter);
  if (button) {
    *button = new QPushButton(buttonText, view);
    named(*button, buttonName);
    layout->addWidget(*button, 0, Qt::AlignHCenter);
  }
  layout->addStretch(1);
  return view;
}

UnableToLoadView::UnableToLoadView(QWidget* parent) : QWidget(parent) {
  named(this, QStringLiteral("channel-unable-to-load"));
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(Metrics::compact);
  layout->addStretch(1);
  layout->addWidget(symbolLabel("exclamationmark.triangle", 36, this), 0, Qt::AlignHCenter);
  auto* title = textLabel(tr("Unable to Load"), AppFont::title3().withWeight(AppFont::Weight::semibold), this,
                          ColorRole::primaryText);
  title->setObjectName(QStringLiteral("channel-unable-to-load-title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  description_ = textLabel({}, AppFont::subheadline(), this, ColorRole::secondaryText);
  description_->setObjectName(QStringLiteral("channel-unable-to-load-description"));
  description_->setAlignment(Qt::AlignCenter);
  description_->setWordWrap(true);
  description_->setMinimumWidth(320);
  description_->setMaximumWidth(420);
  description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(description_, 0, Qt::AlignHCenter);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  signIn_ = new QPushButton(tr("Sign In"), this);
  named(signIn_, QStringLiteral("channel-load-sign-in"));
  signIn_->setDefault(true);
  buttons->addWidget(signIn_);
  retry_ = new QPushButton(tr("Retry"), this);
  named(retry_, QStringLiteral("channel-load-retry"));
  buttons->addWidget(retry_);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
}

void UnableToLoadView::show(const std::string& description, bool offersSignIn) {
  description_->setText(qs(description));
  signIn_->setVisible(offersSignIn);
}

// ---- Welcome and archived bar ----

QWidget* makeWelcome(QWidget* parent) {
  auto* view = new QWidget(parent);
  named(view, QStringLiteral("channel-welcome"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(Metrics::none, Metrics::section, Metrics::none, Metrics::section);
  layout->setSpacing(Metrics::roomy);
  layout->addStretch(1);
  layout->addWidget(symbolLabel("sparkles", 32, view, ColorRole::accent), 0, Qt::AlignHCenter);
  auto* title = textLabel(QObject::tr("New Conversation"), AppFont::title2().withWeight(AppFont::Weight::semibold),
                          view, ColorRole::primaryText);
  title->setObjectName(QStringLiteral("channel-welcome-title"));
  title->setAlignment(Qt::AlignCenter);
  layout->addWidget(title);
  auto* text = textLabel(QObject::tr("Drevan is your coding agent. Ask Drevan to read code, run commands, or build "
                                     "something \u2014 Drevan works in your VM and reports back."),
                         AppFont::subheadline(), view, ColorRole::secondaryText);
  text->setObjectName(QStringLiteral("channel-welcome-text"));
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  // At most 360 wide with 24 on each side; the height its lines need at that width (the stack would give less).
  text->setFixedWidth(360 - 48);
  text->setMinimumHeight(text->heightForWidth(360 - 48));
  layout->addWidget(text, 0, Qt::AlignHCenter);
  return view;
}

QWidget* makeArchivedBar(QWidget* parent, QPushButton** unarchive) {
  auto* outer = new QWidget(parent);
  named(outer, QStringLiteral("chat-archived-bar"));
  auto* outerLayout = new QVBoxLayout(outer);
  outerLayout->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::medium);
  auto* card = new QFrame(outer);
  card->setObjectName(QStringLiteral("chat-archived-bar-card"));
  setRoleStyleSheet(card, [](const QPalette& p) {
    QColor fill = color(ColorRole::secondaryText, p);
    fill.setAlphaF(0.10);
    return QStringLiteral("#chat-archived-bar-card { background: %1; border-radius: 14px; }").arg(cssColor(fill));
  });
  auto* row = new QHBoxLayout(card);
  row->setContentsMargins(Metrics::roomy, Metrics::medium, Metrics::roomy, Metrics::medium);
  row->setSpacing(Metrics::medium);
  row->addWidget(symbolLabel("archivebox", 16, card));
  auto* text = textLabel(QObject::tr("This conversation is archived."), AppFont::callout(), card,
                         ColorRole::secondaryText);
  text->setWordWrap(true);
  text->setMaximumHeight(text->fontMetrics().lineSpacing() * 2 + 2);
  row->addWidget(text, 1);
  row->addSpacing(8);
  *unarchive = new QPushButton(Icons::icon("tray.and.arrow.up"), QObject::tr("Unarchive"), card);
  named(*unarchive, QStringLiteral("chat-unarchive"));
  (*unarchive)->setDefault(true);
  row->addWidget(*unarchive);
  outerLayout->addWidget(card);
  return outer;
}

// ---- Banner slot ----

BannerSlot::BannerSlot(std::shared_ptr<AccountsSource> accounts, QWidget* parent)
    : QWidget(parent), accounts_(std::move(accounts)) {
  setObjectName(QStringLiteral("channel-banner-slot"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::none);
  banner_ = new QFrame(this);
  banner_->setObjectName(QStringLiteral("channel-banner"));
  setRoleStyleSheet(banner_, [](const QPalette& p) {
    return QStringLiteral("#channel-banner { background: %1; }").arg(cssColor(color(ColorRole::secondaryBackground, p)));
  });
  auto* row = new QHBoxLayout(banner_);
  row->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
  row->setSpacing(Metrics::compact);
  icon_ = new QLabel(banner_);
  icon_->setObjectName(QStringLiteral("channel-banner-symbol"));
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  auto* column = new QWidget(banner_);
  column->setObjectName(QStringLiteral("channel-banner-text"));
  column->installEventFilter(this);
  auto* texts = new QVBoxLayout(column);
  texts->setContentsMargins(Metrics::noMargins);
  texts->setSpacing(Metrics::hairline);
  title_ = textLabel({}, AppFont::caption(), column, ColorRole::secondaryText);
  title_->setObjectName(QStringLiteral("channel-banner-title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  title_->installEventFilter(this);
  title_->setCursor(Qt::PointingHandCursor);
  texts->addWidget(title_);
  detail_ = textLabel({}, AppFont::caption2(), column, ColorRole::tertiaryText);
  named(detail_, QStringLiteral("channel-banner-detail"));
  detail_->setTextFormat(Qt::PlainText);
  detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  detail_->installEventFilter(this);
  texts->addWidget(detail_);
  row->addWidget(column, 1);
  auto* retry = new QPushButton(tr("Retry"), banner_);
  named(retry, QStringLiteral("channel-banner-retry"));
  setAppFont(retry, AppFont::caption());
  connect(retry, &QPushButton::clicked, this, [this] {
    if (onRetry_) onRetry_();
  });
  row->addWidget(retry, 0, Qt::AlignVCenter);
  layout->addWidget(banner_);
  banner_->hide();
  hide();
}

void BannerSlot::show(const ChannelScreen::Banner& banner, const std::optional<std::string>& accountID,
                      std::function<void()> onRetry) {
  using Kind = ChannelScreen::Banner::Kind;
  onRetry_ = std::move(onRetry);
  const bool sameKind = banner.kind == shown_.kind;
  if (!sameKind) expanded_ = false;  // a new banner instance starts collapsed
  shown_ = banner;
  if (banner.kind != Kind::signedOut || accountID != noticeAccount_) {
    delete notice_;
    notice_ = nullptr;
    noticeAccount_.reset();
  }
  if (banner.kind == Kind::signedOut && !notice_ && accounts_ && accountID) {
    AccountIdentity identity{*accountID};
    for (const auto& account : accounts_->accounts()) {
      if (account.id == *accountID) identity = account;
    }
    auto* holder = new QWidget(this);
    auto* padding = new QVBoxLayout(holder);
    padding->setContentsMargins(Metrics::regular, Metrics::snug, Metrics::regular, Metrics::snug);
    padding->addWidget(new SignedOutNotice(*accounts_, identity, /*dismissible=*/false, holder));
    notice_ = holder;
    noticeAccount_ = accountID;
    static_cast<QVBoxLayout*>(layout())->insertWidget(0, notice_);
  }
  const bool showsBanner = banner.kind == Kind::error || banner.kind == Kind::loadFailure;
  banner_->setVisible(showsBanner);
  if (showsBanner) {
    title_->setText(qs(banner.title));
    // The no-connection symbol only when the agent could not be reached; a failed fork or send shows a warning.
    const char* symbol = banner.connectivity ? "wifi.exclamationmark" : "exclamationmark.triangle";
    icon_->setPixmap(Icons::icon(symbol, FixedColor::statusOrange).pixmap(14, 14));
    icon_->setProperty("symbol", QString::fromLatin1(symbol));
    detail_->setVisible(ChannelScreen::bannerShowsDetail(banner));
    detail_->setText(qs(banner.detail.value_or("")));
    applyExpansion();
  }
  setVisible(banner.kind != Kind::none);
}

void BannerSlot::toggleExpanded() {
  expanded_ = !expanded_;
  applyExpansion();
}

void BannerSlot::applyExpansion() {
  const int titleLines = expanded_ ? 0 : 2;
  const int detailLines = expanded_ ? 0 : 1;
  const auto limit = [](QLabel* label, int lines) {
    label->setMaximumHeight(lines == 0 ? QWIDGETSIZE_MAX : label->fontMetrics().lineSpacing() * lines + 2);
    label->setWordWrap(lines != 1);
  };
  limit(title_, titleLines);
  limit(detail_, detailLines);
}

bool BannerSlot::eventFilter(QObject* watched, QEvent* event) {
  // A click anywhere on the text column toggles; the press is taken so that the click is handled once.
  if (event->type() == QEvent::MouseButtonPress) return true;
  if (event->type() == QEvent::MouseButtonRelease) {
    toggleExpanded();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Composer menu overlay ----

ComposerMenuOverlay::ComposerMenuOverlay(ComposerMenuBridge& bridge, QWidget* parent)
    : QFrame(parent), bridge_(bridge) {
  setObjectName(QStringLiteral("composer-menu"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::small, Metrics::small, Metrics::small, Metrics::small);
  list_ = new QListWidget(this);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setObjectName(QStringLiteral("composer-menu-rows"));
  list_->setItemDelegate(new ComposerMenuRowDelegate(list_));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  layout->addWidget(list_);
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { choose(list_->row(item)); });
  hide();
  platform::observeRendering(this, [this] { render(); });
}

void ComposerMenuOverlay::render() {
  const auto& menu = bridge_.menu.get();
  list_->clear();
  if (!menu || menu->items.empty()) {
    hide();
    Q_EMIT menuChanged();
    return;
  }
  named(this, qs(ComposerMenuBridge::identifier(*menu)));
  // The panel's fill follows the colour scheme, also while the menu is open.
  setRoleStyleSheet(this, [name = objectName()](const QPalette& p) {
    QColor stroke = color(ColorRole::separator, p);
    stroke.setAlphaF(0.4f);
    return QStringLiteral("#%3 { background: %1; border: 1px solid %2; border-radius: 10px; }")
        .arg(cssColor(color(ColorRole::groupedBackground, p)), cssColor(stroke), name);
  });
  list_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
  for (std::size_t i = 0; i < menu->items.size(); ++i) {
    const auto& item = menu->items[i];
    const QString text = item.subtitle.empty() ? qs(item.title) : qs(item.title) + QStringLiteral("  \u2014  ") +
                                                                      qs(item.subtitle);
    auto* row = new QListWidgetItem(text, list_);
    row->setData(ComposerMenuRowDelegate::kTitleRole, qs(item.title));
    row->setData(ComposerMenuRowDelegate::kSubtitleRole, qs(item.subtitle));
    row->setData(ComposerMenuRowDelegate::kHighlightedRole, static_cast<int>(i) == menu->selectedIndex);
    row->setData(Qt::AccessibleTextRole, qs(ComposerMenuBridge::identifier(*menu)).chopped(5) + "-" + qs(item.id));
  }
  if (menu->selectedIndex >= 0 && menu->selectedIndex < static_cast<int>(menu->items.size())) {
    list_->scrollToItem(list_->item(menu->selectedIndex));
  }
  const int rowHeight = list_->sizeHintForRow(0);
  list_->setFixedHeight(rowHeight * std::min<int>(static_cast<int>(menu->items.size()), 8) + 4);
  list_->setMinimumWidth(std::max(240, list_->sizeHintForColumn(0) + 24));
  show();
  Q_EMIT menuChanged();
}

QStringList ComposerMenuOverlay::rows() const {
  QStringList out;
  for (int i = 0; i < list_->count(); ++i) out << list_->item(i)->text();
  return out;
}

void ComposerMenuOverlay::choose(int row) {
  const auto& menu = bridge_.menu.peek();
  if (!menu || row < 0 || row >= static_cast<int>(menu->items.size())) return;
  bridge_.picked.set(menu->items[static_cast<std::size_t>(row)].id);
}

// ---- Status pill ----

namespace {
// A tool button that holds a layout of labels: it is as large as they need (a plain tool button sizes itself by its
// own text and icon, so labels laid out on it would be squeezed into a strip).
class LayoutSizedToolButton : public QToolButton {
 public:
  using QToolButton::QToolButton;
  QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QToolButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->totalMinimumSize() : QToolButton::minimumSizeHint();
  }
};
}  // namespace

StatusPillView::StatusPillView(QWidget* parent) : QFrame(parent), reveal_(this) {
  named(this, QStringLiteral("channel-status-pill"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::larger, Metrics::none, Metrics::larger, Metrics::small);
  outer->setSpacing(Metrics::none);
  card_ = new QFrame(this);
  auto* card = card_;
  card->setObjectName(QStringLiteral("channel-status-pill-card"));
  styleCard();
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::none);
  toggle_ = new LayoutSizedToolButton(card);
  named(toggle_, QStringLiteral("channel-status-pill-toggle"));
  toggle_->setAutoRaise(true);
  toggle_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* row = new QHBoxLayout(toggle_);
  row->setContentsMargins(12, 9, 12, 9);
  row->setSpacing(Metrics::compact);
  auto* spinner = new QProgressBar(toggle_);
  spinner->setRange(0, 0);
  spinner->setFixedSize(14, 6);
  spinner->setTextVisible(false);
  row->addWidget(spinner, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(Metrics::hairline);
  title_ = textLabel({}, AppFont::caption().withWeight(AppFont::Weight::medium), toggle_, ColorRole::primaryText);
  title_->setObjectName(QStringLiteral("channel-status-pill-title"));
  texts->addWidget(title_);
  catchUp_ = textLabel({}, AppFont::points(10), toggle_, ColorRole::secondaryText);
  catchUp_->setObjectName(QStringLiteral("channel-status-pill-catch-up"));
  texts->addWidget(catchUp_);
  detail_ = textLabel({}, AppFont::points(10).monospaced(), toggle_, ColorRole::secondaryText);
  detail_->setObjectName(QStringLiteral("channel-status-pill-detail"));
  texts->addWidget(detail_);
  row->addLayout(texts, 1);
  chevron_ = new QLabel(toggle_);
  row->addWidget(chevron_, 0, Qt::AlignVCenter);
  stack->addWidget(toggle_);
  panel_ = textLabel({}, AppFont::points(11).monospaced(), card, ColorRole::secondaryText);
  panel_->setObjectName(QStringLiteral("channel-status-pill-panel"));
  panel_->setContentsMargins(Metrics::regular, Metrics::none, Metrics::regular, Metrics::medium);
  panel_->setTextFormat(Qt::PlainText);
  stack->addWidget(panel_);
  outer->addWidget(card);
  connect(toggle_, &QToolButton::clicked, this, [this] {
    if (!state_ || !StatusPillText::toolSummary(*state_)) return;
    expanded_ = !expanded_;
    renderTexts();
  });
  hide();
}

void StatusPillView::styleCard() {
  QColor stroke = color(ColorRole::separator, this);
  stroke.setAlphaF(0.4);
  card_->setStyleSheet(QStringLiteral("#channel-status-pill-card { background: %1; border: 1px solid %2; "
                                      "border-radius: 14px; }")
                           .arg(cssColor(color(ColorRole::groupedBackground, this)), cssColor(stroke)));
}

void StatusPillView::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // A style sheet keeps the colours it was made with: the card follows a change of palette.
  if (event->type() == QEvent::PaletteChange && card_) styleCard();
}

QString StatusPillView::titleText() const { return title_->text(); }
QString StatusPillView::detailText() const { return catchUp_->isHidden() ? detail_->text() : catchUp_->text(); }

void StatusPillView::setState(const std::optional<StatusPillState>& state) {
  state_ = state;
  if (!state) {
    taskKey_.clear();
    hide();
    return;
  }
  const std::string key = StatusPillText::taskKey(*state);
  if (key != taskKey_ || isHidden()) {
    taskKey_ = key;
    reveal_.arm(StatusPillText::appearanceDelaySeconds(*state), tasks_);
  }
  renderTexts();
  show();
}

void StatusPillView::renderTexts() {
  const auto& s = *state_;
  title_->setText(qs(StatusPillText::title(s)));
  std::optional<std::string> catchUp;
  if (s.kind == StatusPillState::Kind::catchingUp) {
    catchUp = StatusPillText::catchUpDetail(s.since, s.errorKind, s.bytes, s.messagesReceived);
  }
  catchUp_->setVisible(catchUp.has_value());
  catchUp_->setText(qs(catchUp.value_or("")));
  const auto line = StatusPillText::detailLine(s);
  detail_->setVisible(!expanded_ && line);
  if (line) detail_->setText(detail_->fontMetrics().elidedText(qs(*line), Qt::ElideMiddle, 360));
  const auto summary = StatusPillText::toolSummary(s);
  chevron_->setVisible(summary.has_value());
  chevron_->setPixmap(
      Icons::icon(expanded_ ? "chevron.up" : "chevron.down", color(ColorRole::tertiaryText, this)).pixmap(9, 9));
  panel_->setVisible(expanded_ && summary);
  if (summary) panel_->setText(qs(StatusPillText::panelText(*summary)));
  // The lines shown decide the pill's height.
  toggle_->updateGeometry();
}

// ---- Upgrade callout ----

UpgradeCallout::UpgradeCallout(std::function<void()> onUpgrade, std::function<void()> onDismiss, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("drevan-upgrade-callout-slot"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(Metrics::sheet, Metrics::none, Metrics::sheet, Metrics::none);
  outer->addStretch(1);
  auto* card = new QFrame(this);
  named(card, QStringLiteral("drevan-upgrade-callout"));
  card->setMaximumWidth(360);
  card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  setRoleStyleSheet(card, [](const QPalette& p) {
    QColor stroke = FixedColor::statusYellow;
    stroke.setAlphaF(0.5);
    return QStringLiteral("#drevan-upgrade-callout { background: %1; border: 1px solid %2; border-radius: 20px; }")
        .arg(cssColor(color(ColorRole::groupedBackground, p)), cssColor(stroke));
  });
  auto* stack = new QVBoxLayout(card);
  stack->setContentsMargins(Metrics::sheet, Metrics::sheet, Metrics::sheet, Metrics::sheet);
  stack->setSpacing(Metrics::large);
  // The symbol keeps its whole 48 x 48 square: the card never squeezes it.
  auto* icon = new QLabel(card);
  icon->setObjectName(QStringLiteral("drevan-upgrade-callout-icon"));
  icon->setFixedSize(48, 48);
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(Icons::icon("arrow.up.circle.fill", FixedColor::statusYellow).pixmap(48, 48));
  stack->addWidget(icon, 0, Qt::AlignHCenter);
  auto* title = textLabel(tr("Upgrade Drevan"), AppFont::title2().withWeight(AppFont::Weight::bold), card,
                          ColorRole::primaryText);
  title->setAlignment(Qt::AlignCenter);
  title->setWordWrap(true);
  stack->addWidget(title);
  auto* text = textLabel(QStringLiteral("This VM is running an older Drevan not supported by this app."),
                         AppFont::subheadline(), card, ColorRole::secondaryText);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  stack->addWidget(text);
  auto* upgrade = new QPushButton(Icons::icon("arrow.up.circle"), tr("Upgrade Drevan"), card);
  named(upgrade, QStringLiteral("drevan-upgrade-callout-button"));
  setAppFont(upgrade, AppFont::headline());
  upgrade->setDefault(true);
  upgrade->setMinimumHeight(32);
  connect(upgrade, &QPushButton::clicked, this, [onUpgrade] { onUpgrade(); });
  stack->addWidget(upgrade);
  auto* dismiss = new QPushButton(tr("Not now"), card);
  named(dismiss, QStringLiteral("drevan-upgrade-callout-dismiss"));
  dismiss->setFlat(true);
  setAppFont(dismiss, AppFont::subheadline());
  connect(dismiss, &QPushButton::clicked, this, [onDismiss] { onDismiss(); });
  stack->addWidget(dismiss, 0, Qt::AlignHCenter);
  outer->addWidget(card, 0, Qt::AlignHCenter);
  outer->addStretch(1);
}

// ---- New-conversation options card ----

namespace {

struct OptionRowParts {
  QPushButton* button;
  QLabel* value;
  QLabel* chevron;
};

// One option row: icon, title, spacer, value and chevron; the whole row is the button.
OptionRowParts makeOptionRow(QWidget* parent, const QString& objectName, const std::string& icon,
                             const QString& title, bool monospaced) {
  auto* button = new QPushButton(parent);
  button->setObjectName(objectName);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(38);
  auto* row = new QHBoxLayout(button);
  row->setContentsMargins(Metrics::regular, Metrics::medium, Metrics::regular, Metrics::medium);
  row->setSpacing(Metrics::regular);
  auto* iconLabel = symbolLabel(icon, 14, button);
  iconLabel->setFixedWidth(20);
  iconLabel->setAlignment(Qt::AlignCenter);
  row->addWidget(iconLabel);
  row->addWidget(textLabel(title, AppFont::subheadline(), button, ColorRole::primaryText));
  row->addStretch(1);
  row->addSpacing(8);
  auto* value = textLabel({}, monospaced ? AppFont::subheadline().monospaced() : AppFont::subheadline(), button);
  value->setObjectName(objectName + QStringLiteral("-value"));
  row->addWidget(value);
  auto* chevron = symbolLabel("chevron.up.chevron.down", 10, button, ColorRole::tertiaryText);
  row->addWidget(chevron);
  return {button, value, chevron};
}

QWidget* makeDivider(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = new QHBoxLayout(holder);
  layout->setContentsMargins(Metrics::page, Metrics::none, Metrics::none, Metrics::none);
  auto* rule = new RoleFill(ColorRole::separator, 1.0, holder);
  rule->setFixedHeight(1);
  layout->addWidget(rule);
  return holder;
}

void setRowValue(QWidget* row, const std::string& text, bool placeholder, const QString& accessibleName,
                 bool accessibleValue = true) {
  auto* value = row->findChild<QLabel*>(row->objectName() + QStringLiteral("-value"));
  const QString shown = value->fontMetrics().elidedText(qs(text), Qt::ElideMiddle, 260);
  value->setText(shown);
  setTextRole(value, placeholder ? ColorRole::secondaryText : ColorRole::primaryText);
  row->setAccessibleName(accessibleName);
  if (accessibleValue) row->setAccessibleDescription(qs(text));
}

}  // namespace

NewConversationOptionsCard::NewConversationOptionsCard(std::shared_ptr<ChannelViewModel> model,
                                                       std::optional<VMChooser> chooser, std::function<void()> onTapDir,
                                                       QWidget* parent)
    : QFrame(parent), model_(std::move(model)), chooser_(std::move(chooser)), onTapDir_(std::move(onTapDir)) {
  setObjectName(QStringLiteral("new-conversation-options"));
  setRoleStyleSheet(this, [](const QPalette& p) {
    QColor stroke = color(ColorRole::separator, p);
    stroke.setAlphaF(0.4);
    return QStringLiteral("#new-conversation-options { background: %1; border: 1px solid %2; border-radius: 14px; }")
        .arg(cssColor(color(ColorRole::groupedBackground, p)), cssColor(stroke));
  });
  auto* stack = new QVBoxLayout(this);
  stack->setContentsMargins(Metrics::noMargins);
  stack->setSpacing(Metrics::none);

  auto vm = makeOptionRow(this, chooser_ ? QStringLiteral("vm-picker") : QStringLiteral("vm-row"), "desktopcomputer",
                          tr("VM"), true);
  vmRow_ = vm.button;
  vm.chevron->setVisible(chooser_.has_value());
  if (chooser_) {
    connect(vm.button, &QPushButton::clicked, this, [this] { showVMPicker(); });
  } else {
    vm.button->setFocusPolicy(Qt::NoFocus);
    vm.button->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  stack->addWidget(vmRow_);
  stack->addWidget(makeDivider(this));

  auto profile = makeOptionRow(this, QStringLiteral("profile-picker"), "person.crop.circle", tr("Profile"), false);
  profileRow_ = profile.button;
  connect(profile.button, &QPushButton::clicked, this, [this] { openMenu("profile", profileRow_); });
  stack->addWidget(profileRow_);
  auto loading = makeOptionRow(this, QStringLiteral("profile-picker-loading"), "person.crop.circle", tr("Profile"),
                               false);
  profileLoadingRow_ = loading.button;
  profileLoadingRow_->setFocusPolicy(Qt::NoFocus);
  stack->addWidget(profileLoadingRow_);
  profileDivider_ = makeDivider(this);
  stack->addWidget(profileDivider_);

  auto modelRow = makeOptionRow(this, QStringLiteral("model-picker"), "cube", tr("Model"), false);
  modelRow_ = modelRow.button;
  connect(modelRow.button, &QPushButton::clicked, this, [this] { openMenu("model", modelRow_); });
  stack->addWidget(modelRow_);
  stack->addWidget(makeDivider(this));

  auto reasoning = makeOptionRow(this, QStringLiteral("thinking-level-picker"), "brain", tr("Reasoning"), false);
  reasoningRow_ = reasoning.button;
  connect(reasoning.button, &QPushButton::clicked, this, [this] { openMenu("reasoning", reasoningRow_); });
  stack->addWidget(reasoningRow_);
  reasoningDivider_ = makeDivider(this);
  stack->addWidget(reasoningDivider_);

  auto dir = makeOptionRow(this, QStringLiteral("dir-picker"), "folder", tr("Directory"), true);
  dirRow_ = dir.button;
  connect(dir.button, &QPushButton::clicked, this, [this] {
    openMenu("dir", dirRow_);
    tasks_.start([model = model_]() -> QCoro::Task<void> { co_await model->loadRecentConversationCwds(); });
  });
  stack->addWidget(dirRow_);

  platform::observeRendering(this, [this] { render(); });
  tasks_.start([model = model_]() -> QCoro::Task<void> { co_await model->loadRecentConversationCwds(); });
}

void NewConversationOptionsCard::render() {
  const auto& m = *model_;
  setRowValue(vmRow_, m.selection().vmName, false,
              chooser_ ? QStringLiteral("VM picker, ") + qs(m.selection().vmName) : QStringLiteral("VM: ") + qs(m.selection().vmName), false);

  const auto& profiles = m.settings().availableProfiles.get();
  const auto shown = selectedProfile(m.settings().selectedProfile.get(), profiles);
  const bool loadingProfiles = !shown && m.profilesNeedLoading();
  profileRow_->setVisible(shown.has_value());
  profileLoadingRow_->setVisible(loadingProfiles);
  profileDivider_->setVisible(shown || loadingProfiles);
  if (shown) {
    const bool edited = !m.settings().selectedProfileChanges().empty();
    setRowValue(profileRow_, NewConversationOptions::profileValue(shown->name, edited), false,
                QStringLiteral("Profile picker"), false);
    profileRow_->setAccessibleDescription(qs(NewConversationOptions::profileAccessibilityValue(shown->name, edited)));
  }
  if (loadingProfiles) {
    setRowValue(profileLoadingRow_, "Loading\u2026", true, QStringLiteral("Profile, Loading\u2026"), false);
    const auto url = m.drevanURL.get();
    if (url != profilesLoadedFor_) {
      profilesLoadedFor_ = url;
      tasks_.start([model = model_]() -> QCoro::Task<void> { co_await model->loadProfilesIfNeeded(); });
    }
  }

  const auto& catalog = m.settings().availableModels.get();
  const auto selectedModel = m.settings().selectedModel.get();
  const auto modelText = NewConversationOptions::modelValue(selectedModel, catalog);
  setRowValue(modelRow_, modelText.value_or(NewConversationOptions::kLoadingModels), !modelText,
              QStringLiteral("Model picker"));

  const bool levels = m.settings().hostSupportsThinkingLevels.get();
  reasoningRow_->setVisible(levels);
  reasoningDivider_->setVisible(levels);
  if (levels) {
    setRowValue(reasoningRow_,
                NewConversationOptions::reasoningValue(m.settings().selectedThinkingLevel.get(),
                                                       resolvedModel(selectedModel, catalog)),
                false, QStringLiteral("Reasoning effort picker"));
  }

  const auto dir = NewConversationOptions::directoryValue(m.settings().selectedCwd.get(), m.settings().hostHomeDir.get());
  setRowValue(dirRow_, dir.text, dir.isPlaceholder, QStringLiteral("Working directory picker"));
}

std::vector<NewConversationOptions::MenuItem> NewConversationOptionsCard::menuItems(const std::string& row) const {
  const auto& m = *model_;
  const auto& catalog = m.settings().availableModels.peek();
  if (row == "model") return NewConversationOptions::modelMenu(m.settings().selectedModel.peek(), catalog);
  if (row == "reasoning") {
    return NewConversationOptions::reasoningMenu(m.settings().selectedThinkingLevel.peek(),
                                                 resolvedModel(m.settings().selectedModel.peek(), catalog));
  }
  if (row == "dir") {
    const auto url = m.drevanURL.peek();
    std::vector<std::string> stored;
    if (url) {
      stored = m.appContext.standardDefaults().stringArrayForKey("directoryPicker.recents." + *url).value_or(
          std::vector<std::string>{});
    }
    return NewConversationOptions::directoryMenu(m.settings().selectedCwd.peek(), m.settings().hostHomeDir.peek(),
                                                 m.settings().recentConversationCwds.peek(), stored, url.has_value());
  }
  const auto shown = selectedProfile(m.settings().selectedProfile.peek(), m.settings().availableProfiles.peek());
  if (!shown) return {};
  return NewConversationOptions::profileMenu(m.settings().availableProfiles.peek(), shown->name, m.settings().selectedProfileChanges(),
                                             catalog, profileRequests_ > 0);
}

void NewConversationOptionsCard::openMenu(const std::string& row, QWidget* anchor) {
  if (lastMenu_) lastMenu_->close();
  // The menu pops over its row, the ticked entry lined up on it.
  const auto items = menuItems(row);
  std::vector<PopUpItem> rows;
  rows.reserve(items.size());
  for (const auto& item : items) {
    using Kind = NewConversationOptions::MenuItem::Kind;
    if (item.kind == Kind::separator) {
      rows.push_back(PopUpItem::separator());
    } else if (item.kind == Kind::header) {
      rows.push_back(PopUpItem::header(item.title));
    } else {
      rows.push_back(PopUpItem::item(item.title, item.isChecked, item.isEnabled, item.toolTip,
                                     [this, item, row] { choose(item, row); }));
    }
  }
  // Over the value the row shows (the text the user clicked), not the row's far end: a wide card puts the two far
  // apart.
  QWidget* value = anchor ? anchor->findChild<QLabel*>(anchor->objectName() + QStringLiteral("-value")) : nullptr;
  QMenu* menu = PopUpAnchor(value && value->isVisible() ? value : anchor).popUp(rows, /*below=*/false);
  lastMenu_ = menu;
  menu->setObjectName(qs(row == "dir" ? std::string("dir-picker-menu")
                                      : row == "reasoning" ? std::string("thinking-level-picker-menu")
                                                           : row + "-picker-menu"));
  const auto actions = menu->actions();
  for (qsizetype i = 0; i < actions.size() && i < qsizetype(items.size()); ++i) {
    const auto& value = items[std::size_t(i)].value;
    QAction* action = actions[i];
    if (value == std::optional<std::string>(NewConversationOptions::kUpdateValue)) {
      action->setObjectName(QStringLiteral("profile-update"));
      action->setIcon(Icons::icon("square.and.arrow.down"));
    } else if (value == std::optional<std::string>(NewConversationOptions::kSaveAsNewValue)) {
      action->setObjectName(QStringLiteral("profile-save-as-new"));
      action->setIcon(Icons::icon("plus"));
    } else if (value == std::optional<std::string>(NewConversationOptions::kRevertValue)) {
      action->setObjectName(QStringLiteral("profile-revert"));
      action->setIcon(Icons::icon("arrow.uturn.backward"));
    }
  }
}

void NewConversationOptionsCard::choose(const NewConversationOptions::MenuItem& item, const std::string& row) {
  auto& m = *model_;
  auto& defaults = m.appContext.standardDefaults();
  if (row == "model") {
    if (!item.value) return;
    m.selectModel(item.value);
    if (const auto key = lastSelectedModelKey(m.drevanURL.peek())) defaults.set(*key, *item.value);
  } else if (row == "reasoning") {
    std::optional<ThinkingLevel> level;
    if (item.value != std::optional<std::string>(NewConversationOptions::kAutoValue) && item.value) {
      level = DrevanWire::thinkingLevel(*item.value);
    }
    m.settings().selectedThinkingLevel.set(level);
    ChannelSettingsState::saveLastSelectedThinkingLevel(level, m.drevanURL.peek(), defaults);
  } else if (row == "dir") {
    if (!item.value) {
      if (onTapDir_) onTapDir_();
      return;
    }
    m.settings().selectedCwd.set(item.value);
  } else if (row == "profile") {
    const auto shown = selectedProfile(m.settings().selectedProfile.peek(), m.settings().availableProfiles.peek());
    if (item.value == std::optional<std::string>(NewConversationOptions::kUpdateValue)) {
      runProfileRequest([model = model_] { return model->updateSelectedProfile(); });
    } else if (item.value == std::optional<std::string>(NewConversationOptions::kSaveAsNewValue)) {
      askNewProfileName();
    } else if (item.value == std::optional<std::string>(NewConversationOptions::kRevertValue)) {
      if (shown) m.rememberSelectedProfile(*shown);
    } else if (item.value) {
      for (const auto& profile : m.settings().availableProfiles.peek()) {
        if (profile.name == *item.value) m.rememberSelectedProfile(profile);
      }
    }
  }
}

void NewConversationOptionsCard::runProfileRequest(std::function<QCoro::Task<void>()> request) {
  ++profileRequests_;
  tasks_.start([this, request]() -> QCoro::Task<void> {
    std::optional<std::string> failure;
    try {
      co_await tasks_.guard(request());
    } catch (const std::exception&) {
      platform::rethrowIfCancelled();
      failure = platform::currentErrorText();
    }
    --profileRequests_;
    if (failure) {
      auto* box = new QMessageBox(QMessageBox::Warning, tr("Couldn\u2019t Save Profile"), qs(*failure),
                                  QMessageBox::Ok, this);
      box->setObjectName(QStringLiteral("profile-error-alert"));
      box->setAttribute(Qt::WA_DeleteOnClose);
      box->open();
    }
  });
}

void NewConversationOptionsCard::askNewProfileName() {
  openNewProfileSheet(this, [this](std::string name) {
    runProfileRequest([model = model_, value = std::move(name)] { return model->createProfile(value); });
  });
}

void NewConversationOptionsCard::showVMPicker() {
  if (!chooser_) return;
  delete vmPicker_;
  vmPicker_ = new VMPickerPopover(model_->selection().vmName, *chooser_, model_->appContext.scheduler().nowWall(), this);
  // Under the VM's name the row shows, as the other rows' menus stand over theirs.
  QWidget* value = vmRow_->findChild<QLabel*>(vmRow_->objectName() + QStringLiteral("-value"));
  ScreenFit::placePopup(vmPicker_, value && value->isVisible() ? value : vmRow_, ScreenFit::Side::below, 0);
  vmPicker_->show();
}

// ---- VM picker ----

namespace {
constexpr int kVMPickerRole = Qt::UserRole + 1;
constexpr const char* kVMPickerNewRow = "\x01new";
// The size the list draws its rows' marks at (the check, "+" and the blank of an unchecked row).
constexpr QSize kVMPickerMarkSize(16, 16);
}  // namespace

VMPickerPopover::VMPickerPopover(std::string currentVMName, VMChooser chooser, platform::Instant now,
                                 QWidget* parent)
    : QFrame(parent, Qt::Popup), current_(std::move(currentVMName)), chooser_(std::move(chooser)), now_(now) {
  named(this, QStringLiteral("vm-picker-popover"));
  setAttribute(Qt::WA_DeleteOnClose);
  setFrameShape(QFrame::StyledPanel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::compact, Metrics::compact, Metrics::compact, Metrics::compact);
  layout->setSpacing(Metrics::snug);
  search_ = new LineField(this);
  named(search_, QStringLiteral("vm-picker-search"));
  search_->setPlaceholderText(tr("Search VMs"));
  search_->setClearButtonEnabled(true);
  search_->installEventFilter(this);
  layout->addWidget(search_);
  list_ = new QListWidget(this);
  named(list_, QStringLiteral("vm-picker-list"));
  list_->setMinimumSize(280, 240);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setIconSize(kVMPickerMarkSize);
  layout->addWidget(list_);
  connect(search_, &LineField::textChanged, this, [this](const QString& text) { setQuery(text); });
  connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const QString vm = item->data(kVMPickerRole).toString();
    if (vm.isEmpty()) return;
    pick(vm == QLatin1String(kVMPickerNewRow) ? std::nullopt : std::optional<std::string>(vm.toStdString()));
  });
  candidates_ = chooser_.listCandidates ? chooser_.listCandidates() : std::vector<VMChoice>{};
  rebuild();
  // As tall as the whole list (up to a screenful of rows), so a short one leaves no empty room under its last row;
  // the height stays while a search narrows the list.
  constexpr int kTallest = 360;
  int rows = 0;
  for (int i = 0; i < list_->count() && rows < kTallest; ++i) rows += list_->sizeHintForRow(i);
  list_->setMinimumSize(280, 0);
  list_->setFixedHeight(std::clamp(rows + 2 * list_->frameWidth() + list_->spacing() * list_->count(), 48, kTallest));
  search_->setFocus();
}

void VMPickerPopover::setQuery(const QString& query) {
  if (search_->text() != query) {
    search_->setText(query);  // comes back here through textChanged
    return;
  }
  highlight_ = -1;
  rebuild();
}

namespace {
// An empty mark of the marks' size: a drawn icon takes the size it is asked for and a blank pixmap keeps its own, so
// both must be the list's, or the checked row's name would start further in than the others'.
QIcon blankRowIcon() {
  QPixmap pixmap(kVMPickerMarkSize);
  pixmap.fill(Qt::transparent);
  return QIcon(pixmap);
}
}  // namespace

void VMPickerPopover::rebuild() {
  const auto shown = VMChooserRules::filter(candidates_, search_->text().toStdString());
  const auto sections = VMChooserRules::sections(shown, now_);
  order_.clear();
  list_->clear();
  for (const auto& section : sections) {
    auto* header = new QListWidgetItem(qs(section.title), list_);
    header->setFlags(Qt::NoItemFlags);
    QFont bold = header->font();
    bold.setBold(true);
    header->setFont(bold);
    for (const auto& choice : section.choices) {
      const std::string label = choice.emoji.empty() ? choice.vmName : choice.emoji + " " + choice.vmName;
      auto* row = new QListWidgetItem(qs(label), list_);
      row->setData(kVMPickerRole, qs(choice.vmName));
      if (!choice.subtitle.empty()) row->setToolTip(plainToolTip(qs(choice.subtitle)));
      // Every row keeps the check mark's room, so the checked one lines up with the rest.
      row->setIcon(choice.vmName == current_ ? Icons::icon("checkmark") : blankRowIcon());
      order_.push_back(choice.vmName);
    }
  }
  if (chooser_.onNewVM) {
    auto* add = new QListWidgetItem(Icons::icon("plus"), tr("New VM\u2026"), list_);
    add->setData(kVMPickerRole, QString::fromLatin1(kVMPickerNewRow));
  }
  if (highlight_ < 0 && !order_.empty()) highlight_ = 0;
  if (highlight_ >= static_cast<int>(order_.size())) highlight_ = static_cast<int>(order_.size()) - 1;
  moveHighlight(0);
}

void VMPickerPopover::moveHighlight(int delta) {
  if (order_.empty()) {
    highlight_ = -1;
    list_->setCurrentRow(-1);
    return;
  }
  highlight_ = std::clamp(highlight_ + delta, 0, static_cast<int>(order_.size()) - 1);
  for (int i = 0; i < list_->count(); ++i) {
    if (list_->item(i)->data(kVMPickerRole).toString() == qs(order_[static_cast<std::size_t>(highlight_)])) {
      list_->setCurrentRow(i);
      list_->scrollToItem(list_->item(i));
      break;
    }
  }
}

QStringList VMPickerPopover::shownRows() const {
  QStringList rows;
  for (int i = 0; i < list_->count(); ++i) {
    const auto* item = list_->item(i);
    const QString vm = item->data(kVMPickerRole).toString();
    if (vm.isEmpty()) {
      rows << QStringLiteral("# ") + item->text();
    } else if (vm == QLatin1String(kVMPickerNewRow)) {
      rows << QStringLiteral("+ ") + item->text();
    } else {
      rows << vm;
    }
  }
  return rows;
}

std::optional<std::string> VMPickerPopover::highlighted() const {
  if (highlight_ < 0) return std::nullopt;
  return order_[static_cast<std::size_t>(highlight_)];
}

void VMPickerPopover::pickHighlighted() {
  if (const auto vm = highlighted()) pick(vm);
}

void VMPickerPopover::pick(const std::optional<std::string>& vmName) {
  auto chooser = chooser_;
  close();
  if (vmName) {
    if (chooser.onSelect) chooser.onSelect(*vmName);
  } else if (chooser.onNewVM) {
    chooser.onNewVM();
  }
}

bool VMPickerPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == search_ && event->type() == QEvent::KeyPress) {
    switch (static_cast<QKeyEvent*>(event)->key()) {
      case Qt::Key_Down: moveHighlight(1); return true;
      case Qt::Key_Up: moveHighlight(-1); return true;
      case Qt::Key_Return:
      case Qt::Key_Enter: pickHighlighted(); return true;
      case Qt::Key_Escape: close(); return true;
      default: break;
    }
  }
  return QFrame::eventFilter(watched, event);
}

// ---- Plain transcript ----

PlainTranscriptView::PlainTranscriptView(Parts parts, QWidget* parent) : QWidget(parent), parts_(std::move(parts)) {
  setObjectName(QStringLiteral("channel-transcript"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::large, Metrics::regular, Metrics::large, Metrics::regular);
  header_ = textLabel({}, AppFont::headline(), this, ColorRole::primaryText);
  header_->setObjectName(QStringLiteral("channel-transcript-header"));
  header_->setAlignment(Qt::AlignCenter);
  header_->setWordWrap(true);
  layout->addWidget(header_);
  text_ = textLabel({}, AppFont::body(), this, ColorRole::primaryText);
  text_->setObjectName(QStringLiteral("channel-transcript-text"));
  text_->setWordWrap(true);
  text_->setTextFormat(Qt::PlainText);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
  layout->addWidget(text_, 1);
  platform::observeRendering(this, [this] {
    ++renders_;
    (void)parts_.transcript->rowsGeneration.get();
    const auto slug = parts_.selection->conversationSlug.get();
    header_->setText(qs(slug.value_or(parts_.selection->vmName)));
    // The latest messages; the transcript list that replaces this view shows them all.
    const auto& messages = parts_.transcript->derivation().transcriptMessages().messages;
    const std::size_t first = messages.size() > 40 ? messages.size() - 40 : 0;
    QString text;
    for (std::size_t i = first; i < messages.size(); ++i) {
      const auto& message = messages[i];
      if (message.displayText().empty()) continue;
      if (!text.isEmpty()) text += QStringLiteral("\n\n");
      text += qs(message.type()) + QStringLiteral(": ") + qs(message.displayText());
    }
    text_->setText(text);
  });
}

}  // namespace orvek::channelview

#include "moc_ChannelViewParts.cpp"
