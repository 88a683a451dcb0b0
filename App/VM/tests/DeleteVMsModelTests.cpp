// The Delete VMs screen's model against a loopback service: how each reply of "rm" reads, a walk over every VM with
// failures in the middle and at the end, a row deleted again while the walk runs, the last VM leaving the list, and
// each confirmed deletion reported for the account's cache.

#include <gtest/gtest.h>

#include <map>

#include "App/VM/DeleteVMsModel.h"
#include "CopyVMTestSupport.h"

using namespace orvek;
using testsupport::HttpReply;

namespace {

// Runs the deletion model against a scripted "/exec" and compares the commands sent, the rows and
// failure lines left in the model, and the names passed to its deletion callback. Tests fill a map
// of replies by VM name before they start a deletion, and a VM without an entry is deleted with
// success. Most runs go straight to their end on the virtual scheduler; the test that looks at the
// model in the middle of a walk holds the replies back with streams instead.
class DeleteVMsTest : public copyvmtest::CopyVMServiceFixture {
 protected:
  void SetUp() override {
    // The base sets a handler for "/exec" too, so this call has to come before the one below,
    // which is meant to answer.
    CopyVMServiceFixture::SetUp();
    // "rm <vm> --json" answers what the test set for that VM, else a plain success.
    server.route("POST", "/exec", [this](const testsupport::RecordedRequest& r) {
      std::lock_guard guard(mutex);
      for (const auto& [vm, reply] : replies) {
        // The whole command is compared, so an entry for "box" does not answer for a VM named
        // "box2".
        if (r.body == "rm " + vm + " --json") return reply;
      }
      // Both lists are empty, which the model still reads as deleted, because the VM is not listed
      // as failed.
      return HttpReply::json(200, R"({"deleted":[],"failed":[]})");
    });
  }

  std::shared_ptr<DeleteVMsModel> makeModel(std::vector<std::string> names) {
    std::vector<ProfileBox> boxes;
    for (auto& n : names) boxes.push_back({std::move(n), std::string("running")});
    // Stands in for the update of the account's cache: it notes the name and finishes without
    // waiting.
    return std::make_shared<DeleteVMsModel>(api, std::move(boxes), [this](std::string vm) -> QCoro::Task<void> {
      tombstoned.push_back(std::move(vm));
      co_return;
    });
  }
  static std::vector<std::string> names(const DeleteVMsModel& model) {
    std::vector<std::string> out;
    for (const auto& box : model.vms.peek()) out.push_back(box.name);
    return out;
  }
  static std::vector<std::string> lines(const DeleteVMsModel& model) {
    std::vector<std::string> out;
    for (const auto& f : model.failures.peek()) out.push_back(f.text);
    return out;
  }

  // Replies by VM name, read by the "/exec" handler at each request.
  std::map<std::string, HttpReply> replies;
  // The names reported as deleted, in the order of the reports.
  std::vector<std::string> tombstoned;
};

TEST_F(DeleteVMsTest, EachReplyOfTheServiceReads) {
  struct Case {
    const char* name;
    HttpReply reply;
    const char* failure;  // null: deleted
  };
  // A deletion fails on a bad status, on a reply that is not JSON, or when "failed" names this
  // very VM. The plain text is trimmed and shown, while the body of the 500 is left out. "deleted"
  // need not name the VM.
  const Case cases[] = {
      {"listed as failed", HttpReply::json(200, R"({"deleted":[],"failed":["box"]})"),
       "Couldn\u2019t delete box: Server refused to delete box. The VM may be locked, or its host may be unreachable. "
       "Try again in a moment."},
      {"a text reply", HttpReply::text(200, "  box is busy\n"), "Couldn\u2019t delete box: box is busy"},
      {"status 500", HttpReply::text(500, "oops"), "Couldn\u2019t delete box: Server returned status 500"},
      {"deleted", HttpReply::json(200, R"({"deleted":["box"],"failed":[]})"), nullptr},
      {"another VM failed", HttpReply::json(200, R"({"deleted":[],"failed":["other"]})"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies = {{"box", c.reply}};
    tombstoned.clear();
    // The second row shows that only the VM asked for leaves the list.
    auto model = makeModel({"box", "keep"});
    testsupport::runTask(vs, model->deleteVM("box"));
    // The mark on the row is cleared after a failure as well, so the row can be tried again.
    EXPECT_TRUE(model->deleting.peek().empty());
    if (c.failure) {
      EXPECT_EQ(names(*model), (std::vector<std::string>{"box", "keep"}));
      EXPECT_EQ(lines(*model), std::vector<std::string>{c.failure});
      EXPECT_TRUE(tombstoned.empty());
    } else {
      EXPECT_EQ(names(*model), std::vector<std::string>{"keep"});
      EXPECT_TRUE(lines(*model).empty());
      EXPECT_EQ(tombstoned, std::vector<std::string>{"box"});
    }
  }
  EXPECT_EQ(bodiesOf("/exec").back(), "rm box --json");
}

TEST_F(DeleteVMsTest, DeleteAllKeepsEveryFailureOfTheWalk) {
  struct Case {
    const char* name;
    std::vector<std::string> failing;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {"the middle fails", {"b"}, {"b"}},
      {"the middle and the last fail", {"b", "c"}, {"b", "c"}},
      {"none fails", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replies.clear();
    tombstoned.clear();
    for (const auto& vm : c.failing) replies[vm] = HttpReply::text(500, "");
    auto model = makeModel({"a", "b", "c"});
    EXPECT_EQ(model->deleteAllTitle(), "Delete all 3 VMs?");
    // The server keeps the requests of earlier cases. The second case starts with three of them,
    // which are cut off below so that only this walk's commands are compared.
    const auto before = bodiesOf("/exec").size();
    testsupport::runTask(vs, model->deleteAll());
    auto sent = bodiesOf("/exec");
    sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
    // The walk asks for "c" even when "b" before it has failed, one command per VM in list order.
    EXPECT_EQ(sent, (std::vector<std::string>{"rm a --json", "rm b --json", "rm c --json"}));
    EXPECT_EQ(names(*model), c.left);
    std::vector<std::string> expected;
    for (const auto& vm : c.failing) expected.push_back("Couldn\u2019t delete " + vm + ": Server returned status 500");
    EXPECT_EQ(lines(*model), expected);
    EXPECT_EQ(tombstoned.size(), 3 - c.failing.size());
  }

  // Trying a failed VM again replaces its line: deleted, the line goes; the others stay.
  replies.clear();
  replies["b"] = HttpReply::text(500, "");
  replies["c"] = HttpReply::text(500, "");
  auto model = makeModel({"b", "c"});
  testsupport::runTask(vs, model->deleteAll());
  // Without its entry, "b" gets the default success on the next try.
  replies.erase("b");
  EXPECT_EQ(model->deleteAllTitle(), "Delete all 2 VMs?");
  testsupport::runTask(vs, model->deleteVM("b"));
  EXPECT_EQ(lines(*model), std::vector<std::string>{"Couldn\u2019t delete c: Server returned status 500"});
  // The title counts the rows still listed: one of the two has gone, and the noun turns singular.
  EXPECT_EQ(model->deleteAllTitle(), "Delete all 1 VM?");
}

TEST_F(DeleteVMsTest, ARowDeletedDuringTheWalkIsNotAskedForTwiceAtOnce) {
  // Holds each reply until the test sends it, so the model can be examined between two requests.
  server.routeStream("POST", "/exec");
  auto model = makeModel({"a", "b"});
  auto answer = [&](std::size_t i) {
    server.stream(i)->sendHead(200, {{"Content-Type", "application/json"}});
    server.stream(i)->send(R"({"deleted":[],"failed":[]})");
    server.stream(i)->end();
  };
  auto walk = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->deleteAll(); });
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 1; }));
  // Only the row whose request is open is marked; "b" is not, though the walk will reach it.
  EXPECT_EQ(model->deleting.peek(), std::set<std::string>{"a"});
  EXPECT_FALSE(model->canDeleteAll());
  // The row being deleted, deleted again: no second request.
  auto again = platform::TaskHandle<void>::start([model]() -> QCoro::Task<void> { co_await model->deleteVM("a"); });
  // The second call ends while the first is still unanswered, so it neither sends a request nor
  // waits for the one under way.
  ASSERT_TRUE(vs.runUntil([&] { return again.isFinished(); }));
  EXPECT_EQ(server.streamCount(), 1u);
  EXPECT_EQ(names(*model), (std::vector<std::string>{"a", "b"})) << "a row goes only when the service confirms";
  answer(0);
  // The request for "b" opens only after "a" is answered: the walk has one request open at a time.
  ASSERT_TRUE(vs.runUntil([&] { return server.streamCount() == 2; }));
  EXPECT_EQ(names(*model), std::vector<std::string>{"b"});
  answer(1);
  ASSERT_TRUE(vs.runUntil([&] { return walk.isFinished(); }));
  EXPECT_TRUE(model->vms.peek().empty()) << "the screen now shows that all VMs are deleted";
  EXPECT_TRUE(model->deleting.peek().empty());
  EXPECT_EQ(tombstoned, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
