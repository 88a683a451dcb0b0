// Upload sessions against a real agent on 127.0.0.1: a task resumed while no network is reachable waits, sending
// nothing, and starts by itself once one comes.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include <QtCore/QObject>
#include <QtCore/QPointer>

#include "App/Sharing/ShareSessions.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/Pump.h"
#include "TestSupport/TempDir.h"

namespace orvek {
namespace {

using testsupport::HttpReply;

// A network the test switches on and off.
class SwitchedNetwork final : public ShareReachability {
 public:
  bool reachable() const override { return online_.load(); }
  std::shared_ptr<void> watch(QObject* context, std::function<void()> changed) override {
    auto watcher = std::make_shared<Watcher>(Watcher{QPointer<QObject>(context), std::move(changed)});
    std::lock_guard guard(mutex_);
    watchers_.push_back(watcher);
    return watcher;
  }
  void set(bool online) {
    online_ = online;
    std::vector<std::shared_ptr<Watcher>> live;
    {
      std::lock_guard guard(mutex_);
      for (auto& weak : watchers_) {
        if (auto w = weak.lock()) live.push_back(std::move(w));
      }
    }
    for (auto& w : live) {
      if (w->context) QMetaObject::invokeMethod(w->context.data(), w->changed, Qt::QueuedConnection);
    }
  }
  std::size_t watching() {
    std::lock_guard guard(mutex_);
    std::size_t n = 0;
    for (auto& weak : watchers_) n += weak.expired() ? 0 : 1;
    return n;
  }

 private:
  struct Watcher {
    QPointer<QObject> context;
    std::function<void()> changed;
  };
  std::atomic<bool> online_{false};
  std::mutex mutex_;
  std::vector<std::weak_ptr<Watcher>> watchers_;
};

class Completions final : public ShareSessionDelegate {
 public:
  void didReceiveData(ShareSession&, ShareTask&, const QByteArray& data) override {
    std::lock_guard guard(mutex);
    body += data.toStdString();
  }
  void didSendBodyData(ShareSession&, ShareTask&, std::int64_t, std::int64_t) override {}
  void didComplete(ShareSession&, ShareTask&, const std::optional<platform::UrlError>& error) override {
    std::lock_guard guard(mutex);
    errors.push_back(error);
  }
  std::size_t completed() {
    std::lock_guard guard(mutex);
    return errors.size();
  }
  std::mutex mutex;
  std::string body;
  std::vector<std::optional<platform::UrlError>> errors;
};

// Returns once everything posted to the session's thread so far has run.
void drain(ShareSession& session) {
  std::promise<void> done;
  session.executor().post([&done] { done.set_value(); });
  done.get_future().wait();
}

class ShareSessionTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::LoopbackHttpServer agent;
  std::shared_ptr<SwitchedNetwork> network = std::make_shared<SwitchedNetwork>();
  Completions delegate;
  std::shared_ptr<ShareSession> session = ShareSession::make("test.share-upload.app", &delegate, platform::UrlSession::shared(), network);

  void SetUp() override {
    agent.route("POST", "/api/upload/raw", [](const testsupport::RecordedRequest& r) {
      return HttpReply::json(200, R"({"path":"/raw/)" + std::to_string(r.body.size()) + R"("})");
    });
  }
  void TearDown() override { session->detach(); }

  // A raw upload of `body`, resumed while the network is off; returns once the task waits.
  std::shared_ptr<ShareTask> resumedUpload(const std::string& body) {
    const auto file = std::filesystem::path(dir.path()) / "body";
    std::ofstream(file) << body;
    platform::UrlRequest request;
    request.url = QUrl(QString::fromStdString(agent.baseUrl() + "/api/upload/raw"));
    request.httpMethod = "POST";
    auto task = session->uploadTask(request, file);
    task->resume();
    drain(*session);
    return task;
  }
};

TEST_F(ShareSessionTest, AnUploadWaitsWhileNoNetworkIsReachableAndStartsWhenOneComes) {
  auto task = resumedUpload("twelve bytes");
  testsupport::pumpPending();
  EXPECT_EQ(task->state(), ShareTask::State::running);
  EXPECT_EQ(network->watching(), 1u);
  EXPECT_EQ(session->currentTasks().size(), 1u);
  // A change that leaves the network unreachable keeps it waiting.
  network->set(false);
  drain(*session);
  EXPECT_EQ(network->watching(), 1u);
  EXPECT_TRUE(agent.requests().empty());
  EXPECT_EQ(delegate.completed(), 0u);

  network->set(true);
  ASSERT_TRUE(testsupport::pumpUntil([&] { return delegate.completed() == 1; }, 30000));
  EXPECT_EQ(delegate.errors[0], std::nullopt);
  EXPECT_EQ(delegate.body, R"({"path":"/raw/12"})");
  ASSERT_EQ(agent.requests().size(), 1u);
  EXPECT_EQ(agent.requests()[0].body, "twelve bytes");
  EXPECT_EQ(network->watching(), 0u);  // the watch ended with the start
  // The session lets go of the task once its delegate has been told, on the thread that told it.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return session->currentTasks().empty(); }, 30000));
}

TEST_F(ShareSessionTest, ATaskCancelledWhileWaitingForANetworkNeverSends) {
  auto task = resumedUpload("x");
  task->cancel();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return delegate.completed() == 1; }, 30000));
  ASSERT_TRUE(delegate.errors[0]);
  EXPECT_EQ(delegate.errors[0]->code(), platform::UrlErrorCode::cancelled);
  network->set(true);
  drain(*session);
  testsupport::pumpPending();
  drain(*session);
  EXPECT_TRUE(agent.requests().empty());
}

// The system's reachability backend is loaded with the first task that asks, not at start-up: that first task asks
// for it and goes out at once (the network counts as reachable until the backend is there).
TEST_F(ShareSessionTest, TheFirstTaskThroughTheSystemsReachabilityAsksForItsBackendAndStillGoesOut) {
  auto systemSession =
      ShareSession::make("test.share-upload.system", &delegate, platform::UrlSession::shared());
  const auto file = std::filesystem::path(dir.path()) / "system-body";
  std::ofstream(file) << "through the system";
  platform::UrlRequest request;
  request.url = QUrl(QString::fromStdString(agent.baseUrl() + "/api/upload/raw"));
  request.httpMethod = "POST";
  auto task = systemSession->uploadTask(request, file);
  task->resume();
  ASSERT_TRUE(testsupport::pumpUntil([&] { return delegate.completed() == 1; }, 30000));
  EXPECT_EQ(delegate.errors[0], std::nullopt);
  EXPECT_EQ(delegate.body, R"({"path":"/raw/18"})");
  EXPECT_TRUE(ShareReachability::systemBackendRequested());
  systemSession->detach();
}

}  // namespace
}  // namespace orvek
