/*
 * Turns a command line into a share request, works out which VMs can take it, and puts the
 * finished item on the queue shared with the app. One account-loading function, supplied by the
 * caller or defaulting to the token store, feeds both VM listings. Queuing checks the whole choice
 * first, then stages copies of the files, and publishes the item in the queue file last. Nothing
 * is sent from here.
 */
#include "App/Sharing/ShareCommand.h"

#include <mutex>
#include <system_error>

#include <QtCore/QFileInfo>
#include <QtCore/QMimeDatabase>

#include "App/Conversation/SharedConversationTarget.h"
#include "App/Networking/API/SharedVMStore.h"
#include "App/Networking/BlockingIPC.h"
#include "App/Sharing/PendingShareStore.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Text.h"

namespace orvek {

namespace fs = std::filesystem;

std::optional<ShareCommandArguments> ShareCommandArguments::fromArguments(const QStringList& arguments,
                                                                          std::string* error) {
  // Everything before the first "--share" is ignored. Without it the result is empty and `error`
  // stays untouched, which is how a caller tells this case from a "--vm" lacking its name.
  const int start = arguments.indexOf(QStringLiteral("--share"));
  if (start < 0) return std::nullopt;
  ShareCommandArguments out;
  bool filesOnly = false;
  for (int i = start + 1; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // After "--" each argument is a file, even one that looks like an option: "--share --vm box
    // a.txt -- --vm" gives the VM "box" and the files "a.txt" and "--vm".
    if (!filesOnly && a == QLatin1String("--")) {
      filesOnly = true;
    } else if (!filesOnly && a == QLatin1String("--vm")) {
      if (i + 1 >= arguments.size()) {
        if (error) *error = "--vm needs a VM name";
        return std::nullopt;
      }
      // The increment consumes the name so the loop does not also take it as a file. A repeated
      // "--vm" overwrites the earlier name.
      out.vmName = arguments[++i].toStdString();
    } else {
      out.files.emplace_back(a.toStdString());
    }
  }
  return out;
}

ShareComposer::ShareComposer(std::function<AuthTokenStore::LoadedAccounts()> loadAccounts)
    : loadAccounts_(std::move(loadAccounts)) {
  if (!loadAccounts_) {
    loadAccounts_ = [] {
      BlockingIPC::check(BlockingIPC::kLoadAccountsLabel);
      // Held until the accounts have been loaded, so the read does not interleave with other
      // holders of the token store's lock.
      std::lock_guard guard(AuthTokenStore::lock());
      return AuthTokenStore::loadAccounts();
    };
  }
}

namespace {

std::vector<SharedVMSummary> shareableVMsOf(const AuthTokenStore::LoadedAccounts& loaded) {
  std::vector<std::string> ids;
  for (const auto& account : loaded.accounts) ids.push_back(account.id);
  std::vector<SharedVMSummary> out;
  for (auto& s : SharedVMStore::loadAll(ids, loaded.activeID)) {
    if (s.canReceiveSharedScreenshot()) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

std::vector<SharedVMSummary> ShareComposer::shareableVMs() const { return shareableVMsOf(loadAccounts_()); }

ShareComposer::Offer ShareComposer::offer() const {
  Offer out;
  // Only AuthTokenStoreError becomes a text for the user; other exceptions pass through. An offer
  // with neither VMs nor a problem means accounts exist but no VM can take shares.
  try {
    const auto loaded = loadAccounts_();
    if (loaded.accounts.empty()) {
      out.problem = std::string(notSignedIn);
    } else {
      out.vms = shareableVMsOf(loaded);
    }
  } catch (const AuthTokenStoreError& e) {
    out.problem = e.status() == platform::errSecNotAvailable
                      ? std::string(noKeyring)
                      : "Orvek couldn't read your accounts from the keyring (" +
                            platform::Keychain::statusMessage(e.status()) + "). Unlock the keyring, then share again.";
  }
  return out;
}

std::optional<std::string> ShareComposer::targetConversation(const std::string& vmName) {
  const auto targets = SharedConversationTarget::loadAll();
  const auto it = targets.find(vmName);
  if (it == targets.end() || it->second.prefersNewConversation) return std::nullopt;
  return it->second.conversationID;
}

PendingShareItem ShareComposer::queue(const ShareChoice& choice, platform::Instant now) const {
  // Trimming comes first, so a prompt of blanks counts as empty and cannot be queued without a
  // file.
  const std::string prompt(platform::trimmed(choice.prompt));
  if (prompt.empty() && choice.files.empty()) throw std::runtime_error(nothingToShare);
  if (!choice.vm.canReceiveSharedScreenshot()) {
    throw std::runtime_error(choice.vm.vmName + " cannot take shares right now. Make sure it is running.");
  }
  // All files are checked before the lock or any copy is made, so a refusal here leaves nothing to
  // clean up. The error code makes a missing path fail the test instead of throwing a filesystem
  // error.
  for (const auto& file : choice.files) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec) || !QFileInfo(QString::fromStdString(file.string())).isReadable()) {
      throw std::runtime_error("Cannot read " + file.filename().string() + ": it is not a file you can open.");
    }
  }

  PendingShareItem item;
  item.id = "share-" + randomHexDigits(32);
  item.createdAt = now;
  item.vmName = choice.vm.vmName;
  item.accountID = choice.vm.accountID;
  item.drevanURL = choice.vm.drevanURL;
  item.prompt = prompt;
  if (!choice.newConversation) item.targetConversationID = targetConversation(choice.vm.vmName);
  // Derived from the result, not from the choice: a VM whose share target names no conversation
  // also ends up with a new one.
  item.prefersNewConversation = !item.targetConversationID;
  // A share with only a prompt has nothing to upload, so it starts at the stage that follows
  // uploading.
  item.stage = choice.files.empty() ? PendingShareItem::Stage::uploaded : PendingShareItem::Stage::uploadPending;

  // Taken before the queue lock, the order the store requires, and held until the item is saved.
  const auto preparing = PendingShareStore::tryLockPreparing(item.id);
  if (!preparing) throw std::runtime_error("The share could not be prepared. Please try again.");
  std::vector<fs::path> staged;
  try {
    const fs::path folder = SharedAppConfiguration::ensurePendingSharesDirectory();
    const QMimeDatabase mimes;
    int n = 0;
    for (const auto& file : choice.files) {
      PendingAttachment a;
      // The counter keeps staged names apart when two files share a name: a/x.png and b/x.png
      // become "<id>.file-1.staged" and "<id>.file-2.staged", while `filename` stays "x.png" for
      // both.
      a.id = "file-" + std::to_string(++n);
      a.filename = file.filename().string();
      a.mimeType = mimes.mimeTypeForFile(QString::fromStdString(file.string())).name().toStdString();
      a.localFileName = item.id + "." + a.id + ".staged";
      a.multipartBodyFileName = item.id + "." + a.id + ".body";
      const fs::path copy = folder / *a.localFileName;
      std::error_code ec;
      fs::copy_file(file, copy, fs::copy_options::overwrite_existing, ec);
      if (ec) throw std::runtime_error("Cannot copy " + a.filename + ": " + ec.message() + ".");
      staged.push_back(copy);
      item.attachments.push_back(std::move(a));
    }
    PendingShareStore::QueueLock lock;
    // loadItems throws on a queue it cannot read, where loadAll would fall back to an older list
    // that the save below would then write over the file.
    auto items = PendingShareStore::loadItems();
    items.push_back(item);
    PendingShareStore::saveItems(items);
  } catch (const std::exception& e) {
    for (const auto& copy : staged) {
      // A failed removal is ignored so that the error reported is the one that stopped the
      // queuing.
      std::error_code ignored;
      fs::remove(copy, ignored);
    }
    // The queue lock is already gone here, since its scope ended with the try block. The
    // descriptor is released before removeFiles deletes the lock file behind it.
    PendingShareStore::releasePreparing(*preparing);
    PendingShareStore::removeFiles(item);
    throw std::runtime_error(std::string("The share could not be queued: ") + e.what());
  }
  PendingShareStore::releasePreparing(*preparing);
  return item;
}

}  // namespace orvek
