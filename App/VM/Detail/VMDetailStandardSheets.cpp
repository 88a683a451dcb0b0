// The VM screen's own sheets (VMDetailSheets::standard): each is made of the screen's model and services.

#include "App/VM/Detail/VMDetailSheets.h"

#include <QtWidgets/QDialog>

#include <utility>

#include "App/Composer/ModelSwitcherSheet.h"
#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ConversationList.h"
#include "App/Conversation/Views/ContextUsageSheet.h"
#include "App/Conversation/Views/ConversationListView.h"
#include "App/VM/AgentFileEditor.h"
#include "App/VM/Detail/VMDetailModel.h"
#include "App/VM/Detail/VMDetailView.h"
#include "App/VM/DrevanUpgradeView.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The conversation's agent; none without a conversation or before its agent is known.
std::optional<std::string> agentOf(const VMSheetRequest& request) {
  // Read with peek(), because this can run inside the screen's observer, which should not start
  // following the conversation's agent.
  const auto& channel = request.services.bar.channel;
  std::optional<std::string> agent = channel ? channel->drevanURL.peek() : std::nullopt;
  // An empty URL counts as no agent, so callers have a single test to make.
  if (agent && agent->empty()) agent.reset();
  return agent;
}

QDialog* makeAgentsMdEditor(const VMSheetRequest& request) {
  // Nothing to edit without the agent.
  const auto agent = agentOf(request);
  // A null dialog tells the screen's makeSheet() to dismiss the presentation straight away.
  if (!agent || !request.services.api) return nullptr;
  return new AgentsMdEditorView(*request.services.api, *agent, request.parent);
}

QDialog* makeDrevanUpgrade(const VMSheetRequest& request) {
  const auto agent = agentOf(request);
  if (!agent || !request.services.api) return nullptr;
  return new DrevanUpgradeView(request.services.api, *agent, request.model.vmName(), {}, request.parent);
}

QDialog* makeConversationList(const VMSheetRequest& request) {
  const auto& services = request.services;
  // The callbacks below outlive this call, but the request does not: it is a temporary made for
  // the one call. They therefore capture the model's address, and the model has to outlive the
  // sheet.
  VMDetailModel* model = &request.model;
  ConversationListModel::Inputs in;
  in.vmName = model->vmName();
  in.drevanURL = model->scope().currentVM.drevanURL;
  in.api = services.api;
  in.syncEngine = services.syncEngine;
  // A snapshot of the conversation open now, or none without a channel.
  in.activeConversationID = services.bar.channel ? services.bar.channel->selection().conversationID().peek() : std::nullopt;
  in.clock = &services.app.scheduler();
  in.onSelect = [model](const std::string& id, bool) { model->openConversationFromList(id); };
  in.onNew = [model] { model->newChat(); };
  in.onArchiveActive = [model] { model->archiveCurrentConversation(); };
  in.onDistillNewGeneration = [model] { model->compactCurrentConversation(); };
  auto list = std::make_shared<ConversationListModel>(std::move(in));
  auto* sheet = new ConversationListView(list, request.parent);
  list->start();
  return sheet;
}

QDialog* makeModelSwitcher(const VMSheetRequest& request) {
  // Copied into the input closure below, which goes on reading this conversation's settings for as
  // long as the sheet is observed.
  const auto channel = request.services.bar.channel;
  if (!channel) return nullptr;
  VMDetailModel* model = &request.model;
  // The conversation's values as they stand, and again whenever they change while the sheet is up (a saved profile
  // joins the list).
  const auto input = [channel, model]() {
    ModelSwitcherSheetModel::Input in;
    in.availableModels = channel->settings().availableModels.get();
    in.activeModel = channel->settings().activeModel.get();
    in.activeThinkingLevel = channel->settings().activeThinkingLevel.get();
    in.hostSupportsThinkingLevels = channel->settings().hostSupportsThinkingLevels.get();
    // Without saved profiles the knob stays unset. Since the list is read on each run, the first
    // profile saved while the sheet is up brings the knob in.
    if (!channel->settings().availableProfiles.get().empty()) {
      ProfileKnob knob = ProfileKnob::of(channel);
      // The screen's switch says how it went.
      knob.switchTo = [model](const std::string& name) { model->applyProfile(name); };
      in.profileKnob = std::move(knob);
    }
    in.onSwitch = [model](std::optional<std::string> id, std::optional<ThinkingLevel> level) {
      model->switchModel(std::move(id), level);
    };
    return in;
  };
  auto* sheet = new ModelSwitcherSheet(input(), request.parent);
  // The first run calls input() only so that its reads are followed, then stops, since the
  // constructor was just given the same values. Testing first before calling input() would leave
  // nothing to follow, and later changes would never reach setInput().
  platform::observeRendering(sheet, [sheet, input, first = true]() mutable {
    auto in = input();
    if (std::exchange(first, false)) return;
    sheet->model().setInput(std::move(in));
  });
  return sheet;
}

QDialog* makeContextUsage(const VMSheetRequest& request) {
  const auto channel = request.services.bar.channel;
  if (!channel) return nullptr;
  auto usage = std::make_shared<ContextUsageSheetModel>(ContextUsageSheetModel::sourceFor(channel),
                                                        request.services.app.standardDefaults());
  return new ContextUsageSheet(usage, request.parent);
}

}  // namespace

// Each maker returns null when it lacks what it needs.
VMDetailSheets VMDetailSheets::standard() {
  VMDetailSheets sheets;
  sheets.add(presentations::agentsMdEditor, {.make = makeAgentsMdEditor});
  // The model is also told when the upgrade sheet closes, after the presentation itself was
  // dismissed.
  sheets.add(presentations::drevanUpgrade,
             {.make = makeDrevanUpgrade, .closed = [](VMDetailModel& model) { model.upgradeSheetPresentationChanged(false); }});
  sheets.add(presentations::vmConversations, {.make = makeConversationList});
  // The maker calls input() once outside its own observer, with get(). Made inside the screen's
  // observer, those reads would tie that observer to the conversation's settings.
  sheets.add(presentations::modelSwitcher, {.make = makeModelSwitcher, .nextTurn = true});
  // Registered under the conversation's own sheet id, which is how kindNamed() finds it when the
  // conversation asks.
  sheets.add(PresentationKind{channelSheets::contextUsage}, {.make = makeContextUsage});
  return sheets;
}

}  // namespace orvek
