// The Slack event of a message is asked for on every transcript update: a cache hit (which hashes and compares the
// message's whole display text) against a fresh parse of the tag.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEvent.h"
#include "ChatModel/SlackEventPresentation.h"

namespace {

using orvek::MessageSnapshot;

// `bodyBytes` counts only the filler; the tag and the two attachment paths come on top. `i` goes
// into `ts` alone, so texts of one size differ just there: 7 gives ts="7".
std::string slackText(std::size_t bodyBytes, int i) {
  return R"(<slack_message channel="C1" channel_name="general" thread_ts="1.0" ts=")" + std::to_string(i) +
         R"(" user="U1" user_name="Ann" mentions_you="true" permalink="https://acme.slack.com/p1">)" "\n" +
         std::string(bodyBytes, 'x') + "\n\n[/tmp/a.png] [/tmp/b.txt]\n</slack_message>";
}

std::vector<MessageSnapshot> slackMessages(int count, std::size_t bodyBytes) {
  std::vector<MessageSnapshot> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i);
    f.sequenceID = i;
    f.type = "user";
    f.displayText = slackText(bodyBytes, i);
    out.emplace_back(std::move(f));
  }
  return out;
}

void BM_SlackEventCacheHit(benchmark::State& state) {
  auto messages = slackMessages(1000, static_cast<std::size_t>(state.range(0)));
  // Asks every message once before timing starts, so the first parses stay out of the measured
  // loop, which walks the same unchanged messages.
  for (const auto& m : messages) benchmark::DoNotOptimize(m.slackEvent());
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(m.slackEvent());
  }
  // One iteration covers all 1000 messages, so its time must be divided by 1000 to set it beside
  // the single parse below; the items rate is already per message.
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(messages.size()));
}
BENCHMARK(BM_SlackEventCacheHit)->Arg(200)->Arg(4000);

void BM_SlackEventParse(benchmark::State& state) {
  const std::string text = slackText(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(orvek::SlackEvent::parse(text));
}
// The same body sizes as the cache-hit runs, so the results pair up size by size.
BENCHMARK(BM_SlackEventParse)->Arg(200)->Arg(4000);

}  // namespace

BENCHMARK_MAIN();
