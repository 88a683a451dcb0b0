/*
 * Shows the account menu button as either an icon with text or an avatar, with a signed-out badge
 * where the face does not bring its own. An observed callback reads the account state and updates
 * the accessibility texts, face and badge, then places them; resizing places them again. The face
 * and badge are child widgets that read the accounts source owned by the button, which fixes the
 * order of destruction.
 */
#include "App/HomeFeed/HomeFeedAccountMenuButton.h"

#include <QtWidgets/QMenu>

#include <algorithm>

#include "App/Account/AccountViews.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/HomeFeedAccountMenu.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The badge is a small mark over the avatar's top trailing corner, a third of the avatar wide.
int accountMenuBadgeSize(int size) { return std::max(8, size * 2 / 5); }

}  // namespace

// The menu callback keeps a plain pointer to the model, so the model must still exist whenever the
// menu content is requested.
HomeFeedAccountMenuButton::HomeFeedAccountMenuButton(HomeFeedModel& model, bool showsLabel, int size, QWidget* parent)
    : AccountMenuButton([m = &model] { return m->accountMenuContent(); }, parent),
      accounts_(std::make_unique<AuthManagerAccounts>(model.auth())),
      showsLabel_(showsLabel),
      size_(size) {
  setObjectName(QStringLiteral("home-account-menu"));
  setAutoRaise(true);
  if (showsLabel_) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setText(tr("Account"));
  } else {
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    setText(QString());
  }
  auto* auth = model.auth().get();
  platform::observeRendering(static_cast<QWidget*>(this), [this, auth] {
    if (!auth) return;
    const bool several = viewsAllOfSeveralAccounts(*auth);
    setAccessibleName(QString::fromStdString(accountMenuAccessibleName(several)));
    setAccessibleDescription(QString::fromStdString(accountMenuAccessibleValue(hasSignedOutAccount(*auth))));
    if (showsLabel_) {
      setIcon(Icons::icon(accountMenuLabelSymbol(several)));
    } else if (avatarShowsSeveral_ != several) {
      avatarShowsSeveral_ = several;
      delete avatar_;
      if (several) {
        avatar_ = new AccountStackAvatar(*accounts_, size_, this);
      } else {
        avatar_ = new ProfilePicView(*accounts_, std::nullopt, size_, this);
      }
      avatar_->setObjectName(QStringLiteral("home-account-menu-avatar"));
      // Clicks pass through the avatar to the button beneath it, which opens the menu.
      avatar_->setAttribute(Qt::WA_TransparentForMouseEvents);
      // Qt keeps a child hidden when it is added to a parent that is already visible, so a
      // replaced face has to be shown explicitly.
      avatar_->show();
      updateGeometry();
    }
    // The stacked avatars carry the signed-out badge themselves; every other face gets it here.
    const bool ownBadge = showsLabel_ || !several;
    if (ownBadge && !badge_) {
      badge_ = new SignedOutBadge(*accounts_, accountMenuBadgeSize(size_), this);
      badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    } else if (!ownBadge && badge_) {
      delete badge_;
      // Cleared so that placeBadge skips it and a later change back creates a new badge.
      badge_ = nullptr;
    }
    placeBadge();
  });
}

// Qt would delete the children only in the base class destructor, after `accounts_` is gone.
// Deleting a child here also removes it from its parent, so it is not deleted twice.
HomeFeedAccountMenuButton::~HomeFeedAccountMenuButton() {
  // The face and the badge read the accounts source: they go before it.
  delete avatar_;
  delete badge_;
}

QSize HomeFeedAccountMenuButton::sizeHint() const {
  if (showsLabel_ || !avatar_) return AccountMenuButton::sizeHint();
  const QSize face = avatar_->sizeHint();
  // The 6 extra pixels leave 3 on each side of the centred face: a 28 by 28 face with size 28 asks
  // for 34 by 34.
  return {face.width() + 6, std::max(face.height(), size_) + 6};
}

void HomeFeedAccountMenuButton::resizeEvent(QResizeEvent* event) {
  AccountMenuButton::resizeEvent(event);
  placeBadge();
}

void HomeFeedAccountMenuButton::placeBadge() {
  if (avatar_) {
    const QSize face = avatar_->sizeHint();
    avatar_->resize(face);
    avatar_->move((width() - face.width()) / 2, (height() - face.height()) / 2);
  }
  if (!badge_) return;
  const QRect anchor = avatar_ ? avatar_->geometry() : rect();
  // `right()` is the last pixel inside the rectangle. A 28 wide face at x 3 ends at 30, so an 11
  // wide badge starts at 21 and ends at 31, one pixel beyond the face.
  badge_->move(anchor.right() - badge_->width() + 2, anchor.top() - 1);
  // A newly created face lies above an older badge, so the badge is lifted back to the top.
  badge_->raise();
}

}  // namespace orvek

#include "moc_HomeFeedAccountMenuButton.cpp"
