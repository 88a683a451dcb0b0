/*
 * Checks that each account and VM pair gets a browser profile on disk of its own, and that an
 * account's stores can be removed again. A store's folder is derived from its names, and a
 * registry in the defaults lists the stores by account, so that a later run can finish a removal
 * that failed. The tests fake a restart by making a second set of stores over the same defaults
 * and folder. The last two tests cover the choice of Chromium flags and of the drawing backend.
 */
#include <gtest/gtest.h>

#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineCore/QWebEngineProfile>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "App/TerminalCore/VMWebSessionCache.h"
#include "App/VMWeb/VMWebViewDataStores.h"
#include "App/VMWeb/WebEngineFlags.h"
#include "TestSupport/Pump.h"
#include "TestSupport/ScratchDefaults.h"
#include "TestSupport/TempDir.h"
#include "VMWebTestSupport.h"

using namespace orvek;

namespace {

struct StoresFixture : ::testing::Test {
  // Runs after the test body, when its stores and their profiles are gone, but before the
  // temporary folder is destroyed.
  void TearDown() override { vmwebtest::removeStoresFolder(std::filesystem::path(dir.path()) / "stores"); }

  testsupport::ScratchDefaults scratch;
  testsupport::TempDir dir;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> warnings;
  std::vector<std::string> failing;  // store folder names whose deletion fails

  // Each call gives a new environment over the same defaults and folder, so stores made from a
  // second call find the registry that the first ones left.
  VMWebViewDataStores::Environment env() {
    VMWebViewDataStores::Environment e;
    e.defaults = &scratch.defaults();
    e.folder = std::filesystem::path(dir.path()) / "stores";
    e.sessions = std::make_shared<VMWebSessionCache>();
    // Short waits between tries, so a removal that keeps failing is reported while the test is
    // still waiting.
    e.retryDelays = {0.01, 0.05, 0.2, 0.5, 1};
    e.warn = [this](const std::string& message, const std::map<std::string, std::string>& attributes) {
      warnings.emplace_back(message, attributes);
    };
    // A folder named in `failing` reports busy and is left on disk; any other is really deleted.
    // The list is read at each call, so a test can change it later.
    e.removeFolder = [this](const std::filesystem::path& folder) -> std::error_code {
      if (std::find(failing.begin(), failing.end(), folder.filename().string()) != failing.end()) {
        return std::make_error_code(std::errc::device_or_resource_busy);
      }
      std::error_code error;
      std::filesystem::remove_all(folder, error);
      return error;
    };
    return e;
  }
  // Empty when the key holds no data, which is how a test sees that nothing was written.
  std::string storedRegistry() {
    const auto data = scratch.defaults().dataForKey(VMWebViewDataStores::kRegistryKey);
    return data ? data->toString() : std::string();
  }
};

using VMWebViewDataStoresTest = StoresFixture;

TEST(VMWebViewDataStoresNames, IdentifiersAreVersion5UUIDsOfTheEscapedName) {
  // Computed offline with a reference RFC 4122 implementation.
  struct Case {
    const char* account;
    const char* vm;
    const char* uuid;
  };
  // The identifiers must stay the same from run to run, or a VM would lose its cookies. The last
  // two rows show that the percent sign is escaped too: "a:b" escapes to "a%3Ab", yet an account
  // really called "a%3Ab" gets another identifier.
  const Case cases[] = {
      {"acct-1", "dev", "6B44E8F6-FA05-52C8-9D86-C10FA334B757"},
      {"acct-2", "dev", "60D2DBEE-BE30-5091-988F-5EF7D08EC763"},
      {"acct-1", "web", "0D34D4AE-44AC-5A4D-A5C9-F6753D1D9BFB"},
      {"a:b", "c", "D3C1E537-F9F4-5C74-94FA-45D7674B9FE2"},
      {"a%3Ab", "c", "417666F9-EBF6-5384-AFF1-2D727F16600A"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.account) + " " + k.vm);
    // QUuid prints lower case, so the text is raised to match the table.
    EXPECT_EQ(VMWebViewDataStores::identifier(k.account, k.vm).toString(QUuid::WithoutBraces).toUpper().toStdString(),
              k.uuid);
  }
  EXPECT_EQ(VMWebViewDataStores::storeName("acct-1", "dev"), "orvek.vm-webview:acct-1:dev");
  // Unescaped, "a:b" + "c" and "a" + "b:c" would share one name and so one cookie jar.
  EXPECT_NE(VMWebViewDataStores::identifier("a:b", "c"), VMWebViewDataStores::identifier("a", "b:c"));
  EXPECT_EQ(VMWebViewDataStores::identifier("acct-1", "dev"), VMWebViewDataStores::identifier("acct-1", "dev"));
}

TEST(VMWebViewDataStoresNames, RegistryDecodingTable) {
  const std::string a = "6B44E8F6-FA05-52C8-9D86-C10FA334B757";
  struct Case {
    std::string data;
    std::size_t accounts;
  };
  // Unreadable data gives an empty registry and no error, and so does an account whose list holds
  // something that is no UUID. In the last row an account with an empty list still counts and the
  // unknown "extra" key is ignored, which makes 2.
  const Case cases[] = {
      {"", 0},
      {"not json", 0},
      {R"({"other":{}})", 0},
      {R"({"accounts":[]})", 0},
      {R"({"accounts":{"x":["nope"]}})", 0},
      {R"({"accounts":{}})", 0},
      {R"({"accounts":{"x":[")" + a + R"("],"y":[]},"extra":1})", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.data);
    EXPECT_EQ(VMWebViewDataStores::decodeRegistry(k.data).accounts.size(), k.accounts);
  }
  VMWebViewDataStores::Registry registry;
  registry.accounts["acct-1"] = {QUuid(QString::fromStdString(a))};
  // Compares the exact text, since this is the form that is stored and read by later runs.
  EXPECT_EQ(VMWebViewDataStores::encodeRegistry(registry), R"({"accounts":{"acct-1":[")" + a + R"("]}})");
  EXPECT_EQ(VMWebViewDataStores::decodeRegistry(VMWebViewDataStores::encodeRegistry(registry)), registry);
}

TEST_F(VMWebViewDataStoresTest, OneProfilePerStoreRecordedOnceAndBadRegistryDataIsReplaced) {
  // Puts the broken text "{x" in the defaults first: it must read as empty and must not stop new
  // stores from being recorded.
  scratch.defaults().set(VMWebViewDataStores::kRegistryKey, platform::DefaultsData(std::vector<std::uint8_t>{'{', 'x'}));
  VMWebViewDataStores stores(env());
  EXPECT_TRUE(stores.loadRegistry().accounts.empty());
  QWebEngineProfile* dev = stores.dataStore("acct-1", "dev");
  ASSERT_NE(dev, nullptr);
  EXPECT_FALSE(dev->isOffTheRecord()) << "disk-based: cookies outlive the run";
  EXPECT_EQ(stores.dataStore("acct-1", "dev"), dev) << "one profile object per store";
  EXPECT_NE(stores.dataStore("acct-2", "dev"), dev) << "another account, another store";
  EXPECT_EQ(dev->persistentStoragePath().toStdString(),
            stores.storeFolder(VMWebViewDataStores::identifier("acct-1", "dev")).string());
  const auto perms = std::filesystem::status(stores.storeFolder(VMWebViewDataStores::identifier("acct-1", "dev")))
                         .permissions();
  // The mask keeps the nine permission bits, so the check fails if the group or others have any
  // access to the cookies.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all) << "owner-only";
  const auto registry = stores.loadRegistry();
  // The stores asked for above belong to two accounts. "dev" of acct-1 was asked for twice but is
  // listed once.
  ASSERT_EQ(registry.accounts.size(), 2u);
  EXPECT_EQ(registry.accounts.at("acct-1").size(), 1u);
}

TEST_F(VMWebViewDataStoresTest, RemovingAnAccountDeletesItsStoresAndKeepsAFailedOneListedForTheNextStart) {
  const QUuid dev = VMWebViewDataStores::identifier("acct-1", "dev");
  const QUuid web = VMWebViewDataStores::identifier("acct-1", "web");
  const QUuid box = VMWebViewDataStores::identifier("acct-1", "box");
  // The local variable hides the fixture's method of the same name, hence `this->`, here and
  // further down.
  auto env = this->env();
  auto sessions = env.sessions;
  {
    VMWebViewDataStores stores(env);
    QWebEngineProfile* profile = stores.dataStore("acct-1", "dev");
    auto* page = new QWebEnginePage(profile);
    // The page was made without a parent; adopting it ties it to its profile's store, so that
    // removal can delete it first. WebEngine requires a profile to outlive its pages.
    stores.adoptPage(profile, page);
    QPointer<QWebEnginePage> watched(page);
    stores.dataStore("acct-1", "web");
    stores.dataStore("acct-1", "box");
    stores.dataStore("acct-2", "dev");
    // Only the "web" store is made to fail; "dev" and "box" must still go.
    failing = {stores.storeFolder(web).filename().string()};

    stores.removeStores("acct-1");
    // The page is gone as soon as removeStores() returns, while the folders are deleted later, as
    // the event loop turns.
    EXPECT_TRUE(watched.isNull()) << "the page goes before its profile";
    // The warning is the sign that the failing store has been given up, so the folders and the
    // registry are looked at only after it.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !warnings.empty(); }));
    EXPECT_FALSE(std::filesystem::exists(stores.storeFolder(dev)));
    EXPECT_FALSE(std::filesystem::exists(stores.storeFolder(box)));
    EXPECT_TRUE(std::filesystem::exists(stores.storeFolder(web)));
    const auto registry = stores.loadRegistry();
    // Of the three identifiers only the failed one remains. Dropping it as well would leave its
    // folder behind with nothing pointing to it.
    EXPECT_EQ(registry.accounts.at("acct-1"), std::vector<QUuid>{web}) << "the failed store stays listed";
    EXPECT_EQ(registry.accounts.at("acct-2").size(), 1u) << "other accounts keep theirs";
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].first, "VM web data store removal failed");
    EXPECT_EQ(warnings[0].second.at("kind"), "vm-webview-data-store-remove-failed");
    EXPECT_EQ(warnings[0].second.at("account"), "acct-1");
    EXPECT_FALSE(warnings[0].second.at("error").empty());
  }
  // The next start tries again for every account that is no longer signed in.
  failing.clear();
  // The earlier stores went out of scope with the block above, so this set starts from the
  // registry alone, as a new run would.
  VMWebViewDataStores stores(this->env());
  // The argument names the accounts to keep. acct-1 is not among them but is still listed, so its
  // remaining store is deleted now.
  stores.removeLeftoverStores({"acct-2"});
  testsupport::pumpUntil([&] { return !stores.loadRegistry().accounts.contains("acct-1"); });
  EXPECT_FALSE(stores.loadRegistry().accounts.contains("acct-1"));
  EXPECT_FALSE(std::filesystem::exists(stores.storeFolder(web)));
  EXPECT_TRUE(stores.loadRegistry().accounts.contains("acct-2"));
}

TEST_F(VMWebViewDataStoresTest, RemovingAnAccountWithoutStoresWritesNothing) {
  VMWebViewDataStores stores(env());
  stores.removeStores("nobody");
  // Lets posted work run first, so that a late write or warning would be caught by the checks
  // below.
  testsupport::pumpPending();
  // Nothing at all is stored, not even a registry with no accounts.
  EXPECT_EQ(storedRegistry(), "");
  EXPECT_TRUE(warnings.empty());
}

TEST(WebEngineFlagsTest, SandboxGoesOnlyForRootAndTheGpuOnlyOffscreen) {
  EXPECT_EQ(webEngineChromiumFlags("", false, "xcb"), "");
  EXPECT_EQ(webEngineChromiumFlags("", true, "xcb"), "--no-sandbox");
  EXPECT_EQ(webEngineChromiumFlags("", false, "offscreen"), "--disable-gpu");
  // Flags given before come first and stay as they are; "--no-sandbox" is already among them and
  // is not added a second time.
  EXPECT_EQ(webEngineChromiumFlags("--foo --no-sandbox", true, "offscreen"), "--foo --no-sandbox --disable-gpu");
}

TEST(WebEngineFlagsTest, WebViewsDrawInSoftwareOnlyWhereOpenGLDrawsOnTheCpu) {
  struct Case {
    const char* quick;
    const char* rhi;
    std::string platform;
    std::string renderer;
    std::string backend;
  };
  // The name has to be matched with care. "llvmpipe" may stand inside another name, as in the zink
  // row, while the AMD row mentions LLVM and is still a real GPU, so "LLVM" alone proves nothing.
  // A software name counts for nothing on the offscreen platform or where the user chose a
  // backend.
  const Case cases[] = {
      {nullptr, nullptr, "xcb", "llvmpipe (LLVM 15.0.6, 256 bits)", "software"},
      {nullptr, nullptr, "wayland", "softpipe", "software"},
      {nullptr, nullptr, "xcb", "Software Rasterizer", "software"},
      {nullptr, nullptr, "xcb", "zink (llvmpipe (LLVM 15.0.6, 256 bits))", "software"},
      {nullptr, nullptr, "xcb", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", ""},
      {nullptr, nullptr, "xcb", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", ""},
      {nullptr, nullptr, "xcb", "NVIDIA GeForce RTX 3060/PCIe/SSE2", ""},
      {nullptr, nullptr, "xcb", "", ""},                                   // no OpenGL: Qt's own choice
      {"opengl", nullptr, "xcb", "llvmpipe (LLVM 15.0.6, 256 bits)", ""},  // the user's choice stays
      {nullptr, "vulkan", "xcb", "llvmpipe (LLVM 15.0.6, 256 bits)", ""},
      {"", nullptr, "xcb", "llvmpipe (LLVM 15.0.6, 256 bits)", "software"},  // set but empty counts as unset
      {nullptr, nullptr, "offscreen", "llvmpipe (LLVM 15.0.6, 256 bits)", ""},
  };
  for (const auto& c : cases) {
    // Prints the platform and the renderer on failure, as the rows have no names of their own.
    EXPECT_EQ(webContentQuickBackend(c.quick, c.rhi, c.platform, c.renderer), c.backend) << c.platform << " " << c.renderer;
  }
}

}  // namespace
