/*
 * Routes loading, lookup and the path query through one process-wide loader object, so they share
 * its state.
 */
#include "AppCore/MediaModule.h"

#include "Platform/Logging.h"
#include "Platform/ProgramModule.h"

// Defined only in a program that links the module's code itself; the app's program does not.
extern "C" const orvek::MediaModule* orvek_media_module() __attribute__((weak));

namespace orvek {

namespace {

platform::ProgramModule<MediaModule>& module() {
  // Built on first use, which C++ makes thread-safe. The entry point is declared weak, so its
  // address is null in a program that does not link the module's code, and taking it here still
  // links.
  static platform::ProgramModule<MediaModule> part{"liborvek-media.so", "orvek_media_module", "the media module",
                                                   &orvek_media_module};
  return part;
}

}  // namespace

const MediaModule* loadMediaModuleFrom(const QString& path, std::string* error) {
  return module().loadFrom(path, error);
}

QString mediaModulePath() { return module().path(); }

const MediaModule* mediaModule(std::string* error) {
  return module().get(error, [](const std::string& why) {
    static const platform::Logger log("media");
    log.error("sound, calls, recordings and camera unavailable: " + why);
  });
}

const MediaModule* loadedMediaModule() { return module().loaded(); }

}  // namespace orvek
