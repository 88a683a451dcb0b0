#include "App/Account/AppIconPickerSheet.h"

#include "App/Look/AppFont.h"
#include "App/Look/Icons.h"

#include <QtGui/QIcon>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

AppIconPickerSheet::AppIconPickerSheet(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("app-icon-picker"));
  setWindowTitle(QStringLiteral("App Icon"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(10);
  auto* title = new QLabel(QStringLiteral("App Icon"), this);
  title->setObjectName(QStringLiteral("app-icon-picker-title"));
  setAppFont(title, AppFont::title3().withWeight(AppFont::Weight::semibold));
  layout->addWidget(title);

  auto* list = new QListWidget(this);
  list->setObjectName(QStringLiteral("app-icon-picker-list"));
  list->setIconSize(QSize(32, 32));
  const QIcon appIcon = QApplication::windowIcon().isNull() ? Icons::icon("terminal") : QApplication::windowIcon();
  for (const auto& choice : model_.choices()) {
    auto* item = new QListWidgetItem(appIcon, QString::fromStdString(choice.title), list);
    item->setData(Qt::UserRole, QString::fromStdString(choice.id));
    if (choice.id == model_.selectedID()) item->setSelected(true);
  }
  setAppFont(list, AppFont::body());
  layout->addWidget(list, 1);

  auto* note = new QLabel(QString::fromUtf8(AppIconPickerModel::kNote), this);
  note->setObjectName(QStringLiteral("app-icon-picker-note"));
  note->setWordWrap(true);
  note->setForegroundRole(QPalette::PlaceholderText);
  setAppFont(note, AppFont::footnote());
  layout->addWidget(note);

  auto* done = new QPushButton(QStringLiteral("Done"), this);
  done->setObjectName(QStringLiteral("app-icon-picker-done"));
  done->setDefault(true);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(done, 0, Qt::AlignRight);
  resize(320, 260);
}

}  // namespace orvek
