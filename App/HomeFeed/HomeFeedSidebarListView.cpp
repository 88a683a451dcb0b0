#include "App/HomeFeed/HomeFeedSidebarListView.h"

#include <QtCore/QTimer>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QHelpEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/KeyboardFocus.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/FeedRowPainterNested.h"
#include "App/HomeFeed/HomeFeedStatusRows.h"
#include "AppCore/RelativeTime.h"
#include "AppCore/VMEmoji.h"
#include "Platform/ReleaseOffMain.h"
#include "Platform/Scheduler.h"
#include "Platform/StartupReport.h"
#include "App/Look/PlainToolTip.h"

namespace orvek {

namespace {

// Kept feed-row layouts: past this many, those far from the row being painted are dropped.
constexpr std::size_t kKeptFeedRowLimit = 256;
constexpr int kKeptFeedRowReach = 96;

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Feed-row height shapes: 0 VM, 1 conversation, 2 conversation with a subtitle, 3 nested chat, 4 nested chat with
// tags.
constexpr long long kSidebarRowShapes = 8;

// The height shape of a feed row: 0 VM, 1 conversation, 2 conversation with a subtitle (the draft or the snippet
// feedConversationSubtitle gives, tested without copying it).
int sidebarFeedItemShape(const RecentFeedItem& item) {
  const auto* conv = item.asConversation();
  if (!conv) return 0;
  const bool subtitled = (conv->isDraft && !conv->draftText.empty()) || (conv->snippet && !conv->snippet->empty());
  return subtitled ? 2 : 1;
}

// The separators under the rows of an expanded VM.
QColor sidebarNestedSeparatorColor(const QPalette& palette) {
  QColor line = palette.color(QPalette::Text);
  line.setAlphaF(0.1f);
  return line;
}

FeedRow sidebarNestedFeedRow(const RecentFeedItem& item, bool titleEditing) {
  FeedRow row;
  row.item = item;
  row.nestedUnderVM = true;
  row.titleEditing = titleEditing;
  return row;
}

// A chat under its VM laid out in the content part of its row; the layout's bounds are the whole row, so the
// row's background fills it.
FeedRowLayout sidebarNestedChatLayout(const FeedRow& row, const QRectF& rowRect, const NestedRowGeometry& geometry,
                                      const FeedRowStyle& style) {
  FeedRowStyle contentStyle = style;
  contentStyle.horizontalPadding = 0;
  contentStyle.verticalPadding = 0;
  FeedRowLayout layout = FeedRowPainter::layout(row, geometry.content, contentStyle);
  layout.bounds = rowRect;
  return layout;
}

// Whether the rows after `index` (a chat under its VM) hold "Show more", and whether it is the last chat shown.
std::pair<bool, bool> sidebarNestedChatPlace(const HomeFeedSidebarListModel& model, int index) {
  const auto* next = model.rowAt(index + 1);
  const bool moreFollows = next && next->kind == SidebarRow::Kind::showMore;
  const bool lastShown = !next || next->kind != SidebarRow::Kind::vmChat;
  return {moreFollows, lastShown};
}

}  // namespace

// ---- Model -----------------------------------------------------------------------------------------------------

void HomeFeedSidebarListModel::setContent(SidebarListContent content) {
  setContent(std::make_shared<const SidebarListContent>(std::move(content)));
}

void HomeFeedSidebarListModel::setContent(std::shared_ptr<const SidebarListContent> content) {
  beginResetModel();
  auto old = std::exchange(content_, content ? std::move(content) : std::make_shared<const SidebarListContent>());
  widgetHeights_.clear();
  endResetModel();
  // Tens of thousands of rows take milliseconds to free: a long list no one else holds goes on the thread pool, so a
  // keystroke that replaces it does not pay for that on the main thread. Rows and feed items are plain values.
  if (old.use_count() == 1 && (old->rows.size() >= kFreeOffMainRows || old->items().size() >= kFreeOffMainRows)) {
    platform::releaseOffMain(std::move(old));
  }
}

const SidebarRow* HomeFeedSidebarListModel::rowAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= content_->rows.size()) return nullptr;
  return &content_->rows[static_cast<std::size_t>(row)];
}

const RecentFeedItem* HomeFeedSidebarListModel::itemAt(int row) const {
  const auto* r = rowAt(row);
  if (!r || r->itemIndex < 0 || static_cast<std::size_t>(r->itemIndex) >= content_->items().size()) return nullptr;
  return &content_->items()[static_cast<std::size_t>(r->itemIndex)];
}

void HomeFeedSidebarListModel::setWidgetHeight(int row, int height) {
  widgetHeights_[row] = height;
  const auto idx = index(row);
  Q_EMIT dataChanged(idx, idx, {Qt::SizeHintRole});
}

int HomeFeedSidebarListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(content_->rows.size());
}

QString HomeFeedSidebarListModel::objectNameOf(const SidebarRow& row, const RecentFeedItem* item) {
  using Kind = SidebarRow::Kind;
  switch (row.kind) {
    case Kind::feedItem:
      if (row.firstConversation) return QStringLiteral("conversation-row-0");
      if (item && item->asConversation()) return qs("home-row-conv-" + item->asConversation()->conversationID);
      return qs("home-row-vm-" + (item ? sidebarItemVMName(*item) : row.vmName));
    case Kind::vmChat: return qs("home-vm-chat-" + (row.conversation ? row.conversation->conversationID : ""));
    case Kind::showMore: return qs("home-vm-more-chats-" + row.vmName);
    case Kind::creatingVM: return qs("home-creating-row-" + row.vmName);
    case Kind::tagHeader: return qs("home-tag-header-" + row.text);
    case Kind::archivedToggle: return QStringLiteral("home-archived-toggle");
    case Kind::archivedConversation:
      return qs("home-row-archived-" + (row.conversation ? row.conversation->conversationID : ""));
    case Kind::suggestions: return QStringLiteral("home-filter-suggestions");
    case Kind::refreshError: return QStringLiteral("home-accounts-refresh-error");
    case Kind::state: return QStringLiteral("home-empty-state");
  }
  return {};
}

QString HomeFeedSidebarListModel::titleOf(const SidebarRow& row, const RecentFeedItem* item) {
  using Kind = SidebarRow::Kind;
  switch (row.kind) {
    case Kind::feedItem:
      if (!item) return {};
      if (const auto* conv = item->asConversation()) {
        if (conv->isDraft && !conv->draftText.empty()) return qs(conv->draftText).simplified();
        return qs(conv->title && !conv->title->empty() ? *conv->title : std::string("Untitled"));
      }
      return qs(sidebarItemVMName(*item));
    case Kind::vmChat:
    case Kind::archivedConversation:
      if (!row.conversation) return {};
      return qs(row.conversation->title && !row.conversation->title->empty() ? *row.conversation->title
                                                                             : std::string("Untitled"));
    case Kind::showMore: return QStringLiteral("Show more");
    case Kind::creatingVM: return qs(row.vmName);
    case Kind::tagHeader:
    case Kind::archivedToggle:
    case Kind::refreshError: return qs(row.text);
    case Kind::suggestions: return {};
    case Kind::state: return qs(row.state->title.empty() ? row.state->description : row.state->title);
  }
  return {};
}

QVariant HomeFeedSidebarListModel::data(const QModelIndex& index, int role) const {
  const auto* row = rowAt(index.row());
  if (!row) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return titleOf(*row, itemAt(index.row()));
    case Qt::AccessibleDescriptionRole: {
      // A conversation's subtitle line, as the row draws it.
      const RecentConversation* conversation = HomeFeedSidebarDelegate::conversationOf(*row, itemAt(index.row()));
      const auto subtitle = conversation ? feedConversationSubtitle(*conversation) : std::nullopt;
      return subtitle ? qs(*subtitle) : QVariant();
    }
    case kRowKeyRole: return qs(row->key);
    case kRowKindRole: return static_cast<int>(row->kind);
    case kObjectNameRole: return objectNameOf(*row, itemAt(index.row()));
    case Qt::SizeHintRole: {
      auto it = widgetHeights_.find(index.row());
      if (it != widgetHeights_.end()) return QSize(0, it->second);
      return {};
    }
    default: return {};
  }
}

// ---- Delegate --------------------------------------------------------------------------------------------------

HomeFeedSidebarDelegate::HomeFeedSidebarDelegate(platform::Scheduler& clock, QObject* parent)
    : QStyledItemDelegate(parent),
      clock_(clock),
      titleFont_(AppFont::body().font(1.0)),
      detailFont_(AppFont::footnote().font(1.0)),
      headerFont_(AppFont::footnote().withWeight(AppFont::Weight::semibold).monospaced().font(1.0)) {}

int HomeFeedSidebarDelegate::heightOf(SidebarRow::Kind kind, const RecentFeedItem* item) {
  using Kind = SidebarRow::Kind;
  switch (kind) {
    case Kind::feedItem: return item && item->asConversation() ? 46 : 38;
    case Kind::vmChat:
    case Kind::archivedConversation: return 28;
    case Kind::showMore: return 26;
    case Kind::creatingVM: return kCreatingVMRowHeight;
    case Kind::tagHeader: return 26;
    case Kind::archivedToggle: return 30;
    case Kind::suggestions: return 34;
    case Kind::refreshError: return 76;
    case Kind::state: return 200;
  }
  return 30;
}

QSize HomeFeedSidebarDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Asked for every row at each layout of the list: the model is read directly rather than through item data.
  const int width = option.rect.width();
  const auto* model = static_cast<const HomeFeedSidebarListModel*>(index.model());
  if (const int hinted = model->widgetHeight(index.row()); hinted >= 0) return QSize(width, hinted);
  const auto* row = model->rowAt(index.row());
  if (!row) return QSize(width, 30);
  if (row->kind == SidebarRow::Kind::feedItem && row->expandedCard && cardHeightOf) {
    return QSize(width, cardHeightOf(*row));
  }
  const auto& items = model->content().items();
  const RecentFeedItem* item = row->itemIndex >= 0 && static_cast<std::size_t>(row->itemIndex) < items.size()
                                   ? &items[static_cast<std::size_t>(row->itemIndex)]
                                   : nullptr;
  if (row->kind == SidebarRow::Kind::feedItem && item && width > 0) {
    return QSize(width, feedItemHeight(*item, width, option.palette));
  }
  if (row->kind == SidebarRow::Kind::vmChat && row->conversation && width > 0) {
    return QSize(width, nestedChatHeight(*row->conversation, width, option.palette));
  }
  if (row->kind == SidebarRow::Kind::archivedConversation && row->conversation && width > 0) {
    return QSize(width, feedItemHeight(RecentFeedItem::conversation(*row->conversation), width, option.palette));
  }
  return QSize(width, heightOf(row->kind, item));
}

bool HomeFeedSidebarDelegate::rowsShareOneHeight(const SidebarListContent& content,
                                                 std::vector<std::size_t>* controlRows) {
  const auto& items = content.items();
  int shape = -1;
  bool one = true;
  for (std::size_t i = 0; i < content.rows.size(); ++i) {
    const auto& row = content.rows[i];
    const auto kind = row.kind;
    if (kind == SidebarRow::Kind::suggestions || kind == SidebarRow::Kind::refreshError ||
        kind == SidebarRow::Kind::state || kind == SidebarRow::Kind::archivedToggle) {
      if (controlRows) controlRows->push_back(i);
      one = false;
    } else if (one) {
      // A feed row of the shape of the ones before it, not shown as a card.
      one = kind == SidebarRow::Kind::feedItem && !row.expandedCard && row.itemIndex >= 0 &&
            static_cast<std::size_t>(row.itemIndex) < items.size();
      if (one) {
        const int rowShape = sidebarFeedItemShape(items[static_cast<std::size_t>(row.itemIndex)]);
        one = shape < 0 || rowShape == shape;
        shape = rowShape;
      }
    }
    if (!one && !controlRows) return false;
  }
  return one;
}

int HomeFeedSidebarDelegate::feedItemHeight(const RecentFeedItem& item, int width, const QPalette& palette) const {
  const int shape = sidebarFeedItemShape(item);
  const long long key = static_cast<long long>(width) * kSidebarRowShapes + shape;
  if (auto it = feedHeights_.find(key); it != feedHeights_.end()) return it->second;
  FeedRow row;
  row.item = item;
  // Every VM row makes room for its controls below its age; a row keeps its height while its VM is deleted.
  if (const auto* vm = item.asVM()) row.vmControls = VMRowControls{*vm};
  FeedRowStyle style;
  style.palette = palette;
  const int height = static_cast<int>(std::ceil(FeedRowPainter::height(row, width, style)));
  feedHeights_.emplace(key, height);
  return height;
}

int HomeFeedSidebarDelegate::nestedChatHeight(const RecentConversation& conv, int width,
                                              const QPalette& palette) const {
  const int shape = conv.visibleTags().empty() ? 3 : 4;
  const long long key = static_cast<long long>(width) * kSidebarRowShapes + shape;
  if (auto it = feedHeights_.find(key); it != feedHeights_.end()) return it->second;
  FeedRowStyle style;
  style.palette = palette;
  style.horizontalPadding = 0;
  style.verticalPadding = 0;
  const double content = FeedRowPainter::height(sidebarNestedFeedRow(RecentFeedItem::conversation(conv), false),
                                                nestedChatContentWidth(width), style);
  const int height = static_cast<int>(std::ceil(nestedChatRowHeight(content)));
  feedHeights_.emplace(key, height);
  return height;
}

FeedRowStyle HomeFeedSidebarDelegate::rowStyle(const QPalette& palette) const {
  FeedRowStyle style;
  style.palette = palette;
  style.now = clock_.nowWall();
  style.chatOnCall = chatOnCall;
  style.vmOnCall = vmOnCall;
  return style;
}

FeedRow HomeFeedSidebarDelegate::feedRowOf(const SidebarRow& row, const RecentFeedItem& item, bool titleEditing) const {
  FeedRow feedRow;
  feedRow.item = item;
  feedRow.titleEditing = titleEditing;
  const auto* vm = item.asVM();
  if (!vm || row.kind != SidebarRow::Kind::feedItem) return feedRow;
  const VMRowStatus status = vmRowStatusOf ? vmRowStatusOf(vm->vmName) : VMRowStatus{};
  feedRow.isDeleting = status.deleting;
  if (!status.deleting) feedRow.vmControls = VMRowControls{*vm, status.refreshing, status.error, row.chatsExpanded};
  return feedRow;
}

void HomeFeedSidebarDelegate::setRowLayoutsAside() const {
  earlierFeedRows_.clear();
  for (auto& [row, kept] : feedRows_) {
    if (!kept.key.empty() && kept.feedRow) earlierFeedRows_.insert_or_assign(kept.key, std::move(kept));
  }
  feedRows_.clear();
}

const HomeFeedSidebarDelegate::KeptFeedRow& HomeFeedSidebarDelegate::keptFeedRow(int row, const std::string& key,
                                                                                 const FeedRow& feedRow,
                                                                                 QSize size, const FeedRowStyle& style,
                                                                                 bool nested) const {
  const RecentFeedItem& item = feedRow.item;
  // The layout reads the clock only for the row's age.
  std::string age;
  if (const auto* vm = item.asVM()) {
    if (vm->lastActivityAt) age = RelativeTime::shortText(*vm->lastActivityAt, style.now);
  } else {
    age = RelativeTime::shortText(item.asConversation()->updatedAt, style.now);
  }
  const qint64 paletteKey = style.palette.cacheKey();
  const QRectF bounds(QPointF(0, 0), QSizeF(size));
  const auto kind = nested ? SidebarRow::Kind::vmChat : SidebarRow::Kind::feedItem;
  const QRectF content = contentBounds(row, kind, bounds);
  const bool titleEditing = feedRow.titleEditing;
  const double reserve = bounds.width() - content.width();
  const auto holds = [&](const KeptFeedRow& kept) {
    return kept.size == size && kept.tinted == style.tinted && kept.paletteKey == paletteKey && kept.age == age &&
           kept.titleEditing == titleEditing && kept.nested == nested && kept.reserve == reserve;
  };
  // The row in place shows what it was made from (the same content keeps its items; a VM's controls may change).
  const auto same = [&](const KeptFeedRow& kept) {
    return kept.feedRow && (!feedRow.item.asVM() || *kept.feedRow == feedRow);
  };
  if (auto it = feedRows_.find(row); it != feedRows_.end() && holds(it->second) && same(it->second)) {
    return it->second;
  }
  if (feedRows_.size() >= kKeptFeedRowLimit) {
    std::erase_if(feedRows_, [row](const auto& entry) { return std::abs(entry.first - row) > kKeptFeedRowReach; });
  }
  if (auto it = earlierFeedRows_.find(key); it != earlierFeedRows_.end()) {
    auto earlier = std::move(it->second);
    earlierFeedRows_.erase(it);
    if (holds(earlier) && earlier.feedRow && *earlier.feedRow == feedRow) {
      return feedRows_.insert_or_assign(row, std::move(earlier)).first->second;
    }
  }
  ++rowLayoutsMade_;
  KeptFeedRow kept;
  kept.size = size;
  kept.tinted = style.tinted;
  kept.titleEditing = titleEditing;
  kept.nested = nested;
  kept.paletteKey = paletteKey;
  kept.age = std::move(age);
  kept.reserve = reserve;
  kept.key = key;
  kept.feedRow = feedRow;
  if (nested) {
    // The content's place does not depend on the separator, which is drawn apart.
    kept.layout = sidebarNestedChatLayout(feedRow, bounds, nestedChatRowGeometry(content, false, false), style);
  } else {
    kept.layout = FeedRowPainter::layout(feedRow, content, style);
    kept.layout.bounds = bounds;  // the background still fills the whole row
  }
  return feedRows_.insert_or_assign(row, std::move(kept)).first->second;
}

void HomeFeedSidebarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  using Kind = SidebarRow::Kind;
  const auto* model = static_cast<const HomeFeedSidebarListModel*>(index.model());
  const auto* row = model->rowAt(index.row());
  if (!row) return;
  const auto* item = model->itemAt(index.row());
  const QPalette& pal = option.palette;
  const QRect r = option.rect;
  painter->save();

  const bool current = (row->kind == Kind::feedItem || row->kind == Kind::vmChat ||
                        row->kind == Kind::archivedConversation) &&
                       isCurrent && isCurrent(*row, item);
  if (current) {
    QColor tint = pal.color(QPalette::Highlight);
    tint.setAlphaF(0.18);
    painter->setPen(Qt::NoPen);
    painter->setBrush(tint);
    painter->drawRoundedRect(r.adjusted(4, 1, -4, -1), 6, 6);
  } else if (option.state.testFlag(QStyle::State_MouseOver) && row->kind != Kind::tagHeader) {
    QColor hover = pal.color(QPalette::Text);
    hover.setAlphaF(0.05);
    painter->setPen(Qt::NoPen);
    painter->setBrush(hover);
    painter->drawRoundedRect(r.adjusted(4, 1, -4, -1), 6, 6);
  }

  const QColor secondary = color(ColorRole::secondaryText, pal);
  // Feed rows draw their own texts; a title under the rename field is not drawn.
  const auto* shownConv = conversationOf(*row, item);
  const bool titleEdited = shownConv && !titleEditingID.empty() && shownConv->conversationID == titleEditingID;
  const QString title = row->kind == Kind::feedItem || titleEdited ? QString()
                                                                    : HomeFeedSidebarListModel::titleOf(*row, item);

  switch (row->kind) {
    case Kind::feedItem: {
      // A card row with a live card is drawn by it; one without is drawn as a plain row until its card comes.
      if (!item || (row->expandedCard && hasLiveCard && hasLiveCard(index.row()))) break;
      // The feed row itself is drawn by the rows' painter, in the row's rect, from its kept layout.
      FeedRowStyle style;
      style.palette = pal;
      style.now = clock_.nowWall();
      style.chatOnCall = chatOnCall;
      style.vmOnCall = vmOnCall;
      style.tinted = current;
      style.hovered = option.state.testFlag(QStyle::State_MouseOver);
      const auto& kept = keptFeedRow(index.row(), row->key, feedRowOf(*row, *item, titleEdited), r.size(), style);
      painter->translate(r.topLeft());
      FeedRowPainter::paint(*painter, kept.layout, style, kept.shaped);
      break;
    }
    case Kind::archivedConversation:
      paintArchivedRow(painter, *row, index.row(), option, isCurrent && isCurrent(*row, item));
      break;
    case Kind::vmChat: paintNestedChatRow(painter, *model, index.row(), *row, option, current); break;
    case Kind::showMore: paintShowMoreRow(painter, option); break;
    case Kind::creatingVM: paintCreatingVMRow(painter, *row, option); break;
    case Kind::tagHeader: {
      painter->setFont(headerFont_);
      painter->setPen(secondary);
      painter->drawText(r.adjusted(14, 0, -12, 0), Qt::AlignLeft | Qt::AlignBottom, title);
      break;
    }
    default:
      // Rows with widgets draw nothing themselves.
      break;
  }
  painter->restore();
}

QRectF HomeFeedSidebarDelegate::contentBounds(int row, SidebarRow::Kind kind, const QRectF& bounds) const {
  if (row != actionButtonRow || actionButtonClearance <= 0) return bounds;
  // The content already keeps its trailing padding clear; the rest of the button's reach is taken off.
  const double padding =
      kind == SidebarRow::Kind::vmChat ? NestedRowMetrics::kChatPaddingTrailing : FeedRowStyle{}.horizontalPadding;
  const double reserve = std::max(0.0, actionButtonClearance - padding);
  return bounds.adjusted(0, 0, -std::min(reserve, bounds.width()), 0);
}

QString HomeFeedSidebarDelegate::toolTipAt(const HomeFeedSidebarListModel& model, int row, QRect rect, QPoint point,
                                           const QPalette& palette) const {
  const auto* r = model.rowAt(row);
  if (!r) return {};
  const FeedRowStyle style = rowStyle(palette);
  const QRectF bounds(rect);
  FeedRowLayout layout;
  switch (r->kind) {
    case SidebarRow::Kind::feedItem: {
      const auto* item = model.itemAt(row);
      if (!item) return {};
      layout = FeedRowPainter::layout(feedRowOf(*r, *item), contentBounds(row, r->kind, bounds), style);
      break;
    }
    case SidebarRow::Kind::vmChat:
      if (!r->conversation) return {};
      layout = sidebarNestedChatLayout(sidebarNestedFeedRow(RecentFeedItem::conversation(*r->conversation), false),
                                       bounds, nestedChatRowGeometry(contentBounds(row, r->kind, bounds), false, false),
                                       style);
      break;
    case SidebarRow::Kind::archivedConversation:
      if (!r->conversation) return {};
      layout = FeedRowPainter::layout(archivedFeedRow(*r), contentBounds(row, r->kind, bounds), style);
      break;
    default: return {};
  }
  return qs(layout.toolTipAt(QPointF(point)));
}

bool HomeFeedSidebarDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) {
  if (event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const auto* model = qobject_cast<const HomeFeedSidebarListModel*>(index.model());
  const QString text = model ? toolTipAt(*model, index.row(), option.rect, event->pos(), option.palette) : QString();
  if (text.isEmpty()) {
    QToolTip::hideText();
    event->ignore();
    return false;
  }
  QToolTip::showText(event->globalPos(), plainToolTip(text), view->viewport(), option.rect);
  return true;
}

const RecentConversation* HomeFeedSidebarDelegate::conversationOf(const SidebarRow& row, const RecentFeedItem* item) {
  if (row.kind == SidebarRow::Kind::feedItem) return item ? item->asConversation() : nullptr;
  if (row.kind == SidebarRow::Kind::vmChat && row.conversation) return &*row.conversation;
  return nullptr;
}

QRect HomeFeedSidebarDelegate::titleRect(const SidebarRow& row, const RecentFeedItem* item, QRect rect,
                                         const QPalette& palette) const {
  const auto* conv = conversationOf(row, item);
  if (!conv) return {};
  // The row laid out with its title: the title's place, and the marks that follow it on its line.
  const FeedRowStyle style = rowStyle(palette);
  FeedRowLayout layout;
  if (row.kind == SidebarRow::Kind::vmChat) {
    const QRectF bounds(rect);
    layout = sidebarNestedChatLayout(sidebarNestedFeedRow(RecentFeedItem::conversation(*conv), false), bounds,
                                     nestedChatRowGeometry(bounds, false, false), style);
  } else {
    layout = FeedRowPainter::layout(feedRowOf(row, *item), QRectF(rect), style);
  }
  const auto* title = layout.find("home-conv-title-" + conv->conversationID);
  if (!title) return {};
  const double middle = title->rect.center().y();
  double right = rect.right() - 12;
  for (const auto& element : layout.elements) {
    if (&element == title || element.rect.left() <= title->rect.left()) continue;
    if (element.rect.top() <= middle && element.rect.bottom() >= middle) right = std::min(right, element.rect.left() - 6);
  }
  return QRectF(QPointF(title->rect.left(), title->rect.top()), QPointF(right, title->rect.bottom())).toAlignedRect();
}

FeedRow HomeFeedSidebarDelegate::archivedFeedRow(const SidebarRow& row) const {
  const RecentConversation conv = row.conversation.value_or(RecentConversation{});
  return archivedSectionFeedRow(conv, accountLabelOf ? accountLabelOf(conv.vmName) : std::nullopt);
}

void HomeFeedSidebarDelegate::paintCreatingVMRow(QPainter* painter, const SidebarRow& row,
                                                 const QStyleOptionViewItem& option) const {
  FeedRowStyle style;
  style.palette = option.palette;
  // The row stands on the grouped background, like the feed rows.
  painter->fillRect(option.rect, FeedRowPainter::rowBackground(option.palette));
  FeedRowPainter::paint(*painter, creatingVMRowLayout(row.vmName, QRectF(option.rect), style), style);
}

void HomeFeedSidebarDelegate::paintNestedChatRow(QPainter* painter, const HomeFeedSidebarListModel& model, int index,
                                                 const SidebarRow& row, const QStyleOptionViewItem& option,
                                                 bool tinted) const {
  if (!row.conversation) return;
  const auto [moreFollows, lastShown] = sidebarNestedChatPlace(model, index);
  const QRectF rect(option.rect);
  const NestedRowGeometry geometry = nestedChatRowGeometry(QRectF(QPointF(0, 0), rect.size()), moreFollows, lastShown);
  FeedRowStyle style;
  style.palette = option.palette;
  style.now = clock_.nowWall();
  style.chatOnCall = chatOnCall;
  style.vmOnCall = vmOnCall;
  style.tinted = tinted;
  style.hovered = option.state.testFlag(QStyle::State_MouseOver);
  const bool titleEditing = !titleEditingID.empty() && row.conversation->conversationID == titleEditingID;
  const auto& kept = keptFeedRow(index, row.key,
                                 sidebarNestedFeedRow(RecentFeedItem::conversation(*row.conversation), titleEditing),
                                 option.rect.size(), style, true);
  painter->translate(rect.topLeft());
  FeedRowPainter::paint(*painter, kept.layout, style, kept.shaped);
  if (geometry.separator) {
    // Antialiased, the hairline at half a pixel above the bottom edge covers exactly the row's last pixel row.
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(sidebarNestedSeparatorColor(option.palette), 1));
    painter->drawLine(*geometry.separator);
  }
}

void HomeFeedSidebarDelegate::paintShowMoreRow(QPainter* painter, const QStyleOptionViewItem& option) const {
  const NestedRowGeometry geometry = showMoreRowGeometry(QRectF(option.rect));
  painter->fillRect(geometry.background, FeedRowPainter::rowBackground(option.palette));
  painter->setFont(detailFont_);
  painter->setPen(FeedRowPainter::secondary(option.palette));
  const QString text = QStringLiteral("Show more");
  painter->drawText(geometry.content, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(detailFont_).elidedText(text, Qt::ElideRight,
                                                         static_cast<int>(geometry.content.width())));
  if (geometry.separator) {
    // Antialiased, the hairline at half a pixel above the bottom edge covers exactly the row's last pixel row.
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(QPen(sidebarNestedSeparatorColor(option.palette), 1));
    painter->drawLine(*geometry.separator);
  }
}

void HomeFeedSidebarDelegate::paintArchivedRow(QPainter* painter, const SidebarRow& row, int index,
                                               const QStyleOptionViewItem& option, bool tinted) const {
  if (!row.conversation) return;
  FeedRowStyle style;
  style.palette = option.palette;
  style.now = clock_.nowWall();
  style.chatOnCall = chatOnCall;
  style.vmOnCall = vmOnCall;
  style.tinted = tinted;
  style.hovered = option.state.testFlag(QStyle::State_MouseOver);
  const QRectF bounds(option.rect);
  FeedRowLayout layout = FeedRowPainter::layout(archivedFeedRow(row), contentBounds(index, row.kind, bounds), style);
  layout.bounds = bounds;
  FeedRowPainter::paint(*painter, layout, style);
}

// ---- View ------------------------------------------------------------------------------------------------------

HomeFeedSidebarListView::HomeFeedSidebarListView(platform::Scheduler& clock, QWidget* parent)
    : QListView(parent),
      model_(new HomeFeedSidebarListModel(this)),
      delegate_(new HomeFeedSidebarDelegate(clock, this)) {
  setObjectName(QStringLiteral("home-sidebar-list"));
  setModel(model_);
  setItemDelegate(delegate_);
  // After a reset the row indexes name other rows.
  connect(model_, &QAbstractItemModel::modelReset, this, [this] { delegate_->setRowLayoutsAside(); });
  setFrameShape(QFrame::NoFrame);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setMouseTracking(true);
  setAttribute(Qt::WA_Hover);
  // Row heights come from the row kind alone, so measuring every row in one pass stays cheap even for long lists.
  setLayoutMode(QListView::SinglePass);
  viewport()->setAutoFillBackground(false);
  // Reached by Tab and by a click; the list marks its keyboard row itself rather than ringing the whole list.
  setFocusPolicy(Qt::StrongFocus);
  setProperty(KeyboardFocus::kDrawsOwnFocusRing, true);
  // The cards' buttons are not stops of the window's Tab walk: they are reached from their row (Tab from the list).
  setProperty(KeyboardFocus::kOutsideTabWalk, true);
  delegate_->cardHeightOf = [this](const SidebarRow& row) { return cardHeight(row); };
  delegate_->hasLiveCard = [this](int row) { return liveCardRows_.contains(row); };
}

void HomeFeedSidebarListView::setContent(SidebarListContent content) {
  setContent(std::make_shared<const SidebarListContent>(std::move(content)));
}

void HomeFeedSidebarListView::setContent(std::shared_ptr<const SidebarListContent> content) {
  ++contentGeneration_;
  if (content && content == model_->sharedContent()) {
    // The same rows: what the cards show beside their row (connection state, account label, call) may have moved.
    syncLiveCards();
    return;
  }
  // Rows are renumbered: live cards are found again by their row keys.
  liveCardRows_.clear();
  // No card moves while the rows are replaced and laid out (the list has no rows in between); cards stand on
  // laid-out rows: lay out now, then put the cards on the rows in reach, each on its conversation's row again.
  syncingCards_ = true;
  // A list of rows of one height (plain VM or conversation rows, as a search leaves them) is laid out without asking
  // each row for its size.
  // One walk over the rows finds both (tens of thousands of rows at a keystroke).
  std::vector<std::size_t> controlRows;
  const bool oneHeight = content && HomeFeedSidebarDelegate::rowsShareOneHeight(*content, &controlRows);
  setUniformItemSizes(oneHeight);
  widgetRows_.clear();
  model_->setContent(std::move(content));
  if (!rowEmojiAhead_.ready) drawFirstRowsEmojiAhead();
  // The control rows' widgets come first: their heights are the rows' heights the layout places the rest by.
  const auto& rows = model_->content().rows;
  for (const std::size_t i : controlRows) {
    if (!makeRowWidget) break;
    QWidget* widget = makeRowWidget(rows[i]);
    if (!widget) continue;
    const int row = static_cast<int>(i);
    widget->setObjectName(HomeFeedSidebarListModel::objectNameOf(rows[i], nullptr));
    model_->setWidgetHeight(row, std::max(widget->sizeHint().height(), 24));
    setIndexWidget(model_->index(row), widget);
    widgetRows_.push_back(row);
  }
  executeDelayedItemsLayout();
  syncingCards_ = false;
  syncLiveCards();
  keyboardRow_ = keyboardRowName_.isEmpty() ? -1 : rowNamed(keyboardRowName_);
  if (keyboardRow_ < 0) keyboardRowName_.clear();
  placeTitleEditor();
  // The first window's picture may be drawn now (it waits for its first rows before it maps).
  if (!model_->content().items().empty()) platform::noteFirstContentReady();
}

// ---- Live cards --------------------------------------------------------------------------------------------------

int HomeFeedSidebarListView::cardHeight(const SidebarRow& row) const {
  if (auto it = cardHeights_.find(row.key); it != cardHeights_.end()) return it->second;
  // Not measured yet: the first card measured of the same kind, else a card with a few lines of body.
  const int kind = row.cardFixedHeight ? 1 : 0;
  if (estimatedCardHeight_[kind] > 0) return estimatedCardHeight_[kind];
  return row.cardFixedHeight ? 192 : 120;
}

QWidget* HomeFeedSidebarListView::cardWidgetAt(int row) const {
  auto it = liveCardRows_.find(row);
  if (it == liveCardRows_.end()) return nullptr;
  auto card = liveCards_.find(it->second);
  return card == liveCards_.end() ? nullptr : card->second.widget;
}

int HomeFeedSidebarListView::firstRowReaching(int y) const {
  int low = 0;
  int high = model_->rowCount();
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (visualRect(model_->index(mid)).bottom() < y) low = mid + 1;
    else high = mid;
  }
  return low;
}

void HomeFeedSidebarListView::syncLiveCards() {
  if (!makeCardWidget || syncingCards_) return;
  syncingCards_ = true;
  const int width = viewport()->width();
  if (width != cardHeightsWidth_) {
    // Heights measured at another width no longer hold, and the rows were laid out with them.
    cardHeightsForgotten_ = cardHeightsWidth_ >= 0;
    cardHeights_.clear();
    estimatedCardHeight_[0] = estimatedCardHeight_[1] = 0;
    cardHeightsWidth_ = width;
  }
  // The card rows in reach, in order.
  std::vector<std::pair<int, const SidebarRow*>> wanted;
  std::unordered_map<std::string, bool> wantedKeys;
  const int count = model_->rowCount();
  const int top = -kCardReach;
  const int bottom = viewport()->height() + kCardReach;
  for (int i = firstRowReaching(top); i < count; ++i) {
    if (visualRect(model_->index(i)).top() > bottom) break;
    const auto* row = model_->rowAt(i);
    if (row->kind != SidebarRow::Kind::feedItem || !row->expandedCard || wantedKeys.contains(row->key)) continue;
    wantedKeys.emplace(row->key, true);
    wanted.emplace_back(i, row);
  }
  // Cards of rows gone out of reach are free first, so the rows coming into reach take them in this same pass. They
  // stay shown meanwhile: a card hidden and shown again lays out and polishes its whole tree anew, which for a search
  // that replaces every row is most of the pass. Only those no row takes are hidden.
  std::vector<QPointer<QWidget>> freed;
  for (auto it = liveCards_.begin(); it != liveCards_.end();) {
    if (wantedKeys.contains(it->first)) {
      ++it;
      continue;
    }
    if (QWidget* widget = it->second.widget) freed.emplace_back(widget);
    it = liveCards_.erase(it);
  }
  std::unordered_map<std::string, LiveCard> kept;
  std::unordered_map<int, std::string> keptRows;
  for (const auto& [i, row] : wanted) {
    LiveCard card;
    if (auto it = liveCards_.find(row->key); it != liveCards_.end()) card = it->second;
    if (!card.widget || card.content != contentGeneration_) {
      QWidget* reuse = card.widget;
      for (auto* from : {&freed, &spareCards_}) {
        while (!reuse && !from->empty()) {
          reuse = from->back();
          from->pop_back();
        }
      }
      QWidget* made = makeCardWidget(*row, reuse);
      if (reuse && made != reuse) {
        reuse->setParent(nullptr);
        reuse->deleteLater();
      }
      if (!made) continue;
      if (made != reuse) {
        ++cardsMade_;
        made->installEventFilter(this);
      }
      card.widget = made;
      card.content = contentGeneration_;
      if (made->parentWidget() != viewport()) made->setParent(viewport());
    }
    card.row = i;
    card.widget->setGeometry(visualRect(model_->index(i)));
    card.widget->show();
    keptRows.emplace(i, row->key);
    kept.emplace(row->key, card);
  }
  for (const auto& widget : freed) {
    if (!widget) continue;
    widget->hide();
    spareCards_.push_back(widget);
  }
  // A few free cards wait for the next rows; the rest go.
  while (static_cast<int>(spareCards_.size()) > kSpareCards) {
    QPointer<QWidget> extra = spareCards_.back();
    spareCards_.pop_back();
    if (!extra) continue;
    extra->setParent(nullptr);
    extra->deleteLater();
  }
  liveCards_ = std::move(kept);
  liveCardRows_ = std::move(keptRows);
  syncingCards_ = false;
  // A card whose height differs from its row's takes its row's height next.
  refreshWidgetHeights();
}

void HomeFeedSidebarListView::refreshWidgetHeights() {
  // The list places its rows at the offsets of its last layout but asks for their heights anew each time: a row whose
  // height changed leaves the rows below it, and their cards, where the old height put them until the list is laid
  // out again. So any height that moved here lays the list out.
  bool heightsChanged = std::exchange(cardHeightsForgotten_, false);
  // Asking for a row's rectangle or telling the model that a row's height changed can lay the list out again, which
  // re-syncs the live cards and replaces the map: walk a copy.
  const std::vector<std::pair<std::string, LiveCard>> cards(liveCards_.begin(), liveCards_.end());
  for (const auto& [key, card] : cards) {
    if (!card.widget) continue;
    // The card's own height limits hold even where its layout's hint says less (a fixed-height card).
    const int hint = card.widget->sizeHint().height();
    const int height = std::max(std::clamp(hint, card.widget->minimumHeight(), card.widget->maximumHeight()), 24);
    const auto* row = model_->rowAt(card.row);
    if (!row) continue;
    // What the row was laid out with: its card's last measure, else the estimate.
    const int before = cardHeight(*row);
    auto& estimate = estimatedCardHeight_[row->cardFixedHeight ? 1 : 0];
    if (estimate == 0) {
      // The rows not measured yet take the first card's height from now on.
      estimate = height;
      heightsChanged = true;
    }
    cardHeights_[key] = height;
    if (before != height) heightsChanged = true;
  }
  // Only the control rows hold widgets: a long list is not walked for them (this runs at each scroll step).
  const std::vector<int> widgetRows = widgetRows_;
  for (const int row : widgetRows) {
    if (row >= model_->rowCount()) continue;
    QWidget* widget = indexWidget(model_->index(row));
    if (!widget) continue;
    const int height = std::max(widget->sizeHint().height(), 24);
    if (model_->widgetHeight(row) != height) {
      model_->setWidgetHeight(row, height);
      heightsChanged = true;
    }
  }
  if (!heightsChanged) return;
  scheduleDelayedItemsLayout();
  if (syncingCards_ || refreshingHeights_) {
    // Within a layout (this one's cards are being placed): the pass that runs it lays out again.
    heightsMovedInLayout_ = true;
    return;
  }
  // Laid out at once, so no frame shows a row or card where an old height put it. The cards are placed again in the
  // same pass and may measure anew at their new places (a card taken by a row that came into reach): a few passes
  // reach heights that stand.
  refreshingHeights_ = true;
  for (int pass = 0; pass < 4; ++pass) {
    heightsMovedInLayout_ = false;
    executeDelayedItemsLayout();
    if (!heightsMovedInLayout_) break;
  }
  refreshingHeights_ = false;
}

bool HomeFeedSidebarListView::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && watched->isWidgetType() && watched != this) {
    auto* control = static_cast<QWidget*>(watched);
    if (rowControlKey(control, static_cast<QKeyEvent*>(event))) return true;
  }
  if (event->type() == QEvent::LayoutRequest && !heightsRefreshPending_) {
    // A card whose content changed its height (a body that loaded, "Show more"): its row takes the new height once
    // the card's layout has settled.
    heightsRefreshPending_ = true;
    QMetaObject::invokeMethod(this, [this] {
      heightsRefreshPending_ = false;
      refreshWidgetHeights();
    }, Qt::QueuedConnection);
  }
  if (event->type() == QEvent::MouseButtonPress) {
    for (const auto& [key, card] : liveCards_) {
      if (card.widget != watched || card.row < 0 || card.row >= model_->rowCount()) continue;
      if (isKeyboardStop(card.row)) {
        keyboardRow_ = card.row;
        keyboardRowName_ = model_->data(model_->index(card.row), HomeFeedSidebarListModel::kObjectNameRole).toString();
      }
      keyboardRing_ = false;
      setFocus(Qt::MouseFocusReason);
      viewport()->update();
      break;
    }
  }
  return QListView::eventFilter(watched, event);
}

bool HomeFeedSidebarListView::viewportEvent(QEvent* event) {
  // A row's widget that changed its size hint (a card whose body loaded or expanded) asks its parent, the
  // viewport, to lay out again: its row takes the new height.
  if (event->type() == QEvent::LayoutRequest) refreshWidgetHeights();
  return QListView::viewportEvent(event);
}

void HomeFeedSidebarListView::setTitleEditor(QWidget* editor, const std::string& conversationID) {
  if (titleEditor_ && titleEditor_ != editor) {
    QWidget* old = titleEditor_;
    titleEditor_ = nullptr;
    old->hide();
    old->setParent(nullptr);
    old->deleteLater();
  }
  titleEditor_ = editor;
  delegate_->titleEditingID = editor ? conversationID : std::string();
  delegate_->forgetRowLayouts();
  placeTitleEditor();
  viewport()->update();
}

void HomeFeedSidebarListView::updateGeometries() {
  QListView::updateGeometries();
  placeTitleEditor();
  syncLiveCards();
}

void HomeFeedSidebarListView::scrollContentsBy(int dx, int dy) {
  QListView::scrollContentsBy(dx, dy);
  syncLiveCards();
}

void HomeFeedSidebarListView::placeTitleEditor() {
  if (!titleEditor_) return;
  for (int i = 0; i < model_->rowCount(); ++i) {
    const auto* row = model_->rowAt(i);
    const auto* item = model_->itemAt(i);
    const auto* conv = HomeFeedSidebarDelegate::conversationOf(*row, item);
    if (!conv || conv->conversationID != delegate_->titleEditingID) continue;
    const QRect title = delegate_->titleRect(*row, item, visualRect(model_->index(i)), palette());
    if (title.isEmpty()) break;
    // The field's text starts a couple of pixels in from its edge: shift it so the text stays where the title was.
    constexpr int kTextInset = 2;
    const int height = std::max(title.height(), titleEditor_->sizeHint().height());
    titleEditor_->setGeometry(title.left() - kTextInset, title.center().y() - height / 2 + 1,
                              title.width() + kTextInset, height);
    titleEditor_->show();
    titleEditor_->raise();
    return;
  }
  // Hiding the field would end the edit (it commits when it loses the focus): it waits out of sight instead.
  titleEditor_->move(-titleEditor_->width() - 100, -titleEditor_->height() - 100);
  titleEditor_->show();
}

int HomeFeedSidebarListView::rowNamed(const QString& name) const {
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (model_->data(model_->index(row), HomeFeedSidebarListModel::kObjectNameRole).toString() == name) return row;
  }
  return -1;
}

void HomeFeedSidebarListView::activateRow(int row, Qt::KeyboardModifiers modifiers) {
  const auto* r = model_->rowAt(row);
  if (r && onActivate) {
    // The handler may replace the content: hand it copies.
    const SidebarRow copy = *r;
    const auto* item = model_->itemAt(row);
    const std::optional<RecentFeedItem> itemCopy = item ? std::optional(*item) : std::nullopt;
    onActivate(copy, itemCopy ? &*itemCopy : nullptr, modifiers);
  }
}

std::optional<FeedRow> HomeFeedSidebarListView::paintedFeedRow(int row) const {
  const auto* r = model_->rowAt(row);
  if (!r) return std::nullopt;
  if (r->kind == SidebarRow::Kind::archivedConversation && r->conversation) return delegate_->archivedFeedRow(*r);
  const auto* item = model_->itemAt(row);
  // VM rows hold controls; a conversation's painted row holds none (its card, when it has one, is a widget).
  if (r->kind == SidebarRow::Kind::feedItem && item && item->asVM()) return delegate_->feedRowOf(*r, *item);
  return std::nullopt;
}

FeedRowHit HomeFeedSidebarListView::rowHitAt(int row, QPoint pos) const {
  const auto* r = model_->rowAt(row);
  if (!r) return FeedRowHit::none;
  const auto feedRow = paintedFeedRow(row);
  if (!feedRow) return FeedRowHit::open;
  const FeedRowStyle style = delegate_->rowStyle(palette());
  const QRectF bounds(visualRect(model_->index(row)));
  const QRectF content = delegate_->contentBounds(row, r->kind, bounds);
  // Beside the hover button, outside the laid-out part, the row still opens.
  if (!content.contains(QPointF(pos))) return bounds.contains(QPointF(pos)) ? FeedRowHit::open : FeedRowHit::none;
  return FeedRowPainter::hitTest(*feedRow, content, QPointF(pos), style);
}

QRect HomeFeedSidebarListView::rowElementRect(int row, const std::string& identifier) const {
  const auto* r = model_->rowAt(row);
  const auto feedRow = paintedFeedRow(row);
  if (!r || !feedRow) return {};
  const FeedRowStyle style = delegate_->rowStyle(palette());
  const QRectF bounds(visualRect(model_->index(row)));
  const FeedRowLayout layout = FeedRowPainter::layout(*feedRow, delegate_->contentBounds(row, r->kind, bounds), style);
  const auto* element = layout.find(identifier);
  return element ? element->rect.toAlignedRect() : QRect();
}

void HomeFeedSidebarListView::requestContextMenu(int row) {
  const auto* r = model_->rowAt(row);
  if (!r || !onContextMenu) return;
  const SidebarRow copy = *r;
  const auto* item = model_->itemAt(row);
  const std::optional<RecentFeedItem> itemCopy = item ? std::optional(*item) : std::nullopt;
  onContextMenu(copy, itemCopy ? &*itemCopy : nullptr,
                viewport()->mapToGlobal(visualRect(model_->index(row)).center()));
}

void HomeFeedSidebarListView::contextMenuEvent(QContextMenuEvent* event) {
  // Delivered through the viewport: the position is in its coordinates.
  const QModelIndex index = indexAt(event->pos());
  const auto* r = index.isValid() ? model_->rowAt(index.row()) : nullptr;
  if (!r || !onContextMenu) {
    QListView::contextMenuEvent(event);
    return;
  }
  const SidebarRow copy = *r;
  const auto* item = model_->itemAt(index.row());
  const std::optional<RecentFeedItem> itemCopy = item ? std::optional(*item) : std::nullopt;
  onContextMenu(copy, itemCopy ? &*itemCopy : nullptr, event->globalPos());
  event->accept();
}

void HomeFeedSidebarListView::mouseReleaseEvent(QMouseEvent* event) {
  QListView::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || std::exchange(pressClickDropped_, false)) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && onRowControl) {
    const FeedRowHit hit = rowHitAt(index.row(), event->position().toPoint());
    // A disabled part of a row (a badge while it refreshes, a VM being deleted) takes the click and does nothing.
    if (hit == FeedRowHit::none) return;
    if (hit != FeedRowHit::open) {
      const SidebarRow copy = *model_->rowAt(index.row());  // the handler may replace the content
      onRowControl(copy, hit);
      return;
    }
  }
  if (index.isValid()) activateRow(index.row(), event->modifiers());
}

void HomeFeedSidebarListView::mouseDoubleClickEvent(QMouseEvent* event) {
  QListView::mouseDoubleClickEvent(event);
  if (event->button() != Qt::LeftButton || !onConversationDoubleClick) return;
  const QModelIndex index = indexAt(event->position().toPoint());
  if (!index.isValid()) return;
  const SidebarRow* row = model_->rowAt(index.row());
  if (!row || row->kind == SidebarRow::Kind::archivedConversation) return;
  if (const auto* conv = HomeFeedSidebarDelegate::conversationOf(*row, model_->itemAt(index.row()))) {
    const RecentConversation copy = *conv;  // the handler may replace the content
    onConversationDoubleClick(copy);
  }
}

// ---- Keyboard ---------------------------------------------------------------------------------------------------

bool HomeFeedSidebarListView::isKeyboardStop(int row) const {
  const auto* r = model_->rowAt(row);
  if (!r) return false;
  using Kind = SidebarRow::Kind;
  switch (r->kind) {
    case Kind::feedItem:
    case Kind::vmChat:
    case Kind::archivedConversation:
    case Kind::showMore:
    case Kind::creatingVM: return !isRowHidden(row);
    default: return false;
  }
}

int HomeFeedSidebarListView::currentTargetRow() const {
  if (!delegate_->isCurrent) return -1;
  for (int row = 0; row < model_->rowCount(); ++row) {
    if (isKeyboardStop(row) && delegate_->isCurrent(*model_->rowAt(row), model_->itemAt(row))) return row;
  }
  return -1;
}

int HomeFeedSidebarListView::keyboardStopFrom(int step) const {
  const int count = model_->rowCount();
  int from = keyboardRow_;
  if (from < 0 || from >= count) {
    from = currentTargetRow();
    if (from >= 0) return from;  // the first key finds the shown target's row
    from = step > 0 ? -1 : count;
  }
  const int direction = step > 0 ? 1 : -1;
  int found = -1;
  for (int row = from + direction, left = std::abs(step); row >= 0 && row < count && left > 0; row += direction) {
    if (!isKeyboardStop(row)) continue;
    found = row;
    --left;
  }
  return found;
}

void HomeFeedSidebarListView::moveKeyboardRow(int row) {
  if (row < 0) return;
  keyboardRow_ = row;
  keyboardRowName_ = model_->data(model_->index(row), HomeFeedSidebarListModel::kObjectNameRole).toString();
  keyboardRing_ = true;
  scrollTo(model_->index(row));
  viewport()->update();
}

QRect HomeFeedSidebarListView::keyboardRingRect() const {
  if (keyboardRow_ < 0) return {};
  return visualRect(model_->index(keyboardRow_)).adjusted(3, 1, -3, -1);
}

void HomeFeedSidebarListView::keyPressEvent(QKeyEvent* event) {
  const int count = model_->rowCount();
  switch (event->key()) {
    case Qt::Key_Down: moveKeyboardRow(keyboardStopFrom(1)); break;
    case Qt::Key_Up: moveKeyboardRow(keyboardStopFrom(-1)); break;
    case Qt::Key_Home:
      for (int row = 0; row < count; ++row) {
        if (isKeyboardStop(row)) {
          moveKeyboardRow(row);
          break;
        }
      }
      break;
    case Qt::Key_End:
      for (int row = count - 1; row >= 0; --row) {
        if (isKeyboardStop(row)) {
          moveKeyboardRow(row);
          break;
        }
      }
      break;
    case Qt::Key_PageDown:
    case Qt::Key_PageUp: {
      // About a screenful of rows at a time.
      const int rowHeight = std::max(24, keyboardRow_ >= 0 ? visualRect(model_->index(keyboardRow_)).height() : 48);
      const int rows = std::max(1, viewport()->height() / rowHeight);
      const int target = keyboardStopFrom(event->key() == Qt::Key_PageDown ? rows : -rows);
      moveKeyboardRow(target >= 0 ? target : keyboardStopFrom(event->key() == Qt::Key_PageDown ? 1 : -1));
      break;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (keyboardRow_ < 0) moveKeyboardRow(keyboardStopFrom(1));
      if (keyboardRow_ >= 0) activateRow(keyboardRow_, event->modifiers() & ~Qt::KeypadModifier);
      break;
    case Qt::Key_Menu:
      if (keyboardRow_ >= 0) requestContextMenu(keyboardRow_);
      break;
    default:
      QListView::keyPressEvent(event);
      return;
  }
  event->accept();
}

void HomeFeedSidebarListView::enterFromAbove() {
  setFocus(Qt::TabFocusReason);
  if (keyboardRow_ < 0 || !isKeyboardStop(keyboardRow_)) {
    for (int row = 0; row < model_->rowCount(); ++row) {
      if (isKeyboardStop(row)) {
        moveKeyboardRow(row);
        break;
      }
    }
  } else {
    moveKeyboardRow(keyboardRow_);
  }
  keyboardRing_ = keyboardRow_ >= 0;
  viewport()->update();
}

std::vector<QWidget*> HomeFeedSidebarListView::keyboardRowControls() const {
  std::vector<QWidget*> out;
  QWidget* card = keyboardRow_ >= 0 ? cardWidgetAt(keyboardRow_) : nullptr;
  if (!card) return out;
  for (auto* button : card->findChildren<QAbstractButton*>()) {
    if (button->isVisibleTo(card) && button->isEnabled() && !button->objectName().isEmpty()) out.push_back(button);
  }
  // Reading order: row by row, left to right.
  std::sort(out.begin(), out.end(), [card](QWidget* a, QWidget* b) {
    const QPoint pa = a->mapTo(card, QPoint(0, 0));
    const QPoint pb = b->mapTo(card, QPoint(0, 0));
    if (std::abs(pa.y() - pb.y()) > 8) return pa.y() < pb.y();
    return pa.x() < pb.x();
  });
  return out;
}

bool HomeFeedSidebarListView::focusNextPrevChild(bool next) {
  if (next && hasFocus()) {
    const auto controls = keyboardRowControls();
    if (!controls.empty()) {
      for (QWidget* control : controls) {
        control->removeEventFilter(this);
        control->installEventFilter(this);
      }
      controls.front()->setFocus(Qt::TabFocusReason);
      return true;
    }
  }
  return QListView::focusNextPrevChild(next);
}

bool HomeFeedSidebarListView::rowControlKey(QWidget* control, QKeyEvent* event) {
  const auto controls = keyboardRowControls();
  const auto at = std::find(controls.begin(), controls.end(), control);
  if (at == controls.end()) return false;
  const auto mods = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  if (mods != Qt::NoModifier) return false;
  const bool backward = event->key() == Qt::Key_Backtab ||
                        (event->key() == Qt::Key_Tab && event->modifiers().testFlag(Qt::ShiftModifier));
  if (event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) {
    if (!backward && std::next(at) != controls.end()) {
      (*std::next(at))->setFocus(Qt::TabFocusReason);
    } else if (backward && at != controls.begin()) {
      (*std::prev(at))->setFocus(Qt::BacktabFocusReason);
    } else {
      leaveRowControls(!backward);
    }
    return true;
  }
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
    leaveRowControls(false);
    if (event->key() != Qt::Key_Escape) keyPressEvent(event);
    return true;
  }
  return false;
}

void HomeFeedSidebarListView::leaveRowControls(bool forward) {
  setFocus(forward ? Qt::OtherFocusReason : Qt::BacktabFocusReason);
  keyboardRing_ = keyboardRow_ >= 0;
  viewport()->update();
  // On from the list, past its rows' controls.
  if (forward) QListView::focusNextPrevChild(true);
}

void HomeFeedSidebarListView::mousePressEvent(QMouseEvent* event) {
  pressClickDropped_ = false;
  QListView::mousePressEvent(event);
  // The keyboard goes on from the clicked row; a click shows no ring.
  const QModelIndex index = indexAt(event->position().toPoint());
  if (index.isValid() && isKeyboardStop(index.row())) {
    keyboardRow_ = index.row();
    keyboardRowName_ = model_->data(index, HomeFeedSidebarListModel::kObjectNameRole).toString();
  }
  keyboardRing_ = false;
  viewport()->update();
}

void HomeFeedSidebarListView::focusInEvent(QFocusEvent* event) {
  QListView::focusInEvent(event);
  const auto reason = event->reason();
  if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
    // Reached by the keyboard: the ring shows on the keyboard row, or on the shown target's or first row.
    if (keyboardRow_ < 0 || !isKeyboardStop(keyboardRow_)) {
      keyboardRow_ = -1;
      moveKeyboardRow(keyboardStopFrom(1));
    }
    keyboardRing_ = keyboardRow_ >= 0;
  }
  viewport()->update();
}

void HomeFeedSidebarListView::focusOutEvent(QFocusEvent* event) {
  QListView::focusOutEvent(event);
  viewport()->update();
}

void HomeFeedSidebarListView::prepareEmojiTable(EmojiAhead& ahead, const EmojiImages::Look& look) {
  const QString key = look.font.toString() + QLatin1Char('/') + look.color.name(QColor::HexArgb) + QLatin1Char('/') +
                      QString::number(look.dpr, 'g', 6) + QLatin1Char('/') + QString::number(look.frame.width()) +
                      QLatin1Char('x') + QString::number(look.frame.height());
  if (ahead.look == key) return;
  ahead.look = key;
  ahead.ready = false;
  std::vector<QString> texts;
  texts.reserve(VMEmoji::kTableSize);
  for (const auto emoji : VMEmoji::table()) texts.push_back(QString::fromUtf8(emoji.data(), qsizetype(emoji.size())));
  EmojiImages::prepareInBackground(std::move(texts), look, this, [&ahead, key] {
    if (ahead.look == key) ahead.ready = true;
  });
}

void HomeFeedSidebarListView::drawFirstRowsEmojiAhead() {
  const auto& content = model_->content();
  std::vector<QString> texts;
  for (const auto& row : content.rows) {
    if (texts.size() >= kEmojiDrawnAheadRows) break;
    if (row.kind != SidebarRow::Kind::feedItem || row.itemIndex < 0 ||
        row.itemIndex >= static_cast<std::int64_t>(content.items().size())) {
      continue;
    }
    if (const auto* vm = content.items()[static_cast<std::size_t>(row.itemIndex)].asVM()) {
      texts.push_back(QString::fromStdString(VMEmoji::display(vm->emoji, vm->vmName)));
    }
  }
  EmojiImages::prepareInBackground(std::move(texts), FeedRowPainter::vmRowEmojiLook(palette(), devicePixelRatioF()),
                                   nullptr, nullptr);
}

void HomeFeedSidebarListView::prepareEmojiAhead() {
  prepareEmojiTable(rowEmojiAhead_, FeedRowPainter::vmRowEmojiLook(palette(), devicePixelRatioF()));
  // The cards draw theirs in their own font: once a card shows, the table again for them, as a live card draws it.
  if (!cardEmojiLook) return;
  for (const auto& [key, live] : liveCards_) {
    if (!live.widget) continue;
    if (const auto look = cardEmojiLook(live.widget)) prepareEmojiTable(cardEmojiAhead_, *look);
    break;
  }
}

bool HomeFeedSidebarListView::emojiPreparedPending() const {
  return !rowEmojiAhead_.ready || (cardEmojiLook && !liveCards_.empty() && !cardEmojiAhead_.ready);
}

void HomeFeedSidebarListView::paintEvent(QPaintEvent* event) {
  QListView::paintEvent(event);
  // For the start-up benchmarks: the first paint that shows rows of the feed.
  if (platform::startupMilestonesReported() && !model_->content().items().empty() &&
      platform::reportStartupMilestone("sidebar-rows-painted-ms")) {
    // Where the rows are in the window's client area, in device pixels: the benchmark reads that part of the screen.
    const double dpr = devicePixelRatioF();
    const QRect rows(viewport()->mapTo(window(), QPoint(0, 0)), viewport()->size());
    std::fprintf(stderr, "sidebar-rows-rect %d %d %d %d\n", int(std::lround(rows.x() * dpr)),
                 int(std::lround(rows.y() * dpr)), int(std::lround(rows.width() * dpr)),
                 int(std::lround(rows.height() * dpr)));
    std::fflush(stderr);
  }
  if (!model_->content().items().empty()) {
    // The window's content is on the screen: what waited for it may start.
    platform::noteFirstContentPainted();
    // The emoji table is for rows scrolled to later: it is set to be drawn once this picture is out, not in it.
    if (!emojiAheadQueued_) {
      emojiAheadQueued_ = true;
      QMetaObject::invokeMethod(
          this,
          [this] {
            emojiAheadQueued_ = false;
            prepareEmojiAhead();
          },
          Qt::QueuedConnection);
    }
  }
  if (onUnfetchedVMRowsShown) {
    std::vector<std::string> unfetched;
    const QRect area = viewport()->rect();
    const QModelIndex top = indexAt(area.topLeft());
    for (int row = top.isValid() ? top.row() : 0; row < model_->rowCount(); ++row) {
      if (visualRect(model_->index(row)).top() > area.bottom()) break;
      const auto* shownRow = model_->rowAt(row);
      if (!shownRow || shownRow->kind != SidebarRow::Kind::feedItem) continue;
      const auto* item = model_->itemAt(row);
      if (const auto* vm = item ? item->asVM() : nullptr; vm && !vm->conversationsFetched) unfetched.push_back(vm->vmName);
    }
    if (!unfetched.empty()) onUnfetchedVMRowsShown(unfetched);
  }
  if (!showsKeyboardRing()) return;
  const QRect ring = keyboardRingRect();
  if (!ring.intersects(event->rect())) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  constexpr double half = KeyboardFocus::kRingWidth / 2.0;
  painter.setPen(QPen(color(ColorRole::accent, this), KeyboardFocus::kRingWidth));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(QRectF(ring).adjusted(half, half, -half, -half), 6, 6);
}

}  // namespace orvek

#include "moc_HomeFeedSidebarListView.cpp"
