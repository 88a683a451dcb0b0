// The emulator's own cell grid against libvterm's screen layer on arbitrary output: the input's first bytes pick the
// grid's size and how the rest is cut into reads; between reads the input may resize the grid or move the viewport
// into the scrollback. After every read both give the same snapshot, viewport, joins of wrapped rows, alternate
// screen, modes and answers to the program, and from time to time the same scrollback line by line.

#include <cstdint>
#include <string>

#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/tests/TerminalCellStorePair.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const auto cols = static_cast<std::uint16_t>(reader.byte() % 100 + 1);
  const auto rows = static_cast<std::uint16_t>(reader.byte() % 30 + 1);
  const std::uint8_t cut = reader.byte();
  // Both stores are compared after every read, the scrollback too from time to time, so an input's cost grows
  // faster than its length: its first 8 KiB are fed, which keeps every input well inside the fuzzer's time limit.
  const std::string_view bytes = reader.rest().substr(0, 8192);
  terminaltest::CellStorePair pair(cols, rows);
  std::size_t at = 0;
  int reads = 0;
  while (at < bytes.size()) {
    // Reads of 1 to 64 bytes, their sizes drawn from the bytes themselves.
    const auto b = static_cast<unsigned char>(bytes[at]);
    const std::size_t n = std::min<std::size_t>(bytes.size() - at, (b ^ cut) % 64 + 1);
    pair.feed(bytes.substr(at, n));
    at += n;
    ++reads;
    switch ((b + cut) % 29) {
      case 0: pair.resize(static_cast<std::uint16_t>(b % 120 + 1), static_cast<std::uint16_t>(b % 31 + 1)); break;
      case 1: pair.resize(static_cast<std::uint16_t>(cut % 120 + 1), static_cast<std::uint16_t>(b % 7 + 1)); break;
      case 2: pair.scrollViewport(-static_cast<int>(b % 40) - 1); break;
      case 3: pair.scrollViewport(static_cast<int>(b % 40) + 1); break;
      default: break;
    }
    const std::string difference = pair.difference(reads % 16 == 0);
    if (!difference.empty()) {
      std::fprintf(stderr, "after %zu bytes: %s\n", at, difference.c_str());
      orvekfuzz::fail("the grid and libvterm's screen differ");
    }
  }
  orvekfuzz::check(pair.difference(true).empty(), "the grid and libvterm's screen differ at the end");
  return 0;
}
