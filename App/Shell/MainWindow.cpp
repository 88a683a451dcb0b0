#include "App/Shell/MainWindow.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "App/Account/AppFont.h"
#include "App/Account/AppTextScaleRoot.h"
#include "Platform/UserDefaults.h"

namespace orvek {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Orvek"));
  setObjectName(QStringLiteral("main-window"));
  // Every text in the window follows the app text scale through this root.
  new AppTextScaleRoot(this, platform::UserDefaults::standard());
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* label = new QLabel(QStringLiteral("Orvek"), central);
  label->setObjectName(QStringLiteral("launch-placeholder"));
  label->setAlignment(Qt::AlignCenter);
  setAppFont(label, AppFont::largeTitle());
  layout->addWidget(label);
  setCentralWidget(central);
  resize(1100, 720);
}

}  // namespace orvek
