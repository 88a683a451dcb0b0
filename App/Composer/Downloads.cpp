/*
 * Downloads a URL into a folder under a name that is not yet taken, then shows the saved file in
 * the file manager or an alert with the error. The destination is created empty before the
 * transfer starts, which holds the name while the data goes to a temporary file. Only a complete
 * download with status 200 is moved over that placeholder. downloadInto() reports its result as an
 * Outcome with either a path or an error text, and download() turns this into what the user sees.
 */
#include "App/Composer/Downloads.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtWidgets/QMessageBox>
#include <filesystem>

#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlRequest.h"
#include "Platform/Widgets/Desktop.h"

namespace orvek::Downloads {

namespace {

bool exists(const std::string& path) {
  std::error_code ec;
  // symlink_status() doesn't follow links, so a link whose target is gone still counts as a taken
  // name.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string joined(const std::string& directory, const std::string& name) {
  return (std::filesystem::path(directory) / name).string();
}

}  // namespace

std::string uniqueDestination(const std::string& directory, const std::string& suggested) {
  std::string name = suggested;
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  if (name.empty() || name == "." || name == "..") name = "file";
  std::string base = name;
  std::string extension;
  const auto dot = name.rfind('.');
  // Only a dot with text on both sides splits off an extension. A second "a.tar.gz" becomes "a.tar
  // 2.gz", while ".profile" has no extension and becomes ".profile 2".
  if (dot != std::string::npos && dot > 0 && dot + 1 < name.size()) {
    base = name.substr(0, dot);
    extension = name.substr(dot + 1);
  }
  std::string candidate = joined(directory, name);
  for (int n = 2; exists(candidate); ++n) {
    candidate = joined(directory, base + " " + std::to_string(n) + (extension.empty() ? "" : "." + extension));
  }
  return candidate;
}

QCoro::Task<Outcome> downloadInto(Net::ServicesPtr services, QUrl url, std::string name,
                                  std::optional<std::string> token, std::string directory) {
  const std::string destination = uniqueDestination(directory, name);
  {
    QFile hold(QString::fromStdString(destination));
    // NewOnly fails if the file has appeared since the name was picked, so nobody else's file is
    // overwritten. The block closes the file before the move below.
    if (!hold.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      co_return Outcome{std::nullopt, "Couldn\u2019t create " + destination};
    }
  }
  platform::UrlRequest request(url, platform::UrlCachePolicy::useProtocolCachePolicy, 60);
  if (token) request.setHeader("Authorization", "Bearer " + *token);
  std::optional<std::string> temporary;
  std::optional<std::string> failure;
  try {
    Net::CallOptions options;
    options.note = "download " + name;
    auto result = co_await Net::download(services, std::move(request), std::move(options));
    // Stored before the status check, so the cleanup below can also delete the body of an error
    // response.
    temporary = result.filePath;
    if (result.response.statusCode != 200) {
      throw platform::UrlError(platform::UrlErrorCode::badServerResponse, url.toString().toStdString());
    }
    std::error_code ec;
    std::filesystem::rename(*temporary, destination, ec);
    if (ec) {
      // A rename can't cross file systems, so a failed one falls back to copying over the
      // placeholder and deleting the temporary file.
      std::filesystem::copy_file(*temporary, destination, std::filesystem::copy_options::overwrite_existing, ec);
      if (ec) throw std::runtime_error(ec.message());
      std::filesystem::remove(*temporary, ec);
    }
  } catch (...) {
    platform::rethrowIfCancelled();
    failure = platform::errorText(std::current_exception());
  }
  if (failure) {
    std::error_code ec;
    // Removes the placeholder, so a reported failure leaves no empty file behind.
    std::filesystem::remove(destination, ec);
    if (temporary) std::filesystem::remove(*temporary, ec);
    co_return Outcome{std::nullopt, failure};
  }
  co_return Outcome{destination, std::nullopt};
}

std::string downloadsFolder() {
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty()) folder = QDir::home().filePath(QStringLiteral("Downloads"));
  QDir().mkpath(folder);
  return folder.toStdString();
}

void revealInFileManager(const std::vector<std::string>& paths, QWidget* near) {
  platform::revealOrExplain(paths, "the file manager", near);
}

QCoro::Task<void> download(Net::ServicesPtr services, QUrl url, std::string name, std::optional<std::string> token,
                           QWidget* alertParent) {
  // The name is copied, not moved, because the alert below still needs it.
  auto outcome = co_await downloadInto(std::move(services), std::move(url), name, std::move(token), downloadsFolder());
  if (outcome.savedPath) {
    revealInFileManager({*outcome.savedPath});
    co_return;
  }
  auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Download"),
                              QString::fromStdString("Couldn't download " + name), QMessageBox::Ok, alertParent);
  box->setObjectName(QStringLiteral("download-failed-alert"));
  box->setInformativeText(QString::fromStdString(outcome.error.value_or(std::string())));
  // open() returns without waiting, so the box frees itself once closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace orvek::Downloads
