#include "App/Look/FontSetup.h"

#include <dlfcn.h>

#include "Platform/ThreadName.h"

namespace orvek {

FontConfigurationPreload::FontConfigurationPreload() {
  // Qt's platform integration links fontconfig, so it is in the process already; nothing is loaded for it here.
  using Init = int (*)();
  const auto init = reinterpret_cast<Init>(dlsym(RTLD_DEFAULT, "FcInit"));
  if (!init) return;
  reader_ = std::thread([init] {
    platform::nameCurrentThread("font-config");
    init();
  });
}

FontConfigurationPreload::~FontConfigurationPreload() {
  if (reader_.joinable()) reader_.join();
}

}  // namespace orvek
