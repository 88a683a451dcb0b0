#pragma once

// The sidebar list widget: a list view over the rows of `SidebarListContent`. Only the rows in view are painted,
// by a delegate; the few rows that hold controls (suggestion chips, the refresh error, the empty state, the
// archived toggle) are real widgets placed on their rows. Conversation cards are live widgets only on the rows in or
// near the view: a small pool of them follows the scrolling, and a card row without one is painted as a plain
// feed row at the card's last measured height. The widget holds no feed state: the owner hands it a new
// content after each change and hears of clicks through `onActivate`.
//
//   auto* list = new HomeFeedSidebarListView(clock, parent);
//   list->onActivate = [&](const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers m) { ... };
//   list->makeRowWidget = [&](const SidebarRow& row) -> QWidget* { ... };
//   list->setContent(buildSidebarList(inputs));

#include <QtCore/QAbstractListModel>
#include <QtCore/QPointer>
#include <QtWidgets/QListView>
#include <QtWidgets/QStyledItemDelegate>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "App/HomeFeed/FeedRow.h"
#include "App/HomeFeed/FeedRowPainter.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/Look/EmojiImages.h"

namespace platform {
class Scheduler;
}  // namespace platform

namespace orvek {

class HomeFeedSidebarListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kRowKeyRole = Qt::UserRole + 1;
  static constexpr int kRowKindRole = Qt::UserRole + 2;
  static constexpr int kObjectNameRole = Qt::UserRole + 3;

  explicit HomeFeedSidebarListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}
  // A replaced content of at least this many rows is freed on the thread pool.
  static constexpr std::size_t kFreeOffMainRows = 2000;

  void setContent(SidebarListContent content);
  void setContent(std::shared_ptr<const SidebarListContent> content);
  const SidebarListContent& content() const { return *content_; }
  // The shown content itself (a content handed in again is the same pointer).
  const std::shared_ptr<const SidebarListContent>& sharedContent() const { return content_; }
  const SidebarRow* rowAt(int row) const;
  const RecentFeedItem* itemAt(int row) const;
  // The row's height when a widget stands on it.
  void setWidgetHeight(int row, int height);
  // That height, or -1 when no widget stands on the row.
  int widgetHeight(int row) const {
    if (widgetHeights_.empty()) return -1;
    auto it = widgetHeights_.find(row);
    return it == widgetHeights_.end() ? -1 : it->second;
  }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // The row's object name: "conversation-row-0" for the first conversation, else "home-" + kind + "-" + key.
  static QString objectNameOf(const SidebarRow& row, const RecentFeedItem* item);
  // The main line of text a row shows.
  static QString titleOf(const SidebarRow& row, const RecentFeedItem* item);

 private:
  std::shared_ptr<const SidebarListContent> content_ = std::make_shared<const SidebarListContent>();
  std::unordered_map<int, int> widgetHeights_;
};

// Paints feed items, VM chats, "Show more", creating-VM rows and tag headers.
class HomeFeedSidebarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  // `clock` gives the time rows' relative dates are told against.
  explicit HomeFeedSidebarDelegate(platform::Scheduler& clock, QObject* parent = nullptr);

  // Whether the row is the target the detail pane shows (tinted with the accent).
  std::function<bool(const SidebarRow&, const RecentFeedItem*)> isCurrent;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // Shows the tooltip of the row element under the pointer (a badge, a count, a mark), none elsewhere.
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  // The tooltip of the element of `row` (drawn in `rect`) under `point`, both in viewport coordinates; empty when
  // there is none.
  QString toolTipAt(const HomeFeedSidebarListModel& model, int row, QRect rect, QPoint point,
                    const QPalette& palette) const;

  static int heightOf(SidebarRow::Kind kind, const RecentFeedItem* item);
  // Whether every row of `content` has the same height at any width: feed rows of one shape, none shown as a card
  // (so none holds a widget). With `controlRows`, the walk goes on to the end and gathers the indexes of the rows
  // that hold control widgets (suggestions, refresh error, empty state, archived toggle).
  static bool rowsShareOneHeight(const SidebarListContent& content, std::vector<std::size_t>* controlRows = nullptr);
  // The height of a card row (set by the view: measured, else estimated).
  std::function<int(const SidebarRow&)> cardHeightOf;
  // Whether a live card widget stands on the row (the row is then left to it).
  std::function<bool(int row)> hasLiveCard;
  // Drops the kept layouts of feed rows (the rows changed).
  // Drops every kept row layout (what they were made from changed: a call badge, the title being edited).
  void forgetRowLayouts() const {
    feedRows_.clear();
    earlierFeedRows_.clear();
  }
  // The rows were renumbered (new content): the kept layouts are set aside by row identity, and a row of the new
  // content that shows the same item at the same size takes its layout and shaped texts back instead of making them
  // again. Only the layouts of the last content are set aside.
  void setRowLayoutsAside() const;
  // How many row layouts were made (not taken from the kept ones) so far.
  int rowLayoutsMade() const { return rowLayoutsMade_; }

  // What a VM row shows of the feed's actions on its VM: being deleted (the row fades, says so and has no controls),
  // its conversations being refreshed (the badge's progress), the last refresh failure (the badge's error).
  struct VMRowStatus {
    bool deleting = false;
    bool refreshing = false;
    std::optional<std::string> error;
  };
  std::function<VMRowStatus(const std::string& vmName)> vmRowStatusOf;
  // The feed row `row` draws for `item`: a VM's with its inline controls (its chats toggle, when the row has one,
  // and its conversations badge).
  FeedRow feedRowOf(const SidebarRow& row, const RecentFeedItem& item, bool titleEditing = false) const;
  // The style rows are laid out with in `palette` (the time now, the call badges), for what is clicked and shown.
  FeedRowStyle rowStyle(const QPalette& palette) const;

  // The account label an archived-section row names (the account serving its VM), when it shows one.
  std::function<std::optional<std::string>(const std::string& vmName)> accountLabelOf;
  // The feed row an archived-section row draws.
  FeedRow archivedFeedRow(const SidebarRow& row) const;

  // Whether the live call runs in a conversation or on a VM (the rows' call badges); none: no badges.
  std::function<bool(const std::string& vmName, const std::string& conversationID)> chatOnCall;
  std::function<bool(const std::string& vmName)> vmOnCall;

  // The conversation whose title an editor stands over (the rename field); its rows leave the title undrawn.
  std::string titleEditingID;
  // The row the hover action button stands on (-1: none), and how far from the row's trailing edge the button and
  // its gap reach: that row lays its trailing texts (the age, marks, badges) out before the button, never under it.
  int actionButtonRow = -1;
  int actionButtonClearance = 0;
  // The part of `bounds` (a row of `kind` at `row`) its content is laid out in: all of it, or less the button's
  // room on the row that carries the action button.
  QRectF contentBounds(int row, SidebarRow::Kind kind, const QRectF& bounds) const;
  // The conversation a feed or VM-chat row shows, else nullptr.
  static const RecentConversation* conversationOf(const SidebarRow& row, const RecentFeedItem* item);
  // Where the title of a conversation row lies in `rect` (the row's rect): from its left edge to the first mark
  // after it on the title line, one title line high.
  QRect titleRect(const SidebarRow& row, const RecentFeedItem* item, QRect rect, const QPalette& palette) const;

 private:
  // A feed row laid out at the origin with its texts shaped, kept while the list's content, the row's size, tint,
  // palette and shown age stay the same: scrolling repaints rows from these instead of laying them out anew.
  struct KeptFeedRow {
    QSize size;
    bool tinted = false;
    bool titleEditing = false;
    bool nested = false;
    double reserve = 0;
    qint64 paletteKey = 0;
    std::string age;
    FeedRowLayout layout;
    mutable FeedRowShapedTexts shaped;  // filled by the first paint
    std::string key;                    // the row's identity, and the row it was made from
    std::optional<FeedRow> feedRow;
  };
  // `nested`: a chat row under its VM, laid out by the nested rows' geometry (the row fills its rect).
  const KeptFeedRow& keptFeedRow(int row, const std::string& key, const FeedRow& feedRow, QSize size,
                                 const FeedRowStyle& style, bool nested = false) const;
  mutable std::unordered_map<int, KeptFeedRow> feedRows_;
  mutable std::unordered_map<std::string, KeptFeedRow> earlierFeedRows_;
  mutable int rowLayoutsMade_ = 0;

  // Feed rows of one shape (VM, conversation with or without a subtitle, nested chat with or without tags) share a
  // height at a width; measuring one of each keeps the layout of a long list cheap.
  int feedItemHeight(const RecentFeedItem& item, int width, const QPalette& palette) const;
  mutable std::unordered_map<long long, int> feedHeights_;
  // The height of a chat row under its VM at `width` (one per shape: with or without a tag line).
  int nestedChatHeight(const RecentConversation& conv, int width, const QPalette& palette) const;
  void paintNestedChatRow(QPainter* painter, const HomeFeedSidebarListModel& model, int index, const SidebarRow& row,
                          const QStyleOptionViewItem& option, bool tinted) const;
  void paintShowMoreRow(QPainter* painter, const QStyleOptionViewItem& option) const;
  void paintCreatingVMRow(QPainter* painter, const SidebarRow& row, const QStyleOptionViewItem& option) const;
  void paintArchivedRow(QPainter* painter, const SidebarRow& row, int index, const QStyleOptionViewItem& option,
                        bool tinted) const;

  platform::Scheduler& clock_;
  QFont titleFont_;
  QFont detailFont_;
  QFont headerFont_;
};

class HomeFeedSidebarListView : public QListView {
  Q_OBJECT

 public:
  // `clock` gives the time rows' relative dates are told against.
  explicit HomeFeedSidebarListView(platform::Scheduler& clock, QWidget* parent = nullptr);

  HomeFeedSidebarListModel& listModel() { return *model_; }
  HomeFeedSidebarDelegate& delegate() { return *delegate_; }
  // Replaces every row and re-creates the widgets of the control rows. The content shown already (the same
  // pointer) keeps its rows, layout and widgets; only the live cards take their inputs again.
  void setContent(SidebarListContent content);
  void setContent(std::shared_ptr<const SidebarListContent> content);
  // The row whose object name is `name`, or -1.
  int rowNamed(const QString& name) const;
  // Gives each row that holds a widget the widget's present height.
  void refreshWidgetHeights();

  // Builds the card of a card row, or puts `reuse` (a card this list made before, now free or on the same row) on
  // it; returns the widget, which the list places on the row.
  std::function<QWidget*(const SidebarRow&, QWidget* reuse)> makeCardWidget;
  // The live card on `row`, else nullptr.
  QWidget* cardWidgetAt(int row) const;
  // How `card`, a live card, draws VM emoji (none: it shows none), so that the list draws the emoji table that way
  // ahead of need, as it does for the rows: no card pays for an emoji's first drawing when it takes a conversation.
  std::function<std::optional<EmojiImages::Look>(QWidget* card)> cardEmojiLook;
  // Live cards on rows now, and how many card widgets the list has made in all (tests and the benchmark).
  int liveCardCount() const { return static_cast<int>(liveCards_.size()); }
  // True while part of the VM emoji table is still to be drawn ahead of need (for the rows, or for a live card).
  bool emojiPreparedPending() const;
  int cardWidgetsMade() const { return cardsMade_; }
  // How far beyond the view's top and bottom edges cards stay live.
  static constexpr int kCardReach = 240;
  // Free cards kept for reuse; more are deleted.
  static constexpr int kSpareCards = 4;
  // Clicks `row` as the user would (tests and the UI driver).
  void activateRow(int row, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

  std::function<void(const SidebarRow&, const RecentFeedItem*, Qt::KeyboardModifiers)> onActivate;
  std::function<QWidget*(const SidebarRow&)> makeRowWidget;
  // A click on an inline control of a row (a VM row's chats toggle or conversations badge, the unarchive button of
  // an archived-section row); the row is not activated then.
  std::function<void(const SidebarRow&, FeedRowHit)> onRowControl;
  // The context menu of a row was asked for at `globalPos` (right click or the menu key).
  std::function<void(const SidebarRow&, const RecentFeedItem*, QPoint globalPos)> onContextMenu;
  // The press under way ends without a click: its release runs neither the row nor a control (a long press that
  // did its own work).
  void dropPressClick() { pressClickDropped_ = true; }
  // What a click at `pos` (viewport coordinates) on `row` lands on.
  FeedRowHit rowHitAt(int row, QPoint pos) const;
  // Where the element `identifier` of `row`'s painted feed row is drawn (viewport coordinates); empty when the row
  // draws none.
  QRect rowElementRect(int row, const std::string& identifier) const;
  // Asks for the row's context menu as a right click on its centre does.
  void requestContextMenu(int row);
  // A double click on a conversation row (in the feed or under its VM), after the clicks' own handling.
  std::function<void(const RecentConversation&)> onConversationDoubleClick;
  // After a paint: the VM rows in view whose conversations were never fetched (none: not called).
  std::function<void(const std::vector<std::string>& vmNames)> onUnfetchedVMRowsShown;

  // Stands `editor` (a child of the viewport) over the title of the row of conversation `conversationID`, replacing
  // the editor there was (hidden and deleted later). The view keeps it on that row through content changes,
  // scrolling and resizes; while the row is not in the list it waits out of sight, keeping its text and focus.
  // nullptr removes the editor.
  void setTitleEditor(QWidget* editor, const std::string& conversationID);
  QWidget* titleEditor() const { return titleEditor_; }

  // The keyboard row: Up and Down (Home, End) move it over the rows that open something, Return opens it as a click
  // with the same modifiers does, the menu key asks for its context menu. A click puts it on the clicked row; while
  // the list has focus and it was last moved by the keyboard, an accent ring marks it. -1 when there is none.
  int keyboardRow() const { return keyboardRow_; }
  bool showsKeyboardRing() const { return keyboardRing_ && hasFocus() && keyboardRow_ >= 0; }
  // The rect the keyboard ring is drawn along, in viewport coordinates.
  QRect keyboardRingRect() const;
  // Whether the keyboard row can stand on `row`.
  bool isKeyboardStop(int row) const;
  // Takes focus from outside (Down in the search field): the ring goes on the first row that opens something, or
  // stays on the keyboard row when there is one.
  void enterFromAbove();
  // The controls of the keyboard row's card (pin, tags, reply, archive, more) in reading order; the list is one stop
  // of the Tab walk, and Tab from it goes through these before leaving the list.
  std::vector<QWidget*> keyboardRowControls() const;

 protected:
  bool viewportEvent(QEvent* event) override;
  // A press on a live card (one its controls leave to it) moves the keyboard row there, as on a painted row.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // The painted feed row of `row` whose parts take their own clicks (a VM row, an archived-section row), else none.
  std::optional<FeedRow> paintedFeedRow(int row) const;
  void placeTitleEditor();
  // Puts the keyboard row on `row` and scrolls it into view.
  void moveKeyboardRow(int row);
  // A key on one of the keyboard row's controls: Tab and Shift+Tab walk them and then leave them, Escape and the
  // arrows go back to the list. True when it was handled.
  bool rowControlKey(QWidget* control, QKeyEvent* event);
  // Leaves the row's controls for the list (backward) or for the control after the list (forward).
  void leaveRowControls(bool forward);
  // The stop `step` rows of stops away from the keyboard row (from the shown target's row, else from the ends,
  // when there is none yet); -1 when there is no stop.
  int keyboardStopFrom(int step) const;
  int currentTargetRow() const;

  // Puts live cards on the card rows in reach and frees the others.
  void syncLiveCards();
  int cardHeight(const SidebarRow& row) const;
  // The first row whose bottom is at or below `y` (viewport coordinates).
  int firstRowReaching(int y) const;

  struct LiveCard {
    QPointer<QWidget> widget;  // a card may be deleted by its own actions (archive, rename) before the next sync
    int row = -1;
    std::uint64_t content = 0;  // the content it was last made for
  };
  std::unordered_map<std::string, LiveCard> liveCards_;  // by row key
  std::unordered_map<int, std::string> liveCardRows_;    // row -> key
  std::vector<QPointer<QWidget>> spareCards_;
  std::vector<int> widgetRows_;  // the control rows given a widget by the last content
  std::unordered_map<std::string, int> cardHeights_;  // measured, by row key, at cardHeightsWidth_
  int cardHeightsWidth_ = -1;
  bool cardHeightsForgotten_ = false;  // dropped for a new width after the rows were laid out with them
  bool heightsMovedInLayout_ = false;  // a row's height moved while the list was being laid out
  int estimatedCardHeight_[2] = {0, 0};  // the first measured [full, medium] heights
  std::uint64_t contentGeneration_ = 0;
  int cardsMade_ = 0;
  bool syncingCards_ = false;

  // Has the VM emoji table drawn ahead of need off the main thread (EmojiImages::prepareInBackground) once rows were
  // painted: for the rows, and once a live card shows, for the cards; again after the look changed (the palette's
  // text colour, the screen's scale, the cards' font). The rows on screen draw theirs as they paint.
  void prepareEmojiAhead();
  // Until the table is drawn: the emoji of the first rows of new content (as many as a tall window shows), drawn on
  // the pool while the rows are laid out and the window paints up to them (EmojiImages::prepareInBackground).
  void drawFirstRowsEmojiAhead();
  static constexpr std::size_t kEmojiDrawnAheadRows = 48;
  struct EmojiAhead {
    QString look;  // the look the table is being drawn in, empty before the first
    bool ready = false;
  };
  void prepareEmojiTable(EmojiAhead& ahead, const EmojiImages::Look& look);
  EmojiAhead rowEmojiAhead_;
  EmojiAhead cardEmojiAhead_;
  bool emojiAheadQueued_ = false;  // a paint has set the table to be drawn after its picture

  HomeFeedSidebarListModel* model_;
  HomeFeedSidebarDelegate* delegate_;
  QPointer<QWidget> titleEditor_;
  int keyboardRow_ = -1;
  bool heightsRefreshPending_ = false;
  bool refreshingHeights_ = false;
  QString keyboardRowName_;  // finds the same row again after the content changes
  bool keyboardRing_ = false;
  bool pressClickDropped_ = false;
};

}  // namespace orvek
