/*
 * Loads what a viewer tab shows and keeps it in files that belong to this user. HTML goes through
 * storeHTML, which writes it under a key made from its content, and loadHTML, which reads it back
 * by that key, with a bounded cache in front. ViewerTabModel::load takes one of two paths: stored
 * HTML ends in `html`, a remote file is downloaded, written to disk and then announced in
 * `localFile`. File work runs on one executor, while the cache and the observed values are touched
 * on the main thread, after each co_await.
 */
#include "App/Rich/Views/ViewerTabModel.h"

#include "App/Networking/Net.h"
#include "App/Networking/RemoteImage.h"
#include "App/Tabs/TabsLog.h"
#include "Platform/OwnFile.h"
#include "Platform/Paths.h"
#include "Platform/SerialExecutor.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>

namespace orvek {

namespace ViewerFiles {

// File reads and writes of the viewer, off the main thread.
platform::SerialExecutor& fileExecutor() {
  static auto* executor = new platform::SerialExecutor("viewer-files");  // never destroyed: file work may run at exit
  return *executor;
}

namespace {

// Viewer HTML this process stored or loaded, by key (main thread only). The documents stay in their files, so the
// copies kept here are bounded: past kHTMLCacheBytes the oldest stored go (a later load reads its file again).
constexpr std::size_t kHTMLCacheBytes = 8u << 20;

// Keeps `bytes_` equal to the summed size of the documents, and each key once in `order_`, so the
// front of the queue can be looked up without a check. A pointer from find() is good only until
// the next store(), which may evict its document.
class HTMLCache {
 public:
  const std::string* find(const std::string& key) const {
    const auto it = documents_.find(key);
    return it == documents_.end() ? nullptr : &it->second;
  }
  void store(const std::string& key, const std::string& html) {
    // A replaced document gives back its old size first and keeps its place in the queue, so
    // storing it again does not make it newer.
    if (const auto it = documents_.find(key); it != documents_.end()) {
      bytes_ -= it->second.size();
      it->second = html;
    } else {
      documents_.emplace(key, html);
      order_.push_back(key);
    }
    bytes_ += html.size();
    // The last remaining entry is never evicted, even when it is over the limit by itself. With 5
    // MiB stored, adding 4 MiB makes 9 MiB, so the older one goes and 4 MiB remain; a lone 10 MiB
    // document stays.
    while (bytes_ > kHTMLCacheBytes && order_.size() > 1) {
      const auto oldest = documents_.find(order_.front());
      bytes_ -= oldest->second.size();
      documents_.erase(oldest);
      order_.pop_front();
    }
  }

 private:
  std::map<std::string, std::string> documents_;
  std::deque<std::string> order_;  // oldest stored first
  std::size_t bytes_ = 0;
};

HTMLCache& htmlCache() {
  static HTMLCache cache;
  return cache;
}

// Uses lstat, not stat: a symbolic link is then reported as a link and fails S_ISDIR, even if it
// points to a folder of ours. The mode is not looked at here; makePrivateFolder sets it.
bool isOwnPrivateFolder(const std::filesystem::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

}  // namespace

std::string contentKey(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The bytes must be unsigned: a negative char would be sign-extended and flip the upper bits of
  // the hash, giving other keys for non-ASCII text.
  for (unsigned char b : text) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  // Room for the 16 hexadecimal digits of a 64-bit value and the closing NUL.
  char buffer[17];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(h));
  return buffer;
}

std::string sha256Hex(std::string_view text) {
  return QCryptographicHash::hash(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())),
                                  QCryptographicHash::Sha256)
      .toHex()
      .toStdString();
}

bool opensWithoutAsking(std::string_view name) {
  if (isImageName(name) || isMarkdownName(name)) return true;
  const auto ext = lowerExtension(name);
  for (const char* e : {"pdf", "txt", "csv", "tsv", "json", "log", "rtf", "odt", "ods", "odp", "doc", "docx", "xls",
                        "xlsx", "ppt", "pptx", "svg"}) {
    if (ext == e) return true;
  }
  return false;
}

std::string safeFileName(std::string_view name) {
  std::string safe(name);
  std::replace(safe.begin(), safe.end(), '/', '-');
  // NULs go before the special names are tested, so "." NUL "." is caught as "..". One left in
  // would also cut the path short where it is passed on as a C string. "a/b.txt" comes out as
  // "a-b.txt".
  std::erase(safe, '\0');
  if (safe.empty() || safe == "." || safe == "..") return "file";
  return safe;
}

std::filesystem::path htmlFolder() { return platform::Paths::caches() / "ViewerTabs"; }
std::filesystem::path htmlFile(std::string_view key) { return htmlFolder() / (sha256Hex(key) + ".html"); }
// One folder per URL, so two downloads with the same file name from different addresses do not
// overwrite each other.
std::filesystem::path downloadFolder(std::string_view urlText) {
  return platform::Paths::caches() / "ViewerDownloads" / sha256Hex(urlText);
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  platform::Paths::ensureDirectory(folder);
  // Checked after creation, since the folder may have existed before, and before chmod, which
  // would follow a link.
  if (!isOwnPrivateFolder(folder)) return false;
  return ::chmod(folder.c_str(), 0700) == 0;
}

bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  // The folder must exist already, so callers run makePrivateFolder first.
  if (!isOwnPrivateFolder(file.parent_path())) return false;
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open() counts only when the file is created; this also narrows a file that
  // was there before.
  bool ok = ::fchmod(fd, 0600) == 0;
  std::size_t written = 0;
  while (ok && written < bytes.size()) {
    // write() may take only part of the bytes, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n <= 0) {
      ok = false;
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  // close() stands first so that it runs even after a failed write; its own error also makes the
  // result false.
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::optional<std::string> readPrivateFile(const std::filesystem::path& file) { return platform::readOwnFile(file); }

QCoro::Task<std::string> storeHTML(std::string html) {
  const std::string key = contentKey(html);
  const auto file = htmlFile(key);
  // The job owns copies of the path and the text, so it shares no data with the coroutine while it
  // runs on the other thread.
  auto write = [file, html] {
    if (!makePrivateFolder(file.parent_path())) return;
    // Reused only when it already holds this very document.
    if (readPrivateFile(file) == html) return;
    writePrivateFile(file, html);
  };
  co_await fileExecutor().run(std::move(write));
  htmlCache().store(key, html);
  co_return key;
}

QCoro::Task<std::optional<std::string>> loadHTML(std::string key) {
  // A copy: QCoro moves from a non-const lvalue handed to co_return, which would empty the cached document.
  if (const std::string* cached = htmlCache().find(key)) co_return std::string(*cached);
  const auto file = htmlFile(key);
  auto read = [file]() -> std::optional<std::string> {
    auto bytes = readPrivateFile(file);
    if (!bytes) return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    (void)decoder.decode(QByteArrayView(bytes->data(), static_cast<qsizetype>(bytes->size())));
    if (decoder.hasError()) return std::nullopt;
    return bytes;
  };
  std::optional<std::string> text = co_await fileExecutor().run(std::move(read));
  // Only a document that was found is cached, so a missing file is looked for again on the next
  // load.
  if (text) htmlCache().store(key, *text);
  co_return text;
}

}  // namespace ViewerFiles

ViewerTabModel::ViewerTabModel(ViewedContent content, std::string title, std::optional<ViewerAccess> access,
                               Net::ServicesPtr net)
    : content(std::move(content)), title(std::move(title)), access_(std::move(access)),
      net_(net ? std::move(net) : Net::makeServices({})) {}

std::string ViewerTabModel::symbol() const {
  if (content.asHtml()) return "sparkles";
  // Relies on the content being either HTML or a remote file; there is no third case to handle.
  const auto& name = content.asRemoteFile()->name;
  if (ViewerFiles::isImageName(name)) return "photo";
  if (ViewerFiles::isMarkdownName(name)) return "doc.richtext";
  return "doc";
}

bool ViewerTabModel::showsMarkdownButtons() const {
  const auto* file = content.asRemoteFile();
  return file && localFile.get() && ViewerFiles::isMarkdownName(file->name);
}

bool ViewerTabModel::needsConfirmationToOpen() const {
  const auto* file = content.asRemoteFile();
  // "report.pdf" opens directly, "setup.sh" asks first.
  return !file || !ViewerFiles::opensWithoutAsking(file->name);
}

QCoro::Task<void> ViewerTabModel::load(platform::CancellationToken cancellation) {
  failed.set(false);
  if (const auto* stored = content.asHtml()) {
    const std::string key = stored->key;
    std::optional<std::string> text = co_await ViewerFiles::loadHTML(key);
    if (text) html.set(text);
    failed.set(!text);
    co_return;
  }
  const auto file = *content.asRemoteFile();
  const QUrl url(QString::fromStdString(file.url), QUrl::StrictMode);
  if (!url.isValid() || url.isRelative() || (url.scheme() != "https" && url.scheme() != "http")) {
    failed.set(true);
    co_return;
  }
  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, kDownloadTimeoutSeconds);
  // The token goes only to the account's own service and agent servers, never to a third party's file host.
  if (access_ && std::any_of(access_->origins.begin(), access_->origins.end(),
                             [&](const QUrl& origin) { return isSameOrigin(url, origin); })) {
    request.setHeader("Authorization", "Bearer " + access_->token);
  }
  Net::CallOptions options;
  options.note = "viewer";
  options.cancellation = cancellation;
  Net::DataResult result;
  try {
    result = co_await Net::data(net_, std::move(request), std::move(options));
  } catch (const std::exception&) {
    // Cancellation leaves here first, so a cancelled download is neither logged nor shown as
    // failed.
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(tabsLog(), "Downloading the viewer's file");
    failed.set(true);
    co_return;
  }
  // Other success codes count as failures too, for example 204, which has no body.
  if (result.response.statusCode != 200) {
    failed.set(true);
    co_return;
  }
  const auto folder = ViewerFiles::downloadFolder(file.url);
  const auto target = folder / ViewerFiles::safeFileName(file.name);
  std::string bytes = result.data.toStdString();
  auto write = [folder, target, bytes = std::move(bytes)] {
    // The folder is made first because writePrivateFile refuses one that is missing.
    return ViewerFiles::makePrivateFolder(folder) && ViewerFiles::writePrivateFile(target, bytes);
  };
  const bool written = co_await ViewerFiles::fileExecutor().run(std::move(write));
  if (written) {
    // Set only once the file is complete, because the view reads it as soon as this changes.
    localFile.set(target);
  } else {
    failed.set(true);
  }
}

}  // namespace orvek
