/*
 * Turns wheel steps and key presses into input bytes by driving libvterm's own mouse and keyboard
 * encoders, so the result follows the modes the core is in. Both methods point capture_ at a local
 * string around those calls and clear it before they return; left set, it would dangle. Empty
 * output becomes nullopt.
 */
#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalEmulatorInternal.h"

// Keys and the wheel, encoded as the program asked to receive them.


namespace orvek {

using namespace terminal_emulator_detail;

std::optional<std::string> TerminalEmulator::encodeMouseWheel(bool up, int col, int row, int count) {
  if (count <= 0) return std::nullopt;
  // On a 200-column screen, column 150 stays 150 with an extended format but becomes 94 without
  // one.
  const int limit = extendedMouseFormatActive() ? std::max<int>(cols_, rows_) : 94;
  const int maxCol = cols_ == 0 ? 0 : std::min<int>(cols_ - 1, limit);
  const int maxRow = rows_ == 0 ? 0 : std::min<int>(rows_ - 1, limit);
  col = std::clamp(col, 0, maxCol);
  row = std::clamp(row, 0, maxRow);
  std::string out;
  capture_ = &out;
  // The button call carries no position, so the pointer has to be moved first.
  vterm_mouse_move(vt_, row, col, VTERM_MOD_NONE);
  for (int i = 0; i < count; ++i) vterm_mouse_button(vt_, up ? 4 : 5, true, VTERM_MOD_NONE);
  capture_ = nullptr;
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> TerminalEmulator::encodeKey(TerminalKey key, TerminalKeyAction action, std::uint16_t mods,
                                                       const std::optional<std::string>& text,
                                                       std::uint32_t unshiftedCodepoint) {
  if (action == TerminalKeyAction::release) return std::nullopt;
  // Control codes count as no code point, which also keeps Shift in the modifiers below.
  if (unshiftedCodepoint < 0x20 || unshiftedCodepoint == 0x7F) unshiftedCodepoint = 0;
  std::string out;
  capture_ = &out;
  if (auto vkey = toVTermKey(key)) {
    vterm_keyboard_key(vt_, *vkey, toVTermMods(mods));
  } else {
    std::vector<std::uint32_t> scalars;
    const bool textUsable = text && decodeUtf8(*text, scalars) && !scalars.empty() && !isControlOnly(scalars);
    // Shift is consumed by a printable key: it already shaped the text.
    std::uint16_t effective = mods;
    // Shift+A arrives as text "A" with code point 'a' and is sent as a plain "A".
    if (unshiftedCodepoint != 0) effective &= static_cast<std::uint16_t>(~TerminalKeyMods::shift);
    if (textUsable && !(mods & TerminalKeyMods::ctrl)) {
      for (auto c : scalars) vterm_keyboard_unichar(vt_, c, toVTermMods(effective));
    } else if (unshiftedCodepoint != 0) {
      // With Ctrl held the text is passed over: Ctrl+Shift+C encodes 'c' with Ctrl alone.
      vterm_keyboard_unichar(vt_, unshiftedCodepoint, toVTermMods(effective));
    } else if (text && decodeUtf8(*text, scalars) && scalars.size() == 1) {
      vterm_keyboard_unichar(vt_, scalars[0], toVTermMods(effective));
    }
  }
  capture_ = nullptr;
  if (out.empty()) return std::nullopt;
  std::vector<std::uint32_t> check;
  if (!decodeUtf8(out, check)) return std::nullopt;
  return out;
}


}  // namespace orvek
