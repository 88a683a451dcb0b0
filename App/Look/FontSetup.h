#pragma once

// The system's font configuration, read ahead of the first text.
//
//   int main(int argc, char** argv) {
//     orvek::FontConfigurationPreload fonts;   // first thing: reads on while the app is put together
//     QApplication app(argc, argv);
//     ...
//
// The first text the app lays out makes Qt's font database ask fontconfig for the installed fonts, and fontconfig
// first reads its configuration (some fifty files) and the font caches: about ten milliseconds of the main thread
// before the first window can paint. The preload has fontconfig do that on a thread of its own while the main thread
// starts the app; fontconfig keeps one configuration per process, so the font database then finds it made. Where the
// Qt in use does not run on fontconfig, the preload does nothing. The thread is joined when the preload goes.

#include <thread>

namespace orvek {

class FontConfigurationPreload {
 public:
  FontConfigurationPreload();
  ~FontConfigurationPreload();
  FontConfigurationPreload(const FontConfigurationPreload&) = delete;
  FontConfigurationPreload& operator=(const FontConfigurationPreload&) = delete;

  // Whether fontconfig was found in the process (so its configuration is being read, or has been).
  bool started() const { return reader_.joinable(); }

 private:
  std::thread reader_;
};

}  // namespace orvek
