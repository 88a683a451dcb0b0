// The service's VM list reply with many VMs (records shaped as the fixture writes them, ~480 bytes each), decoded
// to the records the app keeps:
//
// - BM_VMListFromText: straight from the text, as every reply is read (APIWireDecoding::decode).
// - BM_VMListFromTree: the same text parsed into a JSON tree and decoded from it, the way it was read before.
//
//   build/bench/bench_vm_list_decoding

#include <benchmark/benchmark.h>

#include <string>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/VM.h"

namespace {

std::string replyText(int count) {
  std::string text =
      R"({"shared_vms":[{"access":{"admin":false,"shell":true,"web":true},"comment":"Team staging server",)"
      R"("display_tags":["shared"],"drevan_url":"https:\/\/shared-root.vm.orvek.invalid\/drevan",)"
      R"("emoji":"\ud83d\udc19","https_url":"https:\/\/shared-root.vm.orvek.invalid",)"
      R"("owner_email":"teammate@example.com","status":"running","vm_name":"shared-root"}],)"
      R"("team_shared_vms":[],"team_vms":[],"vms":[)";
  text.reserve(text.size() + static_cast<std::size_t>(count) * 500);
  for (int i = 0; i < count; ++i) {
    const std::string name = "fixture-bulk-" + std::to_string(i);
    if (i > 0) text += ',';
    text += R"({"created_at":"2027-01-15T08:00:01.000Z","creator_email":"fixture@example.com",)"
            R"("drevan_url":"https:\/\/)" + name + R"(.vm.orvek.invalid\/drevan","emoji":"🆕",)"
            R"("https_url":"https:\/\/)" + name + R"(.vm.orvek.invalid","image":"ubuntu-22.04","region":"iad",)"
            R"("region_display":"Washington, DC","ssh_dest":")" + name + R"(.fixture.orvek.invalid",)"
            R"("status":"running","tags":["bulk","team-)" + std::to_string(i % 4) + R"("],"vm_name":")" + name +
            R"("})";
  }
  return text + "]}";
}

void BM_VMListFromText(benchmark::State& state) {
  const std::string text = replyText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto reply = DrevanWire::APIWireDecoding::decode<DrevanWire::VMListResponse>(text);
    benchmark::DoNotOptimize(reply.vms.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VMListFromText)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_VMListFromTree(benchmark::State& state) {
  const std::string text = replyText(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    unsigned char buffer[4096];
    boost::json::monotonic_resource resource(buffer, sizeof buffer);
    const auto tree = platform::parseJson(text, &resource);
    auto reply =
        platform::decodeJsonValue<DrevanWire::VMListResponse>(tree, DrevanWire::APIWireDecoding::wireOptions());
    benchmark::DoNotOptimize(reply.vms.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_VMListFromTree)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
