/*
 * Checks how one feed item and the inputs of the whole list become the description of a row: its
 * identity, controls, card form, padding, swipe action and tint. Most tests are tables in which
 * each case sets a few inputs and names the results beside them. Inputs are built anew for each
 * case, so nothing carries over from the one before.
 */
#include <gtest/gtest.h>

#include "App/HomeFeed/FeedRowList.h"
#include "FeedRowsTestSupport.h"

namespace orvek {
namespace {

using namespace feedrowstest;

TEST(FeedRowListTests, RowIdentities) {
  const std::vector<RecentFeedItem> items = {vmItem("a"), vmItem("b"), convItem("a", "c1", 1), convItem("b", "c2", 2)};
  FeedRowListInputs inputs;
  // The first conversation in list order gets a fixed identifier instead of one made from its ID.
  // Here that is "c1" at index 2, which becomes "conversation-row-0", while "c2" keeps its own ID
  // in the name.
  inputs.firstConversationID = firstConversationID(items);
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(buildFeedListRow(item, inputs).identifier);
  EXPECT_EQ(ids, (std::vector<std::string>{"home-row-vm-a", "home-row-vm-b", "conversation-row-0", "home-row-conv-c2"}));
  EXPECT_EQ(firstConversationID({vmItem("a")}), std::nullopt);
  EXPECT_EQ(buildFeedListRow(vmItem("a"), inputs).openActionName, "Open a");
  // Only the VM row carries a name for its open action.
  EXPECT_EQ(buildFeedListRow(items[3], inputs).openActionName, std::nullopt);
}

TEST(FeedRowListTests, VMRowTable) {
  struct Case {
    const char* name;
    bool deleting, listedChats, expandedByDefault, overridden;
    VMShareKind kind;
    bool expectControls;
    // No value means there is no expansion state to show, as for a VM without listed chats; false
    // means there are chats and they are collapsed.
    std::optional<bool> chatsExpanded;
    bool separatorHidden, swipe;
  };
  // An override flips the default instead of setting a state: default false with an override gives
  // expanded, default true with an override gives collapsed. The separator is hidden where the
  // chats are expanded, and also on the deleting row, which has lost its controls.
  const std::vector<Case> cases = {
      {"plain own VM", false, false, false, false, VMShareKind::own, true, std::nullopt, false, true},
      {"deleting", true, true, true, false, VMShareKind::own, false, std::nullopt, true, false},
      {"chats listed, collapsed", false, true, false, false, VMShareKind::own, true, false, false, true},
      {"chats listed, override flips the default", false, true, false, true, VMShareKind::own, true, true, true, true},
      {"default expanded, overridden back", false, true, true, true, VMShareKind::own, true, false, false, true},
      {"shared: no swipe delete", false, false, false, false, VMShareKind::team, true, std::nullopt, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FeedRowListInputs inputs;
    inputs.allVMs = {listedVM("box", {}, c.kind)};
    if (c.deleting) inputs.deletingVMNames = {"box"};
    if (c.listedChats) inputs.vmsWithListedChats = {"box"};
    inputs.vmChatsExpandedByDefault = c.expandedByDefault;
    // The override holds only the VM's name, so its meaning changes with the default set above.
    if (c.overridden) inputs.vmChatsOverrides = {"box"};
    const auto row = buildFeedListRow(vmItem("box"), inputs);
    EXPECT_EQ(row.disabled, c.deleting);
    EXPECT_EQ(row.row.isDeleting, c.deleting);
    EXPECT_EQ(row.row.vmControls.has_value(), c.expectControls);
    if (row.row.vmControls) {
      EXPECT_EQ(row.row.vmControls->chatsExpanded, c.chatsExpanded);
    }
    EXPECT_EQ(row.separatorHidden, c.separatorHidden);
    EXPECT_EQ(row.swipeAction.has_value(), c.swipe);
    // VM rows never allow a full swipe in these cases, even those with a swipe action, whereas the
    // conversation rows below always do.
    EXPECT_FALSE(row.allowsFullSwipe);
  }
}

TEST(FeedRowListTests, ConversationRowTable) {
  struct Case {
    const char* name;
    ConversationFeedDensity density;
    bool conversationsMode, draft, archived, renaming;
    bool card, fixed, tiny, actions;
    double verticalPadding;
  };
  using D = ConversationFeedDensity;
  // Medium and full densities give a card, and only the medium one has a fixed height. A draft, an
  // archived conversation or one being renamed stays a plain row even at full density. The smaller
  // padding of 3 needs both the tiny density and conversations mode.
  const std::vector<Case> cases = {
      {"small", D::small, true, false, false, false, false, false, false, true, 6},
      {"tiny in conversations mode", D::tiny, true, false, false, false, false, false, true, false, 3},
      {"tiny in VMs mode", D::tiny, false, false, false, false, false, false, true, false, 6},
      {"medium card", D::medium, true, false, false, false, true, true, false, true, 6},
      {"full card", D::full, true, false, false, false, true, false, false, true, 6},
      {"full draft stays a row", D::full, true, true, false, false, false, false, false, true, 6},
      {"full archived stays a row", D::full, true, false, true, false, false, false, false, true, 6},
      {"full while renamed stays a row", D::full, true, false, false, true, false, false, false, false, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conv = recentConv("box", "c1", 1, "T");
    // The URL matters for the draft and archived cases, which would have no row actions without
    // it.
    conv.drevanURL = "https://box";
    conv.isDraft = c.draft;
    conv.isArchived = c.archived;
    FeedRowListInputs inputs;
    inputs.density = c.density;
    inputs.conversationsMode = c.conversationsMode;
    // Renaming is matched by conversation ID, and it takes away the row actions while the title is
    // edited.
    if (c.renaming) inputs.renamingConversationID = "c1";
    const auto row = buildFeedListRow(RecentFeedItem::conversation(conv), inputs);
    EXPECT_EQ(row.expandedCard, c.card);
    EXPECT_EQ(row.cardFixedHeight, c.fixed);
    EXPECT_EQ(row.row.tiny, c.tiny);
    EXPECT_EQ(row.row.actions.has_value(), c.actions);
    EXPECT_EQ(row.editing, c.renaming);
    EXPECT_EQ(row.row.titleEditing, c.renaming);
    EXPECT_DOUBLE_EQ(row.verticalPadding, c.verticalPadding);
    EXPECT_TRUE(row.allowsFullSwipe);
  }
}

TEST(FeedRowListTests, RowActionsTable) {
  struct Case {
    const char* name;
    bool draft, archived, pinned, renaming;
    std::optional<std::string> url;
    bool present, pinToggle, tags, archive, unarchive, deleteDraft;
  };
  // Cases that expect no actions stop after the "present" flag. The flags left out are false by
  // initialization and are never compared, because the loop moves on first. Pin, tags, unarchive
  // and draft deletion all need a URL, and archiving is the one action that doesn't. So a draft or
  // archived row without a URL has no actions at all, while a plain row still has one.
  const std::vector<Case> cases = {
      {"renaming", false, false, false, true, std::string("u"), false},
      {"draft with URL", true, false, false, false, std::string("u"), true, false, false, false, false, true},
      {"draft without URL", true, false, false, false, std::string(""), false},
      {"archived with URL", false, true, false, false, std::string("u"), true, false, false, false, true, false},
      {"archived without URL", false, true, false, false, std::nullopt, false},
      {"plain with URL", false, false, true, false, std::string("u"), true, true, true, true, false, false},
      {"pinned without URL still archives", false, false, true, false, std::nullopt, true, false, false, true, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto conv = recentConv("box", "c1", 1);
    conv.isDraft = c.draft;
    conv.isArchived = c.archived;
    conv.isPinned = c.pinned;
    conv.drevanURL = c.url;
    const auto actions = conversationRowActions(conv, c.renaming);
    ASSERT_EQ(actions.has_value(), c.present);
    if (!actions) continue;
    EXPECT_EQ(actions->hasTogglePin, c.pinToggle);
    EXPECT_EQ(actions->hasEditTags, c.tags);
    EXPECT_EQ(actions->archiveEnabled, c.archive);
    EXPECT_EQ(actions->hasUnarchive, c.unarchive);
    EXPECT_EQ(actions->hasDeleteDraft, c.deleteDraft);
    // A draft or archived row is expected to report itself as not pinned, whatever the
    // conversation says.
    EXPECT_EQ(actions->isPinned, !c.draft && !c.archived && c.pinned);
    // The size is the same for every set of actions.
    EXPECT_DOUBLE_EQ(actions->width, 22);
    EXPECT_DOUBLE_EQ(actions->height, 20);
  }
}

TEST(FeedRowListTests, TintFollowsTheOpenTarget) {
  using Opened = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // An empty second part means the VM itself is open, not one of its conversations.
  const Opened vmOnly = std::pair<std::string, std::optional<std::string>>{"box", std::nullopt};
  const Opened conv = std::pair<std::string, std::optional<std::string>>{"box", std::string("c1")};
  EXPECT_TRUE(currentRowTinted(vmOnly, "box", std::nullopt));
  // The match must be exact in both directions: an open VM doesn't tint its conversations, and an
  // open conversation doesn't tint the row of its VM.
  EXPECT_FALSE(currentRowTinted(vmOnly, "box", std::string("c1")));
  EXPECT_TRUE(currentRowTinted(conv, "box", std::string("c1")));
  EXPECT_FALSE(currentRowTinted(conv, "box", std::nullopt));
  EXPECT_FALSE(currentRowTinted(std::nullopt, "box", std::nullopt));

}

}  // namespace
}  // namespace orvek
