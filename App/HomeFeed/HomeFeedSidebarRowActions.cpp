#include "App/HomeFeed/HomeFeedSidebarRowActions.h"

#include <QtCore/QLineF>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QMouseEvent>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolButton>

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/HomeFeed/FeedMenusForRows.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "App/Look/PlainToolTip.h"
#include "Platform/MainQueue.h"

namespace orvek {

HomeFeedSidebarRowActions::HomeFeedSidebarRowActions(HomeFeedModel& model, HomeFeedSidebarListView* list)
    : QObject(list), model_(model), list_(list), viewport_(list->viewport()), button_(new QToolButton(viewport_)) {
  button_->setAutoRaise(true);
  button_->setFixedSize(24, 24);
  button_->setIconSize(QSize(14, 14));
  button_->setFocusPolicy(Qt::NoFocus);
  // The row under the button moves its trailing texts (age, badges) out of the button's way, so the button needs no
  // background of its own: the row's (hovered, or tinted while open) shows through.
  button_->hide();
  connect(button_, &QToolButton::clicked, this, [this] { run(); });
  list_->viewport()->installEventFilter(this);
  // A new content moves rows under a resting pointer: the button follows on the next move.
  connect(list_->model(), &QAbstractItemModel::modelReset, this, [this] { hoverRow(-1); });
}

std::optional<RecentFeedItem> HomeFeedSidebarRowActions::itemOfRow(int row) const {
  const auto* r = list_->listModel().rowAt(row);
  if (!r) return std::nullopt;
  switch (r->kind) {
    case SidebarRow::Kind::feedItem:
      if (const auto* item = list_->listModel().itemAt(row)) return *item;
      return std::nullopt;
    case SidebarRow::Kind::vmChat:
    case SidebarRow::Kind::archivedConversation:
      if (r->conversation) return RecentFeedItem::conversation(*r->conversation);
      return std::nullopt;
    default: return std::nullopt;
  }
}

void HomeFeedSidebarRowActions::hoverRow(int row) {
  std::optional<FeedMenuItem> action;
  auto item = row >= 0 ? itemOfRow(row) : std::nullopt;
  // A card carries its own buttons.
  const auto* shown = row >= 0 ? list_->listModel().rowAt(row) : nullptr;
  if (item && !(shown && shown->expandedCard)) {
    if (const auto* vm = item->asVM()) {
      action = vmSwipeAction(*vm, model_.actions().deletingVMNames.peek().contains(vm->vmName),
                             model_.loading().allVMs.peek());
    } else if (const auto* conv = item->asConversation()) {
      action = conversationSwipeAction(*conv);
    }
  }
  if (!action) {
    item_.reset();
    button_->hide();
    showOnRow(-1);
    return;
  }
  item_ = std::move(item);
  action_ = *action;
  button_->setObjectName(QString::fromStdString(action_.identifier));
  button_->setToolTip(plainToolTip(QString::fromStdString(action_.title)));
  button_->setAccessibleName(QString::fromStdString(action_.title));
  const QColor tint = action_.tintedBlue     ? FixedColor::rowActionBlue
                      : action_.destructive ? FixedColor::rowActionRed
                                            : color(ColorRole::primaryText, list_->palette());
  button_->setIcon(Icons::icon(action_.symbol, tint));
  const QRect rect = list_->visualRect(list_->model()->index(row, 0));
  button_->move(rect.right() - button_->width() - 4, rect.center().y() - button_->height() / 2);
  button_->show();
  button_->raise();
  showOnRow(row);
}

void HomeFeedSidebarRowActions::showOnRow(int row) {
  // The row under the button lays its trailing texts out before it (past its 4-point margin, with a gap of 5).
  auto& delegate = list_->delegate();
  if (delegate.actionButtonRow == row) return;
  delegate.actionButtonRow = row;
  delegate.actionButtonClearance = button_->width() + 10;
  list_->viewport()->update();
}

void HomeFeedSidebarRowActions::run() {
  if (!item_) return;
  // Running the action may replace the list's content (and hide the button): act on copies.
  const RecentFeedItem item = *item_;
  const FeedMenuItem action = action_;
  if (const auto* vm = item.asVM()) {
    model_.runVMMenuItem(*vm, action);
  } else if (const auto* conv = item.asConversation()) {
    model_.runConversationMenuItem(*conv, action);
  }
}

void HomeFeedSidebarRowActions::pressBadge(QPoint pos) {
  longPress_.reset();
  pressedVM_.reset();
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid() || list_->rowHitAt(index.row(), pos) != FeedRowHit::badge) return;
  const auto* item = list_->listModel().itemAt(index.row());
  if (!item || !item->asVM()) return;
  pressedVM_ = *item->asVM();
  pressedAt_ = pos;
  longPress_ = model_.platform().scheduler().schedule(platform::seconds(kLongPressSeconds), platform::mainExecutor(),
                                                      [this] { longPressed(); });
}

void HomeFeedSidebarRowActions::longPressed() {
  if (!pressedVM_) return;
  // Acting may replace the list: a copy. The badge then shows the refresh; the release is no tap on it.
  const RecentVM vm = *pressedVM_;
  pressedVM_.reset();
  list_->dropPressClick();
  model_.refreshVMConversations(vm);
}

bool HomeFeedSidebarRowActions::eventFilter(QObject* watched, QEvent* event) {
  if (watched != viewport_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      const auto* press = static_cast<QMouseEvent*>(event);
      if (press->button() == Qt::LeftButton) pressBadge(press->position().toPoint());
      break;
    }
    case QEvent::MouseButtonRelease:
      longPress_.reset();
      pressedVM_.reset();
      break;
    case QEvent::MouseMove: {
      const auto* move = static_cast<QMouseEvent*>(event);
      if (pressedVM_ && (QLineF(move->position(), QPointF(pressedAt_)).length() > kLongPressSlop ||
                         !(move->buttons() & Qt::LeftButton))) {
        longPress_.reset();
        pressedVM_.reset();
      }
      const QModelIndex index = list_->indexAt(move->position().toPoint());
      pointedRow_ = index.isValid() ? index.row() : -1;
      followPointer_.request();
      break;
    }
    case QEvent::Leave:
      if (!button_->underMouse()) {
        pointedRow_ = -1;
        followPointer_.request();
      }
      break;
    default: break;
  }
  return false;
}

}  // namespace orvek

#include "moc_HomeFeedSidebarRowActions.cpp"
