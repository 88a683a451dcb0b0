/*
 * Draws avatars, a signed-out badge and signed-out banners from what an AccountsSource reports at
 * the moment. Apart from the single banner, the widgets register a closure with observeRendering
 * in their constructors; it reads the source and brings the widget up to date. The two containers
 * compare the new ids with those last shown and replace their children only when these differ.
 * Banner buttons call back into the source, and the resulting change of state reaches the widgets
 * through the same observation. The source is held by reference, so it must outlive the widgets.
 */
#include "App/Account/AccountViews.h"

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "Platform/Widgets/ObservationWidgets.h"

#include <QtCore/QEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <cctype>
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

// The first character of a UTF-8 text, upper-cased when it is ASCII.
std::string firstCharacter(std::string_view s) {
  if (s.empty()) return {};
  const auto lead = static_cast<unsigned char>(s[0]);
  // The lead byte tells how many bytes the character takes: "é" starts with 0xC3 and takes two. A
  // stray continuation byte counts as one, and the clamp below keeps a cut-off sequence within the
  // text.
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
  len = std::min(len, s.size());
  std::string out(s.substr(0, len));
  // `lead` is passed because toupper needs an unsigned char value; a negative char would be
  // undefined behaviour.
  if (len == 1) out[0] = static_cast<char>(std::toupper(lead));
  return out;
}

// Shows a child again only when it has a parent: a parentless widget would open as a window of its own.
void setShown(QWidget* w, bool shown) {
  if (!shown) {
    w->hide();
  } else if (w->isHidden() && w->parentWidget()) {
    // isHidden() tells whether the widget itself is hidden, not whether it is on screen, so a
    // child of a window that is not open yet is left as it is.
    w->show();
  }
}

}  // namespace

std::string AccountIdentity::label() const {
  if (nonEmpty(displayName)) return *displayName;
  if (nonEmpty(email)) return *email;
  return "(account)";
}

std::string AccountIdentity::initials() const {
  if (nonEmpty(displayName)) {
    std::string out;
    std::size_t words = 0;
    std::size_t i = 0;
    const std::string& name = *displayName;
    // Words are split at spaces only, and runs of spaces count as one gap: "Ada  King Lovelace"
    // gives "AK". A name made of spaces leaves `out` empty and falls through to the e-mail.
    while (i < name.size() && words < 2) {
      while (i < name.size() && name[i] == ' ') ++i;
      if (i >= name.size()) break;
      out += firstCharacter(std::string_view(name).substr(i));
      ++words;
      while (i < name.size() && name[i] != ' ') ++i;
    }
    if (!out.empty()) return out;
  }
  if (nonEmpty(email)) return firstCharacter(*email);
  return "?";
}

std::vector<AccountIdentity> signedOutNoticeAccounts(const AccountsSource& auth,
                                                     const std::optional<std::set<std::string>>& cover,
                                                     bool dismissible) {
  std::vector<AccountIdentity> out;
  for (auto& account : auth.accounts()) {
    // An absent `cover` lets every account through, while an empty set lets none through.
    if (cover && !cover->contains(account.id)) continue;
    if (!auth.isSignedOut(account.id)) continue;
    if (dismissible && auth.isSignedOutNoticeDismissed(account.id)) continue;
    // accounts() returns its own vector, so moving out of it leaves the source untouched; the move
    // comes last because the checks above need the id.
    out.push_back(std::move(account));
  }
  return out;
}

// Dismissals are not consulted here, so the badge stays after a notice has been dismissed.
bool showsSignedOutBadge(const AccountsSource& auth) {
  const auto accounts = auth.accounts();
  return std::any_of(accounts.begin(), accounts.end(), [&](const AccountIdentity& a) { return auth.isSignedOut(a.id); });
}

QColor avatarColor(const std::string& accountID) {
  // FNV-1a of the id picks a hue; saturation and value stay readable under white initials.
  std::uint32_t h = 2166136261u;
  // The 32-bit product wraps by design, and the remainder below gives a hue from 0 to 359. An
  // empty id leaves the seed as it is, which gives hue 61. Since only the id counts, a changed
  // display name keeps the colour.
  for (unsigned char c : accountID) h = (h ^ c) * 16777619u;
  return QColor::fromHsv(static_cast<int>(h % 360), 140, 190);
}

// ---- ProfilePicView ----

ProfilePicView::ProfilePicView(AccountsSource& auth, std::optional<std::string> accountID, int size, QWidget* parent)
    : QWidget(parent), auth_(auth), accountID_(std::move(accountID)), size_(size) {
  setObjectName(QStringLiteral("profile-pic"));
  setFixedSize(size_, size_);
  platform::observeRendering(static_cast<QWidget*>(this), [this] {
    const auto a = account();
    setAccessibleName(a ? QString::fromStdString(a->label()) : QString());
    // Reads back the accessible name, so it has to follow the line that sets it.
    setToolTip(plainToolTip(accessibleName()));
  });
}

std::optional<AccountIdentity> ProfilePicView::account() const {
  // An own id wins over the active one. An id that is not among the accounts gives no account, and
  // paintEvent then draws the placeholder symbol.
  const auto id = accountID_ ? accountID_ : auth_.activeID();
  if (!id) return std::nullopt;
  for (auto& a : auth_.accounts()) {
    if (a.id == *id) return a;
  }
  return std::nullopt;
}

void ProfilePicView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto a = account();
  // The pen is centred on the outline, so an inset of half its width keeps the whole stroke
  // inside: at size 24 the box runs from 0.5 to 23.5 and the stroke from 0 to 24.
  const QRectF box(0.5, 0.5, size_ - 1.0, size_ - 1.0);
  if (!a) {
    p.drawPixmap(rect(), Icons::pixmap("person.crop.circle", size_, color(ColorRole::secondaryText, this)));
    return;
  }
  // The ring in the window colour sets overlapping avatars apart in the stack.
  p.setPen(QPen(palette().color(QPalette::Window), 1));
  p.setBrush(avatarColor(a->id));
  p.drawEllipse(box);
  QFont f = AppFont::points(size_ * 0.42, AppFont::Weight::semibold).font(1.0);
  p.setFont(f);
  p.setPen(color(ColorRole::onAccent, this));
  p.drawText(box, Qt::AlignCenter, QString::fromStdString(a->initials()));
}

// ---- SignedOutBadge ----

SignedOutBadge::SignedOutBadge(AccountsSource& auth, int size, QWidget* parent)
    : QWidget(parent), auth_(auth), size_(size) {
  setObjectName(QStringLiteral("signed-out-badge"));
  setAccessibleName(QStringLiteral("Signed out"));
  setToolTip(QStringLiteral("An account was signed out"));
  setFixedSize(size_, size_);
  platform::observeRendering(static_cast<QWidget*>(this), [this] { setShown(this, showsSignedOutBadge(auth_)); });
}

void SignedOutBadge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(palette().color(QPalette::Window), 1.5));
  p.setBrush(color(ColorRole::warning, this));
  // Inset by half the 1.5-wide pen, so the ring is not clipped at the widget's edge.
  const QRectF box(0.75, 0.75, size_ - 1.5, size_ - 1.5);
  p.drawEllipse(box);
  p.setPen(color(ColorRole::onAccent, this));
  p.setFont(AppFont::points(size_ * 0.7, AppFont::Weight::bold).font(1.0));
  p.drawText(box, Qt::AlignCenter, QStringLiteral("!"));
}

// ---- AccountStackAvatar ----

AccountStackAvatar::AccountStackAvatar(AccountsSource& auth, int size, QWidget* parent)
    : QWidget(parent), auth_(auth), size_(size) {
  setObjectName(QStringLiteral("account-stack-avatar"));
  platform::observeRendering(static_cast<QWidget*>(this), [this] { rebuild(); });
}

QSize AccountStackAvatar::sizeHint() const {
  // No accounts count as one, which leaves room for the placeholder. Each further avatar adds half
  // a width: three at size 24 need 24 + 2 * 24 / 2 = 48.
  const int n = std::max<int>(1, static_cast<int>(shownIDs_.size()));
  return {size_ + (n - 1) * size_ / 2, size_};
}

void AccountStackAvatar::rebuild() {
  // The active account in front (last drawn), then the others in list order; at most three.
  std::vector<std::string> ids;
  const auto active = auth_.activeID();
  for (const auto& a : auth_.accounts()) {
    // An absent active id is unequal to every string, so without an active account no id is
    // skipped.
    if (a.id != active) ids.push_back(a.id);
  }
  if (ids.size() > 2) ids.resize(2);
  if (active) ids.push_back(*active);
  // The badge follows the sign-in state by itself; only a change of the accounts shown rebuilds.
  if (built_ && ids == shownIDs_) return;
  // Without this flag the first run with no accounts would find two equal empty lists and never
  // create the placeholder or the badge.
  built_ = true;
  shownIDs_ = ids;
  // Takes the old badge away along with the avatars; a new one is made below.
  for (auto* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  int x = 0;
  for (const auto& id : shownIDs_) {
    auto* pic = new ProfilePicView(auth_, id, size_, this);
    pic->move(x, 0);
    // Children created after their parent is on screen stay hidden until they are shown
    // explicitly.
    pic->show();
    x += size_ / 2;
  }
  if (shownIDs_.empty()) {
    auto* pic = new ProfilePicView(auth_, std::nullopt, size_, this);
    pic->show();
  }
  // Two fifths of the avatar, but at least 8: size 24 gives 9, size 16 would give 6 and gets 8.
  const int badgeSize = std::max(8, size_ * 2 / 5);
  auto* mark = new SignedOutBadge(auth_, badgeSize, this);
  // sizeHint() counts `shownIDs_`, so that list must be up to date before the badge is placed in
  // the lower right corner.
  mark->move(sizeHint().width() - badgeSize, size_ - badgeSize);
  mark->raise();
  setFixedSize(sizeHint());
}

// ---- SignedOutNotice ----

void SignedOutNotice::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) applyTint();
}

void SignedOutNotice::applyTint() {
  // The scheme is read from the parent: this frame's own window colour is the tint.
  const QPalette scheme = parentWidget() ? parentWidget()->palette() : QApplication::palette();
  QColor tint = color(ColorRole::warning, scheme);
  tint.setAlpha(40);
  // setPalette() sends another PaletteChange, which leads back here through changeEvent; the
  // comparison ends that loop once the tint is in place.
  if (palette().color(QPalette::Window) != tint) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, tint);
    setPalette(pal);
  }
  // The label does not exist until the constructor has made it, and a palette change may arrive
  // earlier.
  if (icon_) {
    icon_->setPixmap(
        Icons::pixmap("person.crop.circle.badge.exclamationmark", 18, color(ColorRole::warning, scheme)));
  }
}

SignedOutNotice::SignedOutNotice(AccountsSource& auth, AccountIdentity account, bool dismissible, QWidget* parent)
    : QFrame(parent), account_(std::move(account)) {
  setObjectName(QStringLiteral("signed-out-notice"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(Metrics::medium, Metrics::compact, Metrics::medium, Metrics::compact);
  layout->setSpacing(Metrics::compact);
  icon_ = new QLabel(this);
  layout->addWidget(icon_);
  // Runs after `icon_` is set, so that this first call also fills in the symbol.
  applyTint();
  auto* text = new QLabel(QString::fromStdString(account_.label() + " was signed out."), this);
  text->setObjectName(QStringLiteral("signed-out-notice-text"));
  text->setWordWrap(true);
  setAppFont(text, AppFont::callout());
  layout->addWidget(text, 1);
  auto* signIn = new QPushButton(QStringLiteral("Sign In"), this);
  signIn->setObjectName(QStringLiteral("signed-out-notice-sign-in"));
  // The click handlers carry their own copy of the id but only a reference to `auth`.
  const std::string id = account_.id;
  connect(signIn, &QPushButton::clicked, this, [&auth, id] { auth.signIn(id); });
  layout->addWidget(signIn);
  if (dismissible) {
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), this);
    dismiss->setObjectName(QStringLiteral("signed-out-notice-dismiss"));
    dismiss->setAccessibleName(dismiss->objectName());
    connect(dismiss, &QPushButton::clicked, this, [&auth, id] { auth.dismissSignedOutNotice(id); });
    layout->addWidget(dismiss);
  }
}

// ---- SignedOutNotices ----

SignedOutNotices::SignedOutNotices(AccountsSource& auth, std::optional<std::set<std::string>> cover, QWidget* parent)
    : QWidget(parent), auth_(auth), cover_(std::move(cover)) {
  setObjectName(QStringLiteral("signed-out-notices"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  layout->setSpacing(Metrics::snug);
  platform::observeRendering(static_cast<QWidget*>(this), [this] { rebuild(); });
}

void SignedOutNotices::rebuild() {
  const auto accounts = signedOutNoticeAccounts(auth_, cover_, true);
  std::vector<std::string> ids;
  for (const auto& a : accounts) ids.push_back(a.id);
  // With the same ids the banners stay as they are and only the visibility is brought up to date.
  // `built_` makes the first run go through even when nothing is to be shown.
  if (built_ && ids == shown_) {
    setShown(this, !accounts.empty());
    return;
  }
  built_ = true;
  shown_ = ids;
  // takeAt() hands over the layout item, which does not own its widget, so both are deleted, the
  // widget first because it is reached through the item.
  while (auto* item = layout()->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& a : accounts) layout()->addWidget(new SignedOutNotice(auth_, a, true, this));
  // Hidden when empty, so that the list takes no room in a surrounding layout.
  setShown(this, !accounts.empty());
}

}  // namespace orvek

#include "moc_AccountViews.cpp"
