/*
 * Pins the host names, identifiers and shared storage locations that the app's configuration hands
 * out. The first two tests compare fixed values; the later ones change the bundle's extension key
 * or redirect the paths root to a temporary folder before calling the configuration, so their
 * set-up has to come first.
 */
#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>

#include <filesystem>
#include <string>

#include "AppCore/AppEnvironment.h"
#include "Platform/BundleInfo.h"
#include "Platform/Paths.h"
#include "Platform/UserDefaults.h"

using namespace orvek;

TEST(AppEnvironment, HostsAndSuffixes) {
  namespace E = AppEnvironments;
  EXPECT_EQ(E::current, AppEnvironment::production);
  ASSERT_EQ(E::serviceHosts().size(), 2u);
  EXPECT_TRUE(E::serviceHosts().contains(std::string(E::serviceHost(AppEnvironment::production))));
  EXPECT_TRUE(E::serviceHosts().contains(std::string(E::serviceHost(AppEnvironment::staging))));
  const std::string upper = "STAGING.ORVEK.EXAMPLE";
  // The set holds exact spellings, so a host in capitals is not found in it; isServiceHost() is
  // the check that ignores letter case.
  EXPECT_FALSE(E::serviceHosts().contains(upper));
  EXPECT_TRUE(E::isServiceHost(upper));

  ASSERT_EQ(E::vmHostSuffixes().size(), 2u);
  // The order is part of the contract, production before staging, and each suffix starts with a
  // dot. The dot is what separates a VM's label from the domain.
  EXPECT_EQ(E::vmHostSuffixes()[0], "." + std::string(E::internalHostDomain(AppEnvironment::production)));
  EXPECT_EQ(E::vmHostSuffixes()[1], "." + std::string(E::internalHostDomain(AppEnvironment::staging)));

  // The four names are distinct lower-case names.
  const std::set<std::string_view> all{E::kProductionServiceHost, E::kStagingServiceHost,
                                       E::kProductionInternalHostDomain, E::kStagingInternalHostDomain};
  EXPECT_EQ(all.size(), 4u);

  // The name comes back lower-cased whatever the host's spelling, and an empty string stands for
  // "no VM host".
  EXPECT_EQ(E::vmNameFromHost("Box1.VM.orvek.example"), "box1");
  EXPECT_EQ(E::vmNameFromHost("box2.vm.staging.orvek.example"), "box2");
  EXPECT_EQ(E::vmNameFromHost("vm.orvek.example"), "");  // the domain itself is no VM host
  EXPECT_EQ(E::vmNameFromHost("orvek.example"), "");
}

TEST(SharedAppConfiguration, Identifiers) {
  namespace S = SharedAppConfiguration;
  EXPECT_EQ(S::bundleIdentifier(), "dev.orvek.app");
  EXPECT_EQ(S::appGroupIdentifier(), "group.dev.orvek.app");
  EXPECT_EQ(S::keychainAccessGroup(), "K7QW2ZP4XN.dev.orvek.shared");
  EXPECT_EQ(S::serviceBaseURL(), "https://" + std::string(AppEnvironments::kProductionServiceHost));
  // Spelled out as literals, so a changed constant fails here instead of quietly giving sessions a
  // new name. The third one, without an ending, must stay recognised too.
  EXPECT_EQ(S::allShareUploadSessionIdentifiers()[0], "dev.orvek.app.share-upload.app");
  EXPECT_EQ(S::allShareUploadSessionIdentifiers()[1], "dev.orvek.app.share-upload.extension");
  EXPECT_EQ(S::allShareUploadSessionIdentifiers()[2], "dev.orvek.app.share-upload");
  EXPECT_TRUE(S::isShareUploadSessionIdentifier("dev.orvek.app.share-upload"));
  EXPECT_TRUE(S::isShareUploadSessionIdentifier("dev.orvek.app.share-upload.extension"));
  // Unlike host names, session identifiers are compared with letter case.
  EXPECT_FALSE(S::isShareUploadSessionIdentifier("dev.orvek.app.Share-upload"));
  EXPECT_FALSE(S::isShareUploadSessionIdentifier(""));
  EXPECT_EQ(S::cachedVMSummariesKeyForAccount("A1"), "cached_vm_summaries.account.A1");
  EXPECT_EQ(S::rawUploadSupportedDrevanURLsKey, "raw_upload_supported_drevan_urls");
}

// Whether the process counts as an extension is asked anew on each call: the same process switches
// from ".app" to ".extension" once the key is set.
TEST(SharedAppConfiguration, ShareUploadSessionFollowsTheExtensionKey) {
  namespace S = SharedAppConfiguration;
  platform::BundleInfo::setValue("NSExtension", std::nullopt);
  EXPECT_FALSE(S::isAppExtension());
  EXPECT_TRUE(S::shareUploadSessionIdentifier().ends_with(".share-upload.app"));
  platform::BundleInfo::setValue("NSExtension", std::string("{}"));
  EXPECT_TRUE(S::isAppExtension());
  EXPECT_TRUE(S::shareUploadSessionIdentifier().ends_with(".share-upload.extension"));
  // Clears the key so that later tests do not run as an extension. The checks above are EXPECTs,
  // so this line is reached even when one of them fails.
  platform::BundleInfo::setValue("NSExtension", std::nullopt);
}

TEST(SharedAppConfiguration, PendingSharesFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Declared after the temporary folder and therefore destroyed before it, so the redirected root
  // is gone by the time the folder is deleted.
  platform::ScopedPathsRoot root(dir.path().toStdString());
  namespace S = SharedAppConfiguration;
  const auto url = S::pendingSharesDirectoryURL();
  EXPECT_TRUE(url.string().ends_with("PendingShares/"));
  // Asking for the URL must not create the folder; only ensurePendingSharesDirectory() does, and a
  // second call on the existing folder succeeds with the same result.
  EXPECT_FALSE(std::filesystem::exists(url));
  EXPECT_EQ(S::ensurePendingSharesDirectory(), url);
  EXPECT_EQ(S::ensurePendingSharesDirectory(), url);
  EXPECT_TRUE(std::filesystem::is_directory(url));
  EXPECT_TRUE(url.string().find("group.dev.orvek.app") != std::string::npos);

  // A file in the folder's place is reported, not ignored.
  std::filesystem::remove(url.parent_path());
  { std::FILE* f = std::fopen(url.parent_path().c_str(), "w"); std::fclose(f); }
  // The URL ends in a slash, so its parent_path() is the folder itself, not the one above it. The
  // steps before this swapped the empty folder for a file of the same name.
  EXPECT_THROW(S::ensurePendingSharesDirectory(), std::filesystem::filesystem_error);
}

TEST(SharedAppConfiguration, SharedDefaultsIsOneSuite) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  platform::ScopedPathsRoot root(dir.path().toStdString());
  auto& a = SharedAppConfiguration::sharedDefaults();
  auto& b = SharedAppConfiguration::sharedDefaults();
  // Compares addresses, not contents: both calls must return the same object, and it must be the
  // very one registered under the group's name.
  EXPECT_EQ(&a, &b);
  EXPECT_EQ(&a, &platform::UserDefaults::suite("group.dev.orvek.app"));
}
