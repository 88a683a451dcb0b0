// The conversations feed in a card density, offscreen: one list change over 5,000 conversations, each row a
// conversation card. The list lays its rows out and puts live card widgets on the rows in or near the view only;
// the time of the change (ms) and the number of live card widgets after it are reported.

#include <benchmark/benchmark.h>

#include <QtWidgets/QApplication>

#include <chrono>
#include <string>

#include "App/HomeFeed/ExpandedConversationRow.h"
#include "App/HomeFeed/HomeFeedSidebarListView.h"
#include "Platform/Scheduler.h"

namespace {

orvek::SidebarListContent feedCardContent(int count, int revision, bool fixedHeight) {
  orvek::SidebarListInputs in;
  in.conversationsMode = true;
  for (int i = 0; i < count; ++i) {
    orvek::RecentConversation c;
    c.conversationID = "c" + std::to_string(i);
    c.vmName = "vm" + std::to_string(i % 40);
    c.title = "Conversation " + std::to_string(i) + " rev " + std::to_string(revision);
    in.items.push_back(orvek::RecentFeedItem::conversation(std::move(c)));
  }
  orvek::SidebarListContent content = orvek::buildSidebarList(std::move(in));
  for (auto& row : content.rows) {
    if (row.kind != orvek::SidebarRow::Kind::feedItem) continue;
    row.expandedCard = true;
    row.cardFixedHeight = fixedHeight;
  }
  return content;
}

void BM_FeedCardsListChange5000(benchmark::State& state) {
  const bool fixedHeight = state.range(0) != 0;
  orvek::HomeFeedSidebarListView list(platform::Scheduler::real());
  list.resize(360, 900);
  list.makeCardWidget = [&list](const orvek::SidebarRow& row, QWidget* reuse) -> QWidget* {
    const auto& item = list.listModel().content().items()[static_cast<std::size_t>(row.itemIndex)];
    orvek::ExpandedConversationRow::Inputs in;
    in.clock = &platform::Scheduler::real();
    in.conv = *item.asConversation();
    in.fixedHeight = row.cardFixedHeight;
    in.openID = row.key;
    if (auto* card = qobject_cast<orvek::ExpandedConversationRow*>(reuse)) {
      card->setInputs(std::move(in));
      return card;
    }
    return new orvek::ExpandedConversationRow(std::move(in));
  };
  list.show();
  list.setContent(feedCardContent(5000, 0, fixedHeight));
  QApplication::processEvents();
  int revision = 1;
  double totalMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto content = feedCardContent(5000, revision++, fixedHeight);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    list.setContent(std::move(content));
    QApplication::processEvents();
    totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["ms"] = totalMs / static_cast<double>(state.iterations());
  state.counters["liveCards"] = list.liveCardCount();
  state.counters["cardsMade"] = list.cardWidgetsMade();
}
BENCHMARK(BM_FeedCardsListChange5000)->Arg(1)->Arg(0)->ArgName("medium")->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
