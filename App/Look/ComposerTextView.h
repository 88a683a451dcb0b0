#pragma once

// The composer's plain text editor: the text, its cursor and selection, keys, mouse, clipboard, undo and input
// methods, as a plain text editor offers them, over paragraphs laid out a line at a time (PieceTextLayout), so a key
// costs the same whatever the length of the paragraph it lands in. It draws, places lines and moves the cursor as the
// toolkit's plain text editor does: the same text, cursor positions, cursor rectangles and pictures for the same keys
// and clicks. A key repaints only the lines it laid out again. A text of more than a few hundred paragraphs is laid
// out where it shows, each paragraph not yet read placed as one line, as the plain text editor places it, so a long
// paste costs a screenful of layout.
//
// It is split as lasting editors are: the text with its paragraphs and undo history is a model of its own, with no
// widget (ComposerTextDocument, its undo steps in ComposerTextHistory); its paragraphs laid out and placed one under
// another follow the model's edits (ComposerTextLayout); the view takes input and paints. The view's code goes by
// concern: edits made through the model and what they repaint (ComposerTextViewEditing.cpp), cursor moves
// (ComposerTextViewCursor.cpp), scrolling and where a position's cursor stands (ComposerTextViewScrolling.cpp), the
// pointer, drag and drop and the clipboard (ComposerTextViewMouse.cpp), input methods
// (ComposerTextViewInputMethod.cpp), assistive technology (ComposerTextViewAccessible.cpp), and the widget's set-up,
// keys and painting (ComposerTextView.cpp).
//
//   auto* view = new ComposerTextView(parent);
//   view->setPlainText(QStringLiteral("hello"));
//   view->setCursorPosition(5);
//   connect(view, &ComposerTextView::textChanged, ...);

#include <QtCore/QBasicTimer>
#include <QtCore/QPointF>
#include <QtCore/QString>
#include <QtGui/QTextCursor>
#include <QtGui/QTextLayout>
#include <QtWidgets/QAbstractScrollArea>

#include <algorithm>
#include <utility>
#include <vector>

#include "App/Look/ComposerTextDocument.h"
#include "App/Look/ComposerTextLayout.h"

class QMenu;
class QMimeData;

namespace orvek {

class ComposerTextView : public QAbstractScrollArea {
  Q_OBJECT

 public:
  explicit ComposerTextView(QWidget* parent = nullptr);
  ~ComposerTextView() override;

  // The text with its paragraphs joined by line breaks (and no-break spaces read as spaces, as the plain text
  // editor reads them).
  QString toPlainText() const;
  // Replaces the text (the undo history goes, the cursor goes to the start).
  void setPlainText(const QString& text);
  // Types `text` at the cursor (in place of the selection), as one undo step.
  void insertPlainText(const QString& text);
  void clear() { setPlainText({}); }
  // Replaces text[position, position + removed) with `text` as one undo step, the cursor moved with the text around it.
  // `joinLastStep`: as part of the last undo step instead (a text put in over several turns, undone at once).
  void replaceText(int position, int removed, const QString& text, bool joinLastStep = false);

  // Positions count the characters of the paragraphs and one between each two.
  int length() const { return document_.length(); }
  int position() const { return position_; }
  int anchor() const { return anchor_; }
  bool hasSelection() const { return position_ != anchor_; }
  int selectionStart() const { return std::min(position_, anchor_); }
  int selectionEnd() const { return std::max(position_, anchor_); }
  QString selectedText() const;
  void setCursorPosition(int position, bool keepAnchor = false);
  // Moves the cursor as the plain text editor's moveCursor moves it, and brings it into view (moves through tables
  // leave it where it is).
  void moveCursor(QTextCursor::MoveOperation operation, QTextCursor::MoveMode mode = QTextCursor::MoveAnchor);
  void selectAll();

  int paragraphCount() const { return document_.paragraphCount(); }
  QString paragraphText(int paragraph) const { return document_.paragraphText(paragraph); }
  // The paragraph holding `position`.
  int paragraphAt(int position) const { return document_.paragraphAt(position); }
  int paragraphStart(int paragraph) const { return document_.paragraphStart(paragraph); }
  // Lines of all paragraphs as laid out at the current width.
  int lineCount() const { return layout_.lineCount(); }

  // The cursor's rectangle (of `position`) in the viewport.
  QRect cursorRect() const;
  QRect cursorRect(int position) const;
  // Not rounded, from the top paragraph's top.
  QRectF cursorRectF(int position) const;
  // The position under `point` of the viewport.
  int cursorPositionAt(const QPoint& point) const;
  void ensureCursorVisible();

  void setPlaceholderText(const QString& text);
  QString placeholderText() const { return placeholder_; }
  void setReadOnly(bool readOnly);
  bool isReadOnly() const { return readOnly_; }
  // Whether an input method is composing text in the field (its preedit is on show).
  bool hasPreedit() const { return preeditParagraph_ >= 0; }
  bool isUndoAvailable() const { return document_.canUndo(); }
  bool isRedoAvailable() const { return document_.canRedo(); }
  // Whether Tab and Shift+Tab move the focus on (else they are typed, as the plain text editor types them).
  // The cursor's width in pixels (0: none drawn).
  void setCursorWidth(int width);
  int cursorWidth() const { return cursorWidth_; }
  void setTabChangesFocus(bool on) { tabChangesFocus_ = on; }
  void setUndoRedoEnabled(bool enabled);
  bool isUndoRedoEnabled() const { return document_.undoEnabled(); }
  // The space around the text (the plain text editor's document margin: 4 unless set).
  void setDocumentMargin(qreal margin);
  qreal documentMargin() const { return layout_.margin(); }
  static constexpr qreal kDefaultMargin = 4;

  QMenu* createStandardContextMenu();
  // The mime data a copy of the selection puts on the clipboard, and what a paste of `source` inserts.
  virtual QMimeData* createMimeDataFromSelection() const;
  virtual bool canInsertFromMimeData(const QMimeData* source) const;
  virtual void insertFromMimeData(const QMimeData* source);

  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 public Q_SLOTS:
  void undo();
  void redo();
  void cut();
  void copy();
  void paste();
  // Removes the selected text.
  void deleteSelection();

 Q_SIGNALS:
  void textChanged();
  // `removed` characters at `position` were replaced by `added` ones.
  void contentsChange(int position, int removed, int added);
  void cursorPositionChanged();
  void selectionChanged();
  void copyAvailable(bool yes);
  void undoAvailable(bool available);
  void redoAvailable(bool available);

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  bool focusNextPrevChild(bool next) override;

 private:
  friend class ComposerTextViewAccessible;
  // The text between two positions, as selectedText gives it.
  QString textBetween(int from, int to) const { return document_.textBetween(from, to); }
  // Tells assistive technology what changed.
  void announceChange(int position, int removed, int added);
  void announceCursor();
  void announceSelection();

  using Change = ComposerTextDocument::Change;
  using Kind = ComposerTextDocument::Kind;
  enum class Move {
    Left, Right, PreviousCharacter, NextCharacter, WordLeft, WordRight, PreviousWord, NextWord, StartOfLine,
    EndOfLine, StartOfBlock, EndOfBlock, Start, End, Up, Down, StartOfWord, EndOfWord, NextBlock, PreviousBlock
  };

  // What follows each change of the text: the layout, the cursor and anchor moved with the text, what to repaint,
  // and who is told.
  void documentEdited(const Change& change, const ComposerTextDocument::Edit& edit);
  // Makes `changes` (each applied in turn) one undo step, or part of the last one, and tells what became available.
  void record(std::vector<Change> changes, Kind kind);
  // Replaces the selection with `text` (paragraph breaks as changes of their own), recorded as one step; `typing`: as
  // a key types it; `joinLastStep`: as part of the last step.
  void typeText(const QString& text, bool typing, bool joinLastStep = false);
  void removeSelection();
  // Removes text[from, to) (one change per paragraph break) and inserts `text` at `at`, as new text, returning the
  // changes made.
  std::vector<Change> removeText(int from, int to);
  std::vector<Change> insertText(int at, const QString& text);
  void doneEditing(int oldPosition, int oldAnchor);
  // Undoes (`back`) or redoes the next step.
  void replay(bool back);
  bool moveCursor(Move move, bool keepAnchor);
  int movedPosition(Move move, bool keepAnchor, bool* moved) const;
  // Where `move` takes a cursor at `from` with its anchor at `anchor`.
  int movedFrom(int from, int anchor, Move move, bool keepAnchor, bool* moved) const;
  bool cursorMoveKey(QKeyEvent* event);
  void pageUpDown(bool down, bool keepAnchor);
  int nextPosition(int position, QTextLayout::CursorMode mode) const;
  int previousPosition(int position, QTextLayout::CursorMode mode) const;
  bool paragraphRightToLeft(int paragraph) const;
  bool atWordSeparator(int position) const;
  bool isWhiteSpace(int position) const;
  QChar characterAt(int position) const { return document_.characterAt(position); }
  void selectWordAt(int position);
  void extendWordwise(int position);
  void extendBlockwise(int position);
  // Extends the selection to `position` by paragraphs after a triple click, by words after a double click, else as is.
  void extendSelection(int position);
  void setSelection(int anchor, int position);
  void updateX();

  // Layout and geometry.
  // The width the lines wrap at.
  qreal layoutWidth() const;
  // Every paragraph laid out again (a new font or margin).
  void layOutAll();
  // Lays out the paragraphs a user can see or that size the view (the first lines of the text, the view's lines from
  // its top): a paragraph not laid out is placed as one line until it is.
  void layOutShown();
  // The top line (of all paragraphs) the viewport shows first, and what to add to a y of the text for the viewport's.
  int topLine() const;
  qreal viewportOffsetY() const;
  // How far the view is scrolled within the top line's paragraph (the margin above the first, negative).
  qreal verticalOffset() const;
  void setTopLine(int line);
  // Makes `line` the top line (the scroll bar already there).
  void moveTop(int line);
  std::pair<int, int> topPosition() const;
  void updateScrollBar();
  void repaintAll();
  // Repaints what the edits left to paint again, and the cursor where it was and where it is.
  void repaintEdited(bool selectionShown);
  // Notes the lines of `paragraph` an edit laid out again.
  void noteEdited(int paragraph, qreal heightBefore, int paragraphsBefore, bool wasEmpty);
  QRect cursorPaintRect() const;
  void resetBlink();
  void updateMicroFocus();
  QTextLayout::FormatRange selectionFormat() const;

  // Input method.
  void commitPreedit();
  // Shows the preedit text in its paragraph's layout (or takes it out).
  void showPreedit(bool on);

  void setClipboardSelection();
  void startDrag();

  // The text, and its paragraphs laid out (the paragraph showing the input method's text holds that text too).
  ComposerTextDocument document_;
  ComposerTextLayout layout_;
  bool layingOutShown_ = false;
  int position_ = 0;
  int anchor_ = 0;
  // The x the cursor keeps through moves up and down; below 0: to be read again.
  qreal x_ = -1;
  // The text's revision textChanged told of last.
  int reportedRevision_ = 0;
  QString placeholder_;
  bool readOnly_ = false;
  bool tabChangesFocus_ = false;
  bool cursorOn_ = false;
  int cursorWidth_ = 1;
  QBasicTimer blink_;
  // What the edits since the last repaint left to paint again (viewport coordinates): the lines they laid out anew,
  // down to their paragraph's end, or to the view's bottom where a paragraph's height changed; the whole view once
  // one added or took away paragraphs, or filled or emptied the text (the placeholder comes or goes).
  QRect editedArea_;
  bool editedAll_ = false;
  // Where the cursor was drawn last, to be painted over when it moves.
  QRect drawnCursor_;
  // Mouse.
  bool mousePressed_ = false;
  QBasicTimer tripleClick_;
  QPointF tripleClickPoint_;
  qreal lastMouseX_ = 0;
  // A press on the selection, which a move may turn into dragging it; where text dragged over the view would go.
  bool mightStartDrag_ = false;
  QPoint mousePressPoint_;
  int dropPosition_ = -1;
  // The word a double click selected, which a drag then extends by words; the paragraph a triple click selected.
  int wordStart_ = -1;
  int wordEnd_ = -1;
  int blockStart_ = -1;
  int blockEnd_ = -1;
  // The input method's text being composed, where it shows and its formats and cursor.
  QString preedit_;
  // The paragraph showing it (-1: none shown).
  int preeditParagraph_ = -1;
  int preeditPosition_ = 0;
  int preeditCursor_ = 0;
  bool preeditCursorVisible_ = true;
  QList<QTextLayout::FormatRange> preeditFormats_;
  // Top of the view: the line shown first (a paragraph and its line), and what is left of a pixel when the view
  // scrolled by whole ones.
  int topParagraph_ = 0;
  int topWithin_ = 0;
  qreal fracture_ = 0;
  bool pageUpDownYValid_ = false;
  qreal pageUpDownY_ = 0;
};

}  // namespace orvek
