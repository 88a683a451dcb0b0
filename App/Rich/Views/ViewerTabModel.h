#pragma once

// Viewer tabs: a stored HTML document (kept by content key in the app's own cache folder) or a downloaded file,
// shown by our own preview widget (images, text, otherwise a prompt to open it in the default app).
//
// Files live under Paths::caches(): "ViewerTabs/<sha256 of key>.html" for HTML and
// "ViewerDownloads/<sha256 of url>/<safe name>" for downloads. Folders are owner-only (0700), files 0600, and every
// file is opened without following symbolic links; a folder that is a link or belongs to someone else is refused.
// A stored HTML file is reused only when it holds the same document. The account's token goes only to the
// account's own service or agent origins. File reads and writes run on a background executor.

#include "App/Tabs/Tab.h"
#include "App/Tabs/ViewerAccess.h"
#include "App/Tabs/ViewedFileNames.h"
#include "Platform/Cancellation.h"
#include "Platform/Observation.h"

#include <QtCore/QUrl>

#include <QCoroTask>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class SerialExecutor;
}

namespace orvek {

namespace Net {
struct Services;
}

namespace ViewerFiles {

// The executor of the viewer's file reads and writes.
platform::SerialExecutor& fileExecutor();

// The content key: 64-bit FNV-1a of the UTF-8 bytes in lower-case hexadecimal without leading zeros.
std::string contentKey(std::string_view text);
// Lower-case hexadecimal SHA-256 of the text (names files and folders).
std::string sha256Hex(std::string_view text);
// Opened directly by "Open With Default App": images, Markdown, plain text and common documents.
bool opensWithoutAsking(std::string_view name);
// A file name that stays inside its folder: "/" becomes "-"; empty, "." and ".." become "file".
std::string safeFileName(std::string_view name);

std::filesystem::path htmlFolder();
std::filesystem::path htmlFile(std::string_view key);
std::filesystem::path downloadFolder(std::string_view urlText);

// Creates the folder (and its parents) owner-only; false when it cannot, or when it is a link or not ours.
bool makePrivateFolder(const std::filesystem::path& folder);
// Writes the bytes (replacing the file) without following a link at the path; owner-only.
bool writePrivateFile(const std::filesystem::path& file, std::string_view bytes);
// Reads the file only when it is this user's own regular file: not through a link at the path (platform::OwnFile).
std::optional<std::string> readPrivateFile(const std::filesystem::path& file);

// Stores HTML, returns its key; the file is written unless it already holds this document. Main thread.
QCoro::Task<std::string> storeHTML(std::string html);
// The HTML of a key (from the process cache, else from disk); nothing when missing or not UTF-8. Main thread.
QCoro::Task<std::optional<std::string>> loadHTML(std::string key);

}  // namespace ViewerFiles

// State of one viewer tab's view. Main thread only.
class ViewerTabModel {
 public:
  static constexpr double kDownloadTimeoutSeconds = 60;

  // `net`: the HTTP path's services of the download (the account's client's); none: a set on the process's context
  // that records nothing.
  ViewerTabModel(ViewedContent content, std::string title, std::optional<ViewerAccess> access,
                 std::shared_ptr<const Net::Services> net = nullptr);

  const ViewedContent content;
  const std::string title;

  platform::Observed<std::optional<std::string>> html;
  platform::Observed<std::optional<std::filesystem::path>> localFile;
  platform::Observed<bool> failed{false};

  // Loads the HTML or downloads the file; a failure sets `failed` and keeps what was loaded before.
  QCoro::Task<void> load(platform::CancellationToken cancellation = {});

  // The header's symbol ("sparkles", "photo", "doc.richtext", "doc").
  std::string symbol() const;
  bool showsMarkdownButtons() const;
  // "Open With Default App" asks first for types other than documents and images.
  bool needsConfirmationToOpen() const;

 private:
  std::optional<ViewerAccess> access_;
  std::shared_ptr<const Net::Services> net_;
};

}  // namespace orvek
