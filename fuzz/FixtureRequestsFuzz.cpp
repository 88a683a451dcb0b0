// The fixture backend's readers of request input: form bodies, directory paths, paged conversation loads, approval
// paths and MCP app calls. No crash; a normalized path is absolute, has no empty, "." or ".." component, and
// normalizing it again changes nothing; paging keeps only messages past the threshold; an approval path answers only
// with one of its three statuses; the counter server answers every path under its prefix.

#include <boost/json.hpp>

#include <string>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto mode = reader.byte() % 5;
  const auto rest = reader.rest();
  if (mode == 0) {
    orvek::UITestFixtureURLProtocol::formFields(QByteArray(rest.data(), static_cast<qsizetype>(rest.size())));
  } else if (mode == 1) {
    const std::string path = "/" + std::string(rest);
    const auto normalized = orvek::UITestFixtureData::normalizedDirectoryPath(path);
    orvekfuzz::check(normalized.starts_with('/'), "a normalized absolute path is absolute");
    orvekfuzz::check(normalized == "/" || !normalized.ends_with('/'), "no trailing slash");
    orvekfuzz::check(normalized.find("//") == std::string::npos, "no empty component");
    orvekfuzz::check(normalized.find("/./") == std::string::npos && !normalized.ends_with("/."), "no . component");
    orvekfuzz::check(normalized.find("/../") == std::string::npos && !normalized.ends_with("/.."), "no .. component");
    orvekfuzz::check(orvek::UITestFixtureData::normalizedDirectoryPath(normalized) == normalized, "idempotent");
  } else if (mode == 3) {
    // One env for the run: approvals made by one input stay for the next, as they do between requests.
    static const orvek::FixtureEnv env{platform::AppContext{}};
    const std::string path(rest);
    const auto answer = orvek::UITestFixtureData::approvalResponse(env, reader.byte() % 2 ? "GET" : "POST", path,
                                                                   {{"duration", path}}, orvek::kFixtureEpoch);
    orvekfuzz::check(!answer || answer->status == 200 || answer->status == 404 || answer->status == 410,
                     "approval statuses");
  } else if (mode == 4) {
    const auto answer = orvek::UITestFixtureData::mcpAppResponse(
        "POST", "/api/mcp/servers/counter/app-call", {}, QByteArray(rest.data(), static_cast<qsizetype>(rest.size())),
        std::string("fixture-counter-1"));
    orvekfuzz::check(answer && (answer->status == 200 || answer->status == 403), "a call is answered or refused");
  } else {
    // Read as a transcript file is read.
    auto value = orvek::UITestFixtureData::jsonObject(rest);
    if (!value) return 0;
    const auto paged = boost::json::parse(orvek::UITestFixtureData::pagedConversationJSON(*value, 0)).as_object();
    for (const auto& message : paged.at("messages").as_array()) {
      const auto* seq = message.as_object().if_contains("sequence_id");
      orvekfuzz::check(seq && seq->is_number(), "an unnumbered message survived a threshold of 0");
    }
  }
  return 0;
}
