// The conversation tags sheet of the home feed and its presenter.

#include "App/HomeFeed/HomeFeedSheetsConvTags.h"

#include <QtWidgets/QDialog>

#include <memory>
#include <optional>
#include <string>

#include "App/Conversation/ConversationTagSuggestions.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/Views/ConversationTagsSheetView.h"
#include "App/HomeFeed/HomeFeedItemSheet.h"
#include "App/HomeFeed/HomeFeedActionState.h"
#include "App/HomeFeed/HomeFeedLoadState.h"
#include "App/HomeFeed/HomeFeedModel.h"

namespace orvek {

namespace {

// Which conversation a sheet is for: a new request for the same conversation keeps the sheet on screen.
std::string convTagsTargetKey(const TaggingTarget& target) {
  // The newline keeps the two parts apart: VM "a" with conversation "bc" gives "a\nbc", and VM
  // "ab" with "c" gives "ab\nc", where plain joining would give "abc" for both.
  return target.conversation.vmName + "\n" + target.conversation.conversationID;
}

// A free coroutine with by-value parameters: the target and the tags live in its own frame until
// it finishes, even if the save function that started it is gone by then.
QCoro::Task<std::optional<std::string>> convTagsSave(HomeFeedModel* model, platform::TaskScope::Ref scope,
                                                     TaggingTarget target, std::vector<std::string> tags) {
  // The model is a raw pointer that keeps nothing alive, so the scope is asked before the model is
  // touched.
  if (!scope.isActive()) co_return std::optional<std::string>("Couldn't update tags: the window is closed");
  auto saving = model->saveConversationTags(std::move(target), std::move(tags));
  co_return co_await std::move(saving);
}

}  // namespace

QDialog* makeConversationTagsSheet(HomeFeedModel& model, const TaggingTarget& target, QWidget* parent) {
  const RecentConversation& conversation = target.conversation;
  // A missing title and an empty one both read "Untitled".
  std::string title = conversation.title && !conversation.title->empty() ? *conversation.title : "Untitled";
  // Computed once, from the feed as it stands when the sheet is made.
  auto corpus = ConversationTagSuggestions::corpus(model.loading().feed.peek());
  const auto scope = model.tasks().ref();
  HomeFeedModel* feed = &model;
  // The target is captured by value because the reference passed in need not outlive this call,
  // while a save can come much later.
  auto save = [feed, scope, target](std::vector<std::string> tags) {
    return convTagsSave(feed, scope, target, std::move(tags));
  };
  // The sheet normalises the conversation's tags and drops repeats itself.
  auto sheet = std::make_shared<ConversationTagsSheet>(std::move(title), conversation.parsedTags, std::move(corpus),
                                                       std::move(save));
  auto* view = new ConversationTagsSheetView(std::move(sheet), parent);
  view->setMinimumWidth(460);
  // Only the width is chosen here; the height stays what the view already has.
  view->resize(480, view->height());
  return view;
}

void presentConversationTagsSheet(HomeFeedModel& model, QWidget* host) {
  presentItemSheet<TaggingTarget>(model.tasks(), host, model.actions().convEditingTags, convTagsTargetKey,
                                  [&model](const TaggingTarget& target, QWidget* parent) {
                                    return makeConversationTagsSheet(model, target, parent);
                                  });
}

}  // namespace orvek
