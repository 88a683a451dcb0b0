/*
 * Builds the select-text dialog and connects a presenter's requests to the sheets that answer
 * them. Each kind of request is bound by its own presentRequestSheet call, with a factory that
 * turns the request into a dialog. The install function binds the full-text and select-text sheets
 * first and the tool-detail sheet last, since only that one depends on a factory from the caller.
 */
#include "App/Transcript/TranscriptSheets.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "App/Look/AppFont.h"
#include "App/Transcript/BoundedText.h"
#include "App/Transcript/RequestSheet.h"
#include "Platform/Failure.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

SelectableTextSheet::SelectableTextSheet(const std::string& text, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("selectable-text-sheet"));
  setWindowTitle(tr("Select Text"));
  setWindowModality(Qt::WindowModal);
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("selectable-text-content"));
  view_->setReadOnly(true);
  // Set after setReadOnly, which replaces the interaction flags itself; in the other order
  // selection by keyboard could be lost.
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setAppFont(view_, AppFont::body());
  // Plain text keeps any markup in the message visible as typed characters.
  view_->setPlainText(QString::fromStdString(text));
  layout->addWidget(view_, 1);
  auto* buttons = new QDialogButtonBox(this);
  // The accept role makes a click emit the box's accepted signal, which closes the dialog through
  // accept.
  auto* done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  done->setObjectName(QStringLiteral("selectable-text-done"));
  done->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

namespace TranscriptSheets {

void presentToolDetail(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory make) {
  presentRequestSheet<ToolDetailRequest>(container, presenter.toolDetail, std::move(make));
}

// The order matters when the factory is empty: the function returns early, but the full-text and
// select-text sheets are already in place and keep working.
void install(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory toolDetail) {
  FullTextSheets::install(container, presenter);
  presentRequestSheet<SelectableTextRequest>(container, presenter.selectableText,
                                 [](const SelectableTextRequest& r, QWidget* parent) -> QDialog* {
                                   return new SelectableTextSheet(r.text, parent);
                                 });
  // A transcript without its tool-detail sheet is a wiring fault, not a state to paper over with another sheet:
  // where assertions stop the program it stops here, elsewhere the fault is logged and the open buttons do nothing.
  if (!platform::softAssert(static_cast<bool>(toolDetail),
                            "TranscriptSheets::install: no tool-detail sheet factory for the transcript")) {
    return;
  }
  presentToolDetail(container, presenter, std::move(toolDetail));
}

}  // namespace TranscriptSheets

}  // namespace orvek

#include "moc_TranscriptSheets.cpp"
