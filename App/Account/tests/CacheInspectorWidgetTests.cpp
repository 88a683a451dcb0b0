/*
 * Checks the cache figures from the loader up to the labels. The model is given a loader
 * coroutine; a refresh awaits it and stores either the figures or an error, and the view turns the
 * figures into rows of text. The tests swap in loaders that answer, answer with nothing, throw, or
 * are still waiting when the model is destroyed, and one reads a real store.
 */
#include "App/Account/CacheInspectorView.h"
#include "DrevanKit/Store.h"
#include "LookTestSupport.h"
#include "Platform/AsyncChannel.h"
#include "Platform/Logging.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using orvek::CacheInspectorModel;
using orvek::CacheStats;

TEST(CacheInspectorRules, ByteCounts) {
  // Units step by 1000, not 1024. Below 1000 the count is whole, with a singular for 1, and above
  // that it has one decimal. 1'250'000'000 lies exactly between 1.2 and 1.3 GB and reads 1.2.
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},        {1, "1 byte"},          {999, "999 bytes"},      {1000, "1.0 KB"},
               {1500, "1.5 KB"},      {20'000'000, "20.0 MB"}, {1'250'000'000, "1.2 GB"}, {3'000'000'000'000, "3.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(orvek::formatByteCount(c.bytes), c.text) << c.bytes;
}

// Only the virtual clock and waitFor are used from the fixture; no request goes to its server.
class CacheInspectorTest : public looktest::ServerFixture {};

TEST_F(CacheInspectorTest, ShowsTheFiguresAndRefreshes) {
  int calls = 0;
  // The loader captures `next` by reference, so changing it later changes the following answer.
  std::optional<CacheStats> next = CacheStats{3, 12, 2, 480, 5, 2'500'000};
  auto model = std::make_unique<CacheInspectorModel>([&]() -> QCoro::Task<std::optional<CacheStats>> {
    ++calls;
    co_return next;
  });
  orvek::CacheInspectorView view(std::move(model));
  view.show();
  // Nothing here calls refresh: showing the view starts the first read, which is why one click
  // later brings `calls` to 2.
  waitFor([&] { return view.model().stats.peek().has_value(); });
  vs.pump();
  const auto rows = view.model().rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Conversations", "12"}));
  EXPECT_EQ(rows[5], (std::pair<std::string, std::string>{"Database size", "2.5 MB"}));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("cache-inspector-value-3"))->text(), QStringLiteral("480"));
  looktest::saveScreen(view, QStringLiteral("cache-inspector"));

  // An empty answer counts as a failed read: it sets the error and leaves the earlier figures in
  // place.
  next.reset();
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("cache-inspector-refresh")), Qt::LeftButton);
  waitFor([&] { return view.model().error.peek().has_value(); });
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(view.model().stats.peek().has_value()) << "the last figures stay while the error shows";
}

TEST_F(CacheInspectorTest, ReadsAStore) {
  DrevanKit::Store store;
  CacheInspectorModel model(CacheInspectorModel::storeLoader(store));
  testsupport::runTask(vs, model.refresh());
  ASSERT_TRUE(model.stats.peek().has_value()) << model.error.peek().value_or("");
  // This store has no size to report, so the last figure is empty and its row says "in memory".
  EXPECT_EQ(*model.stats.peek(), (CacheStats{0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(model.rows().back().second, "in memory");
}

TEST_F(CacheInspectorTest, AFailedReadIsLoggedAndARefreshOutlivedByItsModelTouchesNothing) {
  platform::LogCapture capture;
  {
    CacheInspectorModel failing([]() -> QCoro::Task<std::optional<CacheStats>> {
      throw std::runtime_error("disk I/O error");
      // Never reached, but this co_return makes the lambda a coroutine. Without it the exception
      // would leave the loader's call itself instead of arriving through the awaited task.
      co_return std::nullopt;
    });
    testsupport::runTask(vs, failing.refresh());
    EXPECT_EQ(failing.error.peek(), std::optional<std::string>("The cache could not be read: disk I/O error"));
    EXPECT_EQ(capture.messages("account"),
              std::vector<std::string>{"Reading the cache figures failed: disk I/O error"});
  }
  // A read still running when the model goes: its answer arrives later and the refresh ends as cancelled.
  auto answers = std::make_shared<platform::AsyncChannel<CacheStats>>();
  auto model = std::make_unique<CacheInspectorModel>([answers]() -> QCoro::Task<std::optional<CacheStats>> {
    // The coroutine needs its own reference to the channel. The captured one lives in the lambda,
    // which goes with the model, while this frame is still waiting.
    auto channel = answers;
    co_return co_await channel->next();
  });
  auto refresh = model->refresh();
  // Already true before the clock runs, so the refresh starts at the call and is waiting on the
  // channel when the model is destroyed.
  EXPECT_TRUE(model->loading.peek());
  model.reset();
  (void)answers->producer().yield(CacheStats{1, 1, 0, 1, 0, std::nullopt});
  EXPECT_THROW(testsupport::runTask(vs, std::move(refresh)), platform::CancellationError);
  // The one message is the earlier disk error.
  EXPECT_EQ(capture.messages("account").size(), 1u) << "cancellation is not a failure to log";
}

}  // namespace
