// The shell-command classifier over arbitrary command lines and tool inputs: no crash, and every line lands in a
// part with a detail.

#include <boost/json.hpp>

#include <string>

#include "App/Conversation/ContextComposition.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = orvekfuzz::text(data, size);
  const auto attribution = orvek::ContextComposition::classifyCommand(line);
  orvekfuzz::check(attribution.detail.has_value(), "a classified line names a detail");
  const boost::json::value input = boost::json::string(line);
  (void)orvek::ContextComposition::attribution(std::string("bash"), &input);
  (void)orvek::ContextComposition::inputText(&input);
  return 0;
}
