/*
 * Runs fontconfig's initialisation on a thread of its own and, once the main thread asks, goes on
 * there to fill Qt's font database and load fonts ahead. The two sides meet on one mutex and
 * condition variable: the reader sets configurationRead_, which wait() sleeps on, and the main
 * thread moves database_ away from notAsked, which the reader sleeps on. The preparation object
 * and the preload both end by joining the reader.
 */
#include "App/Look/FontSetup.h"

#include <dlfcn.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>

#include "App/Look/AppFont.h"
#include "App/Look/FontMatchMemo.h"
#include "Platform/ThreadName.h"

namespace orvek {

FontConfigurationPreload::FontConfigurationPreload() {
  // Qt's platform integration links fontconfig, so it is in the process already; nothing is loaded for it here.
  using Init = int (*)();
  const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
  if (!init) return;
  // From here on every thread's font loading shares fontconfig's answers.
  fontmatch::enable();
  started_ = true;
  reader_ = std::thread([this, init] { run(init); });
}

FontConfigurationPreload::~FontConfigurationPreload() {
  {
    std::lock_guard lock(mutex_);
    // Without this, a reader that was not asked for the database would sleep on in run(), and
    // join() would never return.
    if (database_ == Database::notAsked) database_ = Database::notWanted;
  }
  changed_.notify_all();
  join();
}

void FontConfigurationPreload::run(int (*init)()) {
  platform::nameCurrentThread("font-config");
  init();
  std::unique_lock lock(mutex_);
  configurationRead_ = true;
  changed_.notify_all();
  // A request made while init() still runs is not lost: the condition is checked before sleeping.
  changed_.wait(lock, [this] { return database_ != Database::notAsked; });
  if (database_ != Database::asked) return;
  // Released so that wait() can return while the database is still being filled.
  lock.unlock();
  (void)QFontDatabase::families();
  (void)QFontMetricsF(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height();
  // Read without the lock: prepareFontDatabase() writes it only while database_ is notAsked, which
  // is over by now.
  if (fontsAhead_) {
    for (const QFont& font : fontsAhead_()) (void)QFontMetricsF(font).height();
  }
}

void FontConfigurationPreload::wait() {
  if (!started_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return configurationRead_; });
}

void FontConfigurationPreload::join() {
  // The preparation and the destructor may both come here; the second finds nothing left to join.
  if (reader_.joinable()) reader_.join();
}

FontConfigurationPreload::FontDatabasePreparation FontConfigurationPreload::prepareFontDatabase(
    std::function<std::vector<QFont>()> fontsAhead) {
  {
    std::lock_guard lock(mutex_);
    if (database_ == Database::notAsked) {
      fontsAhead_ = std::move(fontsAhead);
      database_ = Database::asked;
    }
  }
  changed_.notify_all();
  return FontDatabasePreparation(this);
}

FontConfigurationPreload::FontDatabasePreparation::~FontDatabasePreparation() {
  if (preload_) preload_->join();
}

std::vector<QFont> FontConfigurationPreload::firstWindowFonts(double textScale) {
  using Role = AppFont::Role;
  using Weight = AppFont::Weight;
  const AppFont fonts[] = {
      // The list's header, the empty detail's title and text, the rows' lines and their names.
      AppFont::title3().withWeight(Weight::bold),
      AppFont::title2(),
      AppFont::subheadline(),
      AppFont::footnote(),
      AppFont::subheadline().withWeight(Weight::bold),
      AppFont::body().monospaced(),
      AppFont::caption2(),
      AppFont::headline(),
      AppFont::body(),
      AppFont::callout(),
      AppFont::ofRole(Role::title),
      AppFont::ofRole(Role::largeTitle),
      // Table cells' headers, measured as the app is put together.
      AppFont::points(14, Weight::semibold),
  };
  std::vector<QFont> resolved;
  for (const AppFont& font : fonts) resolved.push_back(font.font(textScale));
  return resolved;
}

}  // namespace orvek
