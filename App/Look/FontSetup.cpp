#include "App/Look/FontSetup.h"

#include <dlfcn.h>

#include "Platform/ThreadName.h"

namespace orvek {

FontConfigurationPreload::FontConfigurationPreload() {
  // Qt's platform integration links fontconfig, so it is in the process already; nothing is loaded for it here.
  using Init = int (*)();
  const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
  if (!init) return;
  started_ = true;
  reader_ = std::thread([init] {
    platform::nameCurrentThread("font-config");
    init();
  });
}

FontConfigurationPreload::~FontConfigurationPreload() { wait(); }

void FontConfigurationPreload::wait() {
  if (reader_.joinable()) reader_.join();
}

}  // namespace orvek
