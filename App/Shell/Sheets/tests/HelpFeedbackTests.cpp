// The help sheet's limits and its message against a loopback service, a send outlived by its model, and the
// addresses the sheet links to.

#include <gtest/gtest.h>


#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Networking/API/APIClient.h"
#include "App/Shell/Sheets/HelpFeedbackView.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/PngBytes.h"

namespace {

using orvek::HelpFeedbackModel;

// Answers with the same token for whichever account is asked about; the send test expects it back
// in the Authorization header as "Bearer qrvbnd_help".
class HelpAuth final : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("qrvbnd_help");
  }
  std::optional<std::string> activeID() const override { return std::string("acct"); }
  std::vector<std::string> accountIDs() const override { return {"acct"}; }
};

// An attachment of an exact size. The bytes are filler that no image decoder would accept, so
// tests put it straight into `attachments` rather than through addImages().
orvek::ImageAttachment helpBlob(std::int64_t bytes) {
  return {QUuid::createUuid(), QByteArray(static_cast<qsizetype>(bytes), 'x'), "jpg", std::nullopt};
}

// A real picture, for the paths that decode what they are given.
QByteArray pngBytes() { return testsupport::pngBytes(8, 8); }

// Model tests without a network: the sender finishes at once. `vs` is declared first because the
// other members refer to it, and members are destroyed in reverse order.
class HelpFeedbackLimits : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  HelpFeedbackModel model{HelpFeedbackModel::Sender([](std::string, std::string, std::vector<orvek::SupportImage>)
                                                        -> QCoro::Task<void> { co_return; }),
                          vs};
};

TEST_F(HelpFeedbackLimits, CountAndSizeLimitsDecideTheFooterAndSend) {
  model.subject.set("Subject");
  model.messageBody.set("Body");
  struct Case {
    std::vector<std::int64_t> sizes;
    std::optional<std::string> problem;
  };
  const std::vector<std::int64_t> ten(10, 1000);
  std::vector<std::int64_t> eleven(11, 1000);
  // Both limits are inclusive. Ten images pass and eleven do not; 7,340,032 bytes (7 × 1024 ×
  // 1024) pass and one byte more does not, although both amounts in that message round to 7.3. The
  // amounts are printed in decimal megabytes: 3,000,000 + 5,000,000 bytes read as 8.0 MB.
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {ten, std::nullopt},
      {eleven, "You can attach up to 10 images."},
      {{7'340'032}, std::nullopt},
      {{7'340'033}, "Images total 7.3 MB; the limit is 7.3 MB. Remove some."},
      {{3'000'000, 5'000'000}, "Images total 8.0 MB; the limit is 7.3 MB. Remove some."},
  };
  for (const auto& c : cases) {
    std::vector<orvek::ImageAttachment> list;
    for (auto s : c.sizes) list.push_back(helpBlob(s));
    model.attachments.setAlways(list);
    EXPECT_EQ(model.attachmentProblem(), c.problem) << c.sizes.size();
    EXPECT_EQ(model.canSend(), !c.problem);
    EXPECT_EQ(model.footer().second, c.problem.has_value());
  }
  // Removing the eleventh brings the default footer back.
  std::vector<orvek::ImageAttachment> list;
  // 110 bytes in total, so only the count rule is broken; dropping one leaves ten, which is
  // allowed again.
  for (int i = 0; i < 11; ++i) list.push_back(helpBlob(10));
  model.attachments.setAlways(list);
  EXPECT_FALSE(model.canSend());
  model.remove(list.back().id);
  EXPECT_EQ(model.attachments.get().size(), 10u);
  EXPECT_EQ(model.footer().first, HelpFeedbackModel::defaultFooter);
}

TEST_F(HelpFeedbackLimits, BlankSubjectOrMessageOrARunningLoadBlockSend) {
  struct Case {
    std::string subject;
    std::string body;
    int loading;
    bool canSend;
  };
  // The first three rows each break one condition. The last shows that spaces around a subject do
  // not make it blank.
  for (const auto& c : std::vector<Case>{{"  \n", "body", 0, false},
                                        {"s", " \t", 0, false},
                                        {"s", "b", 1, false},
                                        {" s ", "b", 0, true}}) {
    model.subject.set(c.subject);
    model.messageBody.set(c.body);
    model.loadingImages.set(c.loading);
    EXPECT_EQ(model.canSend(), c.canSend) << "'" << c.subject << "' '" << c.body << "' " << c.loading;
  }
}

TEST_F(HelpFeedbackLimits, AnUnreadableImageIsReportedAndTheRestAdded) {
  auto handle = model.addImages({pngBytes(), QByteArray("not an image")});
  EXPECT_TRUE(vs.runUntil([&] { return handle.isFinished(); }));
  EXPECT_EQ(model.attachments.get().size(), 1u);
  EXPECT_EQ(model.attachments.get()[0].ext, "png");
  EXPECT_EQ(model.error.get(), std::string(HelpFeedbackModel::unreadableImageText));
  // The failed image has to be counted down too: a count left above zero would block sending, as
  // the test above shows.
  EXPECT_EQ(model.loadingImages.get(), 0);
  // A drop while sending is refused.
  model.sending.set(true);
  EXPECT_FALSE(model.drop({pngBytes()}));
  // Gives a load that was started by mistake the chance to finish, so that the count below would
  // show it.
  vs.runUntilIdle();
  EXPECT_EQ(model.attachments.get().size(), 1u);
}

// Sends through a real APIClient to a server on the loopback address. The server is declared
// before the client, whose constructor needs its address.
class HelpFeedbackSend : public ::testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  std::shared_ptr<orvek::APIClient> api =
      std::make_shared<orvek::APIClient>(server.baseUrl(), std::make_shared<HelpAuth>(), std::string("acct"));
};

TEST_F(HelpFeedbackSend, MultipartBodyWithTrimmedSubjectUntrimmedBodyAndImagesThenClosesAfterOneSecond) {
  std::optional<testsupport::RecordedRequest> seen;
  server.route("POST", "/api/profile/support", [&](const testsupport::RecordedRequest& r) {
    seen = r;
    return testsupport::HttpReply::json(200, "{}");
  });
  HelpFeedbackModel model(api, vs);
  int dismissed = 0;
  model.onDismiss = [&] { ++dismissed; };
  model.subject.set("  Crash on start \n");
  model.messageBody.set("  It crashed.\n");
  model.attachments.setAlways({helpBlob(5), helpBlob(7)});
  // helpBlob() makes each attachment a jpg; a second type lets the check on the body tell the
  // order of the two files.
  model.attachments.mutate([](auto& list) { list[1].ext = "png"; });
  auto handle = model.send();
  // Stops at the first outcome. Waiting for the handle instead would run on through the close
  // delay, and the state in between could no longer be checked.
  ASSERT_TRUE(vs.runUntil([&] { return model.sentAt.get().has_value() || model.error.get().has_value(); }));
  ASSERT_FALSE(model.error.get()) << *model.error.get();
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->header("Authorization"), std::string("Bearer qrvbnd_help"));
  const std::string& body = seen->body;
  // In a multipart body an empty line ends a part's headers, so the match starts at the value's
  // first character: leading spaces would break it for the subject and are required for the
  // message.
  EXPECT_NE(body.find("name=\"subject\"\r\n\r\nCrash on start\r\n"), std::string::npos) << body;
  EXPECT_NE(body.find("name=\"body\"\r\n\r\n  It crashed.\n\r\n"), std::string::npos) << body;
  std::size_t files = 0;
  for (std::size_t at = body.find("name=\"attachments\""); at != std::string::npos;
       at = body.find("name=\"attachments\"", at + 1)) {
    ++files;
  }
  EXPECT_EQ(files, 2u);
  EXPECT_LT(body.find("image/jpeg"), body.find("image/png"));
  // Sent: fields emptied, still sending for one second, then closed.
  EXPECT_TRUE(model.subject.get().empty());
  EXPECT_TRUE(model.messageBody.get().empty());
  EXPECT_TRUE(model.attachments.get().empty());
  EXPECT_TRUE(model.sending.get());
  vs.advance(0.9);
  EXPECT_EQ(dismissed, 0);
  vs.advance(0.1);
  EXPECT_EQ(dismissed, 1);
  EXPECT_FALSE(model.sending.get());
}

TEST_F(HelpFeedbackSend, FailuresShowTheServerSentenceOrOnePlainSentenceAndKeepTheInput) {
  struct Case {
    int status;
    std::string body;
    std::string error;
  };
  // A bare status or a body of JSON or markup is for the log; the user reads one sentence and can send again.
  const std::string plain = HelpFeedbackModel::sendFailedText;
  // Only the first body is a sentence, and it is shown with its outer whitespace removed. Empty
  // text, JSON and markup each give the plain sentence.
  for (const auto& c : std::vector<Case>{
           {500, "  Mailbox full \n", "Mailbox full"},
           {503, "", plain},
           {404, R"({"error":"fixture mode: no route","host":"service","method":"POST"})", plain},
           {502, "<html><body>Bad Gateway</body></html>", plain}}) {
    SCOPED_TRACE(c.body);
    server.route("POST", "/api/profile/support", testsupport::HttpReply::text(c.status, c.body));
    HelpFeedbackModel model(api, vs);
    model.subject.set("s");
    model.messageBody.set("b");
    model.attachments.setAlways({helpBlob(3)});
    auto handle = model.send();
    ASSERT_TRUE(vs.runUntil([&] { return handle.isFinished(); }));
    EXPECT_EQ(model.error.get(), c.error);
    EXPECT_FALSE(model.sending.get());
    EXPECT_EQ(model.subject.get(), "s");
    EXPECT_EQ(model.attachments.get().size(), 1u);
  }
}

// A send still running when its model goes (the sheet closed) ends as cancelled and touches the model no more:
// neither while the request runs nor while the sent message waits to close.
TEST(HelpFeedbackLifetime, ASendOutlivedByItsModelEndsAsCancelledWithoutTouchingIt) {
  struct Case {
    const char* name;
    double requestSeconds;  // how long the request takes
    double goneAfter;       // when the model goes
  };
  // First row: the model goes at 1 s with 4 s of the request left. Second row: the request ends at
  // once and the model goes at 0.5 s, halfway through the one-second close delay.
  for (const auto& c : std::vector<Case>{{"during the request", 5, 1}, {"during the close delay", 0, 0.5}}) {
    SCOPED_TRACE(c.name);
    platform::VirtualScheduler vs;
    platform::ScopedScheduler installed{vs};
    int dismissed = 0;
    bool answered = false;
    // The request's coroutine keeps its own copies: the sender (and its captures) goes with the model.
    auto request = [](double seconds, bool* done) -> QCoro::Task<void> {
      if (seconds > 0) co_await platform::sleep(platform::seconds(seconds));
      *done = true;
    };
    auto model = std::make_unique<HelpFeedbackModel>(HelpFeedbackModel::Sender(
        [request, seconds = c.requestSeconds, done = &answered](std::string, std::string,
                                                                std::vector<orvek::SupportImage>) {
          return request(seconds, done);
        }),
        vs);
    model->onDismiss = [&dismissed] { ++dismissed; };
    model->subject.set("Subject");
    model->messageBody.set("Body");
    auto handle = model->send();
    vs.advance(c.goneAfter);
    // Proves that the send is still under way in both rows; otherwise the reset would test
    // nothing.
    ASSERT_TRUE(model->sending.get());
    model.reset();
    // Outlasts what is left in either row, 4 s or 0.5 s, so a late touch of the model or a late
    // dismissal would happen here.
    vs.advance(10);
    ASSERT_TRUE(handle.isFinished());
    EXPECT_TRUE(answered) << "the request itself runs to its end";
    EXPECT_EQ(dismissed, 0);
    // Awaiting the finished handle rethrows how it ended. The handle is a parameter, not a
    // capture, so the coroutine holds its own copy.
    EXPECT_THROW(testsupport::runTask(vs, [](platform::TaskHandle<void> h) -> QCoro::Task<void> { co_await h; }(handle)),
                 platform::CancellationError);
  }
}

TEST(HelpFeedbackAddressesTest, BuildAddressesAreValid) {
  const auto& a = orvek::HelpFeedbackAddresses::build();
  for (const QUrl& url : {a.communityInvite, a.privacyPolicy, a.termsOfService}) {
    EXPECT_TRUE(url.isValid() && !url.host().isEmpty()) << url.toString().toStdString();
  }
  EXPECT_EQ(a.supportMailto().scheme(), QStringLiteral("mailto"));
  orvek::HelpFeedbackAddresses bad = a;
  // Set on a copy, as build() hands out a const reference. The space does not belong in an address
  // and the question mark would start a mailto URL's query part, so no valid link may come out.
  bad.supportEmail = "not an address?x=1";
  EXPECT_FALSE(bad.supportMailto().isValid());
}

}  // namespace
