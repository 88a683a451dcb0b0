// Test entry for desktop journeys: the app's real widgets on a private X server with a real window manager, on the
// xcb platform, driven by X input (TestSupport/RealDesktop.h). The screen's size comes from ORVEK_DESKTOP_SIZE
// ("900x700"; 1920x1080 by default). Without Xvfb or openbox the journeys skip, except under CI, where a desktop
// that does not start fails the run.
#include <QtWidgets/QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Platform/Logging.h"
#include "TestSupport/RealDesktop.h"

namespace {

// After each journey, whatever it left pressed (it may have stopped at a failed check between a press and its
// release) is released, so the next one starts with the pointer's buttons and the keys up.
class ReleaseHeldInput : public ::testing::EmptyTestEventListener {
 public:
  void OnTestEnd(const ::testing::TestInfo&) override {
    if (auto* desktop = testsupport::currentDesktop()) desktop->releaseHeld();
  }
};

}  // namespace

int main(int argc, char** argv) {
  platform::installLogMessageHandler();
  ::testing::InitGoogleTest(&argc, argv);
  QSize screen(1920, 1080);
  if (const char* size = std::getenv("ORVEK_DESKTOP_SIZE")) {
    int width = 0, height = 0;
    if (std::sscanf(size, "%dx%d", &width, &height) == 2 && width > 0 && height > 0) screen = QSize(width, height);
  }
  auto desktop = std::make_unique<testsupport::RealDesktop>(testsupport::RealDesktop::Options{screen});
  if (desktop->ready()) {
    setenv("DISPLAY", desktop->display().c_str(), 1);
    setenv("XAUTHORITY", desktop->authority().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Compose sequences follow the locale's compose table.
    if (!std::getenv("LC_ALL") && !std::getenv("LC_CTYPE")) setenv("LC_CTYPE", "C.UTF-8", 1);
    testsupport::setCurrentDesktop(desktop.get());
    ::testing::UnitTest::GetInstance()->listeners().Append(new ReleaseHeldInput);
  } else {
    const char* ci = std::getenv("CI");
    if (ci && std::strcmp(ci, "true") == 0) {
      std::fprintf(stderr, "desktop: %s\n", desktop->error().c_str());
      return 1;
    }
    std::fprintf(stderr, "desktop: %s; the journeys skip\n", desktop->error().c_str());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  int status = 0;
  {
    QApplication app(argc, argv);
    status = RUN_ALL_TESTS();
  }
  testsupport::setCurrentDesktop(nullptr);
  desktop.reset();
  return status;
}
