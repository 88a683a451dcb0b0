#pragma once

// A settings suite of its own for one test, stored under a temporary folder that the test owns.

#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

#include <atomic>
#include <memory>
#include <string>

namespace testsupport {

// A settings suite of its own for one test, stored under a temporary folder.
class ScratchDefaults {
 public:
  ScratchDefaults() : root_(std::make_unique<platform::ScopedPathsRoot>(dir_.path())) {
    static std::atomic<int> counter{0};
    name_ = "look-tests-" + std::to_string(++counter);
  }
  platform::UserDefaults& defaults() { return platform::UserDefaults::suite(name_); }

 private:
  TempDir dir_;
  std::unique_ptr<platform::ScopedPathsRoot> root_;
  std::string name_;
};

}  // namespace testsupport
