#include "App/Transcript/TranscriptSheets.h"

#include <QtCore/QPointer>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>

#include "App/Look/AppFont.h"
#include "App/Transcript/BoundedText.h"
#include "Platform/Widgets/ObservationWidgets.h"

namespace orvek {

namespace {

QDialog* textSheet(const QString& objectName, const QString& title, const QString& text, QWidget* parent) {
  auto* dialog = new QDialog(parent);
  dialog->setObjectName(objectName);
  dialog->setWindowTitle(title);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->resize(640, 480);
  auto* layout = new QVBoxLayout(dialog);
  auto* edit = new QPlainTextEdit(dialog);
  edit->setObjectName(objectName + QStringLiteral("-text"));
  edit->setReadOnly(true);
  edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  edit->setPlainText(text);
  layout->addWidget(edit, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  layout->addWidget(buttons);
  return dialog;
}

QDialog* plainToolDetail(const ToolDetailRequest& request, QWidget* parent) {
  QString text;
  for (const auto& message : request.messages) {
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += QString::fromStdString(message.toolName().value_or("tool")) + QStringLiteral(": ") +
            QString::fromStdString(message.toolInputSummary().value_or(message.displayText()));
    auto result = request.toolResults.find(message.messageID());
    if (result == request.toolResults.end() && message.toolUseID()) result = request.toolResults.find(*message.toolUseID());
    if (result != request.toolResults.end()) {
      text += QStringLiteral("\n") + QString::fromStdString(result->second.toolResultText().value_or(""));
    }
  }
  return textSheet(QStringLiteral("tool-detail-sheet"), QObject::tr("Tool Details"), text, parent);
}

// Shows the sheet of a request field while it holds a request; a new id replaces the sheet, dismissing clears it.
template <typename Request>
void present(QWidget* container, platform::Observed<std::optional<Request>>& field,
             std::function<QDialog*(const Request&, QWidget*)> make) {
  auto sheet = std::make_shared<QPointer<QDialog>>();
  auto shownID = std::make_shared<QUuid>();
  platform::observeRendering(container, [container, &field, make, sheet, shownID] {
    const auto& request = field.get();
    if (!request) {
      if (*sheet) (*sheet)->close();
      return;
    }
    if (*sheet && *shownID == request->id) return;
    if (*sheet) {
      (*sheet)->disconnect();
      (*sheet)->close();
      (*sheet)->deleteLater();
    }
    *shownID = request->id;
    QDialog* dialog = make(*request, container->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const QUuid id = request->id;
    QObject::connect(dialog, &QDialog::finished, container, [&field, id] {
      if (field.get() && field.get()->id == id) field.set(std::nullopt);
    });
    *sheet = dialog;
    dialog->show();
  });
}

}  // namespace

SelectableTextSheet::SelectableTextSheet(const std::string& text, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("selectable-text-sheet"));
  setWindowTitle(tr("Select Text"));
  setWindowModality(Qt::WindowModal);
  resize(640, 480);
  auto* layout = new QVBoxLayout(this);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName(QStringLiteral("selectable-text-content"));
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setAppFont(view_, AppFont::body());
  view_->setPlainText(QString::fromStdString(text));
  layout->addWidget(view_, 1);
  auto* buttons = new QDialogButtonBox(this);
  auto* done = buttons->addButton(tr("Done"), QDialogButtonBox::AcceptRole);
  done->setObjectName(QStringLiteral("selectable-text-done"));
  done->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

namespace TranscriptSheets {

void presentToolDetail(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory make) {
  present<ToolDetailRequest>(container, presenter.toolDetail, std::move(make));
}

void install(QWidget* container, MessageSheetPresenter& presenter, ToolDetailSheetFactory toolDetail) {
  FullTextSheets::install(container, presenter);
  present<SelectableTextRequest>(container, presenter.selectableText,
                                 [](const SelectableTextRequest& r, QWidget* parent) -> QDialog* {
                                   return new SelectableTextSheet(r.text, parent);
                                 });
  presentToolDetail(container, presenter, toolDetail ? std::move(toolDetail) : ToolDetailSheetFactory(plainToolDetail));
}

}  // namespace TranscriptSheets

}  // namespace orvek

#include "moc_TranscriptSheets.cpp"
