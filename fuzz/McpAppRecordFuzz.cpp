// MCP app records: any user-data text gives a record or nothing.

#include <string>

#include "Transcript/McpAppRecord.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto record = orvek::McpAppRecord::parse(std::string(orvekfuzz::text(data, size)));
  if (record) {
    orvekfuzz::check(!record->server.empty() && !record->resource.empty(), "a record without server or resource");
    orvekfuzz::check(record->tool.isObject(), "a record whose tool is not an object");
  }
  return 0;
}
