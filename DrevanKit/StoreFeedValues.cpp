/*
 * Builds the rows of the home feed and answers the questions a mixed list asks of them. Both
 * constructors move their arguments into the members and then derive a lowercased searchKey from
 * those members. RecentFeedItem's methods try the VM alternative first and otherwise read the
 * conversation, so a caller can identify and order rows without knowing their kind.
 */
#include "DrevanKit/StoreFeedValues.h"

#include "Platform/Text.h"

namespace DrevanKit {

RecentConversation::RecentConversation(std::string conversationID_, std::string vmName_,
                                       std::optional<std::string> title_, platform::Instant updatedAt_, bool working_,
                                       std::optional<std::string> model_, std::optional<std::string> snippet_,
                                       std::optional<std::string> drevanURL_, std::optional<std::string> vmEmoji_,
                                       bool vmIsRunning_, std::optional<std::string> parentConversationID_,
                                       std::optional<std::string> parentTitle_, bool isDraft_, std::string draftText_,
                                       std::string tagsJSON_)
    : conversationID(std::move(conversationID_)),
      vmName(std::move(vmName_)),
      title(std::move(title_)),
      updatedAt(updatedAt_),
      working(working_),
      model(std::move(model_)),
      snippet(std::move(snippet_)),
      drevanURL(std::move(drevanURL_)),
      vmEmoji(std::move(vmEmoji_)),
      vmIsRunning(vmIsRunning_),
      parentConversationID(std::move(parentConversationID_)),
      parentTitle(std::move(parentTitle_)),
      isDraft(isDraft_),
      draftText(std::move(draftText_)),
      tagsJSON(std::move(tagsJSON_)) {
  // Reads the member, since the parameter has already been moved from. The key is computed just
  // this once: assigning vmName, title or snippet later leaves it stale, and a default-constructed
  // value has an empty one.
  searchKey = platform::lowercased(vmName);
  // The newline keeps a match without a line break from straddling two fields. "Dev-Box" titled
  // "Fix Login" with no snippet gives "dev-box\nfix login"; a missing or empty part adds no
  // separator.
  if (title && !title->empty()) searchKey += "\n" + platform::lowercased(*title);
  if (snippet && !snippet->empty()) searchKey += "\n" + platform::lowercased(*snippet);
}

RecentVM::RecentVM(std::string vmName_, std::optional<std::string> comment_, std::string status_, std::string httpsURL_,
                   std::optional<std::string> drevanURL_, std::optional<std::string> image_,
                   std::vector<std::string> tags_, std::int64_t unreadCount_,
                   std::optional<platform::Instant> lastActivityAt_, std::optional<std::string> emoji_,
                   bool conversationsFetched_, std::int64_t activeConversationCount_,
                   DrevanWire::VMShareKind shareKind_, std::optional<std::string> ownerEmail_, bool hasShellAccess_)
    : vmName(std::move(vmName_)),
      comment(std::move(comment_)),
      status(std::move(status_)),
      httpsURL(std::move(httpsURL_)),
      drevanURL(std::move(drevanURL_)),
      image(std::move(image_)),
      tags(std::move(tags_)),
      unreadCount(unreadCount_),
      lastActivityAt(lastActivityAt_),
      emoji(std::move(emoji_)),
      conversationsFetched(conversationsFetched_),
      activeConversationCount(activeConversationCount_),
      shareKind(shareKind_),
      ownerEmail(std::move(ownerEmail_)),
      hasShellAccess(hasShellAccess_) {
  searchKey = platform::lowercased(vmName);
  // Tags follow in their given order, so the same tags reordered give another key and compare
  // unequal.
  for (const auto& tag : tags) searchKey += "\n" + platform::lowercased(tag);
}

std::string RecentFeedItem::id() const {
  // The prefix keeps a VM and a conversation with the same text apart: "vm:a" against "conv:a".
  if (auto v = asVM()) return "vm:" + v->vmName;
  return "conv:" + asConversation()->conversationID;
}

// The reference points into this item, so it ends with the item or when its value is replaced.
const std::string& RecentFeedItem::vmName() const {
  if (auto v = asVM()) return v->vmName;
  return asConversation()->vmName;
}

platform::Instant RecentFeedItem::sortDate() const {
  // A VM without activity gets the fixed distant date, so it orders as older than any row with a
  // later date.
  if (auto v = asVM()) return v->lastActivityAt.value_or(kDistantPast);
  return asConversation()->updatedAt;
}

// Decodes tagsJSON anew on each call; keep the result when it is needed repeatedly.
std::vector<std::string> RecentConversation::tags() const { return DrevanWire::stringList(std::string_view(tagsJSON)); }

}  // namespace DrevanKit
