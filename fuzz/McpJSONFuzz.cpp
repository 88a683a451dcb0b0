// MCP JSON values and the app host's JSON-RPC framing from arbitrary page text: a parsed value writes text that
// parses back to an equal value with the same hash, and the host answers any message without crashing.

#include <cstdlib>
#include <string>

#include "AppCore/Mcp/McpAppHost.h"
#include "AppCore/Mcp/McpJSON.h"
#include "Platform/VirtualScheduler.h"
#include "fuzz/FuzzSupport.h"

namespace {

QCoro::Task<orvek::McpJSON> echo(orvek::McpJSON value) { co_return value; }
QCoro::Task<bool> answer(bool yes) { co_return yes; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvekfuzz::text(data, size);
  const auto value = orvek::McpJSON::parse(text);
  if (!value) return 0;
  const std::string written = value->jsonText();
  if (written != "null" || value->isNull()) {
    const auto again = orvek::McpJSON::parse(written);
    orvekfuzz::check(again.has_value(), "written text does not parse");
    orvekfuzz::check(*again == *value || written.find("NaN") != std::string::npos, "round trip changed the value");
    orvekfuzz::check(again->hash() == value->hash(), "equal values hash differently");
  }

  static platform::VirtualScheduler vs;
  static platform::ScopedScheduler installed(vs);
  orvek::McpAppHost::Options options;
  options.hasServer = true;
  orvek::McpAppHost::Effects effects;
  int sent = 0;
  effects.send = [&](const orvek::McpJSON&) { ++sent; };
  effects.callTool = [](std::string, orvek::McpJSON args) { return echo(std::move(args)); };
  effects.readResource = [](std::string uri) { return echo(orvek::McpJSON(uri)); };
  effects.confirm = [](orvek::McpAppHost::Consent) { return answer(true); };
  effects.compose = [](std::string) { return answer(true); };
  effects.now = [] { return 0.0; };
  {
    orvek::McpAppHost host(options, effects);
    host.notePress(0);
    host.receive(*value);
    vs.runUntilIdle();
  }
  vs.runUntilIdle();
  return 0;
}
