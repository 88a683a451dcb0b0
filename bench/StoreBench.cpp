// Hot paths of the conversation cache: catch-up apply, unchanged vs changed conversation upsert,
// the home feed read, the first write of 20,000 VMs to a fresh cache and the whole feed read after it, full-text
// search, the newest page of a long conversation and one stream frame.

#include <benchmark/benchmark.h>

#include <QtCore/QTemporaryDir>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DrevanKit/Store.h"

using namespace DrevanKit;

namespace {

platform::Instant unix(double s) { return platform::Instant::fromUnix(s); }

const char* const kWords[] = {"deploy", "database", "migration", "index", "server", "request", "timeout", "cache",
                              "render", "widget", "branch", "commit", "review", "latency", "socket", "thread",
                              "schema", "query", "router", "bundle", "kernel", "packet", "buffer", "parser"};

// A synthetic vocabulary word: "w" + number spelled with letters, so every word is distinct.
std::string vocabularyWord(std::uint32_t n) {
  std::string w = "w";
  do {
    w += static_cast<char>('a' + n % 26);
    n /= 26;
  } while (n);
  return w;
}

// Text with a few common words and mostly words from a 20,000-word vocabulary.
std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    if (rng() % 10 == 0) {
      out += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
    } else {
      out += vocabularyWord(rng() % 20000);
    }
  }
  return out;
}

// An agent message with one text block of model content, as the agent sends it.
DrevanWire::DrevanMessage agentMessage(const std::string& id, const std::string& conv, std::int64_t seq,
                                       const std::string& text) {
  DrevanWire::DrevanMessage m;
  m.messageID = id;
  m.conversationID = conv;
  m.sequenceID = seq;
  m.type = seq % 2 ? "agent" : "user";
  if (m.type == "agent") {
    m.llmData = R"({"Role":2,"Content":[{"Type":2,"Text":")" + text + R"("}],"EndOfTurn":true})";
    m.usageData = R"({"input_tokens":1200,"output_tokens":340})";
  } else {
    m.userData = text;
  }
  m.createdAt = unix(1.7e9 + static_cast<double>(seq));
  m.endOfTurn = true;
  return m;
}

DrevanWire::Conversation wireConversation(const std::string& id, double updatedAt) {
  DrevanWire::Conversation c;
  c.conversationID = id;
  c.slug = "slug-" + id;
  c.userInitiated = true;
  c.createdAt = unix(1.6e9);
  c.updatedAt = unix(updatedAt);
  c.cwd = "/home/user/project";
  c.model = "model-x";
  c.maxSequenceID = 10;
  return c;
}

struct FileStore {
  QTemporaryDir dir;
  std::unique_ptr<Store> store = std::make_unique<Store>(dir.filePath("bench.sqlite").toStdString(), 2);
};

// Inserts message rows directly in batches (setup only).
void seedMessages(Store& store, const std::string& vm, int conversations, int perConversation, std::mt19937& rng) {
  std::vector<MessageRecord> rows;
  rows.reserve(5000);
  auto flush = [&] {
    store.dbWriter().write([&](SqliteConnection& db) {
      for (const auto& r : rows) insertRecord(db, r);
    });
    rows.clear();
  };
  for (int c = 0; c < conversations; ++c) {
    const std::string conv = "conv-" + std::to_string(c);
    for (int i = 1; i <= perConversation; ++i) {
      rows.push_back(MessageRecord::fromMessage(
          agentMessage(conv + "-m" + std::to_string(i), conv, i, sentence(rng, 12 + static_cast<int>(rng() % 30))),
          vm));
      if (rows.size() == 5000) flush();
    }
  }
  if (!rows.empty()) flush();
}

void BM_CatchUpApply10k(benchmark::State& state) {
  std::mt19937 rng(1);
  std::vector<DrevanWire::DrevanMessage> batch;
  for (int i = 1; i <= 10000; ++i) batch.push_back(agentMessage("m" + std::to_string(i), "c", i, sentence(rng, 30)));
  for (auto _ : state) {
    state.PauseTiming();
    auto fs = std::make_unique<FileStore>();
    fs->store->upsertConversation("vm", wireConversation("c", 1.7e9), false);
    state.ResumeTiming();
    auto changed = fs->store->applyFetchedMessages(batch, "c");
    benchmark::DoNotOptimize(changed);
    state.PauseTiming();
    fs.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_CatchUpApply10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ConversationUpsert(benchmark::State& state) {
  const bool changed = state.range(0) != 0;
  FileStore fs;
  auto conversation = wireConversation("c", 1.7e9);
  fs.store->upsertConversation("vm", conversation, false);
  double t = 1.7e9;
  for (auto _ : state) {
    if (changed) conversation.updatedAt = unix(t += 1);
    fs.store->dbWriter().write([&](SqliteConnection& db) {
      auto flags = Store::upsertConversation(db, conversation, "vm", false, fs.store->now());
      benchmark::DoNotOptimize(flags);
    });
  }
}
BENCHMARK(BM_ConversationUpsert)->Arg(0)->Arg(1)->ArgNames({"changed"})->Unit(benchmark::kMicrosecond);

void BM_HomeFeed200x50(benchmark::State& state) {
  static FileStore* fs = [] {
    auto* f = new FileStore;
    std::vector<DrevanWire::VM> vms;
    for (int v = 0; v < 200; ++v) {
      DrevanWire::VM vm;
      vm.vmName = "vm-" + std::to_string(v);
      vm.sshDest = vm.vmName + ".ssh";
      vm.status = v % 3 ? "running" : "stopped";
      vm.region = "eu";
      vm.httpsURL = "https://" + vm.vmName;
      vm.drevanURL = vm.httpsURL + "/agent";
      vm.tags = std::vector<std::string>{"team", "prod"};
      vms.push_back(vm);
    }
    f->store->replaceVMs(vms, unix(1.7e9));
    std::mt19937 rng(2);
    f->store->dbWriter().write([&](SqliteConnection& db) {
      for (int v = 0; v < 200; ++v) {
        for (int c = 0; c < 50; ++c) {
          auto conv = wireConversation("c" + std::to_string(c), 1.7e9 + static_cast<double>(rng() % 1000000));
          if (c % 10 == 9) conv.parentConversationID = "c0";
          conv.archived = c % 7 == 6;
          Store::upsertConversation(db, conv, "vm-" + std::to_string(v), c % 5 == 0, unix(1.7e9));
        }
      }
    });
    return f;
  }();
  for (auto _ : state) {
    auto items = fs->store->recentFeedItems(100);
    benchmark::DoNotOptimize(items);
  }
}
BENCHMARK(BM_HomeFeed200x50)->Unit(benchmark::kMillisecond);

// The many-VM fixture's list: 20,000 VMs with the fields it fills.
std::vector<DrevanWire::VM> manyVMs() {
  std::vector<DrevanWire::VM> vms;
  vms.reserve(20000);
  for (int v = 0; v < 20000; ++v) {
    DrevanWire::VM vm;
    vm.vmName = "fixture-bulk-" + std::to_string(v);
    vm.sshDest = vm.vmName + ".ssh.example";
    vm.status = "running";
    vm.region = "iad";
    vm.httpsURL = "https://" + vm.vmName + ".vm.example";
    vm.drevanURL = vm.httpsURL + "/drevan";
    vm.image = "ubuntu-22.04";
    vm.regionDisplay = "Washington, DC";
    vm.creatorEmail = "user@example.com";
    vm.emoji = "\U0001F195";
    vm.tags = std::vector<std::string>{"bulk", "team-" + std::to_string(v % 4)};
    vm.createdAt = unix(1.7e9 + v);
    vms.push_back(std::move(vm));
  }
  return vms;
}

// The first VM list of a start-up in a fresh cache: 20,000 VMs new to it, written in one go (rows, indexes, commit).
void BM_ReplaceVMs20kFresh(benchmark::State& state) {
  const auto vms = manyVMs();
  for (auto _ : state) {
    state.PauseTiming();
    auto fs = std::make_unique<FileStore>();
    state.ResumeTiming();
    fs->store->replaceVMs(vms, unix(1.7e9));
    state.PauseTiming();
    fs.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReplaceVMs20kFresh)->Unit(benchmark::kMillisecond)->Iterations(8);

// The feed's whole read right after that first list: every VM's row, list item and counters, as the start-up's
// first feed load reads them.
void BM_FeedSnapshot20kVMs(benchmark::State& state) {
  FileStore fs;
  fs.store->replaceVMs(manyVMs(), unix(1.7e9));
  for (auto _ : state) {
    auto snapshot = fs.store->feedSnapshot(500);
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_FeedSnapshot20kVMs)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_Search100k(benchmark::State& state) {
  static FileStore* fs = [] {
    auto* f = new FileStore;
    std::mt19937 rng(3);
    seedMessages(*f->store, "vm", 1000, 100, rng);
    return f;
  }();
  // Typical: words of the long tail (about 150 matching messages each), a phrase, a short-term filter.
  // Common: a word in about one message of nine.
  const std::vector<std::string> typical = {vocabularyWord(1234), vocabularyWord(777) + " " + vocabularyWord(4242),
                                            "\"" + vocabularyWord(99) + "\"", vocabularyWord(31337 % 20000) + " wa"};
  const std::vector<std::string> common = {"kernel"};
  const auto& queries = state.range(0) == 0 ? typical : common;
  std::size_t i = 0;
  std::size_t hitCount = 0;
  for (auto _ : state) {
    auto hits = fs->store->searchMessageText(queries[i++ % queries.size()], 100);
    hitCount += hits.size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hitCount) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Search100k)->Arg(0)->Arg(1)->ArgNames({"common"})->Unit(benchmark::kMillisecond);

// The store's share of the stream road: one frame carrying one new ~4 KB agent message, applied to
// a file-backed cache that already holds range(0) messages of the same VM (the cost must not grow
// with it).
void BM_StreamFrame4KB(benchmark::State& state) {
  FileStore fs;
  fs.store->upsertConversation("vm", wireConversation("c", 1.7e9), false);
  std::mt19937 rng(5);
  if (state.range(0) > 0) seedMessages(*fs.store, "vm", 1, static_cast<int>(state.range(0)), rng);
  std::int64_t seq = 0;
  std::vector<DrevanWire::DrevanMessage> frame(1);
  for (auto _ : state) {
    state.PauseTiming();
    ++seq;
    std::string text;
    for (std::size_t i = 0; text.size() < 4000; ++i) {
      text += kWords[(i * 7 + static_cast<std::size_t>(seq)) % 16];
      text += i % 12 == 11 ? ". " : " ";
    }
    frame[0] = agentMessage("f" + std::to_string(seq), "c", 2 * seq + 1, text);
    state.ResumeTiming();
    auto outcome = fs.store->applyStreamFrame(std::nullopt, frame, std::nullopt, "c", "vm");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StreamFrame4KB)->Arg(0)->Arg(10000)->ArgNames({"cached"})->Unit(benchmark::kMicrosecond)->Iterations(3000);

void BM_NewestPage120Of50k(benchmark::State& state) {
  static FileStore* fs = [] {
    auto* f = new FileStore;
    std::mt19937 rng(4);
    seedMessages(*f->store, "vm", 1, 50000, rng);
    return f;
  }();
  for (auto _ : state) {
    auto page = fs->store->latestMessages(std::string("vm"), "conv-0", 120);
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_NewestPage120Of50k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
