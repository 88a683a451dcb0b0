// The fixture backend's readers of request input: form bodies, directory paths and paged conversation loads. No
// crash; a normalized path is absolute, has no empty, "." or ".." component, and normalizing it again changes
// nothing; paging keeps only messages past the threshold.

#include <boost/json.hpp>

#include <string>

#include "App/Fixtures/UITestFixtureData.h"
#include "App/Fixtures/UITestFixtureURLProtocol.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto mode = reader.byte() % 3;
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
  } else {
    boost::system::error_code error;
    auto value = boost::json::parse(boost::json::string_view(rest.data(), rest.size()), error);
    if (error || !value.is_object()) return 0;
    const auto paged =
        boost::json::parse(orvek::UITestFixtureData::pagedConversationJSON(value.as_object(), 0)).as_object();
    for (const auto& message : paged.at("messages").as_array()) {
      const auto* seq = message.as_object().if_contains("sequence_id");
      orvekfuzz::check(seq && seq->is_number(), "an unnumbered message survived a threshold of 0");
    }
  }
  return 0;
}
