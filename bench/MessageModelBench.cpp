// Hot paths of the message model that transcript derivation runs for every message on every update.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ChatModel/ContextTimeline.h"
#include "ChatModel/MessageContentFingerprint.h"
#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackMrkdwn.h"

namespace {

using orvek::MessageSnapshot;

// Even indices become user messages and odd ones agent messages, so 1,000 messages give 500 of
// each. Both kinds carry the same user, usage and model JSON, which means the two types differ in
// no other field than the type, the ID and the sequence number.
std::vector<MessageSnapshot> makeMessages(int count) {
  std::vector<MessageSnapshot> out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i);
    f.conversationID = "c";
    f.sequenceID = i;
    f.type = i % 2 == 0 ? "user" : "agent";
    f.displayText = std::string(400, 'x');
    f.userData = R"({"source":"composer","attachments":[]})";
    f.usageData = R"({"input_tokens":1200,"output_tokens":80})";
    // The first raw string ends right after the opening quote of the Text value and the last one
    // begins with its closing quote, so the 300 letters land inside the quotes and the whole stays
    // valid JSON.
    f.llmData = R"({"Role":1,"Content":[{"Type":2,"Text":")" + std::string(300, 'y') + R"("}]})";
    f.generation = 1;
    out.emplace_back(std::move(f));
  }
  return out;
}

// The messages are built before the timed loop, so only the construction of the fingerprints is
// measured.
void BM_Fingerprints(benchmark::State& state) {
  auto messages = makeMessages(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& m : messages) benchmark::DoNotOptimize(orvek::MessageContentFingerprint(m));
  }
  // With 1,000 messages, 10 iterations count as 10,000 items, which makes the reported rate one
  // per message and not per pass.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Fingerprints)->Arg(1000);

// All four lookups on one message count as a single item, so the rate is for the set of them
// together.
void BM_UserDataFacts(benchmark::State& state) {
  auto messages = makeMessages(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    for (const auto& m : messages) {
      benchmark::DoNotOptimize(m.conversationSource());
      benchmark::DoNotOptimize(m.notice());
      benchmark::DoNotOptimize(m.slackEvent());
      benchmark::DoNotOptimize(m.distillStatusInfo());
    }
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_UserDataFacts)->Arg(1000);

void BM_ContextTimelineWalk(benchmark::State& state) {
  auto messages = makeMessages(static_cast<int>(state.range(0)));
  // One timeline is built from the whole list in each iteration; the item count below spreads that
  // time over the messages.
  for (auto _ : state) benchmark::DoNotOptimize(orvek::ContextTimeline(messages));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ContextTimelineWalk)->Arg(1000);

void BM_SlackInlines(benchmark::State& state) {
  // One line mixes a labelled mention, bold, a labelled link, code with escaped angle brackets, an
  // emoji, italics and a bare address directly followed by a full stop.
  const std::string text =
      "Hey <@U123|ann>, *please* look at <https://example.com/x|this> and `code &lt;here&gt;` :rocket: _now_ "
      "https://example.com/a/b?c=d.";
  orvek::SlackNames names;
  for (auto _ : state) benchmark::DoNotOptimize(orvek::SlackMrkdwn::inlines(text, names));
}
BENCHMARK(BM_SlackInlines);

}  // namespace

BENCHMARK_MAIN();
