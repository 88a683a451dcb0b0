// The VM list read straight from its text against the parsed tree: both give the same reply, or fail with the
// same error at the same coding path. (The keys the decoder reads are written with one byte each, see below.)

#include <iterator>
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

// The keys the decoder reads. Bytes 1 to 23, which JSON never allows outside a string and never raw inside one,
// stand for them quoted, so that short inputs reach the members and their order of errors.
constexpr std::string_view kKeys[] = {"vms",         "team_vms", "shared_vms",   "team_shared_vms", "vm_name",
                                      "ssh_dest",    "status",   "region",       "https_url",       "drevan_url",
                                      "image",       "region_display", "creator_email", "comment",  "emoji",
                                      "owner_email", "access",   "web",          "shell",           "admin",
                                      "tags",        "display_tags", "created_at"};

std::string expanded(std::string_view input) {
  std::string out;
  out.reserve(input.size() * 4);
  for (const char c : input) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 1 && byte <= std::size(kKeys)) {
      out += '"';
      out += kKeys[byte - 1];
      out += '"';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input = expanded(orvekfuzz::text(data, size));
  const std::string_view text = input;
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
