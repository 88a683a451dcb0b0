/*
 * Decides for the paging keys, Space and the vertical arrows whether a press scrolls a transcript
 * or goes on to the focused widget. The first registration installs one application filter. Its
 * ShortcutOverride branch claims a key before a menu shortcut can fire, and the KeyPress goes to
 * handle, which weighs the modifiers, the class of the focus and the state of the window before it
 * calls an entry's perform. The menu path finds its entry the same way, through entryFor, but asks
 * neither the key map nor the focus.
 */
#include "App/Transcript/TranscriptKeys.h"
#include "App/Look/ComposerTextView.h"
#include "App/Look/LineField.h"

#include <QtCore/QPointer>
#include <QtGui/QFontMetricsF>
#include <QtGui/QKeyEvent>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTextEdit>

#include <algorithm>

#include "App/Transcript/TextSelection.h"
#include "App/Transcript/TextSelectionView.h"
#include "Platform/Logging.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/AppEventMonitors.h"

namespace orvek {

namespace {

const platform::Logger& keysLog() {
  static const platform::Logger log("transcript-keys");
  return log;
}

using Focus = TranscriptKeyMap::Focus;
using Modifiers = TranscriptKeyMap::Modifiers;

// Web content, terminals and item views (lists, tables, trees) take these keys themselves.
bool isForeign(const QWidget* w) {
  // The item view test looks at the widget alone, while the loop climbs through its parents,
  // because the focus may sit on an inner child of a web view or terminal.
  if (qobject_cast<const QAbstractItemView*>(w)) return true;
  for (; w; w = w->parentWidget()) {
    if (w->inherits("QWebEngineView")) return true;
    // className carries the namespace and names the nearest class with a meta-object of its own,
    // so the names are searched for a part rather than compared whole.
    const QString name = QString::fromLatin1(w->metaObject()->className());
    if (name.contains(QLatin1String("WebView")) || name.contains(QLatin1String("TerminalView")) ||
        name.contains(QLatin1String("TerminalGrid"))) {
      return true;
    }
  }
  return false;
}

// Whether an input method is composing in the cursor's block.
bool composing(const QTextCursor& cursor) {
  // A cursor without a valid block has no layout, which counts as not composing.
  const QTextLayout* layout = cursor.block().layout();
  return layout && !layout->preeditAreaText().isEmpty();
}

// What the key handling reads of a focused text field. Only the text's length is read, never the text itself: these
// checks run on every paging key and Space, and a copy of a long composer's text would make each of them cost more
// the more is typed.
struct TextState {
  bool editable = false;
  bool selectable = false;
  int textLength = 0;
  // The selection's start. The line field branches put the cursor position here when nothing is
  // selected, with a length of 0.
  int location = 0;
  int length = 0;
  bool hasMarkedText = false;
};

// The characters of a document's text, as its toPlainText() gives them (the last paragraph's end is not one).
int plainLength(const QTextDocument* document) { return document->characterCount() - 1; }

// Gives nullopt for a widget that is none of these fields, null included, so callers can tell "not
// a text field" from a field that is empty.
std::optional<TextState> textState(const QWidget* w) {
  if (const auto* view = qobject_cast<const ComposerTextView*>(w)) {
    return TextState{!view->isReadOnly(), true, view->length(), view->selectionStart(),
                     view->selectionEnd() - view->selectionStart(), view->hasPreedit()};
  }
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w)) {
    const QTextCursor cursor = edit->textCursor();
    return TextState{!edit->isReadOnly(), true, plainLength(edit->document()), cursor.selectionStart(),
                     cursor.selectionEnd() - cursor.selectionStart(), composing(cursor)};
  }
  if (const auto* edit = qobject_cast<const QTextEdit*>(w)) {
    const QTextCursor cursor = edit->textCursor();
    return TextState{!edit->isReadOnly(), true, plainLength(edit->document()), cursor.selectionStart(),
                     cursor.selectionEnd() - cursor.selectionStart(), composing(cursor)};
  }
  if (const auto* edit = qobject_cast<const QLineEdit*>(w)) {
    // QLineEdit reports a selection start of -1 when nothing is selected, so the cursor position
    // stands in for it.
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    return TextState{!edit->isReadOnly(), true, static_cast<int>(edit->text().size()), start,
                     static_cast<int>(edit->selectedText().size()), false};
  }
  if (const auto* edit = qobject_cast<const LineField*>(w)) {
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    return TextState{!edit->isReadOnly(), true, static_cast<int>(edit->text().size()), start,
                     edit->selectionLength(), false};
  }
  return std::nullopt;
}

// Counts the vertical tab, the form feed, U+0085 and the Unicode line and paragraph separators
// too. Qt's documents keep a soft break inside a paragraph as U+2028, so one paragraph can still
// hold a break.
bool isLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == u'\n' || u == u'\v' || u == u'\f' || u == u'\r' || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool holdsLineBreak(const QString& text) { return std::any_of(text.begin(), text.end(), isLineBreak); }

// Whether a field's text holds a line break, read a paragraph at a time: a field of several paragraphs holds one
// between them.
bool holdsLineBreak(const QWidget* w) {
  if (const auto* view = qobject_cast<const ComposerTextView*>(w)) {
    // The count comes first: with two or more paragraphs no text is fetched, and with one the
    // first paragraph is the whole text.
    return view->paragraphCount() > 1 || holdsLineBreak(view->paragraphText(0));
  }
  const QTextDocument* document = nullptr;
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(w)) document = edit->document();
  if (const auto* edit = qobject_cast<const QTextEdit*>(w)) document = edit->document();
  if (document) return document->blockCount() > 1 || holdsLineBreak(document->firstBlock().text());
  if (const auto* edit = qobject_cast<const QLineEdit*>(w)) return holdsLineBreak(edit->text());
  if (const auto* edit = qobject_cast<const LineField*>(w)) return holdsLineBreak(edit->text());
  return false;
}

bool movesOwnMark(const QWidget* responder) {
  // A widget without the property gives an invalid variant, which reads as false.
  return responder && responder->property(TranscriptKeys::kMovesOwnMark).toBool();
}

}  // namespace

TranscriptKeys::TranscriptKeys(platform::AppEventMonitors& monitors) : monitors_(&monitors) {}

TranscriptKeys::~TranscriptKeys() {
  // The filter's lambda holds this object's address, so it must be removed before the object goes.
  // The registry is tested because it may already be gone.
  if (filter_ != 0 && monitors_) monitors_->remove(filter_);
}

void TranscriptKeys::registerHandler(const void* channel, const QUuid& token, QWidget* view, Perform perform,
                                     std::function<std::string()> describe) {
  platform::assertMainThread();
  // Replaces an earlier entry of the channel, token included. That is how the last registration
  // wins, and why the older token no longer removes anything.
  handlers_[channel] = Entry{token, view, std::move(perform), std::move(describe)};
  // Zero means that no filter is installed yet. Once added it stays until the destructor, even
  // while no handler is registered.
  if (filter_ == 0 && monitors_) {
    filter_ = monitors_->addFilter({QEvent::KeyPress, QEvent::ShortcutOverride}, [this](QObject* watched, QEvent* e) {
      auto* key = static_cast<QKeyEvent*>(e);
      if (e->type() == QEvent::ShortcutOverride) {
        // A key the transcript (or a text view keeping its caret) takes must not fire a menu shortcut first.
        const auto code = keyCode(key->key());
        if (!code) return false;
        const auto* w = qobject_cast<QWidget*>(watched);
        const QWidget* window = w ? w->window() : nullptr;
        const Entry* entry = entryFor(window);
        const Modifiers mods = modifiers(static_cast<int>(key->modifiers()));
        // The same exception as in handle: such a widget gets its plain keys, so they are not
        // claimed for the transcript here.
        if (mods.rawValue == 0 && movesOwnMark(QApplication::focusWidget())) return false;
        const bool commandArrow = mods == Modifiers(Modifiers::command) &&
                                  (*code == TranscriptKeyMap::kUpArrow || *code == TranscriptKeyMap::kDownArrow);
        if (entry || commandArrow) {
          // Accepting a ShortcutOverride makes Qt deliver the key as a KeyPress instead of running
          // a shortcut. Ctrl+Up and Ctrl+Down are accepted even when no entry or command is found.
          // The filter still returns false, since this event only asks a question and the press
          // itself comes next.
          if (TranscriptKeyMap::command(*code, mods, focus(QApplication::focusWidget())) || commandArrow) e->accept();
        }
        return false;
      }
      return handle(watched, key);
    });
  }
}

void TranscriptKeys::unregister(const void* channel, const QUuid& token) {
  const auto it = handlers_.find(channel);
  // If a view registers with token A, a second one follows with token B for the same channel, and
  // the first then unregisters late, A does not match B and the newer entry stays.
  if (it != handlers_.end() && it->second.token == token) handlers_.erase(it);
}

// A key outside this list gives nullopt, and both callers then leave the event alone. Keypad keys
// arrive with the same Qt key and map the same way.
std::optional<std::uint16_t> TranscriptKeys::keyCode(int qtKey) {
  switch (qtKey) {
    case Qt::Key_Space:
      return TranscriptKeyMap::kSpace;
    case Qt::Key_Home:
      return TranscriptKeyMap::kHome;
    case Qt::Key_PageUp:
      return TranscriptKeyMap::kPageUp;
    case Qt::Key_End:
      return TranscriptKeyMap::kEnd;
    case Qt::Key_PageDown:
      return TranscriptKeyMap::kPageDown;
    case Qt::Key_Down:
      return TranscriptKeyMap::kDownArrow;
    case Qt::Key_Up:
      return TranscriptKeyMap::kUpArrow;
    default:
      return std::nullopt;
  }
}

// Builds the set bit by bit, so Ctrl+Shift gives command and shift together. The keypad flag sets
// no bit: an arrow from the keypad still has a raw value of 0 and passes the tests for a plain
// key.
Modifiers TranscriptKeys::modifiers(int qtModifiers) {
  Modifiers set;
  if (qtModifiers & Qt::ControlModifier) set.rawValue |= Modifiers::command;
  if (qtModifiers & Qt::ShiftModifier) set.rawValue |= Modifiers::shift;
  if (qtModifiers & Qt::AltModifier) set.rawValue |= Modifiers::option;
  if (qtModifiers & Qt::MetaModifier) set.rawValue |= Modifiers::control;
  return set;
}

bool TranscriptKeys::isShown(const QWidget* view) {
  // isVisible stays true for a widget that is fully transparent, so the loop below looks at
  // opacities as well.
  if (!view || !view->window() || !view->isVisible()) return false;
  // The climb does not stop at the window: for a dialog with a parent, the parent's window is
  // tested too.
  for (const QWidget* w = view; w; w = w->parentWidget()) {
    if (w->isHidden()) return false;
    if (w->isWindow() && w->windowOpacity() < 0.01) return false;
    // An effect on a parent is applied to its children's drawing as well, so a faded container
    // hides everything inside it.
    if (const auto* effect = qobject_cast<const QGraphicsOpacityEffect*>(w->graphicsEffect())) {
      if (effect->isEnabled() && effect->opacity() < 0.01) return false;
    }
  }
  return true;
}

bool TranscriptKeys::isMultiLine(const QWidget* textView) {
  if (!textState(textView)) return false;
  if (holdsLineBreak(textView)) return true;
  // A line field shows one line however tall it is, so only a break in its text, tested above, can
  // make it count as multi-line.
  if (qobject_cast<const QLineEdit*>(textView) || qobject_cast<const LineField*>(textView)) return false;
  double inset = 0;
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(textView)) inset = edit->document()->documentMargin();
  if (const auto* edit = qobject_cast<const QTextEdit*>(textView)) inset = edit->document()->documentMargin();
  if (const auto* view = qobject_cast<const ComposerTextView*>(textView)) inset = view->documentMargin();
  const double lineHeight = QFontMetricsF(textView->font()).lineSpacing();
  // Text that wraps without a break shows only in the field's height. With a line spacing of 20
  // and a margin of 4, a height of 28 leaves 20 and is one line, while 48 leaves 40, above the
  // limit of 30, and is several. A tall field counts even when it is empty.
  return textView->height() - 2 * inset > 1.5 * lineHeight;
}

Focus TranscriptKeys::focus(const QWidget* responder) {
  if (!responder) return Focus::other;
  Focus result = Focus::other;
  // Text fields are recognised before the foreign test, so a field inside a web or terminal view
  // is still judged as text.
  if (const auto state = textState(responder)) {
    if (!state->editable) {
      // A read-only field has no caret to protect, so it is classed like a widget that makes no
      // claim to the keys.
      result = Focus::other;
    } else {
      result = state->textLength == 0 ? Focus::emptyText : Focus::textWithText;
    }
  } else if (isForeign(responder)) {
    result = Focus::foreign;
  } else if (qobject_cast<const QAbstractButton*>(responder) || qobject_cast<const QComboBox*>(responder) ||
             qobject_cast<const QTabBar*>(responder)) {
    result = Focus::control;
  }
  // A focused widget that the user cannot see loses its claim to the keys.
  if (result != Focus::other && !isShown(responder)) result = Focus::other;
  return result;
}

const TranscriptKeys::Entry* TranscriptKeys::entryFor(const QWidget* window) const {
  if (!window) return nullptr;
  for (const auto& [channel, entry] : handlers_) {
    // The view has to be really visible, not just registered, so a transcript on a covered page
    // that Qt has hidden is passed over. The returned pointer leads into handlers_ and holds only
    // until that entry is erased.
    if (entry.view && entry.view->window() == window && isShown(entry.view)) return &entry;
  }
  return nullptr;
}

bool TranscriptKeys::showsTranscript(const QWidget* window) const { return entryFor(window) != nullptr; }

void TranscriptKeys::log(const std::string& source, std::optional<TranscriptScrollCommand> command, bool handled,
                         const Entry* entry, std::optional<Focus> focus, const QWidget* responder) const {
  // Parts that are absent are still written, so each line has the same fields: "pass" for no
  // command, "none" for no entry and a dash for no focus or responder.
  std::string line = "key " + source + " " +
                     (command ? std::string(transcriptScrollCommandName(*command)) : std::string("pass")) +
                     " handled=" + (handled ? "true" : "false") +
                     " active=" + (entry && entry->describe ? entry->describe() : std::string("none")) +
                     " focus=" + (focus ? std::string(TranscriptKeyMap::focusName(*focus)) : std::string("-")) +
                     " responder=" + (responder ? responder->metaObject()->className() : "-");
  keysLog().notice(line);
}

// Returns true only after perform has run. All other ways out return false, and the key then
// reaches the focused widget as usual.
bool TranscriptKeys::handle(QObject* watched, QKeyEvent* event) {
  const auto code = keyCode(event->key());
  if (!code) return false;
  QWidget* responder = QApplication::focusWidget();
  const auto text = textState(responder);
  // While an input method composes, arrows and Space steer its candidates, so they are left to it.
  if (text && text->hasMarkedText) return false;
  const auto* target = qobject_cast<QWidget*>(watched);
  // The watched object need not be a widget; the window is then taken from the focused widget.
  const QWidget* window = target ? target->window() : responder ? responder->window() : nullptr;
  const Entry* entry = entryFor(window);
  // Not const: the two cases below may change the class before the key map is asked.
  Focus focus = TranscriptKeys::focus(responder);
  const Modifiers mods = modifiers(static_cast<int>(event->modifiers()));
  // A plain key goes to a transcript that moves its own mark with it.
  if (mods.rawValue == 0 && movesOwnMark(responder)) return false;
  // Shift with a paging key moves the far end of a text selection in the transcript: the selection takes it.
  if (mods == Modifiers(Modifiers::shift) && *code != TranscriptKeyMap::kSpace) {
    const auto* selecting = qobject_cast<TextSelectionView*>(responder);
    if (selecting && selecting->selection().anchor.peek()) return false;
  }
  const bool commandArrow = mods == Modifiers(Modifiers::command) &&
                            (*code == TranscriptKeyMap::kUpArrow || *code == TranscriptKeyMap::kDownArrow);
  // A list takes the plain arrows to move between its rows, but not Ctrl+Up and Ctrl+Down: those scroll the
  // transcript, as the menu's Scroll to Top and Scroll to Bottom say, wherever in the window the focus is.
  if (commandArrow && focus == Focus::foreign && qobject_cast<const QAbstractItemView*>(responder)) focus = Focus::other;
  if (focus == Focus::textWithText && commandArrow && text) {
    const bool keeps = TranscriptKeyMap::textViewKeepsArrow(*code == TranscriptKeyMap::kUpArrow,
                                                             isMultiLine(responder), text->location, text->length,
                                                             text->textLength);
    // Once the field has no use for the arrow, it is passed to the key map as an empty one, which
    // has no caret to move.
    if (!keeps) focus = Focus::emptyText;
  }
  // A scroll needs the active window and no modal dialog, so keys meant for a dialog do not move
  // the transcript behind it.
  const bool windowFree = window && window == QApplication::activeWindow() && !QApplication::activeModalWidget();
  const auto command = TranscriptKeyMap::command(*code, mods, focus);
  if (windowFree && entry && command) {
    // Written before perform runs, so the line shows the entry and the focus as they were at the
    // key press.
    log("monitor", command, true, entry, focus, responder);
    entry->perform(*command);
    return true;
  }
  // Of the keys that get this far and are passed on, only Ctrl+Up and Ctrl+Down are logged; a line
  // for each Space typed would drown the log.
  if (commandArrow) log("monitor", std::nullopt, false, entry, focus, responder);
  // Everything else (a text view keeping its caret included) goes on to the focused widget.
  return false;
}

bool TranscriptKeys::performFromMenu(TranscriptScrollCommand command) {
  // With no active window entryFor gets null and finds nothing. The attempt is logged all the same
  // and the result is false.
  const Entry* entry = entryFor(QApplication::activeWindow());
  log("menu", command, entry != nullptr, entry, std::nullopt, nullptr);
  if (!entry) return false;
  entry->perform(command);
  return true;
}

}  // namespace orvek
