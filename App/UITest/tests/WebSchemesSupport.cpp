// WebEngine takes URL schemes only before the application object exists, as the app's main registers them: the
// fixture's web-content scheme is registered while the test program starts, before its QApplication.

#include "App/Fixtures/UITestFixtureWebContent.h"

namespace {

const bool registered = [] {
  orvek::fixtureweb::registerSchemes();
  return true;
}();

}  // namespace
