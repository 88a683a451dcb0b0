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
    // The build names sources relative to the checkout ("TolverDiffs/tests/..."), so this finds them from its root.
    const std::string here = __FILE__;
    const auto slash = here.rfind('/');
    path = (slash == std::string::npos ? std::string(".") : here.substr(0, slash)) + "/fixtures/" + name;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("missing fixture " + name);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace TolverDiffsTest
