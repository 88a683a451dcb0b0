/*
 * Checks how platform::Paths names files, writes them atomically and finds or creates its folders,
 * using real folders inside a TempDir. ScopedPathsRoot moves the lookups under one root, while
 * ScopedEnv changes HOME, the XDG variables or TMPDIR so that the choice made from the environment
 * is tested too. Environment and umask belong to the whole process, so these tests cannot share it
 * with others running at the same time.
 */
#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv runs, because the pointer from getenv may
  // not survive the change. A null value removes the variable, while "" sets it to empty.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // An empty old_ means the variable did not exist before, so it is removed again instead of being
  // left set to "".
  ~ScopedEnv() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

TEST(Paths, PlainFileNames) {
  for (const char* good : {"a", "run.korrin.json", ".hidden", "a..b", "with space"}) {
    EXPECT_TRUE(platform::Paths::isPlainFileName(good)) << good;
  }
  using std::string_view_literals::operator""sv;
  // The sv literals carry their length, so "nul\0x" arrives with all five characters; as a plain C
  // string it would end at the NUL and pass as "nul".
  for (auto bad : {""sv, "."sv, ".."sv, "a/b"sv, "../x"sv, "/abs"sv, "nul\0x"sv}) {
    EXPECT_FALSE(platform::Paths::isPlainFileName(bad)) << bad;
  }
}

TEST(Paths, AtomicWritesReplaceWholeAndLeaveNothingOnFailure) {
  testsupport::TempDir dir;
  const std::filesystem::path folder(dir.path());
  const auto file = folder / "state.json";
  for (bool durable : {false, true}) {
    // The result converts to false on success. The first pass creates the file, the second
    // replaces it with the durable flag on, so both modes run.
    EXPECT_FALSE(platform::Paths::writeFileAtomically(file, durable ? "second" : "first", durable));
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, durable ? "second" : "first");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);  // no temporary file left
  // The parent folder is not created on the way: the write fails with ENOENT, and the count below
  // still finds state.json alone.
  EXPECT_EQ(platform::Paths::writeFileAtomically(folder / "missing" / "x", "y", true).value(), ENOENT);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(Paths, RootOverridePlacesEveryFolderUnderTheRootAndCreatesIt) {
  testsupport::TempDir dir;
  ScopedPathsRoot root(dir.path());
  const fs::path r(dir.path());
  struct Case {
    fs::path got;
    fs::path expected;
  };
  // Building this list makes the calls, so the root must be in place by now and the folders must
  // exist when the loop looks for them.
  const std::vector<Case> cases = {
      {Paths::applicationSupport(), r / "data/dev.orvek.app"},
      {Paths::appGroupContainer("group.dev.orvek.app"), r / "data/group.dev.orvek.app"},
      {Paths::caches(), r / "cache/dev.orvek.app"},
      {Paths::preferences(), r / "config/dev.orvek.app"},
      {Paths::temporary(), r / "tmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.expected);
    EXPECT_TRUE(fs::is_directory(c.expected)) << c.expected;
  }
  // Asking again is no error and gives the same folder.
  EXPECT_EQ(Paths::applicationSupport(), r / "data/dev.orvek.app");
}

TEST(Paths, XdgVariablesAreHonouredAndRelativeOnesIgnored) {
  testsupport::TempDir dir;
  ScopedEnv home("HOME", dir.path().c_str());
  {
    // The joined path is a temporary that ends with this statement, which is enough because setenv
    // copies the value.
    ScopedEnv data("XDG_DATA_HOME", (dir.path() + "/xdg-data").c_str());
    ScopedEnv config("XDG_CONFIG_HOME", "relative/config");
    // Set but empty counts like unset, so the cache falls back to .cache under HOME, just as the
    // relative config path falls back to .config.
    ScopedEnv cache("XDG_CACHE_HOME", "");
    EXPECT_EQ(Paths::dataHome(), fs::path(dir.path()) / "xdg-data");
    EXPECT_EQ(Paths::configHome(), fs::path(dir.path()) / ".config");
    EXPECT_EQ(Paths::cacheHome(), fs::path(dir.path()) / ".cache");
    EXPECT_EQ(Paths::applicationSupport(), fs::path(dir.path()) / "xdg-data/dev.orvek.app");
    EXPECT_TRUE(fs::is_directory(fs::path(dir.path()) / "xdg-data/dev.orvek.app"));
  }
  {
    ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(Paths::dataHome(), fs::path(dir.path()) / ".local/share");
  }
}

TEST(Paths, FolderThatCannotBeCreatedFallsBackAndIsReported) {
  testsupport::TempDir dir;
  // With a regular file named "data", no folder can be made below it, not even by root, so the
  // failure does not depend on who runs the test.
  dir.writeFile("data", "a file where the data folder should be");
  ScopedPathsRoot root(dir.path());
  LogCapture capture;
  fs::path support = Paths::applicationSupport();
  EXPECT_EQ(support, fs::path(dir.path()) / "tmp/fallback/application-support");
  EXPECT_TRUE(fs::is_directory(support));
  auto warnings = capture.messages("paths");
  ASSERT_FALSE(warnings.empty());
  EXPECT_NE(warnings.front().find("application-support"), std::string::npos);
}

TEST(Paths, InvalidGroupIdentifiersAreRejected) {
  testsupport::TempDir dir;
  ScopedPathsRoot root(dir.path());
  // The identifier becomes a folder name under data, so "../escape" would otherwise land beside
  // data instead of inside it.
  for (const char* bad : {"", ".", "..", "../escape", "a/b"}) {
    EXPECT_THROW(Paths::appGroupContainer(bad), std::invalid_argument) << bad;
  }
}

TEST(Paths, TemporaryFolderIsPrivateAndRefusesAForeignOne) {
  testsupport::TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().c_str());
  fs::path t = Paths::temporary();
  EXPECT_EQ(t, fs::path(dir.path()) / ("dev.orvek.app-" + std::to_string(getuid())));
  struct stat st {};
  ASSERT_EQ(stat(t.c_str(), &st), 0);
  // The mask 077 picks the group and other bits; 0700 leaves 0, while 0755 would leave 055.
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A folder under the expected name that others can write is not used.
  fs::remove_all(t);
  ASSERT_EQ(mkdir(t.c_str(), 0777), 0);
  // mkdir's mode is cut by the umask (0777 under 022 gives 0755), so chmod is needed to make the
  // folder really writable by others.
  chmod(t.c_str(), 0777);
  LogCapture capture;
  fs::path other = Paths::temporary();
  EXPECT_NE(other, t);
  EXPECT_EQ(other.parent_path(), fs::path(dir.path()));
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);
}

// Under any umask, every folder the app makes (and every missing parent it makes on the way) is owner-only; one of the
// app's own folders that an earlier run left open is closed again, and a folder that existed before is left alone.
TEST(Paths, FoldersAreOwnerOnlyWhateverTheUmask) {
  testsupport::TempDir dir;
  // With a umask of 0 nothing is masked away, so a mode of 0700 can only come from Paths itself.
  const mode_t previousMask = ::umask(0);
  const fs::path r(dir.path());
  {
    ScopedPathsRoot root(dir.path());
    // The struct starts zeroed, so a path that lstat cannot find gives mode 0 and fails the
    // comparison with 0700.
    const auto modeOf = [](const fs::path& p) {
      struct stat st {};
      ::lstat(p.c_str(), &st);
      return st.st_mode & 0777;
    };
    Paths::applicationSupport();
    Paths::appGroupContainer("group.dev.orvek.app");
    Paths::caches();
    Paths::preferences();
    ASSERT_TRUE(Paths::ensureDirectory(r / "data/dev.orvek.app/AccountStores/deeper/still"));
    for (const char* made : {"data", "data/dev.orvek.app", "data/group.dev.orvek.app", "cache", "cache/dev.orvek.app",
                             "config", "config/dev.orvek.app", "data/dev.orvek.app/AccountStores",
                             "data/dev.orvek.app/AccountStores/deeper", "data/dev.orvek.app/AccountStores/deeper/still"}) {
      EXPECT_EQ(modeOf(r / made), 0700u) << made;
    }
    ASSERT_EQ(::chmod((r / "config/dev.orvek.app").c_str(), 0777), 0);
    ASSERT_EQ(::chmod((r / "data/dev.orvek.app/AccountStores/deeper").c_str(), 0755), 0);
    Paths::preferences();
    EXPECT_EQ(modeOf(r / "config/dev.orvek.app"), 0700u);
    EXPECT_TRUE(Paths::ensureDirectory(r / "data/dev.orvek.app/AccountStores/deeper"));
    EXPECT_EQ(modeOf(r / "data/dev.orvek.app/AccountStores/deeper"), 0755u);
  }
  ::umask(previousMask);
}
