/*
 * Returns the window's attached viewer, or attaches one and registers its overlay condition, so
 * later calls add no second overlay.
 */
#include "App/Rich/Views/WindowImageViewer.h"

#include "App/Shell/MainWindow.h"

namespace orvek {

ImageViewer& windowImageViewer(MainWindow& window) {
  if (auto* viewer = window.findAttachment<ImageViewer>()) return *viewer;
  auto& viewer = window.attach(std::make_unique<ImageViewer>());
  window.overlays().addOverlay([&viewer] { return viewer.request.get().has_value(); });
  return viewer;
}

}  // namespace orvek
