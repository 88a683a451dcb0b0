#pragma once

// The card by which the home feed shows a conversation in its medium and full densities: title with unread dot and
// marks, metadata line (account, VM, age), pin/tags/archive buttons, and the latest agent reply as formatted text.
//
//   ExpandedConversationRow::Inputs in{conv, /*fixedHeight=*/true, engine, api, &caches, &contextNotes};
//   in.onOpen = [&] { open(conv); };  in.onArchive = [&] { archive(conv); };
//   auto* card = new ExpandedConversationRow(std::move(in), parent);
//   card->setConversation(updated);        // loads again only when VM, id, update time or snippet changed
//
// The body comes from the account's cache (ExpandedCard::prepareBody); until the first load ends it reads
// "Loading…", and a later load keeps the previous body until it ends. With a fixed height (176 pt) the body is
// clipped; when it overflows, its lower part fades and "Show more" expands the card ("Show less" collapses it). A
// click on the title or the body opens the conversation; a commit link in the body opens it too.

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "App/Conversation/ExpandedCard.h"
#include "App/Look/EmojiImages.h"
#include "App/Networking/API/VMValues.h"
#include "App/SignIn/SessionServices.h"
#include "Platform/TaskScope.h"

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace platform {
class Scheduler;
}

namespace orvek {

class LiveCallChatBadge;
class LiveCallController;

class APIClient;
class DrevanKitEngine;
class FormattedTextView;
class MarkdownCaches;
class McpAppContextCenter;
class BackgroundActivityBadge;
class UnreadTitle;

class ExpandedConversationRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr double kMediumCardHeight = 176;
  static constexpr int kActionButtonSize = 26;

  struct Inputs {
    RecentConversation conv;
    bool fixedHeight = true;
    std::shared_ptr<DrevanKitEngine> engine;
    std::shared_ptr<APIClient> api;
    MarkdownCaches* caches = nullptr;
    McpAppContextCenter* contextNotes = nullptr;
    std::optional<std::string> accountLabel;
    // The app's clock, the age in the subtitle is told by; required.
    platform::Scheduler* clock = nullptr;
    // The VM stream's state for the dot on the VM's emoji; none shows no dot (the connectivity setting is off).
    std::optional<VMStreamManager::ConnectionState> connectionState;
    std::string openID;
    std::function<bool(const RecentConversation&)> isShowingOnScreen;
    std::function<void()> onOpen;
    std::function<void()> onReplied;
    std::function<void()> onArchive;
    std::function<void()> onEditTags;   // empty: no Tags button
    std::function<void()> onTogglePin;  // empty: no Pin button
    // "Show more"/"Show less" was clicked: the expansion the feed keeps for a card made again.
    std::function<void(bool expanded)> onExpandedChanged;
    bool expanded = false;  // starts shown at its natural height (a fixed-height card)
    // A body loaded earlier for this conversation and the load key it was loaded for: a new card, or a card taking
    // this conversation from another, shows it at once and loads only when the conversation's load key moved on (as
    // `setPreparedBody(body, key)` does). A card already on this conversation keeps its own.
    std::optional<std::pair<PreparedBody, ExpandedCard::LoadKey>> keptBody;
    // The app's live call, for the "On call" badge beside the title; none: no badge.
    LiveCallController* liveCall = nullptr;
  };

  explicit ExpandedConversationRow(Inputs inputs, QWidget* parent = nullptr);
  ~ExpandedConversationRow() override;

  // A new value of the conversation: re-renders, and loads again when its load key changed.
  void setConversation(RecentConversation conv);
  const RecentConversation& conversation() const { return in_.conv; }
  // New inputs for a card that stays on screen: the same conversation keeps its body and expansion and loads again
  // only when its load key changed; another conversation starts afresh (a pooled card put on another row).
  void setInputs(Inputs inputs);
  // The load key the shown body was loaded for (none before the first load ends).
  std::optional<ExpandedCard::LoadKey> bodyKey() const { return prepared_ ? bodyKey_ : std::nullopt; }

  const std::optional<PreparedBody>& preparedBody() const { return prepared_; }
  // Shows a body prepared elsewhere (the same conversation's card made again); a running load still replaces it.
  void setPreparedBody(PreparedBody body);
  // Shows a body loaded earlier for `key`: while the conversation's load key stays `key` no load starts.
  void setPreparedBody(PreparedBody body, const ExpandedCard::LoadKey& key);
  bool isExpanded() const { return expanded_; }
  // The body is more than a point taller than the area it is clipped to.
  bool bodyOverflows() const;
  // How the metadata line draws the VM emoji, for drawing them into the shared emoji images ahead of need, so a card
  // taking a conversation on another VM only looks its emoji up.
  EmojiImages::Look vmEmojiLook() const;
  // How many loads have started (tests).
  int loadsStarted() const { return loads_; }
  // Opens the reply sheet over the window (the card's "Reply" button does the same).
  QWidget* openReplySheet();

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildHeader();
  void renderHeader();
  void renderBody();
  void layoutBody();
  void load();
  // Loads on the next event-loop turn (once however often asked), if the card still shows then.
  void queueLoad();
  QToolButton* actionButton(const QString& symbol, const QString& title, const QString& identifier, bool tinted,
                            std::function<void()> action);

  Inputs in_;
  void renameParts();
  // Shows the inputs' kept body (see `Inputs::keptBody`), before anything is drawn or loaded.
  void takeKeptBody();
  // The colour the metadata line draws the VM's emoji in.
  QColor metaEmojiPen() const;

  std::optional<ExpandedCard::LoadKey> loadedKey_;
  std::optional<ExpandedCard::LoadKey> bodyKey_;
  std::optional<PreparedBody> prepared_;
  bool expanded_ = false;
  int loads_ = 0;
  bool loadQueued_ = false;
  std::uint64_t generation_ = 0;

  QVBoxLayout* layout_ = nullptr;
  QWidget* titleButton_ = nullptr;
  UnreadTitle* title_ = nullptr;
  QWidget* working_ = nullptr;
  BackgroundActivityBadge* activity_ = nullptr;
  LiveCallChatBadge* onCall_ = nullptr;
  QLabel* pinned_ = nullptr;
  QLabel* meta_ = nullptr;        // the VM's emoji and the stream's badge
  QWidget* metaPieces_ = nullptr;  // the metadata texts after it
  QWidget* tags_ = nullptr;  // the visible tags' pills, beside the metadata
  QWidget* actions_ = nullptr;
  QString actionsSignature_;  // the action buttons shown and their colours (see renderHeader)
  QWidget* clip_ = nullptr;       // the area the body is clipped to
  QWidget* body_ = nullptr;       // the formatted text or the placeholder
  QLabel* placeholder_ = nullptr;  // "Loading…" or "No messages yet", kept across conversations
  QWidget* bodyClick_ = nullptr;   // the layer over the body that opens the conversation
  QWidget* fade_ = nullptr;
  QToolButton* moreInside_ = nullptr;  // "Show more" over the clipped body
  QToolButton* less_ = nullptr;        // "Show less"
  QWidget* lessRow_ = nullptr;         // "Show less" under the expanded body
  platform::TaskScope tasks_;
};

}  // namespace orvek
