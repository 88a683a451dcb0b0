// The terminal's parsers of outside input: the emulator bridge fed arbitrary output in arbitrary chunks and byte by
// byte (its mode scanner, the sequences it mends, held operating system commands and UTF-8), and the frame decoders
// of the terminal-host and exec sockets; and pasted text cleaned for a bracketed paste.

#include <algorithm>
#include <string>

#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalFrames.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);

  auto host = orvek::TerminalFrames::decodeHostFrame(input);
  orvekfuzz::check(host.output.has_value() == (host.problem == orvek::TerminalFrames::HostFrameProblem::none),
                   "a host frame is both usable and not");
  (void)orvek::TerminalFrames::decodeExecEvent(input);
  if (auto decoded = orvek::TerminalFrames::decodeStrictBase64(input)) {
    orvekfuzz::check(decoded->size() <= input.size(), "base64 grew");
  }

  // A cleaned paste holds no ESC and no C1 control written as UTF-8, and cleaning it again changes nothing.
  const std::string pasted = orvek::TerminalViewModel::withoutEscapes(input);
  orvekfuzz::check(pasted.size() <= input.size() && pasted.find('\x1b') == std::string::npos, "an ESC survives");
  for (std::size_t i = 0; i + 1 < pasted.size(); ++i) {
    const auto next = static_cast<unsigned char>(pasted[i + 1]);
    orvekfuzz::check(!(pasted[i] == '\xc2' && next >= 0x80 && next <= 0x9f), "a C1 control survives");
  }
  orvekfuzz::check(orvek::TerminalViewModel::withoutEscapes(pasted) == pasted, "cleaning is not stable");

  // Feed the bytes in chunks whose sizes come from the input itself, then take a snapshot and scroll.
  orvek::TerminalDriver::Core core;
  std::size_t at = 0;
  std::size_t step = size == 0 ? 1 : (static_cast<std::uint8_t>(input[0]) % 64) + 1;
  while (at < size) {
    const std::size_t n = std::min(step, size - at);
    auto outcome = core.processOutput(input.substr(at, n));
    if (outcome.snapshot) {
      orvekfuzz::check(static_cast<int>(outcome.snapshot->cells.size()) == outcome.snapshot->rows, "rows");
      for (const auto& row : outcome.snapshot->cells) {
        orvekfuzz::check(static_cast<int>(row.size()) == outcome.snapshot->cols, "row width");
      }
    }
    at += n;
    step = (step * 7 + 3) % 97 + 1;
  }
  // The same bytes one at a time: every character and sequence split between reads.
  orvek::TerminalDriver::Core single;
  for (std::size_t i = 0; i < size && i < 4096; ++i) (void)single.processOutput(input.substr(i, 1));
  if (auto shot = single.snapshot(true)) {
    for (const auto& row : shot->cells) orvekfuzz::check(static_cast<int>(row.size()) == shot->cols, "row width");
  }
  (void)core.scroll(-5, 3, 3);
  (void)core.scrollToBottom();
  (void)core.resize(40, 10, 8, 16);
  (void)core.snapshot(true);
  // Read lines back from the scrollback, then grow the screen so the newest of them move back onto it.
  (void)core.scrollViewport(-7);
  (void)core.resize(100, 40, 8, 16);
  (void)core.snapshot(true);
  return 0;
}
