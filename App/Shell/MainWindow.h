#pragma once

#include <QtWidgets/QMainWindow>

namespace orvek {

// One main window of the app. The shell grows around it (sidebar, detail deck, tabs).
class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);
};

}  // namespace orvek
