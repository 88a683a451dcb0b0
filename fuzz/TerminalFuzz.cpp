// The terminal's parsers of outside input: the emulator bridge fed arbitrary output in arbitrary chunks and byte by
// byte (its mode scanner, the sequences it mends, held operating system commands and UTF-8), and the frame decoders
// of the terminal-host and exec sockets; and pasted text cleaned for a bracketed paste. Resizes come between chunks,
// every snapshot is compared with the screen read afresh, and plain text wrapped anew at widths the input picks reads
// back line for line, also when the resizes come while a program shows the alternate screen (whose own output, the
// input's bytes, comes between them).

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "App/TerminalCore/TerminalDriver.h"
#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalFrames.h"
#include "App/TerminalCore/TerminalViewModel.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::string rowTextOf(const orvek::TerminalScreenState& s, int row) {
  std::string text;
  for (const auto& cell : s.cells[static_cast<std::size_t>(row)]) {
    if (cell.width != 0) text += cell.character;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Letters and line breaks from the input, fed at one width and read back after resizes to others: every line is
// whole and in order once the grid is wide enough for the longest. With `alternate` (47, 1047 or 1049) the resizes
// come while the alternate screen shows the printable text among the input's bytes, and the lines are read once the
// program has switched back; with 47 and 1047, which leave the cursor where the program put it (and so may add
// blank rows to a line), only the shape of the grid is checked.
void checkRewrap(std::string_view input, int alternate = 0) {
  if (input.size() < 2) return;
  std::string plain;
  std::vector<std::string> lines(1);
  for (std::size_t i = 2; i < input.size() && plain.size() < 1500; ++i) {
    const auto b = static_cast<unsigned char>(input[i]);
    if (b % 16 == 0) {
      plain += "\r\n";
      lines.emplace_back();
    } else {
      const char c = static_cast<char>('a' + b % 26);
      plain += c;
      lines.back() += c;
    }
  }
  const auto widthFrom = [](unsigned char b) { return static_cast<std::uint16_t>(b % 90 + 1); };
  orvek::TerminalEmulator emulator(widthFrom(static_cast<unsigned char>(input[0])), 6);
  emulator.feed(plain);
  std::string program;
  if (alternate != 0) {
    const std::string mode = std::to_string(alternate);
    emulator.feed("\x1b[?" + mode + "h");
    // What the program draws: text and the controls that move the cursor, no sequences.
    for (char c : input.substr(std::min<std::size_t>(input.size(), 6))) {
      if (c != '\x1b' && static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) program += c;
      else if (c == '\n' || c == '\r' || c == '\b' || c == '\t') program += c;
    }
  }
  for (std::size_t k = 1; k < 6 && k < input.size(); ++k) {
    const auto b = static_cast<unsigned char>(input[k]);
    emulator.resize(widthFrom(b), static_cast<std::uint16_t>(b % 8 + 1));
    if (alternate != 0) emulator.feed(program.substr(0, 64 * k));
    const auto joins = emulator.rowJoins();
    orvekfuzz::check(joins.size() == emulator.rows(), "a row without its wrap record");
    for (auto j : joins) orvekfuzz::check(j <= emulator.cols(), "a row continues more than a row holds");
    const auto shown = emulator.viewportContents();
    orvekfuzz::check(static_cast<int>(shown.cells.size()) == shown.rows && shown.cols == emulator.cols(), "size");
  }
  if (alternate != 0) {
    emulator.feed("\x1b[?" + std::to_string(alternate) + "l");
    orvekfuzz::check(!emulator.isAlternateScreen(), "still on the alternate screen");
  }
  emulator.resize(1600, 6);
  if (alternate != 0 && alternate != 1049) return;
  std::vector<std::string> rows;
  const std::size_t stored = emulator.scrollbackSize();
  for (std::size_t i = 0; i < stored; ++i) {
    emulator.scrollViewportToBottom();
    emulator.scrollViewport(-static_cast<int>(stored - i));
    rows.push_back(rowTextOf(emulator.viewportContents(), 0));
  }
  emulator.scrollViewportToBottom();
  const auto screen = emulator.viewportContents();
  for (int r = 0; r < screen.rows; ++r) rows.push_back(rowTextOf(screen, r));
  while (rows.size() > lines.size() && rows.back().empty()) rows.pop_back();
  orvekfuzz::check(rows == lines, "wrapping anew lost, split or moved text");
}

}  // namespace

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
    if (step % 11 == 0) {
      // A resize between chunks, at a size the input picks.
      const auto b = static_cast<unsigned char>(input[at]);
      auto resized = core.resize(static_cast<std::uint16_t>(b % 120 + 1), static_cast<std::uint16_t>(b % 30 + 1), 8, 16);
      if (resized.snapshot) {
        orvekfuzz::check(resized.snapshot->cols == orvek::TerminalEmulator::gridColumns(b % 120 + 1) &&
                             resized.snapshot->rows == b % 30 + 1,
                         "resize");
        const auto& cursor = resized.snapshot->cursor;
        orvekfuzz::check(!cursor.visible || (cursor.x < resized.snapshot->cols && cursor.y < resized.snapshot->rows),
                         "cursor off the grid");
      }
    }
    auto outcome = core.processOutput(input.substr(at, n));
    if (outcome.snapshot) {
      orvekfuzz::check(static_cast<int>(outcome.snapshot->cells.size()) == outcome.snapshot->rows, "rows");
      for (const auto& row : outcome.snapshot->cells) {
        orvekfuzz::check(static_cast<int>(row.size()) == outcome.snapshot->cols, "row width");
      }
      // Written over the snapshot before it, a snapshot still holds what the core holds.
      const auto fresh = core.viewportContents();
      orvekfuzz::check(outcome.snapshot->cells == fresh.cells && outcome.snapshot->cursor == fresh.cursor,
                       "a snapshot differs from the screen read afresh");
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
  checkRewrap(input);
  if (size > 0) checkRewrap(input, std::array{47, 1047, 1049}[static_cast<std::uint8_t>(input[size - 1]) % 3]);
  return 0;
}
