// The New VM sheet's model against a loopback service: what a submission hands over, the service's refusals and
// failures, Cancel while the name is checked, a second Return while one runs, tags kept after a refusal, and the
// known tags that may be missing.

#include <gtest/gtest.h>

#include "App/VM/CopyVMNames.h"
#include "App/VM/NewVMInlineSheet.h"
#include "CopyVMTestSupport.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// The tests run the sheet's coroutines on the scheduler `vs` against the loopback `server`, both
// taken from the base fixture. SetUp adds the route for the known tags, and makeSheet joins the
// sheet's callbacks to the recorders `created`, `dismissals` and `focused`. A test types a name,
// runs prepare() or submit(), and then compares these recorders and the sheet's state with the
// requests the server saw. The create callback only notes the name and tags, so a handed-over VM
// shows up in `created` and nowhere else.
class NewVMSheetTest : public copyvmtest::CopyVMServiceFixture {
 protected:
  struct Created {
    std::string name;
    std::vector<std::string> tags;
  };

  void SetUp() override {
    CopyVMServiceFixture::SetUp();
    // The reply is looked up when a request comes in, not when the route is added, so a test can
    // swap integrationsReply after SetUp has run.
    server.route("GET", "/api/integrations", [this](const testsupport::RecordedRequest&) {
      std::lock_guard guard(mutex);
      return integrationsReply;
    });
  }

  // The client is a parameter so that a test can pass null for a missing account; the overload
  // without arguments uses the fixture's `api`.
  std::shared_ptr<NewVMInlineSheet> makeSheet(std::shared_ptr<APIClient> client) {
    // The callbacks hold the fixture by a raw `this`, so none of them may run after the test that
    // made the sheet has ended.
    auto sheet = NewVMInlineSheet::make(std::move(client),
                                        [this](std::string name, std::vector<std::string> tags) -> QCoro::Task<void> {
                                          created.push_back({std::move(name), std::move(tags)});
                                          // co_return is what makes this lambda a coroutine; it
                                          // waits for nothing, so the hand-over is complete as
                                          // soon as it has run.
                                          co_return;
                                        });
    sheet->dismiss = [this] { ++dismissals; };
    sheet->focusHostname = [this] { ++focused; };
    return sheet;
  }
  std::shared_ptr<NewVMInlineSheet> makeSheet() { return makeSheet(api); }

  std::vector<Created> created;
  int dismissals = 0;
  int focused = 0;
  HttpReply integrationsReply = HttpReply::json(200, R"({"tagIntegrationSummaries":[{"tag":"prod","integrations":["GitHub"],"more":0}]})");
};

TEST_F(NewVMSheetTest, ShowingFillsARandomNameFocusesAndLoadsTheKnownTags) {
  auto sheet = makeSheet();
  testsupport::runTask(vs, sheet->prepare());
  const std::string first = sheet->hostname.peek();
  EXPECT_FALSE(first.empty());
  // The name is random, so only its form can be checked: not empty, with a hyphen somewhere in it.
  EXPECT_NE(first.find('-'), std::string::npos);
  EXPECT_EQ(focused, 1);
  ASSERT_EQ(sheet->tagSummaries.peek().size(), 1u);
  EXPECT_EQ(sheet->tagSummaries.peek()[0].tag, "prod");
  EXPECT_EQ(sheet->hostnameError.peek(), std::nullopt);  // the filled-in name is no edit

  // Shown again: the name is kept and the tags are not asked for again.
  const auto asked = server.requests().size();
  testsupport::runTask(vs, sheet->prepare());
  EXPECT_EQ(sheet->hostname.peek(), first);
  // The count covers requests of every path, so the second prepare() sent nothing at all.
  EXPECT_EQ(server.requests().size(), asked);

  // No known tags, or a failure to load them: nothing shown, and the VM is handed over without tags.
  for (const auto& reply : {HttpReply::json(200, R"({"tagIntegrationSummaries":[]})"), HttpReply::text(500, "down")}) {
    // Set before prepare(), because the route reads it during the request. Each round also needs a
    // new sheet: one that has loaded its tags does not ask again.
    integrationsReply = reply;
    auto bare = makeSheet();
    testsupport::runTask(vs, bare->prepare());
    EXPECT_TRUE(bare->tagSummaries.peek().empty());
    EXPECT_EQ(bare->hostnameError.peek(), std::nullopt);
    // No name is typed here; the random one from prepare() is what gets submitted.
    testsupport::runTask(vs, bare->submit());
    ASSERT_FALSE(created.empty());
    EXPECT_TRUE(created.back().tags.empty());
  }
}

TEST_F(NewVMSheetTest, SubmissionOutcomes) {
  struct Case {
    const char* name;
    std::string typed;
    std::optional<HttpReply> check;  // none: the name is never checked
    std::optional<std::string> handedOver;
    // None means no message may appear. The marker `__any__` accepts any message that is not
    // empty, for the row where the request itself fails.
    std::optional<std::string> error;
  };
  // The first row is trimmed and put in lower case: "  Dev-Box\t" is handed over as "dev-box".
  // Either flag alone refuses a name: "taken" is valid but not available, "Bad_Name" is available
  // but not valid. The last two rows pass the service's check and are still stopped in the sheet,
  // with the text quoted as it was typed.
  const Case cases[] = {
      {"normalised", "  Dev-Box\t", HttpReply::json(200, R"({"valid":true,"available":true})"), "dev-box",
       std::nullopt},
      {"blank", "  \t ", std::nullopt, std::nullopt, std::nullopt},
      {"newlines only", "\n\n", std::nullopt, std::nullopt, std::nullopt},
      {"refused with a message", "taken",
       HttpReply::json(200, R"({"valid":true,"available":false,"message":"taken is in use"})"), std::nullopt,
       "taken is in use"},
      {"refused without one", "Bad_Name", HttpReply::json(200, R"({"valid":false,"available":true})"), std::nullopt,
       kVMNameNotAvailable},
      {"check fails", "box", HttpReply::text(500, "boom"), std::nullopt, "__any__"},
      // Accepted by the service, but no VM name: refused in the sheet as the copy sheet refuses it, never created.
      {"accepted but no VM name", "My VM!", HttpReply::json(200, R"({"valid":true,"available":true})"), std::nullopt,
       "\"My VM!\" is not a valid VM name"},
      {"accepted but not a host label", "wave-golden\uFDFA\uFDFD refactor main.cpp",
       HttpReply::json(200, R"({"valid":true,"available":true})"), std::nullopt,
       "\"wave-golden\uFDFA\uFDFD refactor main.cpp\" is not a valid VM name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    created.clear();
    if (c.check) setCheck(*c.check);
    // The server keeps its requests across the rows, so each row is judged by the increase: one
    // check, or none for a blank name.
    const auto checksBefore = bodiesOf("/check-hostname").size();
    auto sheet = makeSheet();
    // Two tags in an order that is not alphabetical, so a sorted or lost list would be noticed
    // both in the hand-over and in the sheet.
    sheet->tags.set({"web", "prod"});
    sheet->setHostname(c.typed);
    testsupport::runTask(vs, sheet->submit());
    const auto checks = bodiesOf("/check-hostname");
    EXPECT_EQ(checks.size(), checksBefore + (c.check ? 1 : 0));
    if (c.handedOver) {
      ASSERT_EQ(created.size(), 1u);
      EXPECT_EQ(created[0].name, *c.handedOver);
      EXPECT_EQ(created[0].tags, (std::vector<std::string>{"web", "prod"}));
      // The check asks about the normalised name, {"hostname":"dev-box"} in the first row, so the
      // name checked is the name handed over.
      EXPECT_EQ(checks.back(), R"({"hostname":")" + *c.handedOver + R"("})");
    } else {
      EXPECT_TRUE(created.empty());
    }
    if (c.error && std::string(*c.error) == "__any__") {
      ASSERT_TRUE(sheet->hostnameError.peek().has_value());
      EXPECT_FALSE(sheet->hostnameError.peek()->empty());
    } else {
      EXPECT_EQ(sheet->hostnameError.peek(), c.error);
    }
    // A refusal keeps the name and the tags picked; the sheet never closes itself.
    EXPECT_EQ(sheet->hostname.peek(), c.typed);
    EXPECT_EQ(sheet->tags.peek(), (std::vector<std::string>{"web", "prod"}));
    EXPECT_FALSE(sheet->isSubmitting.peek());
    EXPECT_EQ(dismissals, 0);
  }
}

TEST_F(NewVMSheetTest, EditsClearTheRefusalAndBlankNamesCannotBeSubmitted) {
  auto sheet = makeSheet();
  setCheck(HttpReply::json(200, R"({"valid":true,"available":false})"));
  sheet->setHostname("box");
  testsupport::runTask(vs, sheet->submit());
  ASSERT_TRUE(sheet->hostnameError.peek().has_value());
  // Submitting again does not clear it; an edit, Clear and Random each do.
  testsupport::runTask(vs, sheet->submit());
  EXPECT_TRUE(sheet->hostnameError.peek().has_value());
  for (auto action : std::vector<std::function<void()>>{[&] { sheet->setHostname("box2"); },
                                                        [&] { sheet->clearHostname(); },
                                                        [&] { sheet->randomizeHostname(); }}) {
    // The error is put back by hand before each action. Otherwise the first action would clear it
    // and the other two would pass without doing anything.
    sheet->hostnameError.set(std::string("refused"));
    action();
    EXPECT_EQ(sheet->hostnameError.peek(), std::nullopt);
  }
  // Blankness is judged without the surrounding white space: " \t " leaves nothing to submit, " a
  // " leaves one letter.
  sheet->setHostname(" \t ");
  EXPECT_FALSE(sheet->canSubmit());
  sheet->setHostname(" a ");
  EXPECT_TRUE(sheet->canSubmit());
}

TEST_F(NewVMSheetTest, CancelDuringTheCheckHandsNothingOverAndReturnTwiceChecksOnce) {
  // A streamed route holds each check open until answer(i) sends the head, body and end, which
  // gives the test time to act while the check runs.
  server.routeStream("POST", "/check-hostname");
  auto answer = [&](std::size_t i) {
    server.stream(i)->sendHead(200, {{"Content-Type", "application/json"}});
    server.stream(i)->send(R"({"valid":true,"available":true})");
    server.stream(i)->end();
  };

  auto sheet = makeSheet();
  sheet->setHostname("alpha");
  auto first = platform::TaskHandle<void>::start([sheet]() -> QCoro::Task<void> { co_await sheet->submit(); });
  // Waits until the request has reached the server; only then is a check really under way.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  EXPECT_TRUE(sheet->isSubmitting.peek());
  EXPECT_FALSE(sheet->canSubmit());
  // A second Return while the check runs starts nothing.
  auto second = platform::TaskHandle<void>::start([sheet]() -> QCoro::Task<void> { co_await sheet->submit(); });
  ASSERT_TRUE(vs.runUntil([&] { return second.isFinished(); }));
  EXPECT_EQ(server.streamCount(), 1u);

  // Cancel takes effect at once: the sheet is dismissed and no longer submitting although the
  // service has not answered.
  sheet->cancel();
  EXPECT_EQ(dismissals, 1);
  EXPECT_FALSE(sheet->isSubmitting.peek());
  // The late answer says the name is available, so only the cancellation can keep the VM from
  // being handed over. Waiting for `first` to finish makes sure the answer has been dealt with
  // before `created` is checked.
  answer(0);
  ASSERT_TRUE(vs.runUntil([&] { return first.isFinished(); }));
  EXPECT_TRUE(created.empty()) << "a VM the user cancelled is never created";
  EXPECT_FALSE(sheet->isSubmitting.peek());

  // Shown again after that, a submission goes through.
  testsupport::runTask(vs, sheet->prepare());
  // This check is the second stream, index 1. It also shows that the earlier cancellation does not
  // stick to the sheet, and that "alpha" was kept.
  auto again = platform::TaskHandle<void>::start([sheet]() -> QCoro::Task<void> { co_await sheet->submit(); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  answer(1);
  ASSERT_TRUE(vs.runUntil([&] { return again.isFinished(); }));
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "alpha");
}

TEST_F(NewVMSheetTest, WithoutTheAccountNothingIsSentAndTheSheetSaysSo) {
  auto sheet = makeSheet(nullptr);
  sheet->setHostname("box");
  testsupport::runTask(vs, sheet->submit());
  EXPECT_TRUE(created.empty());
  EXPECT_TRUE(sheet->hostnameError.peek().has_value());
  // Not even the name check goes out without a client; the error is set by the sheet alone.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
