#pragma once

// The system's font configuration, read ahead of the first text.
//
//   int main(int argc, char** argv) {
//     orvek::FontConfigurationPreload fonts;   // first thing: reads on while the app is put together
//     QApplication app(argc, argv);
//     ...
//     fonts.wait();                            // before the first window lays out its text
//
// The first text the app lays out makes Qt's font database ask fontconfig for the installed fonts, and fontconfig
// first reads its configuration (some fifty files) and the font caches: about ten milliseconds of the main thread
// before the first window can paint. The preload has fontconfig do that on a thread of its own while the main thread
// starts the app; fontconfig keeps one configuration per process, so the font database then finds it made. Where the
// Qt in use does not run on fontconfig, the preload does nothing. The thread is joined when the preload goes.
//
// fontconfig does not wait for a configuration another thread is still reading: a first use meanwhile reads the whole
// configuration again on its own thread and throws one of the two away. So the first text waits for the preload
// (wait()), which costs the main thread at most what is left of the reading instead of all of it.

#include <thread>

namespace orvek {

class FontConfigurationPreload {
 public:
  FontConfigurationPreload();
  ~FontConfigurationPreload();
  FontConfigurationPreload(const FontConfigurationPreload&) = delete;
  FontConfigurationPreload& operator=(const FontConfigurationPreload&) = delete;

  // Whether fontconfig was found in the process (so its configuration is being read, or has been).
  bool started() const { return started_; }

  // Returns once fontconfig's configuration is read (at once when it was, or when there is no fontconfig).
  void wait();

 private:
  std::thread reader_;
  bool started_ = false;
};

}  // namespace orvek
