#include "App/Look/FontSetup.h"

#include <dlfcn.h>

#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>

#include "Platform/ThreadName.h"

namespace orvek {

FontConfigurationPreload::FontConfigurationPreload() {
  // Qt's platform integration links fontconfig, so it is in the process already; nothing is loaded for it here.
  using Init = int (*)();
  const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
  if (!init) return;
  started_ = true;
  reader_ = std::thread([this, init] { run(init); });
}

FontConfigurationPreload::~FontConfigurationPreload() {
  {
    std::lock_guard lock(mutex_);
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
  changed_.wait(lock, [this] { return database_ != Database::notAsked; });
  if (database_ != Database::asked) return;
  lock.unlock();
  (void)QFontDatabase::families();
  (void)QFontMetricsF(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).height();
}

void FontConfigurationPreload::wait() {
  if (!started_) return;
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return configurationRead_; });
}

void FontConfigurationPreload::join() {
  if (reader_.joinable()) reader_.join();
}

FontConfigurationPreload::FontDatabasePreparation FontConfigurationPreload::prepareFontDatabase() {
  {
    std::lock_guard lock(mutex_);
    if (database_ == Database::notAsked) database_ = Database::asked;
  }
  changed_.notify_all();
  return FontDatabasePreparation(this);
}

FontConfigurationPreload::FontDatabasePreparation::~FontDatabasePreparation() {
  if (preload_) preload_->join();
}

}  // namespace orvek
