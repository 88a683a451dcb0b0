// WebEngine takes URL schemes only before its first object exists; the app registers them when it loads the web
// engine module, and this test program, which links the module's code and makes web engine objects of its own, does
// it while it starts.

#include "App/WebEngine/WebEngineSchemes.h"

namespace {

const bool registered = [] {
  orvek::webengine::registerSchemes();
  return true;
}();

}  // namespace
