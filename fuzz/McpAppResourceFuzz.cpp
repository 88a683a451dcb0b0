// The agent's MCP app resource and the download requests of app views from arbitrary text: decoding either gives a
// resource whose page starts with the policy element or after the doctype, or fails with a JSON error; downloads
// never name a file with a "/" in it.

#include <cstdlib>
#include <string>

#include "AppCore/Mcp/McpAppDownload.h"
#include "AppCore/Mcp/McpAppResource.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = orvekfuzz::text(data, size);
  try {
    const auto resource = orvek::McpAppResource::decode(text);
    const std::string page = resource.page();
    orvekfuzz::check(page.find("<meta http-equiv=\"Content-Security-Policy\"") != std::string::npos,
                     "a page without its policy");
    orvekfuzz::check(page.size() >= resource.html.size(), "the page lost part of the HTML");
  } catch (const platform::JsonError&) {
  }
  if (const auto value = orvek::McpJSON::parse(text)) {
    for (const auto& d : orvek::McpAppDownload::downloads(*value)) {
      if (d.kind == orvek::McpAppDownload::Kind::file) {
        orvekfuzz::check(!d.name.empty() && d.name.find('/') == std::string::npos, "a file name with a slash");
      } else {
        const auto scheme = d.url.scheme().toLower();
        orvekfuzz::check(scheme == "http" || scheme == "https", "a link that is not http(s)");
      }
      (void)d.summary();
    }
  }
  return 0;
}
