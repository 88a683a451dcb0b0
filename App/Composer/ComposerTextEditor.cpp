#include "App/Composer/ComposerTextEditor.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QTimer>
#include <QtGui/QTextLayout>
#include <QtGui/QKeyEvent>
#include <QtGui/QPainter>
#include <QtGui/QTextBlock>
#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QTextDocument>
#include <QtWidgets/QPlainTextDocumentLayout>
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

// The field's document layout. A change inside one paragraph is laid out here, as the plain text layout lays it out,
// without its widest-paragraph bookkeeping: that bookkeeping measures paragraphs with a fixed margin of 4 where it
// lays them out with the document's own (2 in this field), so the paragraph being typed in, once found the widest,
// sent it through every paragraph of the text again on each key (10,000 of them after a long paste). The widest
// paragraph sizes only a horizontal scroll range, which a field that wraps its lines never has. And the paragraph
// being edited keeps its shaped glyphs after its layout, for the cursor and the paint that follow each key, instead
// of shaping the whole paragraph again for each of them.
class ComposerDocumentLayout : public QPlainTextDocumentLayout {
 public:
  explicit ComposerDocumentLayout(QTextDocument* document)
      : QPlainTextDocumentLayout(document), editedBlock_(document) {}

  // Repaints the part of `block` from `top` to `bottom` (in the block's own coordinates); without it a change inside a
  // paragraph repaints the whole paragraph.
  using LineRepaint = std::function<void(const QTextBlock& block, qreal top, qreal bottom)>;
  void setLineRepaint(LineRepaint repaint) { repaintLines_ = std::move(repaint); }

 protected:
  void documentChanged(int from, int charsRemoved, int charsAdded) override {
    QTextDocument* doc = document();
    const QTextBlock block = doc->findBlock(from);
    const bool inOneBlock = block.isValid() && block.length() > 0 && doc->blockCount() == knownBlocks_ &&
                            block == doc->findBlock(std::max(0, from + charsRemoved + charsAdded - 1));
    // The paragraph's lines as they stood before the change (laid out now when they were not), whose width is the
    // layout's width less the margins: the width its new lines get.
    const QRectF before = inOneBlock ? blockBoundingRect(block) : QRectF();
    const qreal lineWidth = inOneBlock && block.layout()->lineCount() > 0 ? block.layout()->lineAt(0).width() : 0;
    if (!inOneBlock || lineWidth <= 0 || lineWidth >= kUnboundedWidth ||
        doc->defaultTextOption().wrapMode() == QTextOption::NoWrap) {
      QPlainTextDocumentLayout::documentChanged(from, charsRemoved, charsAdded);
      knownBlocks_ = doc->blockCount();
      return;
    }
    keepGlyphsOf(block);
    noteLines(block.layout());
    const int linesBefore = doc->lineCount();
    layOut(block, lineWidth);
    if (doc->lineCount() != linesBefore) Q_EMIT documentSizeChanged(documentSize());
    if (blockBoundingRect(block).height() == before.height()) {
      // The lines above the first one whose look can have changed are drawn as they were: only the rest is painted
      // again (a key typed at the end of a long paragraph repaints its last lines, not every line shown).
      const int first = firstLineToRepaint(block, from);
      if (first > 0 && repaintLines_) {
        repaintLines_(block, block.layout()->lineAt(first).y(), before.height());
      } else {
        Q_EMIT updateBlock(block);
      }
      return;
    }
    Q_EMIT update(QRectF(0., -doc->documentMargin(), 1000000000., 1000000000.));
  }

 private:
  // A layout without a width lays lines out this wide.
  static constexpr qreal kUnboundedWidth = 1e9;

  // The lines of `block`, `lineWidth` wide, placed as the plain text layout places them.
  void layOut(const QTextBlock& block, qreal lineWidth) {
    const qreal margin = document()->documentMargin();
    QTextLayout* layout = block.layout();
    layout->setTextOption(document()->defaultTextOption());
    qreal height = 0;
    layout->beginLayout();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLeadingIncluded(true);
      line.setLineWidth(lineWidth);
      line.setPosition(QPointF(margin, height));
      height += line.height();
      if (line.leading() < 0) height += std::ceil(line.leading());
    }
    layout->endLayout();
    const_cast<QTextBlock&>(block).setLineCount(block.isVisible() ? layout->lineCount() : 0);
  }

  // Only the paragraph being edited keeps its glyphs: the one edited before gives them up at its next layout.
  void keepGlyphsOf(const QTextBlock& block) {
    const QTextBlock previous = editedBlock_.block();
    if (previous != block) {
      if (previous.isValid()) previous.layout()->setCacheEnabled(false);
      // (Placing the cursor measures where it stands: only when the edit moved to another paragraph.)
      editedBlock_.setPosition(block.position());
    }
    block.layout()->setCacheEnabled(true);
  }

  // Where a line starts in its paragraph, how many characters it holds and where it stands.
  struct LineSpan {
    int start = 0;
    int length = 0;
    qreal top = 0;
    qreal height = 0;
    bool operator==(const LineSpan&) const = default;
  };
  static LineSpan spanOf(const QTextLine& line) {
    return {line.textStart(), line.textLength(), line.y(), line.height()};
  }

  // The paragraph's lines before it is laid out again.
  void noteLines(const QTextLayout* layout) {
    linesBefore_.clear();
    for (int i = 0; i < layout->lineCount(); ++i) linesBefore_.push_back(spanOf(layout->lineAt(i)));
  }

  // The first line of `block`, laid out again after a change at document position `from`, that may not look as it
  // did; 0 for the whole paragraph. A character's look can follow what comes after it: its shape (letters that join,
  // ligatures), and its direction when it has none of its own (spaces, punctuation and digits take theirs from the
  // letters around them, and so does the whole paragraph until its first letter). So the lines from the one before
  // the first that holds the last character of its own direction ahead of the change, or that broke elsewhere.
  int firstLineToRepaint(const QTextBlock& block, int from) const {
    static constexpr int kLookBack = 256;
    const QTextDocument* doc = document();
    const int start = block.position();
    int settled = -1;
    for (int at = from - 1; at >= start && from - at <= kLookBack; --at) {
      const auto direction = doc->characterAt(at).direction();
      if (direction == QChar::DirL || direction == QChar::DirR || direction == QChar::DirAL) {
        settled = at - start;
        break;
      }
    }
    if (settled < 0) return 0;
    const QTextLayout* layout = block.layout();
    const int lines = std::min(layout->lineCount(), static_cast<int>(linesBefore_.size()));
    int line = 0;
    while (line < lines && linesBefore_[line] == spanOf(layout->lineAt(line)) &&
           linesBefore_[line].start + linesBefore_[line].length <= settled) {
      ++line;
    }
    return std::max(0, line - 1);
  }

  int knownBlocks_ = 0;
  // Follows the paragraph being edited through changes elsewhere in the text.
  QTextCursor editedBlock_;
  std::vector<LineSpan> linesBefore_;
  LineRepaint repaintLines_;
};

}  // namespace

ComposerTextEditor::ComposerTextEditor(QWidget* parent) : QPlainTextEdit(parent) {
  // A document of its own, laid out by the field's layout (before anything reads or follows the document).
  auto* doc = new QTextDocument(this);
  auto* layout = new ComposerDocumentLayout(doc);
  doc->setDocumentLayout(layout);
  setDocument(doc);
  // Lines of a paragraph repainted as the editor repaints a paragraph: the field's whole width, a pixel beyond them
  // above and below.
  layout->setLineRepaint([this](const QTextBlock& block, qreal top, qreal bottom) {
    const QRectF paragraph = blockBoundingGeometry(block).translated(contentOffset());
    const QRectF lines(0, paragraph.top() + top, viewport()->width(), bottom - top);
    viewport()->update(lines.adjusted(0, -1, 0, 1).toAlignedRect());
  });
  // The screen's tests and keyboard order know the field as "composer"; assistive technology by its identifier.
  setObjectName(QStringLiteral("composer"));
  setAccessibleName(QStringLiteral("composer-text-field"));
  // Its paste reads the clipboard through a copy of its own (insertFromMimeData), attachments included.
  setProperty(kPastesThroughOwnCopy, true);
  setFrameShape(QFrame::NoFrame);
  // Tab moves on to the next control, except where the menu or the placeholder takes it.
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  document()->setDocumentMargin(2);
  viewport()->setAutoFillBackground(false);
  setBackgroundVisible(false);
  connect(this, &QPlainTextEdit::blockCountChanged, this, [this] { updateHeight(); });
  connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int) {
    if (position <= leadingReadTo_) leadingReadTo_ = -1;
    // A change besides the paste's own pieces (the program replaced the text) ends the paste going in.
    if (pasteCursor_ && !insertingPaste_) {
      // The document may be inside a change that sets its undo history itself: it is turned back on after it.
      dropPieces(true);
    }
  });
  connect(document(), &QTextDocument::contentsChanged, this, [this] {
    updateHeight();
    // The text's own changes are repainted by the editor, line by line; the whole field only when the placeholder
    // appears or vanishes.
    const bool empty = document()->isEmpty();
    if (empty != showedEmpty_) {
      showedEmpty_ = empty;
      viewport()->update();
    }
  });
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
  if (document()->isEmpty()) viewport()->update();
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
    beginPieces(textCursor(), withLineFeeds(text), true);
  }
  updateHeight();
  viewport()->update();
}

QString ComposerTextEditor::wholeText() const {
  QString text = toPlainText();
  if (pasteCursor_) text.insert(pasteCursor_->position(), asPlainTextReadsIt(QStringView(pasteRest_).mid(pasteAt_)));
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

void ComposerTextEditor::beginPieces(QTextCursor cursor, QString text, bool quiet) {
  pasteRest_ = std::move(text);
  pasteAt_ = 0;
  quietPieces_ = quiet;
  pasteCursor_ = cursor;
  // Pieces set as a text leave no undo history (turning it off clears it, as setting a text does).
  if (quiet) document()->setUndoRedoEnabled(false);
  insertPiece(pastePieceEnd(pasteRest_, 0), true);
  if (!pasteCursor_) return;
  ensureCursorVisible();
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self) self->insertPastePiece();
  });
}

void ComposerTextEditor::insertPiece(qsizetype end, bool first) {
  std::optional<QSignalBlocker> block;
  if (quietPieces_) block.emplace(this);
  insertingPaste_ = true;
  // One undo step for the whole paste.
  if (first) {
    pasteCursor_->beginEditBlock();
  } else {
    pasteCursor_->joinPreviousEditBlock();
  }
  pasteCursor_->insertText(pasteRest_.mid(pasteAt_, end - pasteAt_));
  pasteCursor_->endEditBlock();
  insertingPaste_ = false;
  pasteAt_ = end;
  if (quietPieces_) updateHeight();
  if (pasteAt_ < pasteRest_.size()) {
    setTextCursor(*pasteCursor_);
    return;
  }
  // The last piece.
  const QTextCursor done = *pasteCursor_;
  const bool quiet = quietPieces_;
  dropPieces(false);
  setTextCursor(done);
  ensureCursorVisible();
  // The field's owner reads the text again now that it is whole (a text it set it knows).
  if (!quiet) Q_EMIT textChanged();
}

void ComposerTextEditor::dropPieces(bool undoLater) {
  pasteCursor_.reset();
  pasteRest_.clear();
  pasteAt_ = 0;
  if (!std::exchange(quietPieces_, false)) return;
  if (!undoLater) {
    document()->setUndoRedoEnabled(true);
    return;
  }
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self && !self->quietPieces_) self->document()->setUndoRedoEnabled(true);
  });
}

void ComposerTextEditor::insertPastePiece() {
  if (!pasteCursor_) return;
  insertPiece(pastePieceEnd(pasteRest_, pasteAt_), false);
  if (!pasteCursor_) return;
  QTimer::singleShot(0, this, [self = QPointer<ComposerTextEditor>(this)] {
    if (self) self->insertPastePiece();
  });
}

void ComposerTextEditor::finishPaste() {
  // The whole rest as the one last piece.
  if (pasteCursor_) insertPiece(pasteRest_.size(), false);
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
  return QPlainTextEdit::event(event);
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
  return QPlainTextEdit::viewportEvent(event);
}

ComposerTextEditor::Leading ComposerTextEditor::leading() {
  if (leadingReadTo_ >= 0) return leading_;
  const QTextDocument* doc = document();
  // The document ends in one paragraph separator of its own.
  const int end = doc->characterCount() - 1;
  Leading found;
  int at = 0;
  for (; at < end; ++at) {
    const QChar c = doc->characterAt(at);
    if (c.isSpace()) continue;
    found.hasContent = true;
    if (c.category() == QChar::Other_Format) continue;
    found.commandLike = c == u'!' || c == u'/';
    break;
  }
  leading_ = found;
  leadingReadTo_ = std::min(at, end);
  return leading_;
}

int ComposerTextEditor::lineHeight() const { return QFontMetrics(font()).lineSpacing(); }

int ComposerTextEditor::preferredHeight() const {
  const int line = lineHeight();
  const int margins = static_cast<int>(std::ceil(document()->documentMargin() * 2)) + contentsMargins().top() +
                      contentsMargins().bottom();
  // Only the lines up to the maximum are measured: a long text never costs more than the visible lines.
  int lines = 0;
  for (QTextBlock block = document()->firstBlock(); block.isValid() && lines < maxLines_; block = block.next()) {
    const auto* layout = block.layout();
    lines += (layout && layout->lineCount() > 0) ? layout->lineCount() : 1;
  }
  if (document()->isEmpty() && !placeholder_.isEmpty() && viewport()->width() > 0) {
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
  const bool capped = document()->blockCount() > maxLines_ ||
                      document()->documentLayout()->documentSize().height() > maxLines_;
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
  QPlainTextEdit::resizeEvent(event);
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
  if (key == Qt::Key_Tab && tabTypesPlaceholder_ && document()->isEmpty() && !placeholder_.isEmpty() &&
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
  QPlainTextEdit::keyPressEvent(event);
  if (slash) Q_EMIT slashInserted();
}

bool ComposerTextEditor::focusNextPrevChild(bool next) {
  if (menuNavigationActive_) return false;
  if (next && tabTypesPlaceholder_ && document()->isEmpty() && !placeholder_.isEmpty()) return false;
  return QPlainTextEdit::focusNextPrevChild(next);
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
    QPlainTextEdit::insertFromMimeData(copy.get());
    return;
  }
  // A long text goes in a piece per turn: the first replaces the selection, the others follow it, all one undo step.
  beginPieces(textCursor(), text, false);
}

void ComposerTextEditor::dragEnterEvent(QDragEnterEvent* event) {
  if (holdsAttachments(event->mimeData())) {
    Q_EMIT attachmentDragChanged(true);
    event->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragEnterEvent(event);
}

void ComposerTextEditor::dragMoveEvent(QDragMoveEvent* event) {
  if (holdsAttachments(event->mimeData())) {
    event->acceptProposedAction();
    return;
  }
  QPlainTextEdit::dragMoveEvent(event);
}

void ComposerTextEditor::dragLeaveEvent(QDragLeaveEvent* event) {
  Q_EMIT attachmentDragChanged(false);
  QPlainTextEdit::dragLeaveEvent(event);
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
  QPlainTextEdit::dropEvent(event);
}

void ComposerTextEditor::mousePressEvent(QMouseEvent* event) {
  const bool editable = !isReadOnly() && isEnabled();
  QPlainTextEdit::mousePressEvent(event);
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
  QPlainTextEdit::focusInEvent(event);
  Q_EMIT focusChanged(true);
}

void ComposerTextEditor::focusOutEvent(QFocusEvent* event) {
  QPlainTextEdit::focusOutEvent(event);
  Q_EMIT focusChanged(false);
}

void ComposerTextEditor::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!document()->isEmpty() || placeholder_.isEmpty()) return;
  QPainter painter(viewport());
  painter.setPen(color(ColorRole::tertiaryText, this));
  const int margin = static_cast<int>(document()->documentMargin());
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
