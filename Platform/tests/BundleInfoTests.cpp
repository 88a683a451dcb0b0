/*
 * Builds small folder trees in a temporary directory and checks which resource folder, if any,
 * BundleInfo::resourceDirectory() finds for a program's folder in each.
 */
#include "Platform/BundleInfo.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

// A program finds its resources in share/orvek beside its own folder when installed, in its "resources" folder in a
// build folder, and nowhere else.
TEST(BundleInfoResources, InstalledLayoutThenBuildFolderThenNone) {
  testsupport::TempDir dir;
  const fs::path root = dir.path();
  // Paths are relative to the temporary root; an empty expected means that no folder may be found.
  struct Case {
    const char* name;
    std::vector<const char*> folders;
    const char* program;
    std::optional<const char*> expected;
  };
  const Case cases[] = {
      {"installed", {"usr/bin", "usr/share/orvek"}, "usr/bin", "usr/share/orvek"},
      {"build folder", {"build/bin/resources"}, "build/bin", "build/bin/resources"},
      {"installed first", {"both/bin/resources", "both/share/orvek"}, "both/bin", "both/share/orvek"},
      {"another program's share", {"other/bin", "other/share/other-app"}, "other/bin", std::nullopt},
      {"a file, not a folder", {"file/bin", "file/share"}, "file/bin", std::nullopt},
  };
  // The cases share one root, so each keeps to a top folder of its own and cannot find another's
  // resources.
  for (const auto& c : cases) {
    for (const char* folder : c.folders) fs::create_directories(root / folder);
    // The loop above makes only folders. Here the right path exists but is a plain file, which
    // must not be taken.
    if (std::string_view(c.name) == "a file, not a folder") dir.writeFile("file/share/orvek", "x");
    const auto found = platform::BundleInfo::resourceDirectory(root / c.program);
    if (c.expected) {
      EXPECT_EQ(found, root / *c.expected) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
  }
  EXPECT_EQ(platform::BundleInfo::resourceDirectory(fs::path()), std::nullopt);
}
