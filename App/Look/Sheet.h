#pragma once

// The one way a sheet is laid out: a window-modal dialog with a title, a body, an inline error line and a row of
// buttons (cancel and a primary action).
//
//   SheetScaffold sheet(this, {.objectName = "copy-vm-sheet", .title = tr("Copy VM"), .titleFont = AppFont::title3()});
//   sheet.body()->addWidget(field);
//   error_ = sheet.addErrorLabel("copy-vm-error-text");
//   auto* cancel = sheet.addCancelButton(tr("Cancel"), "copy-vm-cancel");
//   auto* copy = sheet.addPrimaryButton(tr("Copy"), "copy-vm-copy");
//   sheet.finish();
//
// The header is one of three: the title above the body (`inlineTitle`), a centred headline row (`centredHeading`),
// or a toolbar with the cancel button leading, the centred title and the primary button trailing (`toolbar`). The
// body scrolls when asked. Escape rejects the dialog; Return presses the primary button only when the options say
// so (a sheet whose fields take Return leaves it off); `saveShortcut` adds Ctrl+Return for the primary button.

#include <QtCore/QMargins>
#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QWidget>

#include <optional>
#include <string>

#include "App/Look/AppFont.h"

class QDialog;
class QLabel;
class QPushButton;

namespace orvek {

enum class SheetHeader { inlineTitle, centredHeading, toolbar, none };

// The title bar a sheet puts above its content: controls at the leading and the trailing end (at least 12 px apart),
// and an optional one-line title in the headline font centred on the whole bar, never nearer than 72 px to the ends
// of the row, elided when longer. Margins: 16 px at the sides, 14 above, 10 below. Buttons added take the body font,
// semibold.
//
//   auto* bar = new SheetHeaderModifier(tr("Conversations"), sheet);
//   bar->addLeading(cancel);
//   bar->addTrailing(done);
class SheetHeaderModifier : public QWidget {
 public:
  explicit SheetHeaderModifier(std::optional<QString> title, QWidget* parent = nullptr);

  void addLeading(QWidget* widget);
  void addTrailing(QWidget* widget);
  // The row: leading controls first, then the gap, then the trailing controls.
  QHBoxLayout* row() const { return row_; }
  // The title label; none without a title.
  QLabel* titleLabel() const { return title_; }
  void setTitle(const QString& title);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  static constexpr int kTitleClearance = 72;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void placeTitle();

  QHBoxLayout* row_;
  QLabel* title_ = nullptr;
  QString fullTitle_;
  QString shownTitle_;
  int leadingCount_ = 0;
};

struct SheetOptions {
  QString objectName;             // the dialog's; "<objectName>-title" names the title label unless given
  QString title;                  // the window title and the header's text
  SheetHeader header = SheetHeader::inlineTitle;
  QString titleObjectName;
  AppFont titleFont = AppFont::headline();
  bool scrolls = false;           // the body sits in a frameless, vertically scrolling area
  QString scrollObjectName;       // the scroll area's name (when it scrolls)
  QMargins bodyMargins{20, 16, 20, 16};
  int bodySpacing = 6;
  QMargins footerMargins{16, 8, 16, 16};  // the button row's, when the body scrolls (else the body's margins hold it)
  int minimumWidth = 0;
  int width = 0;                  // the first width; 0 leaves it to the layout
  int height = 0;                 // the first height; 0 takes the layout's
  bool returnPressesPrimary = false;
  bool saveShortcut = false;      // Ctrl+Return presses the primary button while it is enabled and shown
};

class SheetScaffold {
 public:
  // Lays `dialog` out as a sheet; the dialog owns everything made here.
  SheetScaffold(QDialog* dialog, SheetOptions options);

  QDialog* dialog() const { return dialog_; }
  // The parent of the body's widgets and the layout they go into.
  QWidget* bodyWidget() const { return bodyWidget_; }
  QVBoxLayout* body() const { return body_; }
  QLabel* title() const { return title_; }
  // The toolbar row (toolbar header only), for a widget beside the primary button such as a progress bar.
  QHBoxLayout* toolbarRow() const { return toolbarRow_; }

  // Adds the inline error line to the body: word-wrapped plain text in the error colour, selectable, hidden.
  QLabel* addErrorLabel(const QString& objectName, const AppFont& font = AppFont::caption());
  // The cancel button: leading in the toolbar, else left of the primary button; it rejects the dialog unless
  // `rejects` is false (the caller connects it).
  QPushButton* addCancelButton(const QString& text, const QString& objectName, bool rejects = true);
  // The primary button, semibold; trailing in the toolbar, else at the right end of the button row.
  QPushButton* addPrimaryButton(const QString& text, const QString& objectName);
  // Puts a widget in the button row after the buttons added so far (a progress bar standing in for a button).
  void addToButtonRow(QWidget* widget);
  // The button row itself (the toolbar row for a toolbar header), e.g. for a status text before the buttons.
  QHBoxLayout* buttonRow();
  // Ends the body with a stretch (unless a part of it stretches), adds the button row and sets the sizes. Call once,
  // after the body is filled.
  void finish();

  // Shows `text` in an error label made by addErrorLabel, or hides it when there is none.
  static void showError(QLabel* label, const std::optional<std::string>& text);

 private:
  QDialog* dialog_;
  SheetOptions options_;
  QVBoxLayout* outer_ = nullptr;
  QVBoxLayout* body_ = nullptr;
  QWidget* bodyWidget_ = nullptr;
  QLabel* title_ = nullptr;
  QHBoxLayout* toolbarRow_ = nullptr;
  SheetHeaderModifier* toolbar_ = nullptr;
  QHBoxLayout* buttons_ = nullptr;
  QPushButton* primary_ = nullptr;
};

}  // namespace orvek
