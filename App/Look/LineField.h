#pragma once

// The app's one-line text field. It edits like a line edit (typing, input methods, moving by character in visual
// order and by word, Home/End, selecting with the mouse and Shift, double-click for a word and triple-click for all,
// Ctrl+A, cut, copy and paste with the X primary selection, undo and redo, a placeholder, read-only, a maximum
// length, a clear button, a context menu) but lays out only the stretch of its text around what it shows, so a key
// costs the same in a field of ten characters and in one of ten thousand.
//
//   auto* search = new orvek::LineField(bar);
//   search->setPlaceholderText(tr("Search"));
//   connect(search, &orvek::LineField::textEdited, this, [this](const QString& text) { model_->setQuery(...); });
//
// The stretch it lays out is cut only before a letter of the text's own direction that follows a space or another
// such letter, so the part it shows is shaped and ordered exactly as in the whole line. Text with explicit bidi
// embeddings or isolates, or with no such cut near what shows, is laid out whole.
//
// It draws the line-edit panel of the style, so a style sheet reaches it by its class ("orvek--LineField { ... }");
// `setBackgroundVisible(false)` leaves the panel out.
// The selection takes the accent role, the placeholder the tertiary text role, the text the palette's text colour.

#include <QtCore/QBasicTimer>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QTextLayout>
#include <QtWidgets/QWidget>

#include <memory>
#include <vector>

class QMenu;
class QStyleOptionFrame;
class QToolButton;

namespace orvek {

class LineField : public QWidget {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged USER true)
  Q_PROPERTY(QString placeholderText READ placeholderText WRITE setPlaceholderText)
  Q_PROPERTY(bool readOnly READ isReadOnly WRITE setReadOnly)
  Q_PROPERTY(int maxLength READ maxLength WRITE setMaxLength)
  Q_PROPERTY(int cursorPosition READ cursorPosition WRITE setCursorPosition NOTIFY cursorPositionChanged)
  Q_PROPERTY(bool frame READ hasFrame WRITE setFrame)
  Q_PROPERTY(QString selectedText READ selectedText)

 public:
  explicit LineField(QWidget* parent = nullptr);
  explicit LineField(const QString& text, QWidget* parent = nullptr);
  ~LineField() override;

  QString text() const { return text_; }
  // Replaces the text (cut to the maximum length), puts the cursor at its end and forgets the undo history. Emits
  // textChanged when the text differs, never textEdited.
  void setText(const QString& text);

  QString placeholderText() const { return placeholder_; }
  void setPlaceholderText(const QString& text);
  bool isReadOnly() const { return readOnly_; }
  void setReadOnly(bool readOnly);
  // 32767 unless set, as the toolkit's line edit.
  int maxLength() const { return maxLength_; }
  void setMaxLength(int length);
  bool hasFrame() const { return frame_; }
  void setFrame(bool frame);
  // Off: no panel is drawn behind the text, so the field reads as text on whatever holds it. (A style sheet would
  // do the same but fixes the field's colours to the palette of the moment it is applied.)
  void setBackgroundVisible(bool visible);
  Qt::Alignment alignment() const { return alignment_; }
  void setAlignment(Qt::Alignment alignment);
  // A button at the trailing end, shown while there is text, that clears it (and emits textEdited).
  void setClearButtonEnabled(bool enabled);
  bool isClearButtonEnabled() const { return !clearButton_.isNull(); }

  int cursorPosition() const { return cursor_; }
  void setCursorPosition(int position);
  // The text position nearest to `point` (in the field's coordinates).
  int cursorPositionAt(const QPoint& point);
  QRect cursorRect() const;

  bool hasSelectedText() const { return cursor_ != anchor_; }
  QString selectedText() const;
  // The start of the selection, or -1 when there is none.
  int selectionStart() const;
  int selectionEnd() const;
  int selectionLength() const;
  void setSelection(int start, int length);
  void deselect();

  bool isUndoAvailable() const { return !undo_.empty(); }
  bool isRedoAvailable() const { return !redo_.empty(); }

  // Moves the cursor, extending the selection when `mark` is set.
  void cursorForward(bool mark, int steps = 1);
  void cursorBackward(bool mark, int steps = 1);
  void cursorWordForward(bool mark);
  void cursorWordBackward(bool mark);
  // One step to the left or right as the text shows, whatever its direction.
  void cursorLeft(bool mark);
  void cursorRight(bool mark);
  void home(bool mark);
  void end(bool mark);
  // Deletes the selection, or the character before (after) the cursor.
  void backspace();
  void del();
  // Replaces the selection by `text` as one undo step, as a paste does (emits textEdited).
  void insert(const QString& text);

  // The first strong character's direction (the widget's when there is none).
  bool isRightToLeft() const;

  // The stretch of the text laid out now, as [start, end). Exposed for tests of the layout's window.
  std::pair<int, int> laidOutRange() const { return {windowStart_, windowEnd_}; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery property, QVariant argument) const;

  // The field's standard menu (undo, redo, cut, copy, paste, delete, select all), owned by the caller.
  QMenu* createStandardContextMenu();

 public Q_SLOTS:
  void clear();
  void selectAll();
  void undo();
  void redo();
  void cut();
  void copy() const;
  void paste();

 Q_SIGNALS:
  void textChanged(const QString& text);
  void textEdited(const QString& text);
  void returnPressed();
  void editingFinished();
  void cursorPositionChanged(int oldPosition, int newPosition);
  void selectionChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // One change of the text, as undo replays it.
  struct Edit {
    int position = 0;
    QString removed;
    QString inserted;
    int cursorBefore = 0;
    int anchorBefore = 0;
    bool typed = false;  // a run of typed characters merges into one step
  };

  void init();
  // Replaces [from, to) by `text` and records it for undo; returns whether the text changed.
  bool replace(int from, int to, const QString& text, bool typed);
  void applyEdit(const Edit& edit, bool forward);
  void finishEdit(bool edited);
  void moveCursorTo(int position, bool mark);
  void removeSelection();
  bool handleEditingKey(QKeyEvent* event);
  bool overridesShortcut(QKeyEvent* event) const;
  static bool isTypedText(const QKeyEvent* event);
  void copyTo(int mode) const;
  void pasteFrom(int mode);
  int previousCodePoint(int position) const;
  int nextGrapheme(int position) const;
  int previousGrapheme(int position) const;
  int wordStart(int position) const;
  int wordEnd(int position) const;
  void selectWordAt(int position);

  // The layout of the stretch around the cursor and the scroll offset inside it.
  QRect lineRect() const;
  void textLayoutChanged();
  void updateLayout();
  void buildLayout(int start, int end);
  bool isSafeCut(int position) const;
  int cutBefore(int position) const;
  int cutAfter(int position) const;
  void recut(int budget, double screenX);
  void scrollToCursor();
  bool coversView() const;
  int layoutCursor() const;
  int positionAtX(double x) const;
  void updateClearButton();
  void restartBlink();
  void emitCursorSignals();
  void initPanel(QStyleOptionFrame& option) const;
  QMargins effectiveTextMargins() const;
  int layoutBudget() const;
  double cursorX() const;

  QString text_;
  QString placeholder_;
  int cursor_ = 0;
  int anchor_ = 0;
  int maxLength_ = 32767;
  bool readOnly_ = false;
  bool frame_ = true;
  bool backgroundVisible_ = true;
  bool edited_ = false;  // edited since editingFinished was last emitted
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  QMargins textMargins_;

  std::vector<Edit> undo_;
  std::vector<Edit> redo_;
  bool mergeTyping_ = false;

  QString preedit_;
  int preeditCursor_ = 0;
  bool preeditCursorVisible_ = true;
  QList<QTextLayout::FormatRange> preeditFormats_;

  // Text facts, refreshed with each change of the text.
  bool rightToLeft_ = false;
  bool explicitBidi_ = false;

  std::unique_ptr<QTextLayout> layout_;
  int windowStart_ = 0;
  int windowEnd_ = 0;
  bool windowValid_ = false;
  bool layoutDirty_ = true;
  double scroll_ = 0;  // the layout's x at the line rect's left edge
  double cursorScreenX_ = 0;  // where the cursor showed after the last layout, from the line rect's left edge

  QBasicTimer blink_;
  bool cursorShown_ = true;
  QBasicTimer tripleClick_;
  QPoint tripleClickPoint_;
  bool selectingWithMouse_ = false;
  QPointer<QToolButton> clearButton_;
  int emittedCursor_ = 0;
  int emittedAnchor_ = 0;
};

}  // namespace orvek
