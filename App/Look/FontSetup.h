#pragma once

// The system's font configuration, read ahead of the first text, and Qt's font database filled from it.
//
//   int main(int argc, char** argv) {
//     orvek::FontConfigurationPreload fonts;             // first thing: reads on while the app is put together
//     QApplication app(argc, argv);
//     auto fontDatabase = fonts.prepareFontDatabase();   // then fills Qt's font database on the same thread
//     ...
//     fonts.wait();                                      // before the first window lays out its text
//
// The first text the app lays out makes Qt's font database ask fontconfig for the installed fonts, and fontconfig
// first reads its configuration (some fifty files) and the font caches: about ten milliseconds of the main thread
// before the first window can paint. The preload has fontconfig do that on a thread of its own while the main thread
// starts the app; fontconfig keeps one configuration per process, so the font database then finds it made. Where the
// Qt in use does not run on fontconfig, the preload does nothing. The thread is joined when the preload goes.
//
// fontconfig does not wait for a configuration another thread is still reading: a first use meanwhile reads the whole
// configuration again on its own thread and throws one of the two away. So the first text waits for the preload
// (wait()), which costs the main thread at most what is left of the reading instead of all of it. (Waiting only as
// the first widget is polished, so that the widgets before it are built meanwhile, measured slower.)
//
// Once the configuration is read, the same thread fills Qt's font database (every installed face registered) and
// matches the system font once, which has fontconfig sort the families that stand in for characters it lacks. Both
// are kept for every thread (the database is shared and locked while it is filled; the fallback families are cached
// in it), so the first window finds them done while it builds the widgets that come before its first text. Qt's
// font database is documented as usable from any thread. The faces opened for the match stay with the thread's own
// font cache and go with it.
//
// Then it loads the fonts the first window's text takes (each text role at the app's text scale, in the weights and
// faces the first window uses): the engines stay with the thread, but fontconfig's answers for them are kept for the
// process (App/Look/FontMatchMemo.h), so the main thread loading the same fonts finds them answered.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QtGui/QFont>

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

  // While it lives, the preload's thread goes on from the configuration to Qt's font database; its end waits for
  // that to be done. Asked for once the application object exists, and kept no longer than it.
  class FontDatabasePreparation {
   public:
    explicit FontDatabasePreparation(FontConfigurationPreload* preload) : preload_(preload) {}
    ~FontDatabasePreparation();
    FontDatabasePreparation(FontDatabasePreparation&& other) noexcept : preload_(other.preload_) {
      other.preload_ = nullptr;
    }
    FontDatabasePreparation(const FontDatabasePreparation&) = delete;
    FontDatabasePreparation& operator=(const FontDatabasePreparation&) = delete;
    FontDatabasePreparation& operator=(FontDatabasePreparation&&) = delete;

   private:
    FontConfigurationPreload* preload_;
  };
  // The fonts `fontsAhead` makes are loaded on the thread once the database is filled (the first window's, ahead of
  // it). It is called there: resolving a font may fill the database itself, which must wait for the configuration.
  [[nodiscard]] FontDatabasePreparation prepareFontDatabase(std::function<std::vector<QFont>()> fontsAhead = {});

  // The fonts the first window's text takes at an app text scale, the likeliest first.
  static std::vector<QFont> firstWindowFonts(double textScale);

 private:
  enum class Database { notAsked, asked, notWanted };
  void run(int (*init)());
  void join();

  std::thread reader_;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool configurationRead_ = false;
  Database database_ = Database::notAsked;
  std::function<std::vector<QFont>()> fontsAhead_;
};

}  // namespace orvek
