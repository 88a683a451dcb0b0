// The composer's text view as a widget: what it is set up with, the keys it takes, how it paints its text, cursor,
// selection and placeholder, its focus, blinking and context menu.

#include "App/Look/ComposerTextView.h"

#include <QtCore/QMimeData>
#include <QtGui/QAccessible>
#include <QtGui/QClipboard>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QFocusEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QIcon>
#include <QtGui/QKeyEvent>
#include <QtGui/QPaintEvent>
#include <QtGui/QPainter>
#include <QtGui/QResizeEvent>
#include <QtGui/QStyleHints>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>

#include <algorithm>

#include "App/Look/PieceTextLayout.h"

namespace orvek {

namespace {

// Whether a key's text is typed, as the plain text editor takes it.
bool isTypedText(const QKeyEvent* event) {
  const QString text = event->text();
  if (text.isEmpty()) return false;
  const QChar c = text.at(0);
  // Format characters such as the zero width joiner do not count as printable. They are tested
  // before the modifiers, so they are typed even with Control held.
  if (c.category() == QChar::Other_Format) return true;
  // The modifiers are compared whole, not masked: Control with Alt, as AltGr may arrive, still
  // types.
  if (event->modifiers() == Qt::ControlModifier || event->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier)) {
    return false;
  }
  if (c.isPrint()) return true;
  if (c.category() == QChar::Other_PrivateUse) return true;
  // Half of a surrogate pair is not printable by itself, so a character outside the basic plane is
  // known by its two halves.
  if (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) return true;
  return c == u'\t';
}

}  // namespace

// The accessible interface of a text view (ComposerTextViewAccessible.cpp).
QAccessibleInterface* accessibleTextView(const QString& key, QObject* object);

ComposerTextView::ComposerTextView(QWidget* parent)
    : QAbstractScrollArea(parent), layout_(document_, [this] { return layoutWidth(); }) {
  // A static local is set up once, so the factory is installed by the first view and not again by
  // later ones.
  static const bool accessible = [] {
    QAccessible::installFactory(&accessibleTextView);
    return true;
  }();
  (void)accessible;
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_KeyCompression);
  setAttribute(Qt::WA_InputMethodEnabled);
  setInputMethodHints(Qt::ImhMultiLine);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setCursor(Qt::IBeamCursor);
  setAcceptDrops(true);
  document_.setEdited([this](const Change& change, const ComposerTextDocument::Edit& edit) {
    documentEdited(change, edit);
  });
  // The font must be given before reset, which makes the paragraphs with the font held at that
  // moment.
  layout_.setFont(font());
  layout_.reset();
  updateScrollBar();
}

ComposerTextView::~ComposerTextView() = default;

// Adds to editedArea_ the part of the viewport this change may have altered. The height, the
// paragraph count and whether the text was empty must have been read before the change.
void ComposerTextView::noteEdited(int paragraph, qreal heightBefore, int paragraphsBefore, bool wasEmpty) {
  if (editedAll_) return;
  // Paragraphs that come or go move those below, and a text becoming empty or no longer empty
  // shows or hides the placeholder, so the whole viewport is painted.
  if (paragraphCount() != paragraphsBefore || wasEmpty || length() == 0) {
    editedAll_ = true;
    return;
  }
  const PieceTextLayout& layout = layout_.paragraph(paragraph);
  const int line = layout.firstLineLaidOutByLastChange();
  if (line >= layout.lineCount()) return;
  const qreal top = layout_.topOf(paragraph) + viewportOffsetY();
  const qreal bottom = layout_.paragraphHeight(paragraph) == heightBefore ? top + layout_.paragraphHeight(paragraph)
                                                                  : static_cast<qreal>(viewport()->height());
  // (A pixel beyond the lines above and below, where glyphs may reach.)
  const QRectF lines(0, top + layout.lineY(line), viewport()->width(), bottom - top - layout.lineY(line));
  editedArea_ |= lines.adjusted(0, -1, 0, 1).toAlignedRect();
}

QRect ComposerTextView::cursorPaintRect() const { return cursorRect().adjusted(-2, -1, 2 + cursorWidth_, 1); }

void ComposerTextView::setCursorWidth(int width) {
  width = std::max(0, width);
  if (width == cursorWidth_) return;
  cursorWidth_ = width;
  repaintAll();
}

void ComposerTextView::repaintEdited(bool selectionShown) {
  if (editedAll_ || selectionShown || hasPreedit()) {
    repaintAll();
    return;
  }
  // Three places need paint: the changed lines, where the cursor was last drawn, and where it is
  // now. Without the second, an old cursor could stay on a line the edit did not touch.
  viewport()->update(editedArea_ | drawnCursor_ | cursorPaintRect());
  editedArea_ = {};
}

void ComposerTextView::keyPressEvent(QKeyEvent* event) {
  // Selecting all and copying come before the read-only test, since they change no text and work
  // in both states.
  if (event == QKeySequence::SelectAll) {
    event->accept();
    selectAll();
    return;
  }
  if (event == QKeySequence::Copy) {
    event->accept();
    copy();
    return;
  }
  if (!readOnly_) {
    if (event == QKeySequence::SelectPreviousPage || event == QKeySequence::SelectNextPage) {
      event->accept();
      pageUpDown(event == QKeySequence::SelectNextPage, true);
      return;
    }
    if (event == QKeySequence::MoveToPreviousPage || event == QKeySequence::MoveToNextPage) {
      event->accept();
      pageUpDown(event == QKeySequence::MoveToNextPage, false);
      return;
    }
  } else {
    // Read only: the keys scroll.
    if (event->key() == Qt::Key_Space) {
      // Space scrolls a page down, with Shift a page up.
      event->accept();
      verticalScrollBar()->triggerAction(event->modifiers() & Qt::ShiftModifier ? QAbstractSlider::SliderPageStepSub
                                                                                : QAbstractSlider::SliderPageStepAdd);
      return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_Home) {
      event->accept();
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
      return;
    }
    if (event->modifiers() == Qt::NoModifier && event->key() == Qt::Key_End) {
      event->accept();
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
      return;
    }
    // Every other key ends here when read only, so nothing below needs to ask readOnly_ again.
    QAbstractScrollArea::keyPressEvent(event);
    return;
  }
  // A key the view takes shows the cursor (blinking goes on as it was).
  const auto showCursor = [this] {
    cursorOn_ = true;
    viewport()->update(cursorPaintRect());
  };
  // Keys that only move the cursor are done here, before commitPreedit and without doneEditing.
  if (cursorMoveKey(event)) {
    event->accept();
    showCursor();
    return;
  }
  // Noted before commitPreedit and before any edit, so that doneEditing is given the cursor and
  // anchor as they were when the key came.
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  const auto edited = [&] {
    doneEditing(oldPosition, oldAnchor);
    event->accept();
    showCursor();
    ensureCursorVisible();
  };
  commitPreedit();
  // Shift is let through, so Shift+Backspace deletes as well. With Control the key goes on to the
  // word deletion further down.
  if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier)) {
    if (hasSelection()) {
      removeSelection();
    } else if (position_ > 0) {
      // One character back (both halves of a surrogate pair), not a whole cluster.
      int from = position_ - 1;
      // With "a" and a surrogate pair before the cursor at 3, `from` goes from 2 to 1 and both
      // halves go. The test against the paragraph's start keeps the look back within the
      // paragraph.
      if (characterAt(from).isLowSurrogate() && from > document_.paragraphStart(paragraphAt(position_)) &&
          characterAt(from - 1).isHighSurrogate()) {
        --from;
      }
      record(removeText(from, position_), Kind::Deleting);
    } else {
      // At the text's start there is nothing to delete, but the key is still taken, so it does not
      // go on to the parent widget.
      event->accept();
      showCursor();
      ensureCursorVisible();
      return;
    }
    edited();
    return;
  }
  if (event == QKeySequence::InsertParagraphSeparator) {
    // In an empty paragraph the break takes an undo step of its own before it (one that changes nothing), as the
    // plain text editor's does.
    if (!hasSelection() && document_.paragraphLength(paragraphAt(position_)) == 0) {
      // Recorded but not applied, as a change of no text leaves the paragraphs as they are. It
      // still counts as a step: one undo takes the break back, the next changes nothing.
      record({Change{true, position_, {}, {}}}, Kind::Block);
    }
    typeText(QStringLiteral("\n"), false);
    edited();
    return;
  }
  if (event == QKeySequence::InsertLineSeparator) {
    // A line separator does not end the paragraph: it stays in it as a character, and toPlainText
    // gives it out as a line break.
    typeText(QString(QChar::LineSeparator), true);
    edited();
    return;
  }
  if (event == QKeySequence::Undo) {
    undo();
  } else if (event == QKeySequence::Redo) {
    redo();
  } else if (event == QKeySequence::Cut) {
    cut();
  } else if (event == QKeySequence::Paste) {
    paste();
  } else if (event == QKeySequence::Delete) {
    if (hasSelection()) {
      removeSelection();
    } else if (position_ < length()) {
      // Forward deletion goes by whole clusters, unlike Backspace: before an "e" with a combining
      // accent it takes both, while Backspace after them takes the accent alone.
      record(removeText(position_, nextPosition(position_, QTextLayout::SkipCharacters)), Kind::Deleting);
    }
  } else if (event == QKeySequence::DeleteEndOfWord || event == QKeySequence::DeleteStartOfWord) {
    if (!hasSelection()) {
      bool moved = true;
      // Without a selection, the stretch from the cursor to the word boundary is made the
      // selection, and removeSelection takes it out like one made by hand.
      const int to = movedPosition(event == QKeySequence::DeleteEndOfWord ? Move::NextWord : Move::PreviousWord,
                                   true, &moved);
      anchor_ = position_;
      position_ = to;
    }
    removeSelection();
  } else if (event == QKeySequence::DeleteEndOfLine) {
    // The end meant is the paragraph's, not that of the wrapped line. A selection is not removed
    // as such: the anchor is set to the cursor, and only text after the cursor goes.
    const int paragraph = paragraphAt(position_);
    const int end = document_.paragraphStart(paragraph) + document_.paragraphLength(paragraph);
    anchor_ = position_;
    // At the paragraph's last character that character; else to the paragraph's end.
    position_ = position_ == end - 1 ? nextPosition(position_, QTextLayout::SkipCharacters) : end;
    removeSelection();
  } else if (isTypedText(event)) {
    // Typing is tried after all the commands, so a key that stands for one of them is not typed
    // even when it carries text.
    typeText(event->text(), true);
  } else {
    // An ignored key goes on to the parent. It leaves without edited(), as no text was changed by
    // it.
    event->ignore();
    return;
  }
  edited();
}

void ComposerTextView::paintEvent(QPaintEvent* event) {
  // Has to come before any top is read, since laying out a paragraph can move all those below it.
  layOutShown();
  QPainter painter(viewport());
  const qreal offsetY = viewportOffsetY();
  QRect exposed = event->rect();
  // The right margin stays clear of selections running to the line's end (the lines wrap within the width).
  const int maxX = static_cast<int>(viewport()->width() - layout_.margin() + 1);
  exposed.setRight(std::min(exposed.right(), maxX));
  painter.setClipRect(exposed);
  painter.setPen(palette().text().color());
  const bool editable = !readOnly_;
  const int firstParagraph = topPosition().first;
  QTextLayout::FormatRange selected = selectionFormat();
  for (int i = firstParagraph; i < paragraphCount(); ++i) {
    const qreal top = layout_.topOf(i) + offsetY;
    // Tops only grow from here on, so the first paragraph below the viewport ends the loop; one
    // merely outside the exposed part is skipped.
    if (top > viewport()->height()) break;
    const qreal bottom = top + layout_.paragraphHeight(i);
    if (bottom < exposed.top() || top > exposed.bottom()) continue;
    const PieceTextLayout& layout = layout_.paragraph(i);
    const int start = document_.paragraphStart(i);
    // The break after the paragraph counts as its last position, so a cursor at the paragraph's
    // end belongs to this paragraph and not to the next.
    const int blockLength = static_cast<int>(paragraphText(i).size()) + 1;
    QList<QTextLayout::FormatRange> selections;
    if (hasSelection()) {
      // Counted from the paragraph's start and not clamped: a selection from 8 to 12 in a
      // paragraph starting at 10 gives -2 and 2.
      const int from = selectionStart() - start;
      const int to = selectionEnd() - start;
      if (from < blockLength && to > 0 && to > from) {
        QTextLayout::FormatRange range = selected;
        range.start = from;
        range.length = to - from;
        if (i == preeditParagraph_) {
          // The composed text is in the layout but not in the document's positions, so ranges are
          // stretched or shifted by it. With 3 characters composed at 5, a selection from 6 to 8
          // is drawn from 9 to 11, and one from 2 to 8 from 2 to 11.
          const int preeditAt = preeditPosition_ - start;
          if (range.start >= preeditAt) range.start += static_cast<int>(preedit_.size());
          if (range.start + range.length > preeditAt && from < preeditAt) {
            range.length += static_cast<int>(preedit_.size());
          }
        }
        selections.append(range);
      }
    }
    const QPointF at(layout_.margin(), top);
    layout.draw(&painter, at, selections, QRectF(exposed));
    // Where dragged text would go, in place of the cursor.
    if (dropPosition_ >= 0) {
      if (dropPosition_ >= start && dropPosition_ < start + blockLength) {
        layout.drawCursor(&painter, at, dropPosition_ - start, 1);
      }
      // The view's own cursor is left out in every paragraph while a drop position is shown.
      continue;
    }
    // The cursor (within the text being composed where it is: the input method may hide it there).
    if (editable && cursorOn_ && position_ >= start && position_ < start + blockLength &&
        !(i == preeditParagraph_ && !preeditCursorVisible_)) {
      int cursor = position_ - start;
      // The cursor's position stands at the start of the composed text; preeditCursor_ is how far
      // into that text it is drawn.
      if (i == preeditParagraph_ && cursor == preeditPosition_ - start) cursor += preeditCursor_;
      layout.drawCursor(&painter, at, cursor, cursorWidth_);
      // Kept for repaintEdited, which has to clear the cursor from this place after it moves.
      drawnCursor_ = cursorPaintRect();
    }
  }
  if (!placeholder_.isEmpty() && paragraphCount() == 1 && document_.paragraphLength(0) == 0 && !hasPreedit()) {
    painter.setPen(palette().placeholderText().color());
    // The placeholder is clipped to the whole exposed area again, as the narrower clip above is
    // meant for selections.
    painter.setClipRect(event->rect());
    const int margin = static_cast<int>(layout_.margin());
    const QRectF room = QRectF(viewport()->rect()).adjusted(margin, margin, 0, 0);
    painter.drawText(room, Qt::AlignTop | Qt::TextWordWrap, placeholder_);
  }
}

QTextLayout::FormatRange ComposerTextView::selectionFormat() const {
  QTextLayout::FormatRange range;
  // The colours depend on the focus, which is why gaining and losing it repaint the whole
  // viewport.
  const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
  range.format.setBackground(palette().brush(group, QPalette::Highlight));
  range.format.setForeground(palette().brush(group, QPalette::HighlightedText));
  QStyleOption option;
  option.initFrom(this);
  if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this)) {
    range.format.setProperty(QTextFormat::FullWidthSelection, true);
  }
  return range;
}

void ComposerTextView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The order matters: the lines are wrapped at the new width, then those shown are laid out, and
  // only then are the heights the scroll bar goes by up to date.
  layout_.wrapAt(layoutWidth());
  layOutShown();
  updateScrollBar();
}

void ComposerTextView::changeEvent(QEvent* event) {
  QAbstractScrollArea::changeEvent(event);
  if (event->type() == QEvent::FontChange) layOutAll();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) repaintAll();
}

bool ComposerTextView::event(QEvent* event) {
  // Qt sends this before it looks for a shortcut. Accepting it makes the key arrive as an ordinary
  // key press in keyPressEvent instead of setting off the shortcut.
  if (event->type() == QEvent::ShortcutOverride) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys the field takes itself before any shortcut of the window.
    if (key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::ShiftModifier ||
        key->modifiers() == Qt::KeypadModifier) {
      // Qt's key codes for characters lie below Key_Escape, where the special keys begin. So plain
      // and shifted characters are all taken here, and the special keys are picked one by one.
      if (key->key() < Qt::Key_Escape) {
        event->accept();
        return true;
      }
      switch (key->key()) {
        case Qt::Key_Return: case Qt::Key_Enter: case Qt::Key_Delete: case Qt::Key_Home: case Qt::Key_End:
        case Qt::Key_Backspace: case Qt::Key_Left: case Qt::Key_Right: case Qt::Key_Up: case Qt::Key_Down:
        case Qt::Key_Tab:
          event->accept();
          return true;
        default:
          break;
      }
    }
    // These are matched by the platform's bindings, so they cover combinations with Control or
    // Command that the test above leaves out.
    if (key == QKeySequence::Copy || key == QKeySequence::Paste || key == QKeySequence::Cut ||
        key == QKeySequence::Redo || key == QKeySequence::Undo || key == QKeySequence::MoveToNextWord ||
        key == QKeySequence::MoveToPreviousWord || key == QKeySequence::MoveToStartOfDocument ||
        key == QKeySequence::MoveToEndOfDocument || key == QKeySequence::SelectNextWord ||
        key == QKeySequence::SelectPreviousWord || key == QKeySequence::SelectStartOfLine ||
        key == QKeySequence::SelectEndOfLine || key == QKeySequence::SelectStartOfBlock ||
        key == QKeySequence::SelectEndOfBlock || key == QKeySequence::SelectStartOfDocument ||
        key == QKeySequence::SelectEndOfDocument || key == QKeySequence::SelectAll ||
        key == QKeySequence::DeleteStartOfWord || key == QKeySequence::DeleteEndOfWord) {
      event->accept();
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

void ComposerTextView::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  resetBlink();
  // The selection changes to its active colours, so more than the cursor has to be painted.
  repaintAll();
}

void ComposerTextView::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  blink_.stop();
  // Cleared along with the timer: stopping that alone could leave the cursor shown for good.
  cursorOn_ = false;
  repaintAll();
}

void ComposerTextView::resetBlink() {
  // (Blinking only while the view has the focus.)
  if (!hasFocus()) {
    blink_.stop();
    cursorOn_ = false;
    return;
  }
  const int flash = QGuiApplication::styleHints()->cursorFlashTime();
  // The flash time covers one showing and one hiding, so each takes half: 1000 gives a timer of
  // 500 milliseconds. Below 2 the half would be 0, so the timer is stopped and the cursor stays
  // on.
  if (flash >= 2) {
    blink_.start(flash / 2, this);
  } else {
    blink_.stop();
  }
  cursorOn_ = true;
  viewport()->update();
}

void ComposerTextView::repaintAll() {
  viewport()->update();
  // The whole viewport is due for painting, so what noteEdited gathered is covered and gathering
  // starts afresh.
  editedArea_ = {};
  editedAll_ = false;
}

void ComposerTextView::updateMicroFocus() { QWidget::updateMicroFocus(); }

void ComposerTextView::setPlaceholderText(const QString& text) {
  if (text == placeholder_) return;
  placeholder_ = text;
  repaintAll();
}

void ComposerTextView::setDocumentMargin(qreal margin) {
  if (margin == layout_.margin()) return;
  layout_.setMargin(margin);
  // setMargin only stores the number; the lines have to be laid out again to follow it, and the
  // cursor's place changes with them.
  layOutAll();
  updateMicroFocus();
}

void ComposerTextView::setReadOnly(bool readOnly) {
  if (readOnly == readOnly_) return;
  readOnly_ = readOnly;
  // Input methods are turned off with editing and on again with it, as they would put text in by a
  // way other than the keys.
  setAttribute(Qt::WA_InputMethodEnabled, !readOnly);
  viewport()->setCursor(readOnly ? Qt::ArrowCursor : Qt::IBeamCursor);
  resetBlink();
  repaintAll();
}

// Context menu.

QMenu* ComposerTextView::createStandardContextMenu() {
  // The view is the menu's parent, so a menu the caller does not delete lives as long as the view.
  auto* menu = new QMenu(this);
  const bool shortcuts = !QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus) &&
                         QGuiApplication::styleHints()->showShortcutsInContextMenus();
  const auto add = [&](const QString& text, QKeySequence::StandardKey key, const char* name, const char* icon,
                       auto slot, bool on) {
    QString label = text;
    const QKeySequence sequence(key);
    // The menu shows what follows a tab in the label as the shortcut's column. The text is display
    // only; the action is given no shortcut, as keyPressEvent handles the keys.
    if (shortcuts && !sequence.isEmpty()) label += u'\t' + sequence.toString(QKeySequence::NativeText);
    QAction* action = menu->addAction(label, this, slot);
    // The state is that of the moment the menu is made; it does not follow the text while the menu
    // is open.
    action->setEnabled(on);
    action->setObjectName(QString::fromLatin1(name));
    action->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
    return action;
  };
  if (!readOnly_) {
    add(tr("&Undo"), QKeySequence::Undo, "edit-undo", "edit-undo", &ComposerTextView::undo, isUndoAvailable());
    add(tr("&Redo"), QKeySequence::Redo, "edit-redo", "edit-redo", &ComposerTextView::redo, isRedoAvailable());
    menu->addSeparator();
    add(tr("Cu&t"), QKeySequence::Cut, "edit-cut", "edit-cut", &ComposerTextView::cut, hasSelection());
  }
  add(tr("&Copy"), QKeySequence::Copy, "edit-copy", "edit-copy", &ComposerTextView::copy, hasSelection());
  if (!readOnly_) {
    // The clipboard may have no data to give, so the pointer is tested before it is used.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    add(tr("&Paste"), QKeySequence::Paste, "edit-paste", "edit-paste", &ComposerTextView::paste,
        data && canInsertFromMimeData(data));
    // UnknownKey has no key sequence, so this label is shown without a shortcut.
    add(tr("Delete"), QKeySequence::UnknownKey, "edit-delete", "edit-delete", &ComposerTextView::deleteSelection,
        hasSelection());
  }
  menu->addSeparator();
  add(tr("Select All"), QKeySequence::SelectAll, "select-all", "edit-select-all", &ComposerTextView::selectAll,
      length() > 0);
  return menu;
}

void ComposerTextView::deleteSelection() {
  // Asked again here, since the selection may have gone after the menu was made.
  if (readOnly_ || !hasSelection()) return;
  const int oldPosition = position_;
  const int oldAnchor = anchor_;
  removeSelection();
  doneEditing(oldPosition, oldAnchor);
}

bool ComposerTextView::focusNextPrevChild(bool next) {
  // Tab is typed into the text unless it moves the focus.
  if (!tabChangesFocus_ && !readOnly_) return false;
  return QAbstractScrollArea::focusNextPrevChild(next);
}

void ComposerTextView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = createStandardContextMenu();
  // popup returns at once with the menu still open, so the menu has to delete itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

}  // namespace orvek
