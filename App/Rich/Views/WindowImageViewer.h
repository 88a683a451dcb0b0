#pragma once

// The image viewer of a main window: attached to the window on the first ask and kept with it; while it has a
// request the window's root overlay box shows above the shell.
//
//   windowImageViewer(*MainWindow::of(widget)).open(item, siblings, token, destination, origins);

#include "App/Rich/ImageViewer.h"

namespace orvek {

class MainWindow;

ImageViewer& windowImageViewer(MainWindow& window);

}  // namespace orvek
