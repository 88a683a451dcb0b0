#include "App/Account/CacheInspectorView.h"
#include "DrevanKit/Store.h"
#include "LookTestSupport.h"

#include <QtTest/QTest>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

namespace {

using orvek::CacheInspectorModel;
using orvek::CacheStats;

TEST(CacheInspectorRules, ByteCounts) {
  const struct {
    std::int64_t bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},        {1, "1 byte"},          {999, "999 bytes"},      {1000, "1.0 KB"},
               {1500, "1.5 KB"},      {20'000'000, "20.0 MB"}, {1'250'000'000, "1.2 GB"}, {3'000'000'000'000, "3.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(orvek::formatByteCount(c.bytes), c.text) << c.bytes;
}

class CacheInspectorTest : public looktest::ServerFixture {};

TEST_F(CacheInspectorTest, ShowsTheFiguresAndRefreshes) {
  int calls = 0;
  std::optional<CacheStats> next = CacheStats{3, 12, 2, 480, 5, 2'500'000};
  auto model = std::make_unique<CacheInspectorModel>([&]() -> QCoro::Task<std::optional<CacheStats>> {
    ++calls;
    co_return next;
  });
  orvek::CacheInspectorView view(std::move(model));
  view.show();
  waitFor([&] { return view.model().stats.peek().has_value(); });
  vs.pump();
  const auto rows = view.model().rows();
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Conversations", "12"}));
  EXPECT_EQ(rows[5], (std::pair<std::string, std::string>{"Database size", "2.5 MB"}));
  EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("cache-inspector-value-3"))->text(), QStringLiteral("480"));
  looktest::saveScreen(view, QStringLiteral("cache-inspector"));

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
  EXPECT_EQ(*model.stats.peek(), (CacheStats{0, 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(model.rows().back().second, "in memory");
}

}  // namespace
