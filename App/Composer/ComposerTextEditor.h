#pragma once

// The composer's multi-line text field. On top of the composer's text view it sends on Return (Shift-Return and
// Alt-Return insert a line break), grows with its text from a minimum to a maximum number of lines and then scrolls,
// types its placeholder on Tab when asked to, drives the owner's pop-up menu with the arrows, Tab, Return and Escape
// while the menu is open, offers pasted and dropped files and images to its owner as item providers (plain text is
// pasted as text, and so is a paste the owner declines), and reports clicks that cannot start typing. A long paste
// goes in a piece per turn of the event loop, so no step of it holds the window up; input to the field finishes it
// first, and wholeText() reads the field as the whole paste leaves it.
//
//   auto* editor = new ComposerTextEditor(parent);
//   editor->setLineLimits(1, 12);
//   connect(editor, &ComposerTextEditor::submitted, ...);
//   editor->setOnPasteItems([&](std::vector<ItemProvider> items) { return takeAttachments(std::move(items)); });

#include <QtCore/QStringList>

#include <functional>
#include <optional>
#include <vector>

#include "App/Composer/ItemProvider.h"
#include "App/Look/ComposerTextView.h"

class QMimeData;

namespace orvek {

class ComposerTextEditor : public ComposerTextView {
  Q_OBJECT

 public:
  explicit ComposerTextEditor(QWidget* parent = nullptr);

  void setLineLimits(int minLines, int maxLines);
  void setPlaceholder(const QString& text);
  QString placeholder() const { return placeholder_; }
  // The placeholder's lines as drawn in `room`: whole lines, the last one shortened with "…" when more follows.
  static QStringList placeholderLines(const QString& text, const QFont& font, QSize room);
  void setTabTypesPlaceholder(bool on) { tabTypesPlaceholder_ = on; }
  void setMenuNavigationActive(bool on) { menuNavigationActive_ = on; }
  bool menuNavigationActive() const { return menuNavigationActive_; }
  // Replaces the text when it differs from the whole text, keeping the cursor at the end (a paste still going in
  // stops: its text is replaced). A long text goes in a piece per turn, as a long paste does.
  void setTextIfDifferent(const QString& text);
  // The text as it stands once a paste still going in is in (the text shown, with the rest of the paste).
  QString wholeText() const;
  // Whether a long paste is still going in.
  bool pasteInProgress() const { return pastePosition_ >= 0; }
  // Puts the rest of a paste still going in into the field at once.
  void finishPaste();
  // A paste longer than this goes in pieces of about this many characters, one per turn of the event loop.
  static constexpr qsizetype kPastePieceCharacters = 32768;
  // The height for the current text within the line limits.
  int preferredHeight() const;

  // What the start of the text says, read only up to its first character that is not white space (and kept while
  // changes land after that character).
  struct Leading {
    bool hasContent = false;   // a character besides white space and line breaks
    bool commandLike = false;  // the first character besides white space and format marks is "!" or "/"
  };
  Leading leading();

  // Whether mime data holds files or images (what the owner takes as attachments).
  static bool holdsAttachments(const QMimeData* data);

  // Receives the items of a paste or a drop of files or images (never an empty list) and answers whether it took
  // them. A paste it declines is pasted as plain text; a drop it declines is refused. Until one is set every paste of
  // them is plain and every drop of them refused.
  using PasteItemsHandler = std::function<bool(std::vector<ItemProvider> items)>;
  void setOnPasteItems(PasteItemsHandler handler) { onPasteItems_ = std::move(handler); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 Q_SIGNALS:
  void submitted();
  void menuMoved(int delta);
  void menuChosen();
  void menuCompleted();
  void menuDismissed();
  void slashInserted();
  void attachmentDragChanged(bool hovering);
  void ineffectiveClick(const QString& reason);
  void focusChanged(bool focused);

 protected:
  bool event(QEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void updateHeight();
  // After a change of the text: the height, and the placeholder shown or taken away.
  void textMayHaveChanged();
  int lineHeight() const;
  // Offers the attachments of `data` to the owner: true when there were some and the owner took them.
  bool offerAttachments(const QMimeData& data);

  // Puts `text` in place of text[from, to) a piece per turn (the first one now). `quiet`: as a text set by the owner (no signal,
  // no undo history), else as a paste (one undo step).
  void beginPieces(int from, int to, QString text, bool quiet);
  // Inserts `pasteRest_` up to `end`; the last piece ends the paste.
  void insertPiece(qsizetype end, bool first);
  // Inserts the next piece of the paste still going in, and asks for the one after it.
  void insertPastePiece();
  // Forgets the paste going in (its undo history back on at once, or after the change in progress).
  void dropPieces(bool undoLater);
  // The end of the next piece of `pasteRest_` from `pasteAt_`: after a line break where there is one, never inside a
  // surrogate pair.
  static qsizetype pastePieceEnd(const QString& text, qsizetype from);

  // The paste going in: where its next piece goes (the end of what is in; -1: none going in), what its first piece
  // replaces, the pasted text and how much is in.
  int pastePosition_ = -1;
  int pasteReplaces_ = 0;
  QString pasteRest_;
  qsizetype pasteAt_ = 0;
  bool insertingPaste_ = false;
  bool quietPieces_ = false;
  PasteItemsHandler onPasteItems_;
  QString placeholder_;
  bool tabTypesPlaceholder_ = false;
  bool menuNavigationActive_ = false;
  int minLines_ = 1;
  int maxLines_ = 8;
  int lastHeight_ = -1;
  // The characters up to this position were read for `leading_`; -1: not read.
  int leadingReadTo_ = -1;
  Leading leading_;
};

}  // namespace orvek
