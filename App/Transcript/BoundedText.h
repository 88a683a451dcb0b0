#pragma once

// Long text drawn within the layout budget.
//
//   ChunkedText     a plain text as ten-line pieces, each a text piece carrying its selection fragment
//   ShowAllButton   "… 1,234 more lines — show all" under a cut text; asks the window's sheet presenter for the
//                   whole text in a sheet
//   FullTextSheet   the whole text in a scrolling text view with Done and Copy
//   FullTextSheets  presents the full-text sheet of a presenter over a container widget; the presenter is found
//                   by the views below that container (MessageSheetPresenter lookup up the parent chain)

#include <QtCore/QDeadlineTimer>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "App/Look/AppFont.h"
#include "App/Markdown/TextLayoutBudget.h"
#include "App/Transcript/MessageSheetPresenter.h"

class QLabel;
class QPlainTextEdit;

namespace orvek {

class SelectableTextView;

class ChunkedText : public QWidget {
  Q_OBJECT

 public:
  // With `until`, the pieces are made until that deadline has passed (the first one at least), each laid out at its
  // natural width as it is made, and the rest are left to addPieces: a long text is made over several turns.
  ChunkedText(const std::string& text, const AppFont& font, QWidget* parent = nullptr,
              std::optional<QDeadlineTimer> until = std::nullopt);

  // The text pieces in order (made so far).
  const std::vector<SelectableTextView*>& pieces() const { return pieces_; }
  // Adds a widget under the pieces, a little apart from them (the show-all button of a cut text); while pieces are
  // left to make, it is added once they are made.
  void addBelow(QWidget* widget);
  // The pieces left to make.
  std::size_t piecesLeft() const { return groups_.size() - pieces_.size(); }
  // Makes the pieces left, until `until` has passed (the first one at least; all without one), each laid out as it
  // is made when `layOutAt` is given (at that width; 0: at its natural width), so that the time it takes counts
  // against the deadline. The pieces still left are returned. The caller shows the pieces made in a shown text
  // (pieces() from the count before); the widget below them is shown with the last.
  std::size_t addPieces(std::optional<QDeadlineTimer> until, std::optional<int> layOutAt = std::nullopt);

 private:
  std::vector<std::string> groups_;
  std::vector<SelectableTextView*> pieces_;
  QPointer<QWidget> below_;  // waiting for the pieces left
};

class ShowAllButton : public QPushButton {
  Q_OBJECT

 public:
  ShowAllButton(TextLayoutBudget::Capped capped, std::string title, bool monospaced,
                std::function<std::string()> fullText, QWidget* parent = nullptr);

  // Sets a full-text request on the presenter found up the parent chain. False when there is none.
  bool showAll();

  static QString labelText(const TextLayoutBudget::Capped& capped);

 protected:
  // Tints the symbol again when the palette changes (a switch of the colour scheme).
  void changeEvent(QEvent* event) override;

 private:
  void tintIcon();

  TextLayoutBudget::Capped capped_;
  std::string title_;
  bool monospaced_;
  std::function<std::string()> fullText_;
};

class FullTextSheet : public QDialog {
  Q_OBJECT

 public:
  FullTextSheet(const std::string& title, bool monospaced, const std::string& text, QWidget* parent = nullptr);

  // Replaces the text when it differs (the font is set again); the wrapping set-up of creation is kept.
  void setText(const std::string& text, bool monospaced);

  QPlainTextEdit* textView() const { return view_; }

 private:
  void applyFont(bool monospaced);

  QPlainTextEdit* view_;
  std::string text_;
};

namespace FullTextSheets {

// Makes `presenter` the one found by views under `container` and shows a FullTextSheet while its fullText holds a
// request; dismissing the sheet clears the field. The presenter must outlive the container.
void install(QWidget* container, MessageSheetPresenter& presenter);

// The presenter installed on the widget or its nearest ancestor, or nullptr.
MessageSheetPresenter* presenterFor(const QWidget* widget);

}  // namespace FullTextSheets

}  // namespace orvek
