#pragma once

// Reads the patch texts made with git that the tests use (TolverDiffs/tests/fixtures).

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace TolverDiffsTest {

inline std::string fixture(const std::string& name) {
  const char* root = std::getenv("ORVEK_SOURCE_DIR");
  std::string path;
  if (root) {
    path = std::string(root) + "/TolverDiffs/tests/fixtures/" + name;
  } else {
    std::string here = __FILE__;  // .../TolverDiffs/tests/FixtureFiles.h
    path = here.substr(0, here.rfind('/')) + "/fixtures/" + name;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace TolverDiffsTest
