// The copy-VM sheet's model against a loopback service: the name check's outcomes, the exact copy command, failures
// that keep the sheet, the prompt handed over, names that must never reach the command shell, and presses of Copy
// that overtake each other. Also the name rules on their own.

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

#include "App/VM/CopyVMModel.h"
#include "App/VM/CopyVMNames.h"
#include "CopyVMTestSupport.h"
#include "DrevanKit/APIError.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Checks the list first, because the checks on drawn names rely on it: words made only of a to z
// contain no dash, so the first dash in a name is its separator.
TEST(CopyVMNameRules, DefaultNamesAreTwoDifferentListedWords) {
  const auto words = vmNameWords();
  ASSERT_EQ(words.size(), 123u);
  std::set<std::string_view> distinct(words.begin(), words.end());
  EXPECT_EQ(distinct.size(), words.size());
  for (std::string_view w : words) {
    ASSERT_FALSE(w.empty());
    for (char c : w) ASSERT_TRUE(c >= 'a' && c <= 'z') << w;
  }
  std::set<std::string> seen;
  // 123 words give 123 * 122 = 15006 ordered pairs of different words. With even draws, 300 names
  // would hold only about three repeats, so the bound of 100 distinct names leaves ample room for
  // chance.
  for (int i = 0; i < 300; ++i) {
    const std::string name = randomVMName();
    const auto dash = name.find('-');
    ASSERT_NE(dash, std::string::npos) << name;
    const std::string first = name.substr(0, dash), second = name.substr(dash + 1);
    EXPECT_TRUE(distinct.contains(first)) << name;
    EXPECT_TRUE(distinct.contains(second)) << name;
    EXPECT_NE(first, second) << name;
    seen.insert(name);
  }
  EXPECT_GT(seen.size(), 100u) << "names are drawn at random";
}

TEST(CopyVMNameRules, WordListIsTheSharedAlphabeticalList) {
  const auto words = vmNameWords();
  ASSERT_EQ(words.size(), 123u);
  EXPECT_EQ(words.front(), "alpine");
  // Index 61 is the middle of 123 entries (0 to 122). Pinning the first, middle and last word
  // catches an insertion or removal that leaves the count unchanged.
  EXPECT_EQ(words[61], "maple");
  EXPECT_EQ(words.back(), "zen");
  // is_sorted accepts equal neighbours; that no word is listed twice is checked by the test above.
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  for (std::string_view w : words) EXPECT_TRUE(w.size() >= 3 && w.size() <= 7) << w;
}

TEST(CopyVMNameRules, NormalisationRefusalAndCommandTables) {
  // Whitespace goes at both ends only and lower-casing reaches beyond ASCII. "a b" keeps its inner
  // space: normalising does not make a name valid, so the command line has to refuse it later.
  const std::vector<std::pair<std::string, std::string>> normalised = {
      {"  Dev-Copy \n", "dev-copy"}, {"   ", ""}, {"\tBOX2\r\n", "box2"}, {"ÄRGER", "ärger"}, {"a b", "a b"}};
  for (const auto& [typed, expected] : normalised) EXPECT_EQ(normalizedVMName(typed), expected) << typed;

  // valid, available, message (null: none), refusal (null: accepted)
  struct Refusal {
    bool valid;
    bool available;
    const char* message;
    const char* refusal;
  };
  // A message counts only for a refused name, hence "ignored" gives no refusal. A missing message
  // gets the default text, but an empty one is passed on as sent: the last row expects a refusal
  // that is present and empty.
  for (const Refusal& r : {Refusal{true, true, "ignored", nullptr},
                           Refusal{true, false, "That name is taken.", "That name is taken."},
                           Refusal{false, true, nullptr, "Name is not available."}, Refusal{false, false, "", ""}}) {
    HostnameCheckResponse reply;
    reply.valid = r.valid;
    reply.available = r.available;
    if (r.message) reply.message = std::string(r.message);
    const auto refusal = hostnameRefusal(reply);
    // Presence is asserted first, since an empty refusal differs from none and the text is read
    // through the optional below.
    ASSERT_EQ(refusal.has_value(), r.refusal != nullptr) << r.valid << r.available;
    if (r.refusal) {
      EXPECT_EQ(*refusal, r.refusal);
    }
  }

  EXPECT_EQ(copyVMCommandLine("dev", "dev-copy"), "cp 'dev' 'dev-copy'");
  // The capital stays: the command line quotes names as given, and lower-casing happens only where
  // the typed name is normalised.
  EXPECT_EQ(copyVMCommandLine("Box-1", "x"), "cp 'Box-1' 'x'");
  // Each pair holds one bad name: a space and semicolon, a quote that would end the quoting,
  // nothing at all, a leading dash that could read as an option, and a line break. The pair with a
  // bad source shows that both names are checked.
  const std::vector<std::pair<std::string, std::string>> unsafe = {
      {"dev", "a; rm -rf ~"}, {"dev", "it's"}, {"dev", ""}, {"dev", "-rf"}, {"a$(x)", "fine"}, {"dev", "a\nb"}};
  for (const auto& [source, copy] : unsafe) {
    EXPECT_THROW(copyVMCommandLine(source, copy), DrevanKit::APIError) << source << " / " << copy;
  }
}

class CopyVMModelTest : public copyvmtest::CopyVMServiceFixture {
 protected:
  // One call of the created callback. dismissedFirst is taken at the moment of the call, because a
  // look at the counter afterwards could not tell which came first.
  struct Created {
    std::string name;
    std::optional<std::string> prompt;
    bool dismissedFirst = false;
  };

  // Both callbacks write into the fixture, so a model must not run on after its test. Tests that
  // reuse the fixture for several cases have to reset created and dismissals themselves, or
  // dismissedFirst would be true from an earlier case.
  std::shared_ptr<CopyVMModel> makeModel(std::shared_ptr<APIClient> client, std::string source = "dev") {
    auto model = CopyVMModel::make(std::move(client), std::move(source),
                                   [this](std::string name, std::optional<std::string> prompt) {
                                     created.push_back({std::move(name), std::move(prompt), dismissals > 0});
                                   });
    model->dismiss = [this] { ++dismissals; };
    return model;
  }
  std::shared_ptr<CopyVMModel> makeModel() { return makeModel(api); }

  // Runs the press to its end, so the checks that follow see the final state. Tests that need to
  // look in while a copy is under way start a task instead.
  void copy(const std::shared_ptr<CopyVMModel>& model) { testsupport::runTask(vs, model->copy()); }

  std::vector<Created> created;
  int dismissals = 0;
};

TEST_F(CopyVMModelTest, AnAcceptedNameIsCopiedWithTheExactCommandThenTheSheetClosesAndCallsBack) {
  auto model = makeModel();
  // The padded, mixed-case text becomes "dev-copy" before it is sent, so the check, the command
  // and the callback all have to carry the same normalised name.
  model->setHostname("  Dev-Copy \n");
  model->setPrompt("  Run the tests\n");
  copy(model);

  ASSERT_EQ(bodiesOf("/check-hostname").size(), 1u);
  EXPECT_EQ(bodiesOf("/check-hostname")[0], R"({"hostname":"dev-copy"})");
  EXPECT_EQ(bodiesOf("/exec"), std::vector<std::string>{"cp 'dev' 'dev-copy'"});
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "dev-copy");
  EXPECT_EQ(created[0].prompt, std::optional<std::string>("Run the tests"));
  EXPECT_TRUE(created[0].dismissedFirst) << "the sheet closes before the feed hears of the copy";
  EXPECT_EQ(dismissals, 1);
  EXPECT_TRUE(model->isCopying.peek()) << "it stays set while the sheet closes";
  EXPECT_EQ(model->error.peek(), std::nullopt);
}

TEST_F(CopyVMModelTest, NameCheckOutcomes) {
  // refusal is the service's answer about the name and hasError a check that gave no usable
  // answer. They land in different fields, and no row sets both.
  struct Case {
    const char* name;
    HttpReply reply;
    std::optional<std::string> refusal;
    bool hasError;
    bool copied;
  };
  const std::vector<Case> cases = {
      {"free", HttpReply::json(200, R"({"valid":true,"available":true})"), std::nullopt, false, true},
      {"taken", HttpReply::json(200, R"({"valid":true,"available":false,"message":"dev-copy is taken"})"),
       std::string("dev-copy is taken"), false, false},
      {"invalid without message", HttpReply::json(200, R"({"valid":false,"available":true})"),
       std::string("Name is not available."), false, false},
      {"check fails", HttpReply::json(500, R"({"error":"down"})"), std::nullopt, true, false},
      {"reply does not decode", HttpReply::text(200, "<html>"), std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    created.clear();
    dismissals = 0;
    setCheck(c.reply);
    // The server's record of requests grows through the whole loop, so each case counts only the
    // commands added since this point.
    const auto execsBefore = bodiesOf("/exec").size();
    auto model = makeModel();
    model->setHostname("dev-copy");
    copy(model);
    EXPECT_EQ(model->hostnameValidation.peek(), c.refusal);
    EXPECT_EQ(model->error.peek().has_value(), c.hasError);
    if (c.hasError) {
      EXPECT_FALSE(model->error.peek()->empty());
    }
    EXPECT_EQ(bodiesOf("/exec").size() - execsBefore, c.copied ? 1u : 0u);
    EXPECT_EQ(created.size(), c.copied ? 1u : 0u);
    EXPECT_EQ(dismissals, c.copied ? 1 : 0);
    // The flag stays on after a success, while the sheet closes, and goes off after a refusal or
    // an error so that the user can press again.
    EXPECT_EQ(model->isCopying.peek(), c.copied);
    EXPECT_EQ(model->hostname.peek(), "dev-copy");
  }
  // A failed check says why in the words of the client's error.
  setCheck(HttpReply::json(503, "{}"));
  auto model = makeModel();
  model->setHostname("dev-copy");
  copy(model);
  EXPECT_EQ(model->error.peek(), std::optional<std::string>("Server returned status 503"));
}

TEST_F(CopyVMModelTest, ARefusedCopyKeepsTheSheetWithTheErrorAndNoCallback) {
  // Here the name check passes and the command itself fails. The typed name and prompt must
  // survive, or the user would have to enter them again for another try.
  for (int status : {500, 403}) {
    SCOPED_TRACE(status);
    setExec(HttpReply::json(status, R"({"error":"no room"})"));
    auto model = makeModel();
    model->setHostname("dev-copy");
    model->setPrompt("keep me");
    copy(model);
    EXPECT_EQ(model->error.peek(), std::optional<std::string>("Server returned status " + std::to_string(status)));
    EXPECT_FALSE(model->isCopying.peek());
    EXPECT_EQ(model->hostname.peek(), "dev-copy");
    EXPECT_EQ(model->prompt.peek(), "keep me");
    EXPECT_TRUE(created.empty());
    EXPECT_EQ(dismissals, 0);
  }
  // The next press repeats the whole sequence, check included, and clears the old error.
  setExec(HttpReply::json(200, "{}"));
  auto model = makeModel();
  model->setHostname("dev-copy");
  const auto checksBefore = bodiesOf("/check-hostname").size();
  copy(model);
  EXPECT_EQ(bodiesOf("/check-hostname").size(), checksBefore + 1);
  EXPECT_EQ(model->error.peek(), std::nullopt);
  EXPECT_EQ(created.size(), 1u);
}

TEST_F(CopyVMModelTest, TheCopyCommandTimesOutAfterAMinute) {
  // The request is held open with no answer, so only the client's own time limit can end the copy.
  server.routeStream("POST", "/exec");  // the service never answers
  auto model = makeModel();
  model->setHostname("dev-copy");
  // Started rather than run to its end, because the test has to move the clock while the command
  // is still waiting.
  auto task = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->copy(); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  EXPECT_TRUE(model->isCopying.peek());
  // 59 seconds must not end the copy and 59 + 2 = 61 must, which brackets the limit of one minute.
  // The clock is the test's own, so nothing really waits that long.
  vs.advance(platform::seconds(59));
  EXPECT_TRUE(model->isCopying.peek());
  vs.advance(platform::seconds(2));
  ASSERT_TRUE(vs.runUntil([&] { return task.isFinished(); }));
  EXPECT_FALSE(model->isCopying.peek());
  ASSERT_TRUE(model->error.peek().has_value());
  EXPECT_TRUE(created.empty());
}

// Text of whitespace alone counts as no prompt. Otherwise only the ends are trimmed: capitals and
// inner line breaks stay, unlike the capitals of a name.
TEST_F(CopyVMModelTest, ThePromptIsHandedOverTrimmedOrAsNone) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", std::nullopt}, {"  \n\t ", std::nullopt}, {"\n  Fix The Build  \n", std::string("Fix The Build")},
      {"line one\nline two", std::string("line one\nline two")}};
  for (const auto& [typed, handed] : cases) {
    created.clear();
    auto model = makeModel();
    model->setHostname("dev-copy");
    model->setPrompt(typed);
    copy(model);
    ASSERT_EQ(created.size(), 1u) << typed;
    EXPECT_EQ(created[0].prompt, handed) << typed;
  }
  // Looks at the commands of all the cases together; each must be the same line whatever prompt
  // was typed.
  for (const auto& line : bodiesOf("/exec")) EXPECT_EQ(line, "cp 'dev' 'dev-copy'") << "the prompt is no part of it";
}

TEST_F(CopyVMModelTest, ANameThatIsNoHostLabelNeverReachesTheCommandShell) {
  // Even a service that accepts every name cannot make the client send these.
  struct Case {
    std::string source;
    std::string typed;
  };
  // The third blank is trimmed to an empty name, yet canCopy() is true because it looks at the
  // text as typed. In the last row the typed name is fine and the source is not, so the source
  // must be checked as well.
  const std::vector<Case> cases = {{"dev", "a; rm -rf ~"}, {"dev", "it's"}, {"dev", "$(reboot)"},
                                   {"dev", "   "},        {"x' ; rm -rf ~ '", "fine"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    auto model = makeModel(api, c.source);
    model->setHostname(c.typed);
    EXPECT_TRUE(model->canCopy()) << "only the service decides; the untrimmed text counts";
    copy(model);
    ASSERT_TRUE(model->error.peek().has_value());
    // The error has to come from the name rule and not from the network, so the text is compared
    // and not just its presence.
    EXPECT_NE(model->error.peek()->find("is not a valid VM name"), std::string::npos) << *model->error.peek();
    EXPECT_FALSE(model->isCopying.peek());
  }
  // Checked once after the loop, so it covers every case: a single command sent by any of them
  // fails the test.
  EXPECT_TRUE(bodiesOf("/exec").empty());
  EXPECT_TRUE(created.empty());
  EXPECT_EQ(dismissals, 0);
}

TEST_F(CopyVMModelTest, EditsClearTheRefusalButNotTheError) {
  auto model = makeModel();
  // Appearing fills in a suggested name, which the test keeps because setting exactly this text
  // again must count as no edit.
  model->appear();
  const std::string offered = model->hostname.peek();
  EXPECT_FALSE(offered.empty());
  EXPECT_EQ(model->hostnameValidation.peek(), std::nullopt);

  answerCheck(R"({"valid":true,"available":false})");
  copy(model);
  EXPECT_EQ(model->hostnameValidation.peek(), std::optional<std::string>("Name is not available."));
  model->setHostname(offered);  // no change: the refusal stays
  EXPECT_TRUE(model->hostnameValidation.peek().has_value());
  // The refusal was about the old name, so a changed name must drop it; otherwise the sheet would
  // call an unchecked name taken.
  model->setHostname(offered + "x");
  EXPECT_EQ(model->hostnameValidation.peek(), std::nullopt);

  setCheck(HttpReply::json(500, "{}"));
  copy(model);
  ASSERT_TRUE(model->error.peek().has_value());
  // Unlike a refusal, the error is not about the name, so an edit gives no reason to remove it.
  model->setHostname("other");
  EXPECT_TRUE(model->error.peek().has_value()) << "an error stays until the next press of Copy";
  model->setHostname("");
  EXPECT_FALSE(model->canCopy());
}

TEST_F(CopyVMModelTest, WithoutTheAccountNothingIsSentAndTheSheetSaysSo) {
  auto model = makeModel(nullptr);
  model->setHostname("dev-copy");
  copy(model);
  ASSERT_TRUE(model->error.peek().has_value());
  // No request at all means that the name check is held back too, not just the copy command.
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_TRUE(created.empty());
}

// Two presses overlap, with both checks held open by the server. Stream 0 belongs to "first" and
// stream 1 to "second", in the order the requests arrived.
TEST_F(CopyVMModelTest, ALateAnswerToAnEarlierPressNeitherShowsNorCopies) {
  server.routeStream("POST", "/check-hostname");
  auto model = makeModel();
  model->setHostname("first");
  auto earlier = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->copy(); });
  // The second press waits until the first check has reached the server; otherwise the stream
  // numbers used below would not be certain.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  model->setHostname("second");
  auto newer = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->copy(); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  EXPECT_EQ(server.stream(1)->request().body, R"({"hostname":"second"})");

  // The newer check is answered first and copies; the earlier answer, a refusal, arrives afterwards.
  auto answer = [&](std::size_t i, const std::string& json) {
    server.stream(i)->sendHead(200, {{"Content-Type", "application/json"}});
    server.stream(i)->send(json);
    server.stream(i)->end();
  };
  answer(1, R"({"valid":true,"available":true})");
  ASSERT_TRUE(vs.runUntil([&] { return newer.isFinished(); }));
  // This refusal speaks of "first" while the field already holds "second". If the older press
  // still wrote its result, the sheet would show a refusal for a name that was in fact copied.
  answer(0, R"({"valid":true,"available":false,"message":"first is taken"})");
  ASSERT_TRUE(vs.runUntil([&] { return earlier.isFinished(); }));

  // Exactly one command and one callback: the older press must stop after its late answer without
  // copying anything.
  EXPECT_EQ(bodiesOf("/exec"), std::vector<std::string>{"cp 'dev' 'second'"});
  EXPECT_EQ(model->hostnameValidation.peek(), std::nullopt);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].name, "second");
}

}  // namespace
