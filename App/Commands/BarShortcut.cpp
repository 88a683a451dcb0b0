/*
 * Turns a letter and one extra modifier into the two forms of a shortcut, a glyph label for text
 * and a QKeySequence for Qt, and reads glyph labels back into the shortcut text of the desktop.
 * The constructor builds the label once, while sequence() works from the same key and modifier on
 * each call. The named shortcuts are shared constants among which forMode() picks.
 */
#include "App/Commands/BarShortcut.h"

#include <cctype>

namespace orvek {

BarShortcut::BarShortcut(char k, Extra e) : key(k), extra(e) {
  label = extra == Extra::control ? "\u2303" : "\u21e7";
  label += "\u2318";
  label += static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
}

QKeySequence BarShortcut::sequence() const {
  // Counts from Key_A, so 'c' gives Key_A + 2, which is Key_C. This holds only for the letters a
  // to z.
  const int letter = Qt::Key_A + (std::tolower(static_cast<unsigned char>(key)) - 'a');
  const auto mods = Qt::ControlModifier | (extra == Extra::control ? Qt::MetaModifier : Qt::ShiftModifier);
  return QKeySequence(QKeyCombination(mods, static_cast<Qt::Key>(letter)));
}

QString shortcutDisplayText(const std::string& glyphLabel) {
  const QString text = QString::fromStdString(glyphLabel);
  QString portable;
  qsizetype i = 0;
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    if (c == u'\u2303') portable += QStringLiteral("Meta+");
    else if (c == u'\u2325') portable += QStringLiteral("Alt+");
    else if (c == u'\u21e7') portable += QStringLiteral("Shift+");
    else if (c == u'\u2318') portable += QStringLiteral("Ctrl+");
    else break;
  }
  // A label is its modifiers followed by exactly one key.
  if (portable.isEmpty() || text.size() - i != 1) return text;
  // The glyphs so far have become a portable prefix, so "⌘." is now "Ctrl+" and turns into
  // "Ctrl+." for Qt to parse.
  portable += text.mid(i).toUpper();
  const QKeySequence sequence = QKeySequence::fromString(portable, QKeySequence::PortableText);
  if (sequence.isEmpty() || sequence[0].key() == Qt::Key_unknown) return text;
  return sequence.toString(QKeySequence::NativeText);
}

// Each shortcut is built on its first call and lives until the process ends, so callers may keep
// the reference.
const BarShortcut& BarShortcut::chat() { static const BarShortcut s('c', Extra::control); return s; }
const BarShortcut& BarShortcut::web() { static const BarShortcut s('w', Extra::control); return s; }
const BarShortcut& BarShortcut::terminal() { static const BarShortcut s('t', Extra::control); return s; }
const BarShortcut& BarShortcut::info() { static const BarShortcut s('i', Extra::control); return s; }
const BarShortcut& BarShortcut::diff() { static const BarShortcut s('d', Extra::shift); return s; }
const BarShortcut& BarShortcut::gitGraph() { static const BarShortcut s('g', Extra::shift); return s; }
const BarShortcut& BarShortcut::newChat() { static const BarShortcut s('n', Extra::control); return s; }
const BarShortcut& BarShortcut::voiceCall() { static const BarShortcut s('l', Extra::control); return s; }
const BarShortcut& BarShortcut::openInBrowser() { static const BarShortcut s('o', Extra::control); return s; }

const BarShortcut& BarShortcut::forMode(VMMode mode) {
  switch (mode) {
    case VMMode::chat: return chat();
    case VMMode::web: return web();
    case VMMode::terminal: return terminal();
    case VMMode::info: return info();
    case VMMode::diff: return diff();
  }
  // Reached only with a value that none of the cases lists.
  return chat();
}

}  // namespace orvek
