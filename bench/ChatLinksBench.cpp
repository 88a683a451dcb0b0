// Two hot paths of chat text:
// - the commit-hash test every message text passes before it is rendered, over 1 MB of prose without a hash, beside
//   a plain loop over the same bytes (goal: the test runs at least half as fast as the plain loop);
// - the table of contents of a conversation of 10,000 groups, built each time its list is shown (goal: < 16 ms).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "App/Markdown/CommitLinks.h"
#include "App/Transcript/ConversationTOC.h"
#include "ChatModel/MessageSnapshot.h"
#include "ChatModel/SlackEvent.h"
#include "Transcript/ChannelMessageGroup.h"

namespace {

// Prose with numbers, versions, paths and hex-looking words, none of them a commit hash.
std::string proseWithoutHashes(std::size_t size) {
  const std::string pieces[] = {
      "The build on port 8080 took 12 seconds; version 1.2.3 of the tool ran ",
      "against src/main.cpp and deadbeef cafe (all letters) and 12345678 (all digits). ",
      "Größe: 42 Einträge, «ok» — ",
      "ABC1234 is upper case, abc_1234 has an underscore, abc123 is too short.\n",
  };
  std::string text;
  text.reserve(size + 128);
  for (std::size_t i = 0; text.size() < size; ++i) text += pieces[i % 4];
  text.resize(size);
  return text;
}

void BM_CommitHashTestOver1MB(benchmark::State& state) {
  const std::string text = proseWithoutHashes(1 << 20);
  for (auto _ : state) {
    bool found = orvek::textContainsCommitHash(text);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CommitHashTestOver1MB)->Unit(benchmark::kMicrosecond);

// The yardstick: one pass that looks at every byte (counts the ASCII digits).
void BM_PlainByteLoopOver1MB(benchmark::State& state) {
  const std::string text = proseWithoutHashes(1 << 20);
  for (auto _ : state) {
    std::size_t digits = 0;
    for (const char c : text) digits += static_cast<unsigned char>(c - '0') < 10;
    benchmark::DoNotOptimize(digits);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_PlainByteLoopOver1MB)->Unit(benchmark::kMicrosecond);

std::vector<orvek::ChannelMessageGroup> conversationOfGroups(std::size_t count) {
  using Case = orvek::ChannelMessageGroupKind::Case;
  std::vector<orvek::ChannelMessageGroup> groups;
  groups.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    orvek::ChannelMessageGroup g;
    g.id = "g" + std::to_string(i);
    orvek::MessageSnapshot::Fields f;
    f.messageID = "m" + std::to_string(i);
    switch (i % 4) {
      case 0:
        g.kind = Case::user;
        f.type = "user";
        f.displayText = "## Step " + std::to_string(i) + "\n\n- please   look at the failing test in\tsrc/app.cpp and " +
                        std::string(200, 'x');
        break;
      case 1:
        g.kind = Case::tools;
        f.type = "agent";
        f.displayText = "tool call";
        break;
      case 2:
        g.kind = Case::agentText;
        f.type = "agent";
        f.endOfTurn = true;
        f.displayText = "Done: the test passes now.\n\n" + std::string(400, 'y');
        break;
      default:
        g.kind = Case::agentText;
        f.type = "agent";
        f.displayText = "Working on it.";
        break;
    }
    g.messages.push_back(orvek::MessageSnapshot(std::move(f)));
    groups.push_back(std::move(g));
  }
  return groups;
}

void BM_ContentsOf10000Groups(benchmark::State& state) {
  const auto groups = conversationOfGroups(10000);
  const orvek::SlackNames names;
  for (auto _ : state) {
    auto entries = orvek::TOCEntry::entries(groups, names);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_ContentsOf10000Groups)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
