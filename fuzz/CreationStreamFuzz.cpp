// The VM creation stream's reader: arbitrary bytes in any chunking give the same events as the whole input read at
// once, never crash, and a small buffer limit either holds or stops the reader with its overflow error.

#include <algorithm>
#include <string>
#include <vector>

#include "App/Networking/API/CreationStream.h"
#include "DrevanWire/SSE.h"
#include "fuzz/FuzzSupport.h"

namespace {

struct Run {
  std::vector<orvek::CreationStreamEvent> events;
  std::int64_t counted = 0;
  bool overflowed = false;
};

Run read(std::string_view bytes, std::size_t seed, std::size_t limit) {
  Run run;
  orvek::CreationStreamReader reader([&](orvek::CreationStreamEvent&& e) { run.events.push_back(std::move(e)); },
                                     limit);
  try {
    std::size_t pos = 0;
    std::size_t step = seed;
    while (pos < bytes.size()) {
      std::size_t n = bytes.size() - pos;
      if (seed != 0) {
        step = (step * 1103515245u + 12345u) & 0x7fffffffu;
        n = std::min<std::size_t>(n, 1 + step % 13);
      }
      run.counted += reader.push(bytes.substr(pos, n));
      pos += n;
    }
    run.counted += reader.finish();
  } catch (const DrevanWire::SSEBufferOverflow&) {
    run.overflowed = true;
  }
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::size_t seed = reader.byte();
  const std::size_t limit = 1 + reader.byte();
  const std::string_view bytes = reader.rest();

  const Run whole = read(bytes, 0, orvek::CreationStreamReader::kMaxBufferedBytes);
  orvekfuzz::check(!whole.overflowed, "a small input passed the default limit");
  orvekfuzz::check(whole.counted == static_cast<std::int64_t>(bytes.size()), "not every byte was counted");
  const Run chunked = read(bytes, seed | 1, orvek::CreationStreamReader::kMaxBufferedBytes);
  orvekfuzz::check(chunked.events == whole.events, "chunking changed the events");

  // With a tiny limit the reader either reads everything as before or stops with its overflow error, having
  // delivered a prefix of the same events.
  const Run bounded = read(bytes, seed | 1, limit);
  if (!bounded.overflowed) {
    orvekfuzz::check(bounded.events == whole.events, "a limit that held changed the events");
  } else {
    orvekfuzz::check(bounded.events.size() <= whole.events.size() &&
                         std::equal(bounded.events.begin(), bounded.events.end(), whole.events.begin()),
                     "an overflow delivered other events");
  }
  return 0;
}
