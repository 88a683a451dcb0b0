#include "App/Shell/MacMainWindow.h"

#include <QtWidgets/QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Orvek"));
  QApplication::setOrganizationDomain(QStringLiteral("orvek.example"));
  orvek::MacMainWindow window;
  window.show();
  return app.exec();
}
