#include "App/Shell/MainWindow.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

namespace orvek {

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Orvek"));
  setObjectName(QStringLiteral("main-window"));
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  auto* label = new QLabel(QStringLiteral("Orvek"), central);
  label->setObjectName(QStringLiteral("launch-placeholder"));
  label->setAlignment(Qt::AlignCenter);
  QFont f = label->font();
  f.setPointSize(f.pointSize() * 2);
  label->setFont(f);
  layout->addWidget(label);
  setCentralWidget(central);
  resize(1100, 720);
}

}  // namespace orvek
