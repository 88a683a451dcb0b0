// The share queue's hot paths: building the multipart body of a 1 GiB staged file (MB/s, beside a plain copy of the
// same file as cp makes it; goal: at least 0.8 of the copy's rate) and changing one item of a 200-item queue under
// the queue lock (goal: under 5 ms).

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "App/Sharing/PendingShareStore.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

namespace {

namespace fs = std::filesystem;
constexpr std::int64_t kBodySize = 1LL << 30;

fs::path makeSource(const fs::path& dir) {
  const auto path = dir / "staged.bin";
  std::ofstream out(path, std::ios::binary);
  std::vector<char> block(1 << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 31 + 7);
  for (std::int64_t written = 0; written < kBodySize; written += static_cast<std::int64_t>(block.size())) {
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  return path;
}

void BM_MultipartBody1GiB(benchmark::State& state) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  const auto source = makeSource(orvek::SharedAppConfiguration::ensurePendingSharesDirectory());
  orvek::PendingAttachment attachment;
  attachment.id = "att";
  attachment.multipartBodyFileName = "att.body";
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvek::PendingShareStore::writeMultipartBody(attachment, "big.bin",
                                                                          "application/octet-stream", source));
  }
  state.SetBytesProcessed(state.iterations() * kBodySize);
}
// Rates on the wall clock: the copy is the kernel's work, which the process's CPU time does not see.
BENCHMARK(BM_MultipartBody1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The yardstick: the same file copied the way cp copies it.
void BM_PlainCopy1GiB(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto source = makeSource(dir.path());
  const auto target = fs::path(dir.path()) / "copy.bin";
  for (auto _ : state) {
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  }
  state.SetBytesProcessed(state.iterations() * kBodySize);
}
BENCHMARK(BM_PlainCopy1GiB)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_UpdateOf200ItemQueue(benchmark::State& state) {
  testsupport::TempDir dir;
  platform::ScopedUserDefaultsRoot root{dir.path()};
  std::vector<orvek::PendingShareItem> items;
  for (int i = 0; i < 200; ++i) {
    orvek::PendingShareItem item;
    item.id = "item-" + std::to_string(i);
    item.vmName = "box";
    item.prompt = "Please look at these files and tell me what they show.";
    item.stage = orvek::PendingShareItem::Stage::uploading;
    for (int j = 0; j < 3; ++j) {
      orvek::PendingAttachment a;
      a.id = "att-" + std::to_string(j);
      a.filename = "screenshot-" + std::to_string(j) + ".png";
      a.mimeType = "image/png";
      a.localFileName = item.id + "-" + a.filename;
      a.multipartBodyFileName = item.id + "-" + a.id + ".body";
      a.uploadTaskIdentifier = i * 3 + j;
      item.attachments.push_back(std::move(a));
    }
    items.push_back(std::move(item));
  }
  {
    orvek::PendingShareStore::QueueLock lock;
    orvek::PendingShareStore::saveItems(items);
  }
  std::int64_t sent = 0;
  for (auto _ : state) {
    const bool ok = orvek::PendingShareStore::update("item-100", [&](orvek::PendingShareItem& item) {
      item.attachments[0].bytesSent = ++sent;
    });
    if (!ok) state.SkipWithError("update failed");
  }
}
BENCHMARK(BM_UpdateOf200ItemQueue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
