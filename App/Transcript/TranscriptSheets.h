#pragma once

// The sheets a presenter's rows ask for, presented over a container (the transcript list, the feed's sidebar): the
// select-text sheet, the tool-detail sheet and the full-text sheet. Each shows while its request is set, a new
// request (a new id) is a new presentation, and dismissing a sheet clears its request. Rows below the container find
// the presenter with FullTextSheets::presenterFor.
//
//   TranscriptSheets::install(listWidget, presenter, ToolDetailSheets::factory(listWidget, environment));
//   FullTextSheets::presenterFor(row)->selectableText.set(SelectableTextRequest{QUuid::createUuid(), text});

#include <QtWidgets/QDialog>

#include <functional>

#include "App/Transcript/MessageSheetPresenter.h"

class QPlainTextEdit;

namespace orvek {

// A sheet showing a message's text for free selection.
class SelectableTextSheet : public QDialog {
  Q_OBJECT
 public:
  explicit SelectableTextSheet(const std::string& text, QWidget* parent = nullptr);
  QPlainTextEdit* textView() const { return view_; }

 private:
  QPlainTextEdit* view_;
};

namespace TranscriptSheets {

// Makes the tool-detail sheet of a request (ToolDetailSheets::factory builds the transcript's).
using ToolDetailSheetFactory = std::function<QDialog*(const ToolDetailRequest&, QWidget* parent)>;

// Shows the sheet `make` builds over the container's window while the presenter's toolDetail holds a request, one
// sheet per request id; dismissing the sheet clears the request. The presenter must outlive the container.
void presentToolDetail(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory make);

// The presenter must outlive the container. `toolDetail` is required: an empty one is a wiring fault (it stops the
// program where assertions are on; otherwise it is logged and no tool-detail sheet is presented).
void install(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory toolDetail);

}  // namespace TranscriptSheets

}  // namespace orvek
