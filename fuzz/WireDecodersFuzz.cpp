// The wire decoders: each either decodes or throws; a captured JSON value is JSON that captures to itself.

#include "DrevanWire/APIWireDecoding.h"
#include "DrevanWire/Conversation.h"
#include "DrevanWire/DrevanMessage.h"
#include "DrevanWire/QueuedMessage.h"
#include "DrevanWire/StreamResponse.h"
#include "DrevanWire/VM.h"
#include "fuzz/FuzzSupport.h"

namespace {

// The decoded value is thrown away, since only the way the call ends matters. An exception derived
// from std::exception counts as a normal refusal; any other thrown type leaves this function and
// ends the run.
template <class T>
void decode(std::string_view text) {
  try {
    (void)DrevanWire::APIWireDecoding::decode<T>(text);
  } catch (const std::exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::uint8_t which = reader.byte();
  const std::string_view text = reader.rest();
  // The remainder picks the decoder, so a first byte of 9 gives 2, a Conversation, while 6 or 13
  // gives 6 and falls to the default. A new case needs a larger divisor, or it is never reached.
  switch (which % 7) {
    case 0: decode<DrevanWire::StreamResponse>(text); break;
    case 1: decode<DrevanWire::DrevanMessage>(text); break;
    case 2: decode<DrevanWire::Conversation>(text); break;
    case 3: decode<DrevanWire::ConversationWithState>(text); break;
    case 4: decode<DrevanWire::VMListResponse>(text); break;
    case 5: decode<DrevanWire::QueuedMessage>(text); break;
    default: {
      DrevanWire::AnyJSON captured;
      try {
        captured = DrevanWire::APIWireDecoding::decode<DrevanWire::AnyJSON>(text);
      } catch (const std::exception&) {
        // Refusing the input's own text is allowed, but refusing rawData below is a failure,
        // because it comes from a value already accepted.
        return 0;
      }
      DrevanWire::AnyJSON again;
      try {
        again = DrevanWire::APIWireDecoding::decode<DrevanWire::AnyJSON>(captured.rawData);
      } catch (const std::exception&) {
        orvekfuzz::fail("a captured JSON value is not JSON");
      }
      orvekfuzz::check(again == captured, "capturing a captured value changed it");
    }
  }
  return 0;
}
