// The VM screen tests' conversation and environment: a chat that records what the screen asked of it, and an
// environment whose cache rows, slug answers and machines the test sets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/VM/Detail/VMDetailModel.h"
#include "Platform/Cancellation.h"
#include "Platform/VirtualScheduler.h"

namespace vmdetailtest {

using orvek::ConversationRefreshReason;

// Stands in for the chat side of the screen. Calls that act are written to one list in order,
// while plain getters return fields the test sets and leave no trace.
class RecordingChat : public orvek::VMDetailChat {
 public:
  std::optional<std::string> conversation;
  std::optional<std::string> agent;
  std::optional<std::string> cwd;
  std::optional<std::string> slug;
  std::vector<std::string> calls;

  std::optional<std::string> conversationSlug() const override { return slug; }
  void clearManualSelection() override { calls.push_back("clearManualSelection"); }
  void showGitSheet(orvek::TabKind kind) override {
    calls.push_back(kind == orvek::TabKind::diff ? "sheet diff" : "sheet gitGraph");
  }

  std::optional<std::string> conversationID() const override { return conversation; }
  std::optional<std::string> drevanURL() const override { return agent; }
  // Stores the value as well as recording it, so a later read of the agent gives what the model
  // set.
  void setDrevanURL(const std::optional<std::string>& url) override {
    agent = url;
    calls.push_back("setDrevanURL " + url.value_or("-"));
  }
  std::optional<std::string> workingDirectory() const override { return cwd; }
  // Drops the current conversation, as starting anew would; code that asks for the id afterwards
  // gets none until one is selected.
  void newConversation(const std::optional<std::string>& scope) override {
    conversation.reset();
    calls.push_back("new " + scope.value_or("-"));
  }
  void selectConversation(const std::string& id) override {
    conversation = id;
    calls.push_back("select " + id);
  }
  void requestComposerFocus() override { calls.push_back("focus"); }
  void markReadIfActive(bool changed) override { calls.push_back(changed ? "read changed" : "read"); }
  // Finishes without suspending. Any cause other than appBecameActive is written as "visible", and
  // a forced refresh gets a suffix, so "refresh active" and "refresh active force" are counted
  // apart.
  QCoro::Task<void> refreshConversation(ConversationRefreshReason cause, bool force) override {
    calls.push_back(std::string("refresh ") + (cause == ConversationRefreshReason::appBecameActive ? "active" : "visible") +
                    (force ? " force" : ""));
    co_return;
  }
  void applyCachedModelCatalog() override { calls.push_back("catalog"); }
  QCoro::Task<void> reloadHostInfo() override {
    calls.push_back("hostInfo");
    co_return;
  }
  QCoro::Task<void> sendMessage(std::string text) override {
    calls.push_back("send " + text);
    co_return;
  }
  // A live call's needs: the draft shown, the new conversation's options, the draft a call makes (empty: none).
  bool draftShown = false;
  std::optional<orvek::LiveConversationSettings> settings;
  std::string draftToMake;
  bool showsDraft() const override { return draftShown; }
  std::optional<orvek::LiveConversationSettings> newConversationSettings() const override { return settings; }
  // With an empty draftToMake the conversation stays as it was and the empty id tells the caller
  // that no draft was made.
  QCoro::Task<std::string> ensureDraftConversation() override {
    calls.push_back("ensureDraft");
    if (!draftToMake.empty()) conversation = draftToMake;
    co_return draftToMake;
  }
  // Matches the whole text of a call, not its beginning, so arguments have to be spelled out.
  int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }
};

// By default the VM runs, has shell access and has no agent, which is the state in which a draft
// has to wait. The site address is built from the name, so links to that host count as the VM's
// own.
inline orvek::VMListItem vmRow(const std::string& name, bool shell = true, std::string status = "running",
                               std::optional<std::string> agent = std::nullopt) {
  orvek::VMListItem vm;
  vm.vmName = name;
  vm.status = std::move(status);
  vm.hasShellAccess = shell;
  vm.httpsURL = "https://" + name + ".vm.orvek.example";
  vm.drevanURL = std::move(agent);
  return vm;
}

class VMDetailFixture : public ::testing::Test {
 protected:
  // The callbacks look at the fixture's members when they are called, so a test may change rows,
  // machines or the mouse event after the model is made.
  orvek::VMDetailEnvironment environment() {
    orvek::VMDetailEnvironment env;
    env.chat = chat;
    env.tracker = &tracker;
    env.readVM = [this](std::string name) -> QCoro::Task<std::optional<orvek::VMListItem>> {
      // Counted even when no row is found, so reads shows how often the model asked and not how
      // often it got an answer.
      ++reads;
      auto found = rows.find(name);
      co_return found == rows.end() ? std::nullopt : std::optional(found->second);
    };
    env.markViewed = [this](std::string name) -> QCoro::Task<void> {
      viewed.push_back(name);
      co_return;
    };
    // The strings are taken by value because they are used again after the sleep, when a caller's
    // reference might be gone. The captured pointer lives in the lambda itself, which must
    // therefore exist until the answer.
    env.resolveSlug = [this](std::string agent, std::string slug) -> QCoro::Task<std::string> {
      const double delay = slugDelays.contains(slug) ? slugDelays[slug] : 0.0;
      if (delay > 0) co_await platform::sleep(platform::seconds(delay));
      // Recorded after the delay, so the list has the order of the answers and not of the clicks.
      resolved.push_back(agent + " " + slug);
      if (slug == "missing") throw std::runtime_error("no such conversation");
      co_return "id-" + slug;
    };
    env.machine = [this](const std::string& agent, const std::string& conversation)
        -> std::optional<orvek::VMDetailMachineRecord> {
      // The key joins agent and conversation with a bar; tests must fill the map in the same form.
      auto found = machines.find(agent + "|" + conversation);
      return found == machines.end() ? std::nullopt : std::optional(found->second);
    };
    env.machinesAnswered = [this](const std::string& agent) { return answered.contains(agent); };
    env.openExternally = [this](const QUrl& url) { external.push_back(url.toString().toStdString()); };
    env.presentApproval = [this](const orvek::IntegrationApprovalPush& push) { approvals.push_back(push.token); };
    env.currentMouseEvent = [this] { return mouse; };
    env.vmNamesInTabs = [this] { return inTabs; };
    env.warn = [this](const std::string& message, const std::map<std::string, std::string>& attributes) {
      warnings.push_back({message, attributes});
    };
    return env;
  }

  std::unique_ptr<orvek::VMDetailModel> make(orvek::VMDetailModel::Inputs inputs) {
    return std::make_unique<orvek::VMDetailModel>(environment(), std::move(inputs));
  }

  // Leaves the mode, salt, draft and tab actions unset, so a test adds only what it is about. The
  // fixed account is what shows up as "acct" in recorded openings.
  static orvek::VMDetailModel::Inputs inputsFor(const orvek::VMListItem& vm) {
    orvek::VMDetailModel::Inputs in;
    in.vmName = vm.vmName;
    in.accountID = "acct";
    in.initialVM = vm;
    return in;
  }

  // The first run lets queued coroutines reach their sleeps, so that their timers exist before the
  // clock moves; the last one finishes what those timers released. With 0 seconds no virtual time
  // is added.
  void settle(double seconds = 0) {
    vs.runUntilIdle();
    if (seconds > 0) vs.advance(seconds);
    vs.runUntilIdle();
  }

  // Declared before the object that installs it, so it is built first and destroyed last; the
  // installed scheduler never refers to one that is gone.
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();
  orvek::ActiveConversationTracker tracker;
  std::map<std::string, orvek::VMListItem> rows;
  std::map<std::string, double> slugDelays;
  std::map<std::string, orvek::VMDetailMachineRecord> machines;
  std::set<std::string> answered;
  std::set<std::string> inTabs;
  std::optional<orvek::TabActions::MouseEvent> mouse;
  std::vector<std::string> viewed, resolved, external, approvals;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> warnings;
  int reads = 0;
};

}  // namespace vmdetailtest
