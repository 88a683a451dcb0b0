/*
 * Draws long text in pieces and opens the whole of a cut text in a sheet. ChunkedText splits its
 * text into line groups and makes a widget of each, over several calls when there is a deadline. A
 * click on ShowAllButton looks up the parent chain for the presenter that FullTextSheets::install
 * stored on a container, and sets a request on its fullText field. The presentation registered by
 * install then fetches the text through the request's callback and builds a FullTextSheet. A
 * button therefore opens nothing unless install has run on one of its ancestors.
 */
#include "App/Transcript/BoundedText.h"

#include <QtCore/QPointer>
#include <QtCore/QVariant>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QVBoxLayout>

#include "App/Look/Colors.h"
#include "App/Look/Icons.h"
#include "App/Look/Metrics.h"
#include "App/Networking/Clipboard.h"
#include "App/Transcript/PieceColumnLayout.h"
#include "App/Transcript/RequestSheet.h"
#include "App/Transcript/SelectableTextFragment.h"
#include "App/Transcript/SelectableTextView.h"
#include "Platform/MainQueue.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

// The one key install writes and presenterFor reads.
constexpr const char* kPresenterProperty = "messageSheetPresenter";

SelectableTextView* pieceLabel(const QString& text, const QString& joiner, QWidget* parent) {
  auto* piece = new SelectableTextView(parent);
  piece->setText(text);
  SelectableTextFragment::attach(piece, SelectableTextFragment::plain(text, joiner));
  return piece;
}

}  // namespace

ChunkedText::ChunkedText(const std::string& text, const AppFont& font, QWidget* parent,
                         std::optional<QDeadlineTimer> until)
    : QWidget(parent), groups_(TextLayoutBudget::lineGroups(text)) {
  setObjectName("chunked-text");
  // The font first: the pieces take it as they are made, instead of each being told of a change.
  setAppFont(this, font);
  new PieceColumnLayout(this, Metrics::none);
  pieces_.reserve(groups_.size());
  // Under a deadline each piece is laid out (at its natural width: the text is not placed yet) as it is made, so
  // that the time it takes counts against the deadline, not only the time making its widget takes.
  addPieces(until, until ? std::optional<int>(0) : std::nullopt);
}

// Resumable: each call goes on at pieces_.size(), so pieces_[i] is the widget of groups_[i]. With
// five groups and two made, a deadline that passes during the third leaves 2 to make, and the next
// call starts at index 3.
std::size_t ChunkedText::addPieces(std::optional<QDeadlineTimer> until, std::optional<int> layOutAt) {
  auto* layout = static_cast<PieceColumnLayout*>(this->layout());
  const std::size_t from = pieces_.size();
  for (std::size_t i = from; i < groups_.size(); ++i) {
    // The i > from test lets one piece through even when the deadline has already passed, so
    // repeated calls come to an end.
    if (until && i > from && until->hasExpired()) return piecesLeft();
    // Inner pieces are neighbouring lines of one text and join with a single newline; the last one
    // gets a blank line to set it apart from what follows.
    const QString joiner = i + 1 == groups_.size() ? QStringLiteral("\n\n") : QStringLiteral("\n");
    // The text has to be converted before its string is emptied. The emptied string stays in
    // groups_, because piecesLeft and the test for the last piece both count on the size of the
    // vector.
    auto* label = pieceLabel(QString::fromStdString(groups_[i]), joiner, this);
    // The made text is not kept twice.
    std::string().swap(groups_[i]);
    layout->addWidget(label);
    pieces_.push_back(label);
    if (layOutAt) {
      if (*layOutAt > 0) {
        (void)label->heightForWidth(*layOutAt);
      } else {
        (void)label->sizeHint();
      }
    }
  }
  // Reached only once all pieces are made. below_ is a QPointer, so a widget destroyed while
  // waiting reads as null and is skipped; clearing it keeps a later call from adding the widget
  // again.
  if (below_) {
    layout->addPiece(below_, 2);
    below_->setVisible(true);
    below_ = nullptr;
  }
  return 0;
}

void ChunkedText::addBelow(QWidget* widget) {
  if (piecesLeft() > 0) {
    // Kept out of sight until the pieces above it are made.
    widget->hide();
    below_ = widget;
    return;
  }
  static_cast<PieceColumnLayout*>(layout())->addPiece(widget, 2);
}

QString ShowAllButton::labelText(const TextLayoutBudget::Capped& capped) {
  return QStringLiteral("\u2026 ") + QString::fromStdString(capped.hiddenSummary()) + QStringLiteral(" \u2014 show all");
}

ShowAllButton::ShowAllButton(TextLayoutBudget::Capped capped, std::string title, bool monospaced,
                             std::function<std::string()> fullText, QWidget* parent)
    : QPushButton(parent),
      capped_(std::move(capped)),
      title_(std::move(title)),
      monospaced_(monospaced),
      fullText_(std::move(fullText)) {
  setObjectName("show-all-text");
  // The parameters have been moved from by now, so the body reads the members.
  setAccessibleName(QStringLiteral("Show all: ") + QString::fromStdString(capped_.hiddenSummary()));
  setFlat(true);
  setCursor(Qt::PointingHandCursor);
  setText(labelText(capped_));
  tintIcon();
  setLayoutDirection(Qt::RightToLeft);  // the symbol follows the text
  setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 0; border: none; color: palette(link); }"));
  setAppFont(this, AppFont::caption());
  connect(this, &QPushButton::clicked, this, [this] { showAll(); });
}

// The link colour is looked up when the icon is made, so a new palette needs a new icon.
void ShowAllButton::tintIcon() {
  setIcon(Icons::icon("arrow.up.left.and.arrow.down.right", color(ColorRole::link, this)));
}

void ShowAllButton::changeEvent(QEvent* event) {
  QPushButton::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) tintIcon();
}

bool ShowAllButton::showAll() {
  platform::assertMainThread();
  // Looked up at the click and not in the constructor, so the button may be made before it is
  // placed under its container.
  MessageSheetPresenter* presenter = FullTextSheets::presenterFor(this);
  if (!presenter) return false;
  // The callback is handed on without being run: the whole text is not produced until a sheet is
  // built. The fresh id tells this request from an earlier one with the same title.
  presenter->fullText.set(FullTextRequest{QUuid::createUuid(), title_, monospaced_, fullText_});
  return true;
}

FullTextSheet::FullTextSheet(const std::string& title, bool monospaced, const std::string& text, QWidget* parent)
    : QDialog(parent), view_(new QPlainTextEdit(this)), text_(text) {
  setObjectName("full-text-sheet");
  setWindowTitle(QString::fromStdString(title));
  setWindowModality(Qt::WindowModal);
  setMinimumSize(560, 420);
  resize(720, 640);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(Metrics::noMargins);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(Metrics::regular, Metrics::compact, Metrics::regular, Metrics::none);
  auto* titleLabel = new QLabel(QString::fromStdString(title), this);
  titleLabel->setObjectName("full-text-title");
  setAppFont(titleLabel, AppFont::headline());
  auto* copy = new QPushButton(Icons::icon("doc.on.doc"), QStringLiteral("Copy"), this);
  copy->setObjectName("full-text-copy");
  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName("full-text-done");
  // Makes Enter close the sheet.
  done->setDefault(true);
  bar->addWidget(titleLabel, 1);
  bar->addWidget(copy);
  bar->addWidget(done);
  layout->addLayout(bar);

  view_->setObjectName("full-text-content");
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setFrameShape(QFrame::NoFrame);
  view_->document()->setDocumentMargin(12);
  // A bar that is there from the start keeps the width of the text constant, so wrapped lines do
  // not break anew when the text outgrows the view.
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Monospaced text keeps its lines whole and scrolls sideways; other text wraps at the width of
  // the view and needs no horizontal bar.
  if (monospaced) {
    view_->setLineWrapMode(QPlainTextEdit::NoWrap);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  } else {
    view_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  }
  // Set before the text goes in, so that a long text is not laid out in one font and then again in
  // another.
  applyFont(monospaced);
  view_->setPlainText(QString::fromStdString(text));
  layout->addWidget(view_, 1);

  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  // The whole text, not the capped head the transcript shows.
  connect(copy, &QPushButton::clicked, this, [this] { copyToClipboard(text_); });
}

void FullTextSheet::applyFont(bool monospaced) {
  if (monospaced) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    view_->setFont(font);
  } else {
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  }
}

void FullTextSheet::setText(const std::string& text, bool monospaced) {
  // Setting a plain text again would reset the cursor, the selection and the scroll position, so
  // an equal text leaves the view untouched.
  if (text == text_) return;
  text_ = text;
  applyFont(monospaced);
  view_->setPlainText(QString::fromStdString(text));
}

namespace FullTextSheets {

MessageSheetPresenter* presenterFor(const QWidget* widget) {
  // Starts at the widget itself and stops at the first one that has the property, so with nested
  // containers the innermost presenter is used.
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    const QVariant v = w->property(kPresenterProperty);
    if (v.isValid()) return static_cast<MessageSheetPresenter*>(v.value<void*>());
  }
  return nullptr;
}

void install(QWidget* container, MessageSheetPresenter& presenter) {
  // Stored as a bare void pointer, which the property does not own. presenterFor casts it back
  // without a check, so only a MessageSheetPresenter pointer may be stored under this key.
  container->setProperty(kPresenterProperty, QVariant::fromValue(static_cast<void*>(&presenter)));
  presentRequestSheet<FullTextRequest>(
      container, presenter.fullText, [](const FullTextRequest& request, QWidget* parent) -> QDialog* {
        // Runs as the sheet is built, so the text is the one current at that moment. A request
        // without a callback gives an empty sheet.
        const std::string text = request.text ? request.text() : std::string();
        return new FullTextSheet(request.title, request.monospaced, text, parent);
      });
}

}  // namespace FullTextSheets

}  // namespace orvek

#include "moc_BoundedText.cpp"
