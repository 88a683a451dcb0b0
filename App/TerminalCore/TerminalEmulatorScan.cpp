#include "App/TerminalCore/TerminalEmulator.h"
#include "App/TerminalCore/TerminalEmulatorInternal.h"

// The scan of the bytes written to the emulator: the escape-sequence structure followed ahead of the core, the
// sequences it must not see as they are, the SGR and cursor state kept beside it, and the text runs it is given.


namespace orvek {

using namespace terminal_emulator_detail;

// Follows the escape-sequence structure of the bytes: tracks the DEC private modes of this layer and notes where
// an operating system command that is still open at the end began (holdFrom; npos when none is open). Notes the
// sequences the core must not see as they are, and what is sent with or instead of them (edits, positions in
// `bytes`), among them repeat requests (CSI ... b) that arrive while the core has no character to repeat: libvterm
// advances by the width of its last character and would loop forever on a zero width.
void TerminalEmulator::scan(std::string_view bytes, std::size_t& holdFrom, std::vector<Edit>& edits) {
  std::size_t oscStart = std::string::npos;
  if (scanState_ == Scan::osc || scanState_ == Scan::oscEscape) oscStart = 0;
  // Where the sequence still open began (the start of this read when it began in an earlier one).
  std::size_t seqStart = scanState_ == Scan::ground ? std::string::npos : 0;
  const char* data = bytes.data();
  const std::size_t n = bytes.size();
  // A resize that came while a sequence was half read takes effect where this read is between sequences again.
  bool resetWanted = regionResetPending_ && scanState_ != Scan::ground;
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (resetWanted && scanState_ == Scan::ground && i > 0) {
      resetWanted = false;
      Edit edit;
      edit.at = i - 1;
      edit.fix = Fix::resetRegion;
      edits.push_back(std::move(edit));
    }
    switch (scanState_) {
      case Scan::ground: {
        const std::size_t end = i + scanText(data + i, n - i, i, edits);
        if (end == n) {
          i = n;
          break;
        }
        i = end;
        if (textPending_ != 0) {
          // A UTF-8 sequence cut short by the escape prints no character we can vouch for.
          cutShort(i, edits);
          repeatable_ = false;
        }
        seqStart = i;
        scanState_ = Scan::escape;
        break;
      }
      case Scan::escape:
        if (c == '[') {
          scanState_ = Scan::csi;
          csiPrivate_ = csiBang_ = csiOther_ = false;
          csiParams_.clear();
          csiParams_.push_back(0);
          csiColon_.clear();
          csiColon_.push_back(0);
        } else if (c == ']') {
          scanState_ = Scan::osc;
          oscHead_.clear();
          oscStart = i == 0 ? 0 : i - 1;
        } else if (c == 'P' || c == 'X' || c == '^' || c == '_') {
          scanState_ = Scan::string;
        } else if (c == 'c') {
          uniformUnsure_ = true;
          resetModes();
          extras_ = CursorExtras{};
          savedExtras_.reset();
          leftRightMargins_ = false;
          wrapMayPend_ = false;
          scanState_ = Scan::ground;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        } else if (c >= 0x20 && c <= 0x2F) {
          escIntermediate_ = static_cast<char>(c);
          scanState_ = Scan::escapeIntermediate;
        } else if (c >= 0x30 && c <= 0x7E) {
          if (c == '7') {
            saveCursorState();
          } else if (c == '8') {
            Edit edit;
            edit.at = i;
            edit.insert = restoreCursorState();
            edit.fix = Fix::clampCursor;
            edits.push_back(std::move(edit));
          } else if (c == 'n' || c == 'o') {
            extras_.shift = c == 'n' ? 2 : 3;
          }
          if (c != '7' && c != '=' && c != '>') wrapMayPend_ = false;
          scanState_ = Scan::ground;
        }
        // Other controls, DEL and bytes above ASCII leave the core waiting for the final byte.
        break;
      case Scan::escapeIntermediate:
        if (c == 0x1b) {
          scanState_ = Scan::escape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        } else if (c >= 0x30 && c <= 0x7E) {
          // Anything but a character set designation (line sizes, the alignment test) may redraw rows in ways
          // the rows' uniform ends cannot follow.
          if (escIntermediate_ < '(' || escIntermediate_ > '+') uniformUnsure_ = true;
          // Designation of a 94-character set to G0-G3.
          if (escIntermediate_ >= '(' && escIntermediate_ <= '+') {
            extras_.charsets[static_cast<std::size_t>(escIntermediate_ - '(')] = static_cast<char>(c);
          } else if (escIntermediate_ == '#') {
            wrapMayPend_ = false;
          }
          scanState_ = Scan::ground;
        } else if (c >= 0x20 && c <= 0x2F) {
          escIntermediate_ = 0;
        }
        break;
      case Scan::csi:
        if ((c >= '0' && c <= '9') || c == ';' || c == ':') {
          // The parameters, read in one go up to the first byte of another kind.
          for (; i < n; ++i) {
            const auto d = static_cast<unsigned char>(data[i]);
            if (d >= '0' && d <= '9') {
              int& p = csiParams_.back();
              if (p < 100000) p = p * 10 + (d - '0');
            } else if (d == ';' || d == ':') {
              if (csiParams_.size() < 32) {
                csiParams_.push_back(0);
                csiColon_.push_back(d == ':' ? 1 : 0);
              }
            } else {
              break;
            }
          }
          // The byte that ended them is read on the next turn.
          --i;
        } else if (c == '?') {
          csiPrivate_ = true;
        } else if (c >= 0x3C && c <= 0x3F) {
          csiOther_ = true;
        } else if (c == '!') {
          csiBang_ = true;
        } else if (c >= 0x20 && c <= 0x2F) {
          csiOther_ = true;
        } else if (c >= 0x40 && c <= 0x7E) {
          scanCsiFinal(c, i, edits);
          scanState_ = Scan::ground;
        } else if (c == 0x1b) {
          scanState_ = Scan::escape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
        }
        break;
      case Scan::osc:
        if (c == 0x07) {
          oscEnded(true);
          oscStart = std::string::npos;
        } else if (c == 0x1b) {
          scanState_ = Scan::oscEscape;
        } else if (c == 0x18 || c == 0x1a) {
          scanState_ = Scan::ground;
          oscStart = std::string::npos;
        } else if (oscHead_.size() < 8) {
          oscHead_.push_back(static_cast<char>(c));
        }
        break;
      case Scan::oscEscape:
        if (c == '\\') {
          oscEnded(false);
          oscStart = std::string::npos;
        } else {
          // ESC without "\" aborts the command and starts a new sequence with this byte.
          oscStart = std::string::npos;
          seqStart = i == 0 ? 0 : i - 1;
          scanState_ = Scan::escape;
          --i;
        }
        break;
      case Scan::string:
        if (c == 0x1b) scanState_ = Scan::stringEscape;
        else if (c == 0x18 || c == 0x1a) scanState_ = Scan::ground;
        break;
      case Scan::stringEscape:
        if (c == '\\') {
          scanState_ = Scan::ground;
        } else {
          seqStart = i == 0 ? 0 : i - 1;
          scanState_ = Scan::escape;
          --i;
        }
        break;
    }
  }
  // A sequence still open is held from its start, so that the core is between sequences after every read (a resize
  // that reached it in the middle of one made it write past its rows).
  if (scanState_ == Scan::osc || scanState_ == Scan::oscEscape) {
    holdFrom = oscStart;
  } else {
    holdFrom = scanState_ == Scan::ground ? std::string::npos : seqStart;
  }
  if (holdFrom == std::string::npos) holdingOverflowed_ = false;
}

// The final byte `c` (at `at`) of a control sequence whose parameters were collected.
void TerminalEmulator::scanCsiFinal(unsigned char c, std::size_t at, std::vector<Edit>& edits) {
  const bool plain = !csiPrivate_ && !csiOther_ && !csiBang_;
  if (plain && c == 'm') {
    // A graphic rendition, the most common sequence by far: it leaves a pending wrap as it is and mostly needs
    // nothing sent with it.
    std::string insert = scanSgr();
    if (!insert.empty()) {
      Edit edit;
      edit.at = at;
      edit.insert = std::move(insert);
      edit.count = csiParams_.front();
      edit.afterWide = wrapMayPend_ && lastPrintedWide_;
      edits.push_back(std::move(edit));
    }
    return;
  }
  // Private modes (screen switches, reverse video), selective erases and sequences with intermediates may redraw
  // rows in ways the rows' uniform ends cannot follow.
  if (!plain) uniformUnsure_ = true;
  const int first = csiParams_.front();
  const bool wrapMayPend = wrapMayPend_;
  if (c != 'm') wrapMayPend_ = false;
  Edit edit;
  edit.at = at;
  if (c == 'b') {
    if (!repeatable_) {
      edit.cancel = true;
    } else if (plain && lastPrintedWide_) {
      // libvterm repeats over as many columns as asked, not as many characters (sent where the cursor is known).
      edit.cancel = true;
      edit.fix = Fix::repeatWide;
    }
  } else if (csiPrivate_ && !csiOther_ && !csiBang_ && (c == 'h' || c == 'l')) {
    applyPrivateMode(c == 'h');
    for (int p : csiParams_) {
      if (p == 47 || p == 1047 || p == 1049) {
        // A screen switch: the main screen is kept as it is before the alternate one comes, and put back after it.
        if (c == 'h') {
          edit.keepMainScreen = true;
        } else {
          edit.fix = Fix::leaveAlternate;
        }
      }
      if (p == 3) {
        // Switching between 80 and 132 columns clears the screen (the width itself is the view's).
        edit.insert += "\x1b[H\x1b[2J";
      } else if (p == 47) {
        edit.insert += c == 'h' ? "\x1b[?1047h" : "\x1b[?1047l";
      } else if (p == 69) {
        leftRightMargins_ = c == 'h';
      }
    }
  } else if (csiBang_ && !csiPrivate_ && c == 'p') {
    // Soft reset (DECSTR) clears the cursor-key mode and the graphic rendition.
    modeAppCursor_ = false;
    extras_.concealed = false;
  } else if (plain) {
    switch (c) {
      case 'K':
        if (wrapMayPend) {
          edit.cancel = true;
          edit.fix = Fix::eraseLine;
        }
        break;
      case 'Z':
        if (wrapMayPend && lastPrintedWide_) {
          edit.cancel = true;
          edit.fix = Fix::backTab;
        }
        break;
      case 'J':
        if (first == 3) edit.fix = Fix::clearScrollback;
        break;
      case 's':
        // A margin request only while left and right margins are on (libvterm always reads it as one, which
        // also homes the cursor).
        if (!leftRightMargins_) {
          saveCursorState();
          edit.cancel = true;
          edit.insert = "\x1b" "7";
        }
        break;
      case 'u':
        if (csiParams_.size() == 1 && first == 0) {
          edit.insert = "\x1b" "8" + restoreCursorState();
          edit.fix = Fix::clampCursor;
        }
        break;
      default: break;
    }
  }
  if (edit.cancel || edit.fix != Fix::none || !edit.insert.empty() || edit.keepMainScreen) {
    edit.count = first;
    edit.afterWide = wrapMayPend && lastPrintedWide_;
    edits.push_back(std::move(edit));
  }
}

// Reads a graphic rendition request for what the core misses; returns the sequence that completes it, or "".
// Hidden text goes to the core as its tenth alternative font (any font a program asks for is replaced by what the
// hidden flag says). A direct colour in the colon form with a colour space slot (38:2:Pi:r:g:b) is sent again in the
// form libvterm reads.
std::string TerminalEmulator::scanSgr() {
  bool touched = false;
  std::optional<std::array<int, 3>> colour[2];
  const std::size_t count = csiParams_.size();
  for (std::size_t i = 0; i < count;) {
    std::size_t next = i + 1;
    while (next < count && csiColon_[next]) ++next;
    const int p = csiParams_[i];
    if (p == 0) {
      extras_.concealed = false;
      colour[0].reset();
      colour[1].reset();
    } else if (p == 8 || p == 28) {
      extras_.concealed = p == 8;
      touched = true;
    } else if (p >= 10 && p <= 19) {
      touched = true;
    } else if (p == 38 || p == 48 || p == 58) {
      auto* slot = p == 58 ? nullptr : &colour[p == 38 ? 0 : 1];
      if (slot) slot->reset();
      if (next > i + 1) {
        // Colon form: 2 then the colour space and r, g, b; libvterm reads the slot as red.
        if (slot && csiParams_[i + 1] == 2 && next - i >= 6) {
          *slot = std::array<int, 3>{std::min(csiParams_[i + 3], 255), std::min(csiParams_[i + 4], 255),
                                     std::min(csiParams_[i + 5], 255)};
        }
      } else if (i + 1 < count) {
        next = std::min(count, i + (csiParams_[i + 1] == 5 ? 3 : csiParams_[i + 1] == 2 ? 5 : 2));
      }
    } else if ((p >= 30 && p <= 39) || (p >= 90 && p <= 97)) {
      colour[0].reset();
    } else if ((p >= 40 && p <= 49) || (p >= 100 && p <= 107)) {
      colour[1].reset();
    }
    i = next;
  }
  std::string out;
  if (touched) out += extras_.concealed ? "\x1b[19m" : "\x1b[10m";
  for (int k = 0; k < 2; ++k) {
    if (!colour[k]) continue;
    out += k == 0 ? "\x1b[38;2;" : "\x1b[48;2;";
    out += std::to_string((*colour[k])[0]) + ";" + std::to_string((*colour[k])[1]) + ";" +
           std::to_string((*colour[k])[2]) + "m";
  }
  return out;
}

// A UTF-8 sequence cut short by a control or escape at `at`: libvterm shows it as a replacement character or not at
// all depending on what came before it in the same write, so it is left out here. Its bytes are always in the bytes
// being written (an incomplete sequence at the end of a chunk waits for the next one); `at` - 1 wraps around when
// they came with the previous chunk, and the shift in writeEdited wraps it back.
void TerminalEmulator::cutShort(std::size_t at, std::vector<Edit>& edits) {
  Edit edit;
  edit.at = at - 1;
  edit.drop = textHave_;
  edits.push_back(std::move(edit));
  textPending_ = 0;
}

// A cursor save keeps the character sets and hidden flag with the position; libvterm keeps neither set.
void TerminalEmulator::saveCursorState() { savedExtras_ = extras_; }

// Restores what a cursor save kept (xterm's defaults when nothing was saved); returns the sequences that set the
// core's character sets to match.
std::string TerminalEmulator::restoreCursorState() {
  extras_ = savedExtras_.value_or(CursorExtras{});
  std::string out;
  static constexpr char kIntermediates[] = {'(', ')', '*', '+'};
  for (std::size_t g = 0; g < 4; ++g) {
    out += '\x1b';
    out += kIntermediates[g];
    out += extras_.charsets[g];
  }
  static constexpr const char* kShifts[] = {"\x0f", "\x0e", "\x1bn", "\x1bo"};
  out += kShifts[extras_.shift];
  return out;
}

namespace {

// The end of the run of printable ASCII (0x20-0x7E) starting at `from`: eight bytes at a time, then one by one.
std::size_t printableRunEnd(const char* data, std::size_t from, std::size_t size) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = from;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + i, sizeof w);
    // A byte below 0x20, or one above 0x7E (0x7F and every byte with its high bit set), ends the run.
    const std::uint64_t below = (w - kOnes * 0x20) & ~w & kHigh;
    const std::uint64_t above = ((w + kOnes * (0x7F - 0x7E)) | w) & kHigh;
    if ((below | above) != 0) break;
  }
  while (i < size) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (b < 0x20 || b >= 0x7F) break;
    ++i;
  }
  return i;
}

}  // namespace

// Follows printed text up to the first escape (returns where that is; `size` when there is none) to know whether the
// core's last character can be repeated. C0 controls and DEL print nothing and keep it; anything that is not a
// well-formed character of non-zero width clears it.
std::size_t TerminalEmulator::scanText(const char* data, std::size_t size, std::size_t offset,
                                       std::vector<Edit>& edits) {
  const auto printable = [](unsigned char b) { return b >= 0x20 && b < 0x7F; };
  for (std::size_t i = 0; i < size; ++i) {
    const auto b = static_cast<unsigned char>(data[i]);
    if (textPending_ == 0 && printable(b)) {
      // A run of printable ASCII: each of its characters leaves the same state behind.
      i = printableRunEnd(data, i + 1, size) - 1;
      repeatable_ = true;
      wrapMayPend_ = true;
      lastPrintedWide_ = false;
      continue;
    }
    if (b == 0x1b) return i;
    if (b < 0x80) {
      if (textPending_ != 0) {
        if (b < 0x20) cutShort(offset + i, edits);
        textPending_ = 0;
        repeatable_ = false;
      }
      if (b >= 0x20 && b < 0x7F) {
        repeatable_ = true;
        wrapMayPend_ = true;
        lastPrintedWide_ = false;
      } else if (b == 0x0e || b == 0x0f) {
        extras_.shift = b == 0x0e ? 1 : 0;
      } else if (b != 0x00 && b != 0x07 && b != 0x7F) {
        wrapMayPend_ = false;
      }
    } else if ((b & 0xC0) == 0x80) {
      if (textPending_ == 0) {
        repeatable_ = false;
        continue;
      }
      textScalar_ = (textScalar_ << 6) | (b & 0x3F);
      ++textHave_;
      if (--textPending_ == 0) {
        if (textScalar_ >= 0x80 && textScalar_ < 0xA0) {
          // A C1 control written as UTF-8 is left out: libvterm takes it for a character, and in insert mode one
          // followed by more text makes it move memory past the row.
          Edit edit;
          edit.at = offset + i;
          edit.drop = textHave_;
          edits.push_back(std::move(edit));
          repeatable_ = false;
          continue;
        }
        repeatable_ = isRepeatableScalar(textScalar_);
        wrapMayPend_ = textScalar_ >= 0xA0;
        lastPrintedWide_ = repeatable_ && coreWidth(textScalar_) >= 2;
      }
    } else {
      repeatable_ = false;
      textHave_ = 1;
      if ((b & 0xE0) == 0xC0) { textPending_ = 1; textScalar_ = b & 0x1F; }
      else if ((b & 0xF0) == 0xE0) { textPending_ = 2; textScalar_ = b & 0x0F; }
      else if ((b & 0xF8) == 0xF0) { textPending_ = 3; textScalar_ = b & 0x07; }
      else textPending_ = 0;
    }
  }
  return size;
}

void TerminalEmulator::oscEnded(bool bel) {
  scanState_ = Scan::ground;
  if (oscHead_.rfind("7501;", 0) == 0) statusTerminators_.push_back(bel);
}


}  // namespace orvek
