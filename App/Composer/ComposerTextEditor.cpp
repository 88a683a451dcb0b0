#include "App/Composer/ComposerTextEditor.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextLayout>
#include <QtWidgets/QScrollBar>

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "App/Look/Colors.h"
#include "App/Networking/Clipboard.h"

namespace orvek {

namespace {

// A pasted text with its line ends as the document keeps them: a carriage return, alone or before a line feed, is
// one line break.
QString withLineFeeds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(u'\r', u'\n');
  return text;
}

// Part of a text about to go into the document as the document's plain text reads it back.
QString asPlainTextReadsIt(QStringView text) {
  QString out = text.toString();
  for (QChar& c : out) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
      c = u'\n';
    } else if (c == QChar::Nbsp) {
      c = u' ';
    }
  }
  return out;
}

}  // namespace

ComposerTextEditor::ComposerTextEditor(QWidget* parent) : ComposerTextView(parent) {
  // The screen's tests and keyboard order know the field as "composer"; assistive technology by its identifier.
  setObjectName(QStringLiteral("composer"));
  setAccessibleName(QStringLiteral("composer-text-field"));
  // Its paste reads the clipboard through a copy of its own (insertFromMimeData), attachments included.
  setProperty(kPastesThroughOwnCopy, true);
  setFrameShape(QFrame::NoFrame);
  // Tab moves on to the next control, except where the menu or the placeholder takes it.
  setTabChangesFocus(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setDocumentMargin(2);
  viewport()->setAutoFillBackground(false);
  connect(this, &ComposerTextView::contentsChange, this, [this](int position, int, int) {
    if (position <= leadingReadTo_) leadingReadTo_ = -1;
    if (pastePosition_ < 0 || insertingPaste_) return;
    // A change besides the paste's own pieces (the program replaced the text) ends the paste going in.
    dropPieces(true);
  });
  connect(this, &ComposerTextView::textChanged, this, [this] { textMayHaveChanged(); });
  updateHeight();
}

void ComposerTextEditor::textMayHaveChanged() {
  // (The view repaints the text's changes, and the whole field when the text fills or empties, which shows or hides
  // the placeholder.)
  updateHeight();
}

void ComposerTextEditor::setLineLimits(int minLines, int maxLines) {
  minLines_ = std::max(1, minLines);
  maxLines_ = std::max(1, maxLines);
  updateHeight();
}

void ComposerTextEditor::setPlaceholder(const QString& text) {
  if (placeholder_ == text) return;
  placeholder_ = text;
  setAccessibleDescription(text);
  if (length() == 0) viewport()->update();
}

void ComposerTextEditor::setTextIfDifferent(const QString& text) {
  if (wholeText() == text) return;
  dropPieces(false);
  const QSignalBlocker block(this);
  if (text.size() <= kPastePieceCharacters) {
    setPlainText(text);
    moveCursor(QTextCursor::End);
  } else {
    // A long text goes in a piece per turn, as a long paste does, but as setting a text does: unreported (its owner
    // set it) and with no undo history.
    setPlainText(QString());
    beginPieces(0, 0, withLineFeeds(text), true);
  }
  // (Its signals were held back: what follows the text is read again here.)
  leadingReadTo_ = -1;
  updateHeight();
  viewport()->update();
}

QString ComposerTextEditor::wholeText() const {
  QString text = toPlainText();
  if (pastePosition_ >= 0) text.insert(pastePosition_, asPlainTextReadsIt(QStringView(pasteRest_).mid(pasteAt_)));
  return text;
}

qsizetype ComposerTextEditor::pastePieceEnd(const QString& text, qsizetype from) {
  const qsizetype limit = from + kPastePieceCharacters;
  if (limit >= text.size()) return text.size();
  // After the last line feed of the piece; without one, never between the two halves of a surrogate pair.
  const qsizetype lineFeed = text.lastIndexOf(u'\n', limit - 1);
  if (lineFeed >= from + kPastePieceCharacters / 2) return lineFeed + 1;
  qsizetype end = limit;
  while (end > from + 1 && text.at(end).isLowSurrogate()) --end;
  return end;
}

void ComposerTextEditor::beginPieces(int from, int to, QString text, bool quiet) {
  pasteRest_ = std::move(text);
  pasteAt_ = 0;
  quietPieces_ = quiet;
  pastePosition_ = from;
  pasteReplaces_ = to - from;
  // Pieces set as a text leave no undo history (turning it off clears it, as setting a text does).
  if (quiet) setUndoRedoEnabled(false);
  insertPiece(pastePieceEnd(pasteRest_, 0), true);
  if (pastePosition_ < 0) return;
  ensureCursorVisible();
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self) self->insertPastePiece();
  });
}

void ComposerTextEditor::insertPiece(qsizetype end, bool first) {
  std::optional<QSignalBlocker> block;
  if (quietPieces_) block.emplace(this);
  insertingPaste_ = true;
  const QString piece = pasteRest_.mid(pasteAt_, end - pasteAt_);
  // One undo step for the whole paste: the first piece replaces the selection, the others join its step.
  replaceText(pastePosition_, first ? pasteReplaces_ : 0, piece, !first);
  insertingPaste_ = false;
  pastePosition_ += static_cast<int>(asPlainTextReadsIt(piece).size());
  pasteAt_ = end;
  if (quietPieces_) {
    leadingReadTo_ = -1;
    updateHeight();
  }
  if (pasteAt_ < pasteRest_.size()) {
    setCursorPosition(pastePosition_);
    return;
  }
  // The last piece.
  const int done = pastePosition_;
  const bool quiet = quietPieces_;
  dropPieces(false);
  setCursorPosition(done);
  ensureCursorVisible();
  // The field's owner reads the text again now that it is whole (a text it set it knows).
  if (!quiet) Q_EMIT textChanged();
}

void ComposerTextEditor::dropPieces(bool undoLater) {
  pastePosition_ = -1;
  pasteReplaces_ = 0;
  pasteRest_.clear();
  pasteAt_ = 0;
  if (!std::exchange(quietPieces_, false)) return;
  if (!undoLater) {
    setUndoRedoEnabled(true);
    return;
  }
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self && !self->quietPieces_) self->setUndoRedoEnabled(true);
  });
}

void ComposerTextEditor::insertPastePiece() {
  if (pastePosition_ < 0) return;
  insertPiece(pastePieceEnd(pasteRest_, pasteAt_), false);
  if (pastePosition_ < 0) return;
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self) self->insertPastePiece();
  });
}

void ComposerTextEditor::finishPaste() {
  // The whole rest as the one last piece.
  if (pastePosition_ >= 0) insertPiece(pasteRest_.size(), false);
}

bool ComposerTextEditor::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::ShortcutOverride:
    case QEvent::InputMethod:
      finishPaste();
      break;
    default:
      break;
  }
  return ComposerTextView::event(event);
}

bool ComposerTextEditor::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::DragEnter:
    case QEvent::Drop:
    case QEvent::ContextMenu:
      finishPaste();
      break;
    default:
      break;
  }
  return ComposerTextView::viewportEvent(event);
}

ComposerTextEditor::Leading ComposerTextEditor::leading() {
  if (leadingReadTo_ >= 0) return leading_;
  const int end = length();
  Leading found;
  int at = end;
  // (The break between two paragraphs is white space too.)
  for (int paragraph = 0; paragraph < paragraphCount() && at == end; ++paragraph) {
    const QString text = paragraphText(paragraph);
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar c = text.at(i);
      if (c.isSpace()) continue;
      found.hasContent = true;
      if (c.category() == QChar::Other_Format) continue;
      found.commandLike = c == u'!' || c == u'/';
      at = paragraphStart(paragraph) + static_cast<int>(i);
      break;
    }
  }
  leading_ = found;
  leadingReadTo_ = at;
  return leading_;
}

int ComposerTextEditor::lineHeight() const { return QFontMetrics(font()).lineSpacing(); }

int ComposerTextEditor::preferredHeight() const {
  const int line = lineHeight();
  const int margins = static_cast<int>(std::ceil(documentMargin() * 2)) + contentsMargins().top() +
                      contentsMargins().bottom();
  int lines = std::max(1, lineCount());
  if (length() == 0 && !placeholder_.isEmpty() && viewport()->width() > 0) {
    const QRect bounds = QFontMetrics(font()).boundingRect(QRect(0, 0, viewport()->width() - 4, 10000),
                                                           Qt::TextWordWrap, placeholder_);
    lines = std::max(lines, (bounds.height() + line - 1) / line);
  }
  lines = std::clamp(lines, minLines_, std::max(minLines_, maxLines_));
  // The last line's descent and the cursor need a little room beyond the line spacing.
  return lines * line + margins + 4;
}

void ComposerTextEditor::updateHeight() {
  // The scroller shows only once the text passes the tallest the field grows to.
  const bool capped = paragraphCount() > maxLines_ || lineCount() > maxLines_;
  // Setting a policy lays the scroll area out again even when it is the same one: only a change is set.
  const auto policy = capped ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
  if (verticalScrollBarPolicy() != policy) setVerticalScrollBarPolicy(policy);
  const int h = preferredHeight();
  if (std::abs(h - lastHeight_) <= 0) return;
  lastHeight_ = h;
  setFixedHeight(h);
  updateGeometry();
}

QSize ComposerTextEditor::sizeHint() const { return {200, preferredHeight()}; }
QSize ComposerTextEditor::minimumSizeHint() const { return {60, preferredHeight()}; }

void ComposerTextEditor::resizeEvent(QResizeEvent* event) {
  ComposerTextView::resizeEvent(event);
  updateHeight();
}

void ComposerTextEditor::keyPressEvent(QKeyEvent* event) {
  const auto mods = event->modifiers();
  const bool shiftOrAlt = mods & (Qt::ShiftModifier | Qt::AltModifier);
  const int key = event->key();
  if (menuNavigationActive_) {
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !shiftOrAlt) {
      Q_EMIT menuChosen();
      return;
    }
    if (key == Qt::Key_Tab && !(mods & Qt::ShiftModifier)) {
      Q_EMIT menuCompleted();
      return;
    }
    if (key == Qt::Key_Backtab || (key == Qt::Key_Tab && (mods & Qt::ShiftModifier)) || key == Qt::Key_Up) {
      Q_EMIT menuMoved(-1);
      return;
    }
    if (key == Qt::Key_Down) {
      Q_EMIT menuMoved(+1);
      return;
    }
    if (key == Qt::Key_Escape) {
      Q_EMIT menuDismissed();
      return;
    }
  }
  if (key == Qt::Key_Tab && tabTypesPlaceholder_ && length() == 0 && !placeholder_.isEmpty() &&
      !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
    insertPlainText(placeholder_);
    return;
  }
  if (key == Qt::Key_Return && !shiftOrAlt) {
    Q_EMIT submitted();
    return;
  }
  if (key == Qt::Key_Return && (mods & Qt::ShiftModifier)) {
    // A line break, whatever the modifiers ask the base editor for.
    insertPlainText(QStringLiteral("\n"));
    return;
  }
  if (key == Qt::Key_Return && (mods & Qt::AltModifier)) {
    insertPlainText(QStringLiteral("\n"));
    return;
  }
  const bool slash = event->text() == QStringLiteral("/");
  ComposerTextView::keyPressEvent(event);
  if (slash) Q_EMIT slashInserted();
}

bool ComposerTextEditor::focusNextPrevChild(bool next) {
  if (menuNavigationActive_) return false;
  if (next && tabTypesPlaceholder_ && length() == 0 && !placeholder_.isEmpty()) return false;
  return ComposerTextView::focusNextPrevChild(next);
}

bool ComposerTextEditor::holdsAttachments(const QMimeData* data) {
  if (!data) return false;
  if (data->hasImage()) return true;
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      if (url.isLocalFile()) return true;
    }
  }
  return false;
}

bool ComposerTextEditor::canInsertFromMimeData(const QMimeData* source) const {
  // Answered from the listed formats alone: the source may be another program's offer that is gone by the time its
  // data would be read (this is asked on every drag move and for the Paste command).
  if (!source) return false;
  for (const QString& format : source->formats()) {
    if (format.startsWith(QLatin1String("text/")) || format.startsWith(QLatin1String("image/")) ||
        format == QLatin1String("application/x-qt-image")) {
      return true;
    }
  }
  return false;
}

bool ComposerTextEditor::offerAttachments(const QMimeData& data) {
  if (!holdsAttachments(&data) || !onPasteItems_) return false;
  auto items = itemProvidersFromMimeData(data);
  if (items.empty()) return false;
  return onPasteItems_(std::move(items));
}

void ComposerTextEditor::insertFromMimeData(const QMimeData* source) {
  // The clipboard's offer can vanish while it is read (the program that copied has closed): it is read once into a
  // copy of our own, and nothing is pasted when there was nothing left to read.
  const auto copy = snapshotMimeData(source);
  if (!copy) return;
  // Attachments the owner does not take are pasted as what text they carry.
  if (offerAttachments(*copy)) return;
  finishPaste();
  const QString text = withLineFeeds(copy->text());
  if (text.size() <= kPastePieceCharacters || isReadOnly()) {
    ComposerTextView::insertFromMimeData(copy.get());
    return;
  }
  // A long text goes in a piece per turn: the first replaces the selection, the others follow it, all one undo step.
  beginPieces(selectionStart(), selectionEnd(), text, false);
}

void ComposerTextEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (holdsAttachments(event->mimeData())) {
    Q_EMIT attachmentDragChanged(true);
    event->acceptProposedAction();
    return;
  }
  ComposerTextView::dragEnterEvent(event);
}

void ComposerTextEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (holdsAttachments(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  ComposerTextView::dragMoveEvent(event);
}

void ComposerTextEditor::dragLeaveEvent(QDragLeaveEvent* event) {
  Q_EMIT attachmentDragChanged(false);
  ComposerTextView::dragLeaveEvent(event);
}

void ComposerTextEditor::dropEvent(QDropEvent* event) {
  if (holdsAttachments(event->mimeData())) {
    Q_EMIT attachmentDragChanged(false);
    const auto copy = snapshotMimeData(event->mimeData());
    if (copy && offerAttachments(*copy)) {
      event->acceptProposedAction();
    } else {
      event->ignore();
    }
    return;
  }
  ComposerTextView::dropEvent(event);
}

void ComposerTextEditor::mousePressEvent(QMouseEvent* event) {
  const bool editable = !isReadOnly() && isEnabled();
  ComposerTextView::mousePressEvent(event);
  if (!editable) {
    Q_EMIT ineffectiveClick(QStringLiteral("not-editable"));
    return;
  }
  QPointer<ComposerTextEditor> self(this);
  QTimer::singleShot(0, this, [self] {
    if (self && !self->hasFocus()) Q_EMIT self->ineffectiveClick(QStringLiteral("not-first-responder"));
  });
}

void ComposerTextEditor::focusInEvent(QFocusEvent* event) {
  ComposerTextView::focusInEvent(event);
  Q_EMIT focusChanged(true);
}

void ComposerTextEditor::focusOutEvent(QFocusEvent* event) {
  ComposerTextView::focusOutEvent(event);
  Q_EMIT focusChanged(false);
}

void ComposerTextEditor::paintEvent(QPaintEvent* event) {
  ComposerTextView::paintEvent(event);
  if (length() != 0 || placeholder_.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(color(ColorRole::tertiaryText, this));
  const int margin = static_cast<int>(documentMargin());
  const QRect area = viewport()->rect().adjusted(margin, margin, -margin, -margin);
  painter.setFont(font());
  const QStringList lines = placeholderLines(placeholder_, font(), area.size());
  const int spacing = QFontMetrics(font()).lineSpacing();
  for (int i = 0; i < lines.size(); ++i) {
    painter.drawText(QRect(area.left(), area.top() + i * spacing, area.width(), spacing), Qt::AlignLeft | Qt::AlignTop,
                     lines[i]);
  }
}

QStringList ComposerTextEditor::placeholderLines(const QString& text, const QFont& font, QSize room) {
  // Wrapped at words into as many whole lines as the room holds (one at least); the last shown line ends in "…" when
  // more text follows, so no line is cut through its middle.
  const QFontMetrics metrics(font);
  const int fit = std::max(1, room.height() / std::max(1, metrics.lineSpacing()));
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  QStringList lines;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(std::max(1, room.width()));
    if (lines.size() + 1 == fit) {
      // The last line that fits takes the rest of the text, shortened to the width.
      lines << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, std::max(1, room.width()));
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  return lines;
}

}  // namespace orvek

#include "moc_ComposerTextEditor.cpp"
