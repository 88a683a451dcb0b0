/*
 * Fills a dialog with one row for each choice of the model, selects the row the model names and
 * puts the model's note underneath. Everything is built once in the constructor. The list has no
 * handler connected, so picking a row changes nothing in the model, and Done just accepts the
 * dialog.
 */
#include "App/Account/AppIconPickerSheet.h"

#include "App/Look/AppFont.h"
#include "App/Look/Colors.h"
#include "App/Look/Sheet.h"
#include "App/Look/Icons.h"

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

AppIconPickerSheet::AppIconPickerSheet(QWidget* parent) : QDialog(parent) {
  SheetScaffold sheet(this, {.objectName = QStringLiteral("app-icon-picker"),
                             .title = QStringLiteral("App Icon"),
                             .titleFont = AppFont::title3().withWeight(AppFont::Weight::semibold),
                             .bodyMargins = QMargins(20, 20, 20, 16),
                             .bodySpacing = 10,
                             .width = 320,
                             .height = 260,
                             .returnPressesPrimary = true});
  QVBoxLayout* layout = sheet.body();

  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("app-icon-picker-list"));
  list->setIconSize(QSize(32, 32));
  // All rows share this picture; the terminal symbol stands in when the application has no window
  // icon.
  const QIcon appIcon = QApplication::windowIcon().isNull() ? Icons::icon("terminal") : QApplication::windowIcon();
  for (const auto& choice : model_.choices()) {
    // Passing the list as parent both adds the row and hands over its ownership, so no addItem()
    // call follows.
    auto* item = new QListWidgetItem(appIcon, QString::fromStdString(choice.title), list);
    // Keeps the id with the row, since the title is only display text.
    item->setData(Qt::UserRole, QString::fromStdString(choice.id));
    // Works only because the item already belongs to the list, which keeps the selection.
    if (choice.id == model_.selectedID()) item->setSelected(true);
  }
  setAppFont(list, AppFont::body());
  layout->addWidget(list, 1);

  auto* note = new QLabel(QString::fromUtf8(AppIconPickerModel::kNote), this);
  note->setObjectName(QStringLiteral("app-icon-picker-note"));
  note->setWordWrap(true);
  setTextRole(note, ColorRole::secondaryText);
  setAppFont(note, AppFont::footnote());
  layout->addWidget(note);

  auto* done = sheet.addPrimaryButton(QStringLiteral("Done"), QStringLiteral("app-icon-picker-done"));
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  sheet.finish();
}

}  // namespace orvek

#include "moc_AppIconPickerSheet.cpp"
