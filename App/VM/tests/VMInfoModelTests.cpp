// The VM info sheet's model against a loopback service on the virtual clock: the listing records and the choice of
// the VM's own entry, restart and delete, the edit sequence with overlapping commands (busy as a count, the error
// row, reload order), the sharing changes that fail, the port menu and the texts of a shared VM.

#include <gtest/gtest.h>

#include <map>

#include "App/VM/VMInfoModel.h"
#include "CopyVMTestSupport.h"
#include "Platform/Json.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// ---- records ----

TEST(VMInfoRecords, DecodingAndTheEntryOfTheVM) {
  // A row that must not decode has no expected region. The others show that "vms" is required
  // while the shared lists may be missing or null, that the VM's own entry wins over a shared one
  // of the same name, and that names compare by exact case.
  const struct {
    const char* name;
    const char* json;
    bool decodes;
    std::optional<std::string> entryRegion;  // the region of entry("dev"), "-" for none
  } cases[] = {
      {"no vms member", R"({"shared_vms":[{"vm_name":"dev","region":"fra"}]})", false, {}},
      {"empty", R"({"vms":[]})", true, "-"},
      {"another VM only", R"({"vms":[{"vm_name":"other","region":"iad"}]})", true, "-"},
      {"own first", R"({"vms":[{"vm_name":"dev","region":"fra"}],"shared_vms":[{"vm_name":"dev","region":"iad"}]})",
       true, "fra"},
      {"shared null", R"({"vms":[],"shared_vms":null,"team_shared_vms":[{"vm_name":"dev","region":"sin"}]})", true,
       "sin"},
      {"wrong type", R"({"vms":[{"vm_name":"dev","tags":"a"}]})", false, {}},
      {"no vm_name", R"({"vms":[{"region":"fra"}]})", false, {}},
      {"name differs in case", R"({"vms":[{"vm_name":"Dev","region":"fra"}]})", true, "-"},
      {"team_vms ignored", R"({"vms":[],"team_vms":[{"vm_name":"dev"}]})", true, "-"},
  };
  for (const auto& c : cases) {
    std::optional<VMInfoListResponse> list;
    try {
      // The decoder throws on a bad reply. Catching it leaves the optional empty, so a single
      // comparison covers both outcomes.
      list = decodeVMInfoList(QByteArray(c.json));
    } catch (const std::exception&) {
    }
    // Has to be fatal: past this point a decoded list implies that the case has an expected
    // region, which is dereferenced below.
    ASSERT_EQ(list.has_value(), c.decodes) << c.name;
    if (!list) continue;
    const auto entry = list->entry("dev");
    // An entry without a region reads as "" and a missing entry as "-", so the two cannot be
    // confused.
    EXPECT_EQ(entry ? entry->region.value_or("") : std::string("-"), *c.entryRegion) << c.name;
  }
  const auto list = decodeVMInfoList(R"({"vms":[{"vm_name":"dev","tags":null,"region_display":""}],"shared_vms":null})");
  EXPECT_FALSE(list.sharedVMs.has_value());
  EXPECT_FALSE(list.vms[0].tags.has_value()) << "null tags are absent, not empty";
  EXPECT_EQ(list.vms[0].shownRegion(), std::optional<std::string>("")) << "an empty display name hides the code";
}

TEST(VMInfoRecords, StatusTints) {
  // The status is matched exactly: a capital or a trailing blank drops "running" to the orange
  // used for unknown words, while an empty status is gray like a stopped VM.
  const std::pair<const char*, StatusTint> cases[] = {
      {"running", StatusTint::green},   {"Running", StatusTint::orange}, {"running ", StatusTint::orange},
      {"creating", StatusTint::yellow}, {"pending", StatusTint::yellow}, {"building", StatusTint::yellow},
      {"stopped", StatusTint::gray},    {"", StatusTint::gray},          {"unknown", StatusTint::orange},
  };
  for (const auto& [status, tint] : cases) EXPECT_EQ(statusTint(status), tint) << '"' << status << '"';
}

TEST(VMInfoTexts, PortsAndSharedRows) {
  // The menu has seven standard ports plus the current one if it is not among them. 3000 is, so it
  // appears once; 9000 is not, so it goes in front and makes eight.
  EXPECT_EQ(VMInfoModel::portMenuPorts(3000), (std::vector<std::int64_t>{3000, 4000, 5000, 5173, 8000, 8080, 8888}));
  EXPECT_EQ(VMInfoModel::portMenuPorts(9000).size(), 8u);
  EXPECT_EQ(VMInfoModel::portMenuPorts(9000).front(), 9000);

  VMListItem web;
  web.vmName = "box";
  web.shareKind = VMShareKind::direct;
  EXPECT_EQ(VMInfoModel::sharedVMRows(web), (std::vector<VMInfoModel::Row>{{"Access", "Web only"}}));
  // A rfind from position 0 that returns 0 is a starts-with test, so the rest of the footer can be
  // reworded freely.
  EXPECT_EQ(VMInfoModel::sharedVMFooter(web).rfind("The owner shared this VM with you for web access only.", 0), 0u);
  // Copied from the web-only row, so the share kind stays the same and the differences come from
  // the owner, the shell access and the tags.
  VMListItem root = web;
  root.ownerEmail = "ada@example.com";
  root.hasShellAccess = true;
  root.tags = {"prod"};
  // Owner and tag rows appear when there is something to show; the web-only row above has neither.
  // The label turns from "Tag" to "Tags" with the second tag.
  EXPECT_EQ(VMInfoModel::sharedVMRows(root),
            (std::vector<VMInfoModel::Row>{{"Owner", "ada@example.com"}, {"Access", "Root"}, {"Tag", "#prod"}}));
  root.tags = {"prod", "eu"};
  EXPECT_EQ(VMInfoModel::sharedVMRows(root).back(), (VMInfoModel::Row{"Tags", "#prod #eu"}));
  EXPECT_EQ(VMInfoModel::sharedVMFooter(root).rfind("ada@example.com shared this VM with you. Only they", 0), 0u);
  VMListItem blank;
  EXPECT_EQ(VMInfoModel::statusText(blank), "unknown");
}

// ---- the model against the service ----

class VMInfoModelTest : public copyvmtest::CopyVMServiceFixture {
 protected:
  // Every command arrives at the one /exec route with its text as the body, so the replies are
  // chosen by how that text begins.
  void SetUp() override {
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      // Guards the replies, which answer() also changes while a test is running.
      std::lock_guard guard(mutex);
      // The map is walked in key order and the first match wins. If one prefix began with another,
      // the shorter would sort first and hide the longer, so the prefixes of a test must not
      // overlap.
      for (const auto& [prefix, reply] : replies) {
        if (r.body.rfind(prefix, 0) == 0) return reply;
      }
      // A command without a prepared reply succeeds with an empty object, so a test sets up just
      // the replies it depends on.
      return HttpReply::json(200, "{}");
    });
    server.route("GET", "/api/integrations", HttpReply::json(200, R"({"integrations":[]})"));
    answer("ls dev", HttpReply::json(200, kListing));
    answer("share show", HttpReply::json(200, kPrivate));
  }

  // Replaces an earlier reply for the same prefix, which lets a test change the service's answer
  // between two steps.
  void answer(const std::string& prefix, HttpReply reply) {
    std::lock_guard guard(mutex);
    replies[prefix] = std::move(reply);
  }

  std::shared_ptr<VMInfoModel> makeModel(VMShareKind kind = VMShareKind::own) {
    VMListItem row;
    row.vmName = "dev";
    row.status = "running";
    row.shareKind = kind;
    // The callbacks capture the fixture and only count or collect, so a test can tell how often
    // the model reported something. The model must not call them after the fixture is gone; the
    // tests hold it in a local for that reason.
    auto model = VMInfoModel::make({.vm = row,
                                    .api = api,
                                    .onChanged = [this] { ++changes; },
                                    .onDeleted = [this] { ++deletions; },
                                    .log = {},
                                    .copy = [this](std::string text) { copies.push_back(std::move(text)); }});
    return model;
  }

  void settle(const std::shared_ptr<VMInfoModel>& model) {
    // Waits for everything the model has started, including the reload after a command and not
    // just the command itself. A failure here ends this helper but not the calling test, which
    // goes on with its next line.
    ASSERT_TRUE(vs.runUntil([&] { return !model->hasRunningTasks(); }));
  }

  // The commands in the order they were received, so tests can compare positions as well as
  // counts.
  std::vector<std::string> execs() const { return bodiesOf("/exec"); }

  static constexpr const char* kListing =
      R"({"vms":[{"vm_name":"dev","region":"fra","region_display":"Frankfurt","ssh_dest":"dev@ssh.example","comment":"old"}]})";
  static constexpr const char* kPrivate =
      R"({"vm_name":"dev","status":"private","port":3000,"url":"https://dev.example","links":[]})";
  std::map<std::string, HttpReply> replies;
  int changes = 0;
  int deletions = 0;
  std::vector<std::string> copies;
};

TEST_F(VMInfoModelTest, AppearingLoadsTheRecordTheSharingAndTheTags) {
  auto model = makeModel();
  model->appear();
  settle(model);
  ASSERT_TRUE(model->detail.peek());
  EXPECT_EQ(model->detail.peek()->sshDest, std::optional<std::string>("dev@ssh.example"));
  ASSERT_TRUE(model->share()->info.peek());
  // The sharing is asked for after the record. The tags do not show up here because they come from
  // GET /api/integrations, not from a command.
  EXPECT_EQ(execs(), (std::vector<std::string>{"ls dev --json", "share show 'dev' --json"}));

  // A shared VM loads its record only; a reply that lists no VM of that name shows no record and no error.
  answer("ls dev", HttpReply::json(200, R"({"vms":[{"vm_name":"other","ssh_dest":"other@ssh.example"}]})"));
  auto shared = makeModel(VMShareKind::direct);
  shared->appear();
  settle(shared);
  EXPECT_FALSE(shared->detail.peek().has_value()) << "never another VM's SSH destination";
  EXPECT_FALSE(shared->detailError.peek().has_value());
  // Two commands from the first model and one listing from the shared VM's; a "share show" for the
  // latter would make it four.
  EXPECT_EQ(execs().size(), 3u);

  // A reply that does not decode is the secondary error; the previous record stays.
  answer("ls dev", HttpReply::json(200, R"({"vms":[{"region":"fra"}]})"));
  // Loads again on the model that already holds a record; a fresh one could not show that the old
  // record survives the failed decoding.
  testsupport::runTask(vs, model->load());
  EXPECT_TRUE(model->detailError.peek().has_value());
  EXPECT_TRUE(model->detail.peek().has_value());
}

TEST_F(VMInfoModelTest, RestartAndDeleteReadEachReply) {
  // The HTTP status does not decide alone: a 200 whose status is "queued", or one that lists dev
  // under "failed", is still an error. The message comes from the JSON error member or from the
  // trimmed text of the body.
  const struct {
    const char* name;
    bool restart;
    HttpReply reply;
    std::optional<std::string> error;  // none: success
  } cases[] = {
      {"restarted", true, HttpReply::json(200, R"({"status":"restarted"})"), std::nullopt},
      {"200 without restarted", true, HttpReply::json(200, R"({"status":"queued"})"), std::string("")},
      {"restart refused", true, HttpReply::json(500, R"({"error":"host down"})"), std::string("host down")},
      {"restart text", true, HttpReply::text(502, "  bad gateway \n"), std::string("bad gateway")},
      {"deleted", false, HttpReply::json(200, R"({"deleted":["dev"],"failed":[]})"), std::nullopt},
      {"delete failed", false, HttpReply::json(200, R"({"deleted":[],"failed":["dev"]})"),
       std::string("Server refused to delete dev")},
      {"delete text", false, HttpReply::text(200, "locked"), std::string("locked")},
      {"delete 500", false, HttpReply::text(500, ""), std::string("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer(c.restart ? "restart" : "rm", c.reply);
    auto model = makeModel();
    // The fixture's counters and its list of commands carry over from case to case, so the
    // counters are reset and the list is measured from its present length.
    changes = deletions = 0;
    const auto before = execs().size();
    if (c.restart) model->restart();
    else model->deleteVM();
    // Stops as soon as the command has begun, so that the flags can be checked while it runs.
    // busy() covers both commands, while restarting is set for a restart alone.
    ASSERT_TRUE(vs.runUntil([&] { return model->busy(); }));
    EXPECT_EQ(model->restarting.peek(), c.restart);
    settle(model);
    EXPECT_FALSE(model->busy());
    EXPECT_FALSE(model->restarting.peek());
    const auto sent = execs();
    EXPECT_EQ(sent.at(before), c.restart ? "restart dev --json" : "rm dev --json");
    if (!c.error) {
      EXPECT_FALSE(model->errorMessage.peek().has_value());
      // A restart reports a change and a delete reports a deletion, never both; the owner reacts
      // differently to the two.
      EXPECT_EQ(changes, c.restart ? 1 : 0);
      EXPECT_EQ(deletions, c.restart ? 0 : 1);
      // A restart reloads the record; a delete leaves that to its owner.
      EXPECT_EQ(sent.size(), before + (c.restart ? 2 : 1));
    } else {
      ASSERT_TRUE(model->errorMessage.peek().has_value());
      // Finding an empty string succeeds in any text, so cases that expect "" are really checked
      // by the next line: there must be some message, whatever its words.
      EXPECT_NE(model->errorMessage.peek()->find(*c.error), std::string::npos) << *model->errorMessage.peek();
      EXPECT_FALSE(model->errorMessage.peek()->empty());
      EXPECT_EQ(changes + deletions, 0);
      EXPECT_EQ(sent.size(), before + 1) << "no reload after a failure";
    }
  }
}

TEST_F(VMInfoModelTest, OverlappingCommandsKeepBusyAndTheNewestRecord) {
  // Replaces the prefix replies of SetUp with streams that stay open until the test answers them,
  // so the test decides the order of the replies.
  server.routeStream("POST", "/exec");
  auto model = makeModel();
  // The index counts requests in order of arrival, not commands by kind, so an extra request from
  // the model would shift each later index.
  auto reply = [&](std::size_t i, int status, const std::string& body) {
    server.stream(i)->sendHead(status, {{"Content-Type", "application/json"}});
    server.stream(i)->send(body);
    server.stream(i)->end();
  };
  model->saveComment("it's new");
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  // The comment is quoted for a shell: the apostrophe closes the quotes, is written escaped and
  // opens them again, so it's becomes 'it'\''s'.
  EXPECT_EQ(server.stream(0)->request().body, R"(comment dev 'it'\''s new')");
  model->removeTag("prod");
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  EXPECT_EQ(server.stream(1)->request().body, "tag -d dev 'prod' --json");
  // Two commands overlap, which is why busy is a count: with a plain flag, the first to finish
  // would clear it while the other was still running.
  EXPECT_EQ(model->runningCommands.peek(), 2);

  // The removal fails first: its error shows, and the comment still counts as running.
  reply(1, 500, R"({"error":"nope"})");
  ASSERT_TRUE(vs.runUntil([&] { return model->runningCommands.peek() == 1; }));
  EXPECT_TRUE(model->busy());
  EXPECT_TRUE(model->errorMessage.peek().has_value());
  // The comment succeeds: onChanged, then its reload.
  reply(0, 200, "");
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 3; }));
  // The failed removal did not count as a change, and the comment was reported before its reload
  // was answered.
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(server.stream(2)->request().body, "ls dev --json");
  EXPECT_TRUE(model->busy()) << "busy until the reload is in";

  // A second reload starts later and answers first; the older one answering after it is dropped.
  auto later = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->load(); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 4; }));
  reply(3, 200, R"({"vms":[{"vm_name":"dev","comment":"newer"}]})");
  // No record has been loaded so far, so its appearance proves that the later reload has been
  // taken in. Only then is the older reply released.
  ASSERT_TRUE(vs.runUntil([&] { return model->detail.peek().has_value(); }));
  reply(2, 200, R"({"vms":[{"vm_name":"dev","comment":"older"}]})");
  settle(model);
  // The reload that started last wins, not the one that answered last; otherwise a slow old reply
  // would put back a stale comment.
  EXPECT_EQ(model->detail.peek()->comment, std::optional<std::string>("newer"));
  EXPECT_FALSE(model->busy());
  EXPECT_TRUE(model->errorMessage.peek().has_value()) << "kept until the next command starts";

  // The next command clears the error row when it starts; blank tags send nothing yet count as a change.
  model->addTags({"  "});
  // Waits for the error to go before any reply is given, which ties the clearing to the start of a
  // command and not to its success.
  ASSERT_TRUE(vs.runUntil([&] { return !model->errorMessage.peek().has_value(); }));
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 5; }));
  EXPECT_EQ(server.stream(4)->request().body, "ls dev --json") << "no tag command, only the reload";
  reply(4, 200, R"({"vms":[{"vm_name":"dev"}]})");
  settle(model);
  // The comment counted once and the blank tags once: a list that is empty after trimming still
  // goes through the whole edit sequence, unlike the empty list below.
  EXPECT_EQ(changes, 2);
  model->addTags({});
  EXPECT_FALSE(model->busy()) << "an empty list does nothing";
}

TEST_F(VMInfoModelTest, AnotherVMNameDropsTheRecordAndItsLateReply) {
  server.routeStream("POST", "/exec");
  auto model = makeModel();
  model->appear();
  // The first listing is left unanswered on purpose, so that it is still pending when the name
  // changes.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  VMListItem other = model->vm.peek();
  other.vmName = "qa";
  // Changing the name is enough to start a new load; appear() is not called again.
  model->setVM(other);
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  EXPECT_EQ(server.stream(1)->request().body, "ls qa --json");
  server.stream(0)->sendHead(200, {{"Content-Type", "application/json"}});
  server.stream(0)->send(R"({"vms":[{"vm_name":"dev","ssh_dest":"dev@ssh"}]})");
  server.stream(0)->end();
  ASSERT_TRUE(vs.runUntil([&] { return server.clientRequestsInFlight().size() == 1; }));  // the old VM's has ended
  // Lets the model deal with the late reply first. Without this, the check below could pass simply
  // because the reply had not been looked at yet.
  vs.runUntilIdle();
  EXPECT_FALSE(model->detail.peek().has_value()) << "the old VM's reply is not shown under the new name";
  // The sharing model is moved to the new name too; otherwise share commands would still go to the
  // old VM.
  EXPECT_EQ(model->share()->vmName(), "qa");

  // The new VM's answer comes too, and the model shows it.
  server.stream(1)->sendHead(200, {{"Content-Type", "application/json"}});
  server.stream(1)->send(R"({"vms":[{"vm_name":"qa","ssh_dest":"qa@ssh"}]})");
  server.stream(1)->end();
  // Its share settings are asked for next; that answer ends the last request.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 3; }));
  EXPECT_EQ(server.stream(2)->request().body, "share show 'qa' --json");
  server.stream(2)->sendHead(200, {{"Content-Type", "application/json"}});
  server.stream(2)->send(R"({"vm_name":"qa","status":"Private","port":80,"url":"https://qa.orvek.example/","links":[]})");
  server.stream(2)->end();
  // Waits for the last reply to be delivered, so no request is open when the test ends.
  ASSERT_TRUE(vs.runUntil([&] { return server.clientRequestsInFlight().empty(); }));
  vs.runUntilIdle();
  EXPECT_TRUE(model->detail.peek().has_value());
}

TEST_F(VMInfoModelTest, SharingChangesThatFailShowInTheErrorRow) {
  auto model = makeModel();
  model->appear();
  settle(model);
  const auto before = execs().size();
  // 3000 is already the port in the prepared share settings, so choosing it is no change.
  model->choosePort(3000);
  settle(model);
  EXPECT_EQ(execs().size(), before) << "the checked port sends nothing";

  // Pairs the start of the command that a change sends with the change itself. The lambdas refer
  // to the local model and are run within this test only.
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"share set-public", [&] { model->makePublic(); }},
      {"share set-private", [&] { model->makePrivate(); }},
      {"share port", [&] { model->setPort(4000); }},
      {"share add-link", [&] { model->createLink(); }},
      {"share remove-link", [&] { model->removeLink("tok1"); }},
  };
  for (const auto& [prefix, change] : changes) {
    // Each change runs twice, first refused and then accepted. The second run proves that the
    // error row is cleared, and it leaves the next pair without an old error that could hide a
    // missing new one.
    answer(prefix, HttpReply::text(500, "sharing is down"));
    change();
    settle(model);
    ASSERT_TRUE(model->errorMessage.peek().has_value()) << prefix;
    // The message has to carry the status code; the words around it are not fixed here.
    EXPECT_NE(model->errorMessage.peek()->find("500"), std::string::npos) << *model->errorMessage.peek();
    answer(prefix, HttpReply::json(200, "{}"));
    change();
    settle(model);
    EXPECT_FALSE(model->errorMessage.peek().has_value()) << prefix << ": cleared by the next change";
  }
}

TEST_F(VMInfoModelTest, CopyingTheLinkOfAPrivateVMCreatesOne) {
  auto model = makeModel();
  model->appear();
  settle(model);
  // With no links yet, a private VM shows its plain address.
  EXPECT_EQ(model->shownLinkText(), "https://dev.example");
  answer("share show",
         HttpReply::json(200, R"({"vm_name":"dev","status":"private","port":3000,"url":"https://dev.example",
                                  "links":[{"token":"t1","created_at":"x","use_count":0}]})"));
  // With no link to copy, the model has to create one first. The prepared reply already lists the
  // token t1, so the settings read after the creation supply it.
  model->copyShareLink();
  // Stops at the moment the copied mark appears, so the times advanced below are counted from
  // there.
  ASSERT_TRUE(vs.runUntil([&] { return model->copied.peek(); }));
  EXPECT_EQ(copies, (std::vector<std::string>{"https://dev.example?share=t1"}));
  EXPECT_EQ(model->shownLinkText(), "https://dev.example?share=t1");
  const auto sent = execs();
  // Second to last, because the share settings are read again after it. The reply to add-link is
  // an empty object, so the token can come only from that later read.
  EXPECT_EQ(sent[sent.size() - 2], "share add-link 'dev' --json");
  // The mark is still on after 1.4 seconds and gone after 1.4 + 0.2 = 1.6. The virtual clock makes
  // these limits exact and costs no real waiting.
  vs.advance(platform::seconds(1.4));
  EXPECT_TRUE(model->copied.peek());
  vs.advance(platform::seconds(0.2));
  EXPECT_FALSE(model->copied.peek());

  // Becoming public shows the plain URL.
  answer("share show", HttpReply::json(200, R"({"vm_name":"dev","status":"public","port":3000,
                                                 "url":"https://dev.example/","links":[]})"));
  model->makePublic();
  settle(model);
  // A public VM needs no token, so the address is shown as the service sent it, with its closing
  // slash.
  EXPECT_EQ(model->shownLinkText(), "https://dev.example/");

  model->copySSHDestination("dev@ssh.example");
  // This copy needs no request, so its mark is on at once. It is a separate flag from the link's,
  // and the two do not light up together.
  EXPECT_TRUE(model->sshCopied.peek());
  EXPECT_EQ(copies.back(), "dev@ssh.example");
  // More than the same 1.5 seconds or so must clear this mark as well.
  vs.advance(platform::seconds(1.6));
  EXPECT_FALSE(model->sshCopied.peek());
}

}  // namespace
