// The new-conversation form's model: targeting tables, the VM list, the catalogue retry ladder on the virtual clock,
// and the four send roads against a loopback service and agent.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "App/Composer/NewConversation.h"
#include "App/Composer/NewConversationSheet.h"
#include "App/Networking/API/ModelCatalog.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "ConversationAgentServer.h"
#include "DrevanKit/DrevanClient.h"
#include "Platform/Json.h"
#include "Platform/NotificationCenter.h"

using namespace orvek;

using orvek::NewConversationForm;
using orvek::NewConversationOpening;
using orvek::NewConversationTarget;
using orvek::NewConversationVMMode;
using testsupport::HttpReply;
using testsupport::RecordedRequest;

namespace {

// Tests the new-conversation form from its text rules up to whole submissions. The rule tests call
// free functions with VM lists built here. The form tests share a fixture that hands the form its
// API, engine, notes and notification center and records each opening, start-here text and
// dismissal. A test usually builds a form, delivers VMs through load(), acts, and then runs the
// virtual scheduler until the loopback agent has answered. Retry waits pass only as the tests move
// the virtual clock.
orvek::VMListItem vmItem(std::string name, std::string status = "running", std::optional<std::string> url = {}) {
  orvek::VMListItem vm;
  vm.vmName = std::move(name);
  vm.status = std::move(status);
  vm.drevanURL = std::move(url);
  return vm;
}

TEST(NewConversationRules, FirstWordStrippingAndReplacing) {
  struct Case {
    std::string prompt, vm, stripped;
  };
  // The VM's name is dropped only when it is the whole first word, compared without case, and the
  // blanks around the rest go with it. Another first word leaves the prompt as it was.
  const Case cases[] = {
      {"WebBox fix the tests", "webbox", "fix the tests"},
      {"  webbox \n  do it  ", "webbox", "do it"},
      {"webbox", "webbox", ""},
      {"other fix", "webbox", "other fix"},
      {"   ", "webbox", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(orvek::strippedPrompt(c.prompt, c.vm), c.stripped) << c.prompt;
  // A blank is added only when nothing follows the word, so typing can go on at once. Existing
  // blanks before and after the word are kept, and a prompt without a word stays unchanged.
  EXPECT_EQ(orvek::replaceFirstWord("ab", "abacus"), "abacus ");
  EXPECT_EQ(orvek::replaceFirstWord("ab  fix it", "abacus"), "abacus  fix it");
  EXPECT_EQ(orvek::replaceFirstWord("  ab", "abacus"), "  abacus ");
  EXPECT_EQ(orvek::replaceFirstWord("   ", "abacus"), "   ");
}

TEST(NewConversationRules, SuggestionsAndFirstWordTargets) {
  const std::vector<orvek::VMListItem> vms{vmItem("alpine"), vmItem("alpha"), vmItem("alp"), vmItem("beta")};
  struct Case {
    std::string prompt;
    std::vector<std::string> suggested;
    std::optional<std::string> target;
  };
  // A prefix becomes a target only when it fits one VM: "al" fits three and gives suggestions in
  // name order, while "alph" fits just "alpha". An exact name wins over longer ones, so "alp" is a
  // target although "alpha" and "alpine" begin with it.
  const Case cases[] = {
      {"al fix", {"alp", "alpha", "alpine"}, std::nullopt},
      {"alph", {"alpha"}, "alpha"},
      {"alpi do", {"alpine"}, "alpine"},
      {"alp x", {}, "alp"},  // a full name that also begins others: no suggestions
      {"ALPINE", {}, "alpine"},
      {"zeta", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    for (const auto& vm : orvek::vmSuggestions(c.prompt, vms)) names.push_back(vm.vmName);
    EXPECT_EQ(names, c.suggested) << c.prompt;
    const auto target = orvek::firstWordTarget(c.prompt, vms);
    EXPECT_EQ(target ? std::optional(target->vmName) : std::nullopt, c.target) << c.prompt;
  }
}

TEST(NewConversationRules, DefaultListMergesRecentFeedThenNames) {
  std::vector<orvek::VMListItem> vms;
  // Added from 11 down to 0, so the expected name order cannot come from the input order. The
  // leading zero makes text order equal number order.
  for (int i = 11; i >= 0; --i) vms.push_back(vmItem("vm" + std::string(i < 10 ? "0" : "") + std::to_string(i), "stopped"));
  // The feed repeats vm09, and its vm07 has no activity time.
  std::vector<orvek::RecentVM> recent(4);
  recent[0].vmName = "vm09";
  recent[0].status = "running";
  recent[0].lastActivityAt = platform::Instant::fromUnix(100);
  recent[1].vmName = "vm05";
  recent[1].lastActivityAt = platform::Instant::fromUnix(200);
  recent[2].vmName = "vm09";
  recent[2].status = "running";
  recent[2].lastActivityAt = platform::Instant::fromUnix(100);
  recent[3].vmName = "vm07";
  // A query of blanks gives the default list: the feed's VMs in the feed's order, the repeat
  // dropped, then the others by name up to ten rows. vm09 stays ahead of vm05 although vm05 was
  // active later, and vm10 and vm11 no longer fit.
  const auto rows = orvek::visibleVMEntries(vms, recent, "  ");
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.vmName);
  EXPECT_EQ(names, (std::vector<std::string>{"vm09", "vm05", "vm07", "vm00", "vm01", "vm02", "vm03", "vm04", "vm06",
                                             "vm08"}));
  EXPECT_EQ(rows[0].status, "running");  // the recent record wins
  // All entries: most recently active first, then by name.
  const auto all = orvek::allVMEntries(vms, recent);
  // Here time decides: 200 comes before 100. The VMs without a time follow by name, so vm07 gets
  // no lead from being in the feed.
  EXPECT_EQ(all[0].vmName, "vm05");
  EXPECT_EQ(all[1].vmName, "vm09");
  EXPECT_EQ(all[2].vmName, "vm00");
  EXPECT_EQ(orvek::emptyVMListText(""), "No VMs found");
  EXPECT_EQ(orvek::emptyVMListText("xyz"), "No results for \"xyz\"");
  EXPECT_EQ(orvek::statusTitle("not started"), "Not Started");
}

// The form's callbacks write into these members through the fixture pointer. Forms are locals of
// the tests, so they end before the members do.
class NewConversationTest : public convtest::ChannelModelFixture {
 protected:
  std::vector<NewConversationOpening> opened;
  std::vector<std::string> startedHere;
  int dismissed = 0;
  std::vector<std::string> created;
  platform::NotificationCenter center;

  // The wiring is set over whatever the caller passed, so a test names only the inputs it is
  // about, such as a draft or a target.
  std::unique_ptr<NewConversationForm> makeForm(NewConversationForm::Inputs in = {}) {
    in.api = api;
    in.syncEngine = engine;
    in.appContextNotes = &appContextNotes;
    in.notifications = &center;
    in.onNavigate = [this](const NewConversationOpening& o) { opened.push_back(o); };
    in.onStartHere = [this](const std::string& text) { startedHere.push_back(text); };
    in.dismiss = [this] { ++dismissed; };
    return std::make_unique<NewConversationForm>(std::move(in));
  }
  // The form may react to a delivery through scheduled work, so the scheduler runs before a test
  // reads the form's state.
  void load(NewConversationForm& form, std::vector<orvek::VMListItem> vms, std::vector<orvek::RecentVM> recent = {}) {
    form.applyLoadedVMs(std::move(vms), std::move(recent));
    vs.runUntilIdle();
  }
};

TEST_F(NewConversationTest, FirstWordTargetsAndInitialChoice) {
  auto form = makeForm({.currentVMName = "here-vm", .initialDraft = "WebBox fix the tests"});
  load(*form, {vmItem("webbox", "stopped"), vmItem("here-vm")});
  EXPECT_EQ(form->vmMode.peek(), NewConversationVMMode::existing);
  EXPECT_EQ(form->selectedExistingVM.peek(), "webbox");  // the first word wins over currentVMName
  EXPECT_EQ(form->targetVMName(), (NewConversationTarget{NewConversationTarget::Kind::vm, "webbox"}));
  EXPECT_EQ(form->placeholder(), "Message webbox");
  EXPECT_FALSE(form->newVMName.peek().empty());  // a random name waits in the new-VM half

  // Even after New VM was picked by hand, a first word that names a VM takes the form back to the
  // existing half.
  form->setVMMode(NewConversationVMMode::newVM);
  form->setDraft("here-vm go");  // the presenter's VM: here
  EXPECT_EQ(form->vmMode.peek(), NewConversationVMMode::existing);
  EXPECT_EQ(form->targetVMName().kind, NewConversationTarget::Kind::here);
  EXPECT_EQ(form->placeholder(), "Message here-vm");

  // No first word, no current VM, no running recent VM: New VM; a name of spaces cannot be sent.
  auto fresh = makeForm();
  // The only VM is stopped and there is no recent feed, so nothing offers itself as a default
  // target.
  load(*fresh, {vmItem("idle", "stopped")});
  EXPECT_EQ(fresh->vmMode.peek(), NewConversationVMMode::newVM);
  EXPECT_EQ(fresh->placeholder(), "What do you want to do?");
  EXPECT_TRUE(fresh->canSubmit());
  fresh->setNewVMName("  \t");
  EXPECT_FALSE(fresh->canSubmit());
  // A second delivery does not undo the user's choice.
  fresh->setVMMode(NewConversationVMMode::existing);
  load(*fresh, {vmItem("idle", "stopped")});
  EXPECT_EQ(fresh->vmMode.peek(), NewConversationVMMode::existing);
}

TEST_F(NewConversationTest, CatalogueRetriesNineTimesOverFortySixAndAHalfSeconds) {
  // An answer of 503 keeps the ladder going, so the test sees all of its steps.
  agent.onRequest("GET", "/api/models", [](const RecordedRequest&) { return HttpReply::json(503, "{}"); });
  auto form = makeForm({.initialTarget = orvek::NewConversationInitialTarget::existing(vmName)});
  load(*form, {vmItem(vmName, "running", agent.agentURL())});
  auto loading = form->tasks().start([&]() -> QCoro::Task<void> { co_await form->loadModelsWithRetry(); });
  vs.runUntil([&] { return form->catalogFetches() >= 1; });
  // The waits grow by 1.5 seconds up to a cap of 8: the sixth would be 9 and becomes 8. Eight
  // waits lie between nine fetches.
  const double waits[] = {1.5, 3, 4.5, 6, 7.5, 8, 8, 8};
  double total = 0;
  for (int i = 0; i < 8; ++i) {
    // Each wait is checked from both sides. For the first one the clock stops at 1.49 with one
    // fetch made, then goes to 1.51 and the second fetch must come.
    vs.advance(waits[i] - 0.01);
    vs.runUntilIdle();
    EXPECT_EQ(form->catalogFetches(), i + 1) << "before retry " << i + 1;
    vs.advance(0.02);
    vs.runUntil([&] { return form->catalogFetches() >= i + 2; });
    total += waits[i];
  }
  EXPECT_DOUBLE_EQ(total, 46.5);
  vs.runUntil([&] { return loading.isFinished(); });
  // A further minute shows that the ninth failure is the last; the label still says that models
  // are loading.
  vs.advance(60);
  vs.runUntilIdle();
  EXPECT_EQ(form->catalogFetches(), 9);
  EXPECT_EQ(form->modelLabel(), "Loading models\u2026");
}

// The wait before the next try ends with the form: once it is closed no timer of it stays armed and the agent is
// asked no more, however long the clock runs.
TEST_F(NewConversationTest, AClosedFormsCatalogueRetriesEndWithIt) {
  agent.onRequest("GET", "/api/models", [](const RecordedRequest&) { return HttpReply::json(503, "{}"); });
  auto form = makeForm({.initialTarget = orvek::NewConversationInitialTarget::existing(vmName)});
  load(*form, {vmItem(vmName, "running", agent.agentURL())});
  form->tasks().start([&]() -> QCoro::Task<void> { co_await form->loadModelsWithRetry(); });
  ASSERT_TRUE(vs.runUntil([&] { return form->catalogFetches() >= 1; }));
  // Without an armed timer here, the zero count after the form's end would prove nothing.
  ASSERT_GE(vs.pendingTimerCount(), 1u) << "no wait before the next try";
  form.reset();
  EXPECT_EQ(vs.pendingTimerCount(), 0u) << "the closed form's wait stayed armed";
  vs.advance(60);
  vs.runUntilIdle();
  EXPECT_EQ(agent.requestsFor("GET", "/api/models").size(), 1u) << "the closed form asked again";
}

// The sheet's loading belongs to its form: closing the sheet ends the form (and lets go of the account's client it
// reads through) even while the loading waits before its next catalogue try.
TEST_F(NewConversationTest, AClosedSheetEndsItsFormWhileItsLoadingWaits) {
  agent.onRequest("GET", "/api/models", [](const RecordedRequest&) { return HttpReply::json(503, "{}"); });
  DrevanWire::VM vm;
  vm.vmName = vmName;
  vm.status = "running";
  vm.drevanURL = agent.agentURL();
  // The sheet does its own loading, so the VM is put into the client's store instead of being
  // delivered through load().
  run(client->replaceVMs({vm}));
  std::shared_ptr<NewConversationForm> form = makeForm({.initialTarget = NewConversationInitialTarget::existing(vmName)});
  // The weak pointer watches the form without keeping it alive. The test's own share is dropped
  // below, since otherwise the form could never expire.
  const std::weak_ptr<NewConversationForm> watched = form;
  auto* sheet = new NewConversationSheet(form, nullptr);
  form.reset();
  sheet->startLoading();
  // Both conditions are needed: the first try has reached the agent, and a timer for the next one
  // is armed. Only then does the deletion fall into the wait.
  ASSERT_TRUE(vs.runUntil([&] { return agent.requestsFor("GET", "/api/models").size() >= 1 && vs.pendingTimerCount() >= 1; }))
      << "the loading never waited to ask again";

  delete sheet;
  EXPECT_TRUE(vs.runUntil([&] { return watched.expired(); })) << "the closed sheet's form lived on";
  vs.advance(60);
  vs.runUntilIdle();
  EXPECT_EQ(agent.requestsFor("GET", "/api/models").size(), 1u) << "the closed sheet's form asked again";
}

TEST_F(NewConversationTest, CatalogueForAFormerTargetIsDropped) {
  // The handler holds its reply until the promise is set, which keeps the request open while the
  // test changes the target. The flag and the future are captured by value, so the handler has its
  // own share of each.
  std::promise<void> release;
  auto released = release.get_future().share();
  auto asked = std::make_shared<std::atomic<bool>>(false);
  agent.onRequest("GET", "/api/models", [released, asked](const RecordedRequest&) {
    asked->store(true);
    released.wait();
    return HttpReply::json(200, R"([{"id":"alpha","ready":true,"default":true}])");
  });
  auto form = makeForm({.initialTarget = orvek::NewConversationInitialTarget::existing(vmName)});
  load(*form, {vmItem(vmName, "running", agent.agentURL()), vmItem("other", "running")});
  auto once = form->tasks().start([&]() -> QCoro::Task<void> { co_await form->loadModelsOnce(); });
  // The order carries the test: the request must be under way before the target changes, and the
  // reply must come after. Selecting "other" any earlier would not produce a late catalogue.
  vs.runUntil([&] { return asked->load(); });
  form->selectExistingVM("other");
  release.set_value();
  vs.runUntil([&] { return once.isFinished(); });
  EXPECT_TRUE(form->availableModels.peek().empty());
}

TEST_F(NewConversationTest, NamedVMAndHereRoads) {
  auto form = makeForm({.currentVMName = "home", .initialDraft = "webbox"});
  load(*form, {vmItem("webbox"), vmItem("home")});
  run(form->submit());  // only the VM's name: nothing to send
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(dismissed, 0);
  // The first word chooses the VM and is cut from the message. The opening has no conversation id,
  // since none exists yet.
  form->setDraft("webbox fix the tests");
  run(form->submit());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (NewConversationOpening{"webbox", std::nullopt, "fix the tests"}));
  EXPECT_EQ(dismissed, 1);

  // "home" is the VM the form was opened from, so the trimmed text goes to the start-here callback
  // instead of an opening.
  form->setDraft("home  look around ");
  run(form->submit());
  EXPECT_EQ(startedHere, std::vector<std::string>{"look around"});
  EXPECT_EQ(dismissed, 2);
}

TEST_F(NewConversationTest, NewVMRoadRefusedNameThenFailedCreation) {
  // The handler captures this string by reference, so assigning a new answer later changes the
  // next check without registering the handler again.
  std::string answer = R"({"valid":true,"available":false,"message":"Taken by someone else."})";
  agent.onRequest("POST", "/check-hostname", [&answer](const RecordedRequest&) { return HttpReply::json(200, answer); });
  // Creation fails on the server, after the name check has passed. The form learns of the two
  // failures by different ways.
  agent.onRequest("POST", "/create-vm", [](const RecordedRequest&) { return HttpReply::json(500, R"({"error":"no capacity"})"); });
  std::vector<std::string> failures;
  // Delivery on the posting thread runs the callback during the post itself, with no hop through
  // another queue.
  auto token = center.addObserver(orvek::SyncEngineSaveNotificationDispatcher::createVMDidFail(), nullptr,
                                  platform::DeliveryQueue::postingThread, [&](const platform::Notification& note) {
                                    failures.push_back(*note.value<std::string>("hostname") + ": " +
                                                       *note.value<std::string>("message"));
                                  });
  auto form = makeForm({.initialTarget = {orvek::NewConversationInitialTarget::Kind::newVM, {}}});
  load(*form, {});
  form->setNewVMName("  MyBox ");
  run(form->submit());
  // A refused name is an error of the name field, not of the submission. The form stops submitting
  // and stays open for another name.
  EXPECT_EQ(form->hostnameError.peek(), "Taken by someone else.");
  EXPECT_FALSE(form->submitError.peek());
  EXPECT_FALSE(form->isSubmitting.peek());
  EXPECT_TRUE(opened.empty());
  form->setNewVMName("  MyBox");  // typing clears the error
  EXPECT_FALSE(form->hostnameError.peek());

  answer = R"({"valid":true,"available":true})";
  // The submission ends with the opening and the dismissal and does not wait for the creation's
  // result.
  run(form->submit());
  ASSERT_EQ(opened.size(), 1u);
  // The typed name arrives trimmed and in lower case. With an empty draft there is no text to pass
  // on.
  EXPECT_EQ(opened[0], (NewConversationOpening{"mybox", std::nullopt, std::nullopt}));
  EXPECT_EQ(dismissed, 1);
  const auto checks = agent.requestsFor("POST", "/check-hostname");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_NE(checks[1].body.find("mybox"), std::string::npos);
  // With the form already dismissed, the failed creation is reported by a notification that
  // carries the host name and the message.
  vs.runUntil([&] { return !failures.empty(); });
  ASSERT_EQ(failures.size(), 1u);
  // Finding the text at position 0 is a prefix test; the wording after the host name is left open.
  EXPECT_EQ(failures[0].rfind("mybox: ", 0), 0u);
  const auto creations = agent.requestsFor("POST", "/create-vm");
  ASSERT_EQ(creations.size(), 1u);
  EXPECT_NE(creations[0].body.find("mybox"), std::string::npos);
  // The VM whose creation failed must not stay behind in the engine's list.
  const auto listed = run(engine->vmListItems());
  EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const auto& vm) { return vm.vmName == "mybox"; }));
  // The callback refers to a local list while the center belongs to the fixture and lives longer,
  // so the observer must go before the test ends.
  center.removeObserver(token);
}

TEST_F(NewConversationTest, DraftRoadPartlyAcceptedContextAndUndecodableSuccess) {
  agent.onRequest("GET", "/api/models", [](const RecordedRequest&) {
    return HttpReply::json(200, R"([{"id":"alpha","ready":true,"default":true}])");
  });
  // Status and body are captured by reference, so the same handler plays the failing and then the
  // accepting agent.
  int status = 500;
  std::string body = R"({"error":"agent busy"})";
  agent.onRequest("POST", "/api/conversation/d1/chat", [&](const RecordedRequest&) {
    auto reply = HttpReply::json(status, body);
    // The header names the accepted notes by index and comes with the error reply too, so a failed
    // send can still have used up some notes.
    reply.headers.push_back({"X-Drevan-App-Context", "0"});
    return reply;
  });
  // Notes are kept per agent URL and conversation; the form has to arrive at the same key to find
  // these two.
  const std::string key = orvek::appContextConversationKey(agent.agentURL(), "d1");
  appContextNotes.add(key, {"app-a", "note a"});
  appContextNotes.add(key, {"app-b", "note b"});
  auto form = makeForm({.initialDraft = "  ship it ", .editingDraftID = "d1",
                        .initialTarget = orvek::NewConversationInitialTarget::existing(vmName)});
  EXPECT_EQ(form->title(), "Edit Draft");
  load(*form, {vmItem(vmName, "running", agent.agentURL())});
  run(form->submit());
  ASSERT_TRUE(form->submitError.peek());
  EXPECT_NE(form->submitError.peek()->find("agent busy"), std::string::npos);
  EXPECT_FALSE(form->isSubmitting.peek());
  EXPECT_TRUE(opened.empty());
  // The agent accepted note 0: only note b goes back.
  const auto pending = appContextNotes.pending(key);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].source, "app-b");
  const auto posts = agent.requestsFor("POST", "/api/conversation/d1/chat");
  // One post only: the form does not repeat a failed chat request by itself, and the next one
  // comes from the next submit.
  ASSERT_EQ(posts.size(), 1u);
  const auto sent = platform::parseJson(posts[0].body).as_object();
  EXPECT_EQ(sent.at("message").as_string(), "ship it");
  EXPECT_EQ(sent.at("model").as_string(), "alpha");  // waited for the catalogue

  // A 2xx whose body does not decode counts as sent: the form opens the conversation.
  status = 200;
  body = "not json";
  run(form->submit());
  EXPECT_FALSE(form->submitError.peek());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], (NewConversationOpening{vmName, "d1", std::nullopt}));
  EXPECT_EQ(dismissed, 1);

  // A VM without an agent URL cannot take the draft.
  auto unreachable = makeForm({.initialDraft = "go", .editingDraftID = "d2",
                               .initialTarget = orvek::NewConversationInitialTarget::existing("far")});
  load(*unreachable, {vmItem("far")});
  run(unreachable->submit());
  EXPECT_EQ(unreachable->submitError.peek(), "This VM isn\u2019t reachable yet \u2014 try again in a moment.");
}

}  // namespace
