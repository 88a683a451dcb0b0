// MCP app views and HTML output: the compact sorted text of a 1 MB tool result against Boost.JSON's serializer
// (goal: at most twice its time), and preparing an HTML output page that inlines a 3 MB library from a loopback
// agent (goal: under 30 ms) against taking a prepared page from the cache (goal: under 0.1 ms).

#include <benchmark/benchmark.h>

#include <QtCore/QCoreApplication>

#include <boost/json.hpp>

#include <string>

#include "App/Rich/Cards/OutputIframePrepare.h"
#include "AppCore/Mcp/McpJSON.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"

namespace {

// A tool result of about 1 MB: text blocks, numbers and nested objects, as MCP servers return them.
std::string toolResultText() {
  boost::json::array content;
  for (int i = 0; content.size() < 4000; ++i) {
    content.push_back(boost::json::object{
        {"type", "text"},
        {"text", std::string(160, static_cast<char>('a' + i % 26)) + "/path/" + std::to_string(i)},
        {"meta", boost::json::object{{"index", i}, {"score", i * 0.25}, {"ok", i % 2 == 0}}}});
  }
  return boost::json::serialize(boost::json::object{{"content", content}, {"isError", false}});
}

const std::string& resultText() {
  static const std::string text = toolResultText();
  return text;
}

void McpJSONText(benchmark::State& state) {
  const auto value = *orvek::McpJSON::parse(resultText());
  for (auto _ : state) benchmark::DoNotOptimize(value.jsonText());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * resultText().size()));
}
BENCHMARK(McpJSONText)->Unit(benchmark::kMillisecond);

void BoostJSONSerialize(benchmark::State& state) {
  const auto value = boost::json::parse(resultText());
  for (auto _ : state) benchmark::DoNotOptimize(boost::json::serialize(value));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * resultText().size()));
}
BENCHMARK(BoostJSONSerialize)->Unit(benchmark::kMillisecond);

void PrepareWithLibrary(benchmark::State& state) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed(vs);
  testsupport::LoopbackHttpServer agent;
  agent.route("GET", "/static/excalidraw/skill.js",
              testsupport::HttpReply::text(200, std::string(3 * 1024 * 1024, 'x')));
  auto session = platform::UrlSession::shared();
  const std::string html = "<html><head></head><body><div id=app></div></body></html>";
  for (auto _ : state) {
    benchmark::DoNotOptimize(testsupport::runTask(
        vs, orvek::OutputIframePrepare::prepare(html, {"excalidraw"}, agent.baseUrl(), std::nullopt, session)));
  }
}
BENCHMARK(PrepareWithLibrary)->Unit(benchmark::kMillisecond)->Iterations(20);

void PreparedFromCache(benchmark::State& state) {
  orvek::PreparedPageCache cache;
  const std::string html = "<html><head></head><body>" + std::string(200'000, 'p') + "</body></html>";
  const std::vector<std::string> libraries{"excalidraw"};
  cache.insert(orvek::OutputIframePrepare::cacheKey(html, libraries), std::string(3 * 1024 * 1024, 'x'));
  for (auto _ : state) {
    const auto key = orvek::OutputIframePrepare::cacheKey(html, libraries);
    benchmark::DoNotOptimize(cache.find(key));
  }
}
BENCHMARK(PreparedFromCache)->Unit(benchmark::kMicrosecond);

}  // namespace
