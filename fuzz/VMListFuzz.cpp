// The VM list read straight from its text against the parsed tree: both give the same reply, or fail with the
// same error at the same coding path.

#include <optional>
#include <string>

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/VM.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Outcome {
  std::optional<DrevanWire::VMListResponse> reply;
  std::string error;
};

template <class Decode>
Outcome outcomeOf(Decode decode) {
  Outcome o;
  try {
    o.reply = decode();
  } catch (const platform::JsonError& e) {
    o.error = std::to_string(static_cast<int>(e.kind())) + "|" + e.codingPath() + "|" + e.what();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const Outcome streamed = outcomeOf([&] { return DrevanWire::APIWireDecoding::decode<DrevanWire::VMListResponse>(text); });
  const Outcome tree = outcomeOf([&] {
    const auto value = platform::parseJson(text);
    return platform::decodeJsonValue<DrevanWire::VMListResponse>(value, DrevanWire::APIWireDecoding::wireOptions());
  });
  orvekfuzz::check(streamed.reply.has_value() == tree.reply.has_value(), "one decoder failed, the other did not");
  orvekfuzz::check(streamed.error == tree.error, "the decoders failed differently");
  orvekfuzz::check(!streamed.reply || *streamed.reply == *tree.reply, "the decoders read different replies");
  return 0;
}
