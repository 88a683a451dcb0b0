#include "Platform/Logging.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"
#include "TestSupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Every test gets its own folders; suites re-read their files from there.
class UserDefaultsTest : public ::testing::Test {
 protected:
  UserDefaultsTest() : root_(dir_.path()) {}
  ~UserDefaultsTest() override { UserDefaults::setLaunchArguments(std::vector<std::string>{}); }

  std::optional<std::string> fileText(UserDefaults& d) {
    return dir_.readFile(fs::relative(d.filePath(), dir_.path()).string());
  }

  testsupport::TempDir dir_;
  ScopedUserDefaultsRoot root_;
};

// Sets (or with nullopt unsets) an environment variable for one scope.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    set(value);
  }
  ~ScopedEnvironmentVariable() { set(previous_); }
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }

 private:
  mode_t previous_;
};

mode_t fileMode(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 07777;
  return st.st_mode & 07777;
}

DefaultsDictionary sampleValues() {
  DefaultsDictionary nested{{"$weird", "dollar key"}, {"plain", 1}};
  return DefaultsDictionary{
      {"bool", true},
      {"int", std::int64_t{-9007199254740993}},  // not representable as a double
      {"double", 2.0},
      {"string", "héllo \"quoted\""},
      {"data", DefaultsData::fromString(std::string("\0\x01\xff", 3))},
      {"array", DefaultsArray{1, "two", false, DefaultsArray{}}},
      {"dict", DefaultsDictionary{{"nested", nested}, {"x", 0.5}}},
      {"date", Instant{789.25}},
      {"nan", std::numeric_limits<double>::quiet_NaN()},
      {"inf", -std::numeric_limits<double>::infinity()},
      {"$data", "a top-level key that looks like a tag"},
  };
}

}  // namespace

TEST_F(UserDefaultsTest, EveryValueKindSurvivesTheFile) {
  auto& d = UserDefaults::suite("dev.orvek.tests.roundtrip");
  EXPECT_EQ(d.filePath(), fs::path(dir_.path()) / "config/dev.orvek.app/dev.orvek.tests.roundtrip.json");
  for (const auto& [k, v] : sampleValues()) d.set(k, v);
  EXPECT_TRUE(d.lastWriteSucceeded());

  UserDefaults::reloadAllFromDisk();
  for (const auto& [k, v] : sampleValues()) {
    auto got = d.object(k);
    ASSERT_TRUE(got.has_value()) << k;
    if (auto x = v.get<double>(); x && std::isnan(*x)) {
      ASSERT_TRUE(got->is<double>());
      EXPECT_TRUE(std::isnan(*got->get<double>()));
      continue;
    }
    EXPECT_EQ(got->storage.index(), v.storage.index()) << k;
    EXPECT_TRUE(*got == v) << k;
  }
  // Kinds stay distinct: an int is not read back as a double, and 2.0 is not read back as an int.
  EXPECT_TRUE(d.object("double")->is<double>());
  EXPECT_TRUE(d.object("int")->is<std::int64_t>());
  EXPECT_EQ(d.integerForKey("int"), -9007199254740993);
}

TEST_F(UserDefaultsTest, FileIsPlainJsonAndLeavesNoTemporaryFiles) {
  auto& d = UserDefaults::suite("dev.orvek.tests.file");
  d.set("homeFeed.mode", "all");
  d.set("terminal.fontSize", 13);
  auto text = fileText(d);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, R"({"homeFeed.mode":"all","terminal.fontSize":13})");
  int files = 0;
  for (const auto& e : fs::directory_iterator(d.filePath().parent_path())) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

TEST_F(UserDefaultsTest, TypedGettersConvertLikeTheOriginalSettings) {
  auto& d = UserDefaults::suite("dev.orvek.tests.getters");
  struct Case {
    DefaultsValue value;
    bool asBool;
    std::int64_t asInt;
    double asDouble;
    std::optional<std::string> asString;
  };
  const std::vector<Case> cases = {
      {true, true, 1, 1.0, "1"},
      {false, false, 0, 0.0, "0"},
      {42, true, 42, 42.0, "42"},
      {0, false, 0, 0.0, "0"},
      {0.1, true, 0, 0.1, "0.1"},
      {2.75, true, 2, 2.75, "2.75"},
      {-2.75, true, -2, -2.75, "-2.75"},
      {1e30, true, std::numeric_limits<std::int64_t>::max(), 1e30, "1e+30"},
      {-1e30, true, std::numeric_limits<std::int64_t>::min(), -1e30, "-1e+30"},
      {"YES", true, 0, 0.0, "YES"},
      {"NO", false, 0, 0.0, "NO"},
      {"true", true, 0, 0.0, "true"},
      {"  12abc", true, 12, 12.0, "  12abc"},
      {"007", true, 7, 7.0, "007"},
      {"000", false, 0, 0.0, "000"},
      {"99999999999999999999", true, std::numeric_limits<std::int64_t>::max(), 1e20, "99999999999999999999"},
      {"-99999999999999999999", true, std::numeric_limits<std::int64_t>::min(), -1e20, "-99999999999999999999"},
      {"", false, 0, 0.0, ""},
      {DefaultsArray{1}, false, 0, 0.0, std::nullopt},
      {Instant{5}, false, 0, 0.0, std::nullopt},
      {std::numeric_limits<std::uint64_t>::max(), true, std::numeric_limits<std::int64_t>::max(), 9.2233720368547758e18,
       "9223372036854775807"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    d.set("k", c.value);
    EXPECT_EQ(d.boolForKey("k"), c.asBool) << i;
    EXPECT_EQ(d.integerForKey("k"), c.asInt) << i;
    EXPECT_DOUBLE_EQ(d.doubleForKey("k"), c.asDouble) << i;
    EXPECT_EQ(d.stringForKey("k"), c.asString) << i;
  }
  // Missing keys.
  EXPECT_FALSE(d.boolForKey("missing"));
  EXPECT_EQ(d.integerForKey("missing"), 0);
  EXPECT_EQ(d.doubleForKey("missing"), 0.0);
  EXPECT_FALSE(d.stringForKey("missing").has_value());
}

TEST_F(UserDefaultsTest, ContainerAndDateGettersRequireTheirKind) {
  auto& d = UserDefaults::suite("dev.orvek.tests.kinds");
  d.set("names", std::vector<std::string>{"a", "b"});
  d.set("mixed", DefaultsArray{"a", 1});
  d.set("dict", DefaultsDictionary{{"k", "v"}});
  d.set("blob", DefaultsData::fromString("{\"a\":\"b\"}"));
  d.set("when", Instant{1000.5});
  d.set("text", "x");

  EXPECT_EQ(d.stringArrayForKey("names"), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(d.stringArrayForKey("mixed").has_value());
  EXPECT_EQ(d.arrayForKey("mixed")->size(), 2u);
  EXPECT_EQ(d.dictionaryForKey("dict")->at("k"), DefaultsValue("v"));
  EXPECT_EQ(d.dataForKey("blob")->toString(), "{\"a\":\"b\"}");
  EXPECT_EQ(d.dateForKey("when")->secondsSinceReference, 1000.5);
  for (const char* other : {"text", "names", "missing"}) {
    EXPECT_FALSE(d.dataForKey(other).has_value()) << other;
    EXPECT_FALSE(d.dateForKey(other).has_value()) << other;
    EXPECT_FALSE(d.dictionaryForKey(other).has_value()) << other;
  }
  EXPECT_FALSE(d.arrayForKey("text").has_value());
}

TEST_F(UserDefaultsTest, LaunchArgumentsOverrideForOneRunWithoutBeingStored) {
  auto& d = UserDefaults::standard();
  d.set("UITestMode", false);
  d.registerDefaults({{"UITestFixtureMode", "0"}});
  const char* argv[] = {"orvek", "-UITestMode", "YES", "-UITestAppToken", "", "stray", "-UITestFixtureMode", "1",
                        "-Dangling"};
  UserDefaults::setLaunchArguments(9, argv);

  EXPECT_TRUE(d.boolForKey("UITestMode"));
  // A token never comes from the arguments, which other users can read.
  EXPECT_FALSE(d.object("UITestAppToken").has_value());
  EXPECT_EQ(d.integerForKey("UITestFixtureMode"), 1);
  EXPECT_FALSE(d.object("Dangling").has_value());
  EXPECT_FALSE(d.object("stray").has_value());
  // Another suite sees the argument domain too.
  EXPECT_TRUE(UserDefaults::suite("dev.orvek.tests.other").boolForKey("UITestMode"));

  // Setting while overridden stores the value but the override still wins; the file never holds the argument.
  d.set("UITestMode", false);
  EXPECT_TRUE(d.boolForKey("UITestMode"));
  auto text = fileText(d);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->find("YES"), std::string::npos);
  EXPECT_EQ(text->find("UITestAppToken"), std::string::npos);

  UserDefaults::setLaunchArguments(std::vector<std::string>{});
  EXPECT_FALSE(d.boolForKey("UITestMode"));
  EXPECT_EQ(d.integerForKey("UITestFixtureMode"), 0);
}

TEST_F(UserDefaultsTest, TokenKeysComeFromTheEnvironmentOrAPrivateFileNeverFromArguments) {
  for (const char* key : {"UITestAppToken", "apiTOKEN", "token", "refresh_token"}) {
    EXPECT_TRUE(UserDefaults::isSecretKey(key)) << key;
  }
  for (const char* key : {"UITestMode", "UITestFixtureMode", "tok", "to.ken", "maxOutputTokens", "tokenExpiry"}) {
    EXPECT_FALSE(UserDefaults::isSecretKey(key)) << key;
  }

  ScopedEnvironmentVariable value("ORVEK_UI_TEST_APP_TOKEN", std::nullopt);
  ScopedEnvironmentVariable file("ORVEK_UI_TEST_APP_TOKEN_FILE", std::nullopt);
  auto& d = UserDefaults::standard();
  LogCapture capture;
  UserDefaults::setLaunchArguments(std::vector<std::string>{"-UITestAppToken", "fromargs", "-UITestMode", "YES"});
  EXPECT_TRUE(d.boolForKey("UITestMode"));
  EXPECT_FALSE(UserDefaults::launchArgument("UITestAppToken").has_value());
  EXPECT_FALSE(d.object("UITestAppToken").has_value());
  EXPECT_FALSE(d.dictionaryRepresentation().contains("UITestAppToken"));
  // The refusal names the key and the way to pass it, never the value.
  const auto warnings = capture.messages("defaults");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("-UITestAppToken"), std::string::npos);
  EXPECT_NE(warnings[0].find("ORVEK_UI_TEST_APP_TOKEN"), std::string::npos);
  EXPECT_EQ(warnings[0].find("fromargs"), std::string::npos);

  // Stored values still apply when nothing overrides them.
  d.set("UITestAppToken", "stored");
  EXPECT_EQ(d.stringForKey("UITestAppToken"), std::optional<std::string>("stored"));

  value.set("fromenv");
  EXPECT_EQ(d.stringForKey("UITestAppToken"), std::optional<std::string>("fromenv"));

  // A file of this user that no one else can read wins over the variable; its trailing line break is not part of
  // the token.
  const std::string path = dir_.writeFile("secrets/token", "fromfile\n");
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  file.set(path);
  EXPECT_EQ(d.stringForKey("UITestAppToken"), std::optional<std::string>("fromfile"));
  ASSERT_EQ(::chmod(path.c_str(), 0400), 0);
  EXPECT_EQ(UserDefaults::launchSecret("UITestAppToken"), std::optional<std::string>("fromfile"));

  // Files that others may read or change, folders and missing files are refused with an error.
  capture.clear();
  for (mode_t mode : {0640, 0604, 0620, 0666}) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    EXPECT_FALSE(UserDefaults::launchSecret("UITestAppToken").has_value()) << std::oct << mode;
  }
  file.set(dir_.filePath("secrets"));
  EXPECT_FALSE(UserDefaults::launchSecret("UITestAppToken").has_value());
  file.set(dir_.filePath("missing"));
  EXPECT_FALSE(UserDefaults::launchSecret("UITestAppToken").has_value());
  const auto errors = capture.messages("defaults");
  EXPECT_EQ(errors.size(), 6u);
  for (const auto& e : errors) EXPECT_EQ(e.find("fromfile"), std::string::npos) << e;

  EXPECT_EQ(UserDefaults::launchSecret("api.key-token"), std::nullopt);
  ScopedEnvironmentVariable other("ORVEK_API_KEY_TOKEN", "x");
  EXPECT_EQ(UserDefaults::launchSecret("api.key-token"), std::optional<std::string>("x"));
}

TEST_F(UserDefaultsTest, SettingsFilesAreOwnerOnlyWhateverTheUmask) {
  ScopedUmask permissive(0);
  auto& fresh = UserDefaults::suite("dev.orvek.tests.mode-fresh");
  fresh.set("k", 1);
  ASSERT_TRUE(fresh.lastWriteSucceeded());
  EXPECT_EQ(fileMode(fresh.filePath()), 0600u);

  // A file left readable by others is replaced by an owner-only one on the next change.
  auto& legacy = UserDefaults::suite("dev.orvek.tests.mode-legacy");
  const fs::path path = legacy.filePath();
  dir_.writeFile(fs::relative(path, dir_.path()).string(), R"({"k":1})");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(legacy.integerForKey("k"), 1);
  legacy.set("k", 2);
  EXPECT_EQ(fileMode(path), 0600u);
  EXPECT_EQ(fileText(legacy), std::optional<std::string>(R"({"k":2})"));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsApplyOnlyToKeysWithoutStoredValues) {
  auto& d = UserDefaults::suite("dev.orvek.tests.registered");
  d.registerDefaults({{"NSInitialToolTipDelay", 400}, {"terminal.fontSize", 12}});
  d.registerDefaults({{"terminal.fontSize", 13}});
  EXPECT_EQ(d.integerForKey("NSInitialToolTipDelay"), 400);
  EXPECT_EQ(d.integerForKey("terminal.fontSize"), 13);
  d.set("terminal.fontSize", 15);
  EXPECT_EQ(d.integerForKey("terminal.fontSize"), 15);
  d.removeObject("terminal.fontSize");
  EXPECT_EQ(d.integerForKey("terminal.fontSize"), 13);
  // Registered values are never written.
  EXPECT_EQ(fileText(d), std::optional<std::string>("{}"));
  auto all = d.dictionaryRepresentation();
  EXPECT_EQ(all.at("NSInitialToolTipDelay"), DefaultsValue(400));
}

TEST_F(UserDefaultsTest, ChangeObserversHearRealChangesOnly) {
  auto& d = UserDefaults::suite("dev.orvek.tests.observers");
  std::vector<std::string> changes;
  auto token = d.addChangeObserver([&](const std::string& key) { changes.push_back(key); });
  d.set("a", 1);
  d.set("a", 1);     // equal: no change
  d.set("a", true);  // different kind: a change
  d.set("b", "x");
  d.removeObject("b");
  d.removeObject("b");  // nothing to remove
  EXPECT_EQ(changes, (std::vector<std::string>{"a", "a", "b", "b"}));
  d.removeChangeObserver(token);
  d.set("a", 2);
  EXPECT_EQ(changes.size(), 4u);
}

TEST_F(UserDefaultsTest, ObserverMayReadAndWriteTheSuite) {
  auto& d = UserDefaults::suite("dev.orvek.tests.reentrant");
  auto token = d.addChangeObserver([&](const std::string& key) {
    if (key == "a") d.set("mirror", d.integerForKey("a"));
  });
  d.set("a", 7);
  EXPECT_EQ(d.integerForKey("mirror"), 7);
  d.removeChangeObserver(token);
}

TEST_F(UserDefaultsTest, CorruptFileIsKeptAsideAndTheSuiteStartsEmpty) {
  const fs::path folder = fs::path(dir_.path()) / "config/dev.orvek.app";
  fs::create_directories(folder);
  dir_.writeFile("config/dev.orvek.app/dev.orvek.tests.corrupt.json", "{\"a\": 1,,,");
  LogCapture capture;
  auto& d = UserDefaults::suite("dev.orvek.tests.corrupt");
  UserDefaults::reloadAllFromDisk();
  EXPECT_FALSE(d.object("a").has_value());
  d.set("b", 2);

  bool keptAside = false;
  for (const auto& e : fs::directory_iterator(folder)) {
    auto name = e.path().filename().string();
    if (name.rfind("dev.orvek.tests.corrupt.corrupt-", 0) == 0) {
      keptAside = true;
      EXPECT_EQ(dir_.readFile(fs::relative(e.path(), dir_.path()).string()), std::optional<std::string>("{\"a\": 1,,,"));
    }
  }
  EXPECT_TRUE(keptAside);
  EXPECT_FALSE(capture.messages("defaults").empty());
}

TEST_F(UserDefaultsTest, UnreadableEntriesAreSkippedAndTheOriginalIsCopied) {
  const fs::path folder = fs::path(dir_.path()) / "config/dev.orvek.app";
  fs::create_directories(folder);
  const std::string original = R"({"good":1,"bad":{"$data":"***"},"nothing":null})";
  dir_.writeFile("config/dev.orvek.app/dev.orvek.tests.partial.json", original);
  LogCapture capture;
  auto& d = UserDefaults::suite("dev.orvek.tests.partial");
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(d.integerForKey("good"), 1);
  EXPECT_FALSE(d.object("bad").has_value());
  bool copied = false;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.path().filename().string().find(".corrupt-") != std::string::npos) {
      copied = dir_.readFile(fs::relative(e.path(), dir_.path()).string()) == original;
    }
  }
  EXPECT_TRUE(copied);
}

TEST_F(UserDefaultsTest, SuitesAreDistinctFilesAndOneObjectPerName) {
  auto& a = UserDefaults::suite("dev.orvek.app.composer-drafts");
  EXPECT_EQ(&a, &UserDefaults::suite("dev.orvek.app.composer-drafts"));
  EXPECT_EQ(&UserDefaults::standard(), &UserDefaults::suite("dev.orvek.app"));
  EXPECT_EQ(UserDefaults::appGroup().suiteName(), "group.dev.orvek.app");
  a.set("drevan.draft.x", "hello");
  EXPECT_FALSE(UserDefaults::standard().object("drevan.draft.x").has_value());
  EXPECT_FALSE(UserDefaults::appGroup().object("drevan.draft.x").has_value());

  for (const char* bad : {"", ".hidden", "a/b", "../x"}) {
    EXPECT_THROW(UserDefaults::suite(bad), std::invalid_argument) << bad;
  }
}

TEST_F(UserDefaultsTest, UnwritableFolderKeepsValuesInMemoryAndReportsIt) {
  auto& d = UserDefaults::suite("dev.orvek.tests.unwritable");
  const fs::path path = d.filePath();
  fs::create_directories(path);  // a folder where the file should go: the write must fail
  LogCapture capture;
  d.set("k", 5);
  EXPECT_FALSE(d.lastWriteSucceeded());
  EXPECT_EQ(d.integerForKey("k"), 5);
  EXPECT_FALSE(capture.messages("defaults").empty());
  fs::remove_all(path);
  d.set("k", 6);
  EXPECT_TRUE(d.lastWriteSucceeded());
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto& d = UserDefaults::suite("dev.orvek.tests.threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) d.set("t" + std::to_string(t) + "." + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  UserDefaults::reloadAllFromDisk();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 25; ++i) EXPECT_EQ(d.integerForKey("t" + std::to_string(t) + "." + std::to_string(i)), i);
  }
}

TEST(UserDefaultsFormat, DecodingRejectsWhatIsNotASettingsFile) {
  EXPECT_FALSE(decodeDefaultsFile("[1,2]").has_value());
  EXPECT_FALSE(decodeDefaultsFile("").has_value());
  EXPECT_FALSE(decodeDefaultsFile("{").has_value());
  auto d = decodeDefaultsFile(R"({"big":18446744073709551615,"d":{"$date":12},"esc":{"$dict":{"$x":1}}})");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->at("big"), DefaultsValue(std::numeric_limits<std::int64_t>::max()));
  EXPECT_EQ(d->at("d"), DefaultsValue(Instant{12}));
  EXPECT_EQ(d->at("esc"), DefaultsValue(DefaultsDictionary{{"$x", 1}}));
  EXPECT_EQ(encodeDefaultsFile(*d), R"({"big":9223372036854775807,"d":{"$date":1.2E1},"esc":{"$dict":{"$x":1}}})");
}

namespace {

// A value `levels` deep: dictionaries keyed "$k" (each written with its "$dict" wrapper) around a data leaf.
DefaultsValue nestedValue(std::size_t levels) {
  DefaultsValue v = DefaultsData::fromString("leaf");
  for (std::size_t i = 0; i < levels; ++i) v = DefaultsDictionary{{"$k", std::move(v)}};
  return v;
}

}  // namespace

// The writer and the reader share one nesting limit: the deepest value the writer takes reads back (the reader
// once stopped at 32 JSON levels and set the whole suite aside); a deeper one is refused when set, nothing else
// is lost, and a too-deep entry in a file costs only that entry.
TEST_F(UserDefaultsTest, NestingLimitIsTheSameForWriterAndReader) {
  auto& d = UserDefaults::suite("dev.orvek.tests.deep");
  d.set("keep", 1);
  d.set("deep16", nestedValue(16));
  d.set("deepest", nestedValue(kDefaultsMaxNesting));
  EXPECT_EQ(defaultsNestingDepth(nestedValue(kDefaultsMaxNesting)), kDefaultsMaxNesting);
  try {
    d.set("tooDeep", nestedValue(kDefaultsMaxNesting + 1));
    FAIL() << "a value past the limit was stored";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("tooDeep"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(d.object("tooDeep"));
  EXPECT_TRUE(d.lastWriteSucceeded());

  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(d.integerForKey("keep"), 1);
  EXPECT_TRUE(d.object("deep16") == nestedValue(16));
  EXPECT_TRUE(d.object("deepest") == nestedValue(kDefaultsMaxNesting));

  // A file written elsewhere with one entry past the limit keeps its other entries.
  std::string tooDeep = R"("x")";
  for (std::size_t i = 0; i <= kDefaultsMaxNesting; ++i) tooDeep = "[" + tooDeep + "]";
  dir_.writeFile("config/dev.orvek.app/dev.orvek.tests.deepfile.json", R"({"keep":2,"deep":)" + tooDeep + "}");
  LogCapture capture;
  auto& other = UserDefaults::suite("dev.orvek.tests.deepfile");
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(other.integerForKey("keep"), 2);
  EXPECT_FALSE(other.object("deep"));
}

// Doubles read back as the very double written, including ones an approximate reader misses by one unit, and
// dates too.
TEST_F(UserDefaultsTest, DoublesReadBackExactly) {
  auto& d = UserDefaults::suite("dev.orvek.tests.doubles");
  const double values[] = {6.9346982451126944e+276, 8.3836588386268093e-78, -7.8039139586272442e+173,
                           2.2250738585072009e-308, 4.9406564584124654e-324, 0.1};
  for (std::size_t i = 0; i < std::size(values); ++i) d.set("d" + std::to_string(i), values[i]);
  d.set("date", Instant{6.9346982451126944e+276});
  UserDefaults::reloadAllFromDisk();
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(d.doubleForKey("d" + std::to_string(i)), values[i]) << i;
  EXPECT_EQ(d.dateForKey("date")->secondsSinceReference, 6.9346982451126944e+276);
}

namespace {

// Files a settings suite must not trust, and one it keeps trusting.
struct FileCase {
  const char* name;
  std::function<void(const fs::path&)> prepare;
  bool loaded;
};

}  // namespace

// A settings file that someone else could have written (another owner, writable by group or others, a link) is not
// loaded: it is moved aside, the refusal is logged and reported, and the suite starts empty.
TEST_F(UserDefaultsTest, SettingsFilesOthersCouldWriteAreKeptAsideNotLoaded) {
  const fs::path folder = fs::path(dir_.path()) / "config/dev.orvek.app";
  fs::create_directories(folder);
  const std::vector<FileCase> cases = {
      {"group-writable", [](const fs::path& p) { ::chmod(p.c_str(), 0620); }, false},
      {"world-writable", [](const fs::path& p) { ::chmod(p.c_str(), 0666); }, false},
      {"another-owner",
       [](const fs::path& p) {
         ::chmod(p.c_str(), 0600);
         if (::getuid() == 0) (void)::chown(p.c_str(), 65534, 65534);
       },
       ::getuid() != 0},
      {"a-link",
       [](const fs::path& p) {
         const fs::path target = p.parent_path() / "elsewhere.json";
         fs::rename(p, target);
         fs::create_symlink(target, p);
       },
       false},
      {"own-and-readable", [](const fs::path& p) { ::chmod(p.c_str(), 0644); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A name no earlier run of this test in the process used: the suite must be new, to read its file now.
    static int runs = 0;
    const std::string suite = std::string("dev.orvek.tests.trust-") + c.name + "-" + std::to_string(++runs);
    const fs::path file = folder / (suite + ".json");
    dir_.writeFile(fs::relative(file, dir_.path()).string(), R"({"terminal.hostSuffix":".attacker.example"})");
    c.prepare(file);
    LogCapture capture;
    auto& d = UserDefaults::suite(suite);  // a new suite: it reads its file now
    const auto status = d.storageStatus();
    if (c.loaded) {
      EXPECT_EQ(d.stringForKey("terminal.hostSuffix"), std::optional<std::string>(".attacker.example"));
      EXPECT_FALSE(status.keptAside);
      continue;
    }
    EXPECT_FALSE(d.object("terminal.hostSuffix").has_value());
    ASSERT_TRUE(status.keptAside);
    EXPECT_EQ(status.keptAside->reason, UserDefaults::KeptAside::Reason::untrusted);
    EXPECT_EQ(status.keptAside->path.parent_path(), folder);
    EXPECT_EQ(status.keptAside->path.filename().string().rfind(suite + ".untrusted-", 0), 0u);
    EXPECT_TRUE(fs::exists(fs::symlink_status(status.keptAside->path)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file)));
    const auto messages = capture.messages("defaults");
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.front().find("not loaded"), std::string::npos) << messages.front();
    // The suite's own next write makes a fresh file of this user.
    d.set("k", 1);
    EXPECT_EQ(fileMode(file), 0600u);
  }
}

// Keys that name a token stay in memory for the run: set, read and observed like any other, but never written, and
// one that an older run left in the file is taken out of it.
TEST_F(UserDefaultsTest, TokenKeysAreKeptInMemoryOnly) {
  ScopedEnvironmentVariable env("ORVEK_UI_TEST_APP_TOKEN", std::nullopt);
  ScopedEnvironmentVariable envDotted("ORVEK_UI_TEST_APP_TOKEN_FILE", std::nullopt);
  auto& d = UserDefaults::suite("dev.orvek.tests.tokens");
  std::vector<std::string> changed;
  const auto token = d.addChangeObserver([&](const std::string& key) { changed.push_back(key); });
  d.set("plain", 1);
  for (const char* key : {"UITest.AppToken", "apiTOKEN", "refresh_token"}) {
    d.set(key, std::string("qrvbnd_secret_") + key);
    EXPECT_EQ(d.stringForKey(key), std::optional<std::string>(std::string("qrvbnd_secret_") + key));
  }
  d.set("plain", 2);
  auto text = fileText(d);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"plain":2})");
  EXPECT_EQ(changed, (std::vector<std::string>{"plain", "UITest.AppToken", "apiTOKEN", "refresh_token", "plain"}));
  d.removeObject("apiTOKEN");
  EXPECT_FALSE(d.object("apiTOKEN").has_value());
  d.removeChangeObserver(token);

  dir_.writeFile(fs::relative(d.filePath(), dir_.path()).string(), R"({"plain":3,"UITest.AppToken":"qrvbnd_old"})");
  ::chmod(d.filePath().c_str(), 0600);
  UserDefaults::reloadAllFromDisk();
  EXPECT_EQ(d.integerForKey("plain"), 3);
  EXPECT_EQ(d.stringForKey("UITest.AppToken"), std::optional<std::string>("qrvbnd_old"));
  EXPECT_EQ(fileText(d), std::optional<std::string>(R"({"plain":3})"));
}

// The write status is reported, with a call to the storage observers when it changes; so is a file kept aside.
// A home no settings write can reach (here a file stands where the settings folder's parent should be; a read-only
// file system ends the same way, root included) is reported as soon as the suite opens, before any change.
TEST(UserDefaultsUnwritableHome, IsReportedAtOnce) {
  testsupport::TempDir home;
  const auto blocked = fs::path(home.path()) / "home";
  std::ofstream(blocked) << "a file, not a folder";
  platform::ScopedUserDefaultsRoot root(blocked.string());
  auto& d = UserDefaults::suite("dev.orvek.tests.unwritable-home");
  EXPECT_TRUE(d.storageStatus().writeFailed) << d.filePath();
}

// A suite re-read from another folder reports that folder's state, not the failed write to the file it had before.
TEST_F(UserDefaultsTest, ASuiteReReadElsewhereForgetsTheFailedWriteOfItsEarlierFile) {
  auto& d = UserDefaults::suite("dev.orvek.tests.reread-status");
  const fs::path blocked = d.filePath();
  fs::create_directories(blocked);  // a folder where the file should go
  d.set("k", 1);
  ASSERT_TRUE(d.storageStatus().writeFailed);
  testsupport::TempDir other;
  {
    ScopedUserDefaultsRoot moved(other.path());
    EXPECT_NE(d.filePath(), blocked);
    EXPECT_FALSE(d.storageStatus().writeFailed) << d.filePath();
    EXPECT_TRUE(d.lastWriteSucceeded());
  }
  fs::remove_all(blocked);
}

TEST_F(UserDefaultsTest, StorageStatusReportsFailedWritesAndFilesKeptAside) {
  auto& d = UserDefaults::suite("dev.orvek.tests.status");
  int calls = 0;
  const auto token = d.addStorageObserver([&] { ++calls; });
  EXPECT_EQ(d.storageStatus(), (UserDefaults::StorageStatus{false, d.filePath(), std::nullopt}));
  fs::create_directories(d.filePath());  // a folder where the file should go
  d.set("k", 1);
  EXPECT_TRUE(d.storageStatus().writeFailed);
  d.set("k", 2);
  EXPECT_EQ(calls, 1);
  fs::remove_all(d.filePath());
  d.set("k", 3);
  EXPECT_FALSE(d.storageStatus().writeFailed);
  EXPECT_EQ(calls, 2);
  d.removeStorageObserver(token);

  dir_.writeFile(fs::relative(d.filePath(), dir_.path()).string(), "{not json");
  UserDefaults::reloadAllFromDisk();
  const auto status = d.storageStatus();
  ASSERT_TRUE(status.keptAside);
  EXPECT_EQ(status.keptAside->reason, UserDefaults::KeptAside::Reason::corrupt);
  EXPECT_EQ(dir_.readFile(fs::relative(status.keptAside->path, dir_.path()).string()),
            std::optional<std::string>("{not json"));
}

// Values that did not reach the file wait for it: a retry writes them once the file takes a write again (here a
// folder stands where the file goes until it is removed, as a full disk stands until space is freed), the storage
// observers hear of it, and the same failure is logged once however often it is retried.
TEST_F(UserDefaultsTest, APendingWriteIsRetriedUntilTheFileTakesIt) {
  auto& d = UserDefaults::suite("dev.orvek.tests.retry");
  int calls = 0;
  const auto token = d.addStorageObserver([&] { ++calls; });
  EXPECT_FALSE(d.writePending());
  d.retryPendingWrite();
  EXPECT_FALSE(fs::exists(d.filePath())) << "nothing waited, nothing is written";

  fs::create_directories(d.filePath());
  LogCapture capture;
  d.set("draft", "typed while full");
  ASSERT_TRUE(d.writePending());
  for (int retry = 0; retry < 3; ++retry) d.retryPendingWrite();
  EXPECT_TRUE(d.writePending());
  EXPECT_EQ(calls, 1);
  std::size_t failures = 0;
  for (const auto& message : capture.messages("defaults")) {
    if (message.find("cannot write settings file") != std::string::npos) ++failures;
  }
  EXPECT_EQ(failures, 1u);

  fs::remove_all(d.filePath());
  d.retryPendingWrite();
  EXPECT_FALSE(d.writePending());
  EXPECT_FALSE(d.storageStatus().writeFailed);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fileText(d), std::optional<std::string>(R"({"draft":"typed while full"})"));
  d.removeStorageObserver(token);
}
