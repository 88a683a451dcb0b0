#pragma once

// The sidebar column of a main window's home feed: the header row (title, search, sort-and-filter) above the
// sidebar list, or a progress indicator while the first load runs with nothing to show. It renders the feed model
// again after every change of the state it reads, hands clicks and control rows back to the model, and presents
// the sidebar's confirmations and failure alerts while their state is set.
//
//   auto* sidebar = new HomeFeedSidebarView(model, parent);   // the model outlives the view

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QWidget>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "App/Conversation/ExpandedCard.h"
#include "App/HomeFeed/FeedRowList.h"
#include "App/HomeFeed/HomeFeedRename.h"
#include "App/HomeFeed/HomeFeedSidebarList.h"
#include "App/HomeFeed/HomeFeedTypes.h"

class QProgressBar;
class QStackedLayout;

namespace orvek {

class HomeFeedModel;
class HomeFeedSidebarAssistants;
class HomeFeedSidebarHeader;
class HomeFeedSidebarRowActions;
class HomeFeedSidebarListView;

class HomeFeedSidebarView : public QWidget {
  Q_OBJECT

 public:
  explicit HomeFeedSidebarView(HomeFeedModel& model, QWidget* parent = nullptr);

  HomeFeedSidebarHeader* header() const { return header_; }
  HomeFeedSidebarListView* list() const { return list_; }
  // True while the progress indicator stands in for the list.
  bool showsLoadingPlaceholder() const;
  QMessageBox* presentedAlert() const { return alert_; }
  // The context menu a row showed last, while it is open.
  QMenu* presentedContextMenu() const { return contextMenu_; }
  HomeFeedSidebarAssistants* assistants() const { return assistants_; }
  HomeFeedSidebarRowActions* rowActions() const { return rowActions_; }
  // The voice screen while the feed has a voice provider.
  QDialog* voiceScreen() const { return voiceScreen_; }

 protected:
  // The column (header and the space below the last row) in the rows' own background, so the list does not end in
  // a box of a different shade.
  void paintEvent(QPaintEvent* event) override;

 private:
  void renderHeader();
  void renderList();
  void renderAlerts();
  void renderVoiceScreen();
  void renderRenameField();
  void present(const std::string& key, QMessageBox* box);
  QWidget* makeRowWidget(const SidebarRow& row);
  // Builds the card of a card row, or puts `reuse` (a card made before) on it.
  QWidget* makeCard(const SidebarRow& row, QWidget* reuse);
  void activate(const SidebarRow& row, const RecentFeedItem* item, Qt::KeyboardModifiers modifiers);
  void showRowContextMenu(const SidebarRow& row, const RecentFeedItem* item, QPoint globalPos);

  HomeFeedModel& model_;
  HomeFeedSidebarHeader* header_;
  HomeFeedSidebarListView* list_;
  HomeFeedSidebarAssistants* assistants_;
  HomeFeedSidebarRowActions* rowActions_;
  QPointer<QDialog> voiceScreen_;
  QProgressBar* loading_;
  QStackedLayout* stack_;
  QPointer<QMessageBox> alert_;
  std::string alertKey_;
  QPointer<QMenu> contextMenu_;
  QPointer<InlineRenameField> renameField_;
  // The bodies the cards showed, by conversation, with the load key each was loaded for: a card made again shows
  // its body at once, and loads again only when the conversation's load key moved on.
  struct KeptBody {
    PreparedBody body;
    ExpandedCard::LoadKey key;
  };
  std::map<std::string, KeptBody> cardBodies_;
  // The fixed-height cards shown at their natural height ("Show more"), by conversation.
  std::set<std::string> expandedCards_;
  void keepCardBody(const QWidget* holder);
  // The row-list inputs the cards of one list change share (the connection state and whether a conversation shows
  // on screen), taken once for the change's first card rather than once per card: set while renderList hands the
  // list its content.
  bool sharingCardInputs_ = false;
  std::optional<FeedRowListInputs> sharedCardInputs_;
};

}  // namespace orvek
