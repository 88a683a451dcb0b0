// The conversation tags sheet of the home feed and its presenter.

#include "App/HomeFeed/HomeFeedSheetsConvTags.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <memory>
#include <optional>
#include <string>

#include "App/Conversation/ConversationTagSuggestions.h"
#include "App/Conversation/ConversationTagsSheet.h"
#include "App/Conversation/ConversationTagsSheetView.h"
#include "App/HomeFeed/HomeFeedModel.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// Which conversation a sheet is for: a new request for the same conversation keeps the sheet on screen.
std::string convTagsTargetKey(const TaggingTarget& target) {
  return target.conversation.vmName + "\n" + target.conversation.conversationID;
}

QCoro::Task<std::optional<std::string>> convTagsSave(HomeFeedModel* model, std::weak_ptr<bool> alive,
                                                     TaggingTarget target, std::vector<std::string> tags) {
  if (alive.expired()) co_return std::optional<std::string>("Couldn't update tags: the window is closed");
  auto saving = model->saveConversationTags(std::move(target), std::move(tags));
  co_return co_await std::move(saving);
}

struct ConvTagsPresenterState {
  QPointer<QDialog> shown;
  std::string shownKey;
};

void presentConvTagsNow(HomeFeedModel& model, QWidget* host, ConvTagsPresenterState& state) {
  const auto& request = model.convEditingTags.peek();
  // A sheet that closed itself is gone even while its deletion is still pending.
  if (state.shown && !state.shown->isVisible()) state.shown = nullptr;
  if (state.shown && (!request || convTagsTargetKey(*request) != state.shownKey)) {
    QPointer<QDialog> closing = state.shown;
    state.shown = nullptr;
    closing->close();
  }
  if (!request || state.shown) return;
  const std::string key = convTagsTargetKey(*request);
  QDialog* dialog = makeConversationTagsSheet(model, *request, host);
  state.shown = dialog;
  state.shownKey = key;
  std::weak_ptr<bool> alive = model.lifetime();
  // Closing by any means (saved, Cancel, Escape, the window) lowers the request it was opened for, and only that.
  QObject::connect(dialog, &QDialog::finished, dialog, [&model, alive, key](int) {
    if (alive.expired()) return;
    const auto& current = model.convEditingTags.peek();
    if (current && convTagsTargetKey(*current) == key) model.convEditingTags.setAlways(std::nullopt);
  });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

}  // namespace

QDialog* makeConversationTagsSheet(HomeFeedModel& model, const TaggingTarget& target, QWidget* parent) {
  const RecentConversation& conversation = target.conversation;
  std::string title = conversation.title && !conversation.title->empty() ? *conversation.title : "Untitled";
  auto corpus = ConversationTagSuggestions::corpus(model.feed.peek());
  std::weak_ptr<bool> alive = model.lifetime();
  HomeFeedModel* feed = &model;
  auto save = [feed, alive, target](std::vector<std::string> tags) {
    return convTagsSave(feed, alive, target, std::move(tags));
  };
  // The sheet normalises the conversation's tags and drops repeats itself.
  auto sheet = std::make_shared<ConversationTagsSheet>(std::move(title), conversation.parsedTags, std::move(corpus),
                                                       std::move(save));
  auto* view = new ConversationTagsSheetView(std::move(sheet), parent);
  view->setMinimumWidth(460);
  view->resize(480, view->height());
  return view;
}

void presentConversationTagsSheet(HomeFeedModel& model, QWidget* host) {
  auto state = std::make_shared<ConvTagsPresenterState>();
  std::weak_ptr<bool> alive = model.lifetime();
  QPointer<QWidget> guardedHost = host;
  platform::observeRendering(host, [&model, alive, guardedHost, state] {
    if (alive.expired()) return;
    // Only the request is read under observation; the sheet is made on the next turn, outside it.
    (void)model.convEditingTags.get();
    platform::postToMain([&model, alive, guardedHost, state] {
      if (!alive.expired() && guardedHost) presentConvTagsNow(model, guardedHost, *state);
    });
  });
}

}  // namespace orvek
