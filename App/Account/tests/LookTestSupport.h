#pragma once

// Shared helpers of the look and account tests: a private settings suite under a temporary folder, and saving
// rendered widgets as PNG files under the build folder for a reviewer to look at.

#include "App/Networking/API/APIClient.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "Platform/VirtualScheduler.h"
#include "Platform/Json.h"
#include "TestSupport/LoopbackHttpServer.h"
#include "TestSupport/RunTask.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/ScreenPictures.h"
#include "TestSupport/TempDir.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace looktest {

using testsupport::ScratchDefaults;

using testsupport::saveScreen;

// The account manager as the API client reads it: one active account "A" with one token.
class OneAccountAuth : public orvek::AuthSource {
 public:
  std::optional<std::string> mirroredToken(const std::optional<std::string>&) const override {
    return std::string("tok");
  }
  std::optional<std::string> activeID() const override { return std::string("A"); }
  std::vector<std::string> accountIDs() const override { return {"A"}; }
};

// A loopback server, a virtual clock and a client of the server for account "A".
class ServerFixture : public testing::Test {
 protected:
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  testsupport::LoopbackHttpServer server;
  orvek::APIClient client{server.baseUrl(), std::make_shared<OneAccountAuth>()};

  // Runs the clock's work and Qt events until `done()` holds; fails the test when it never does.
  void waitFor(const std::function<bool()>& done) { ASSERT_TRUE(vs.runUntil(done)) << "condition never held"; }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server.requests()) n += r.path == path ? 1 : 0;
    return n;
  }
};

}  // namespace looktest
