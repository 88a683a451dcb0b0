#pragma once

// Saving a file at a URL (often a file on a VM readable only with the account's token) into the user's Downloads
// folder under a name that clashes with nothing there. An empty file holds the chosen name while the transfer runs,
// so a second download of the same name meanwhile takes the next free one. The token travels only through the HTTP
// layer, which leaves it off cross-origin redirects and plain http to other hosts.

#include <QCoroTask>
#include <QtCore/QUrl>
#include <optional>
#include <string>

#include "App/Networking/Net.h"

class QWidget;

namespace orvek::Downloads {

// The first free path in `directory` for `name`: "/" becomes "-"; an empty name, "." or ".." becomes "file"; then
// "base 2.ext", "base 3.ext", … (only the last extension counts: archive.tar 2.gz). Creates nothing.
std::string uniqueDestination(const std::string& directory, const std::string& name);

struct Outcome {
  std::optional<std::string> savedPath;  // the file written, on success
  std::optional<std::string> error;      // the failure's description, on failure
};

// Downloads into `directory` (status 200 only; anything else is a bad server response). On failure the name-holding
// file and the temporary file are removed. With a token, "Authorization: Bearer <token>" is sent.
QCoro::Task<Outcome> downloadInto(Net::ServicesPtr services, QUrl url, std::string name,
                                  std::optional<std::string> token, std::string directory);

// The user's Downloads folder (the home folder's "Downloads" when the desktop names none).
std::string downloadsFolder();

// Downloads into the Downloads folder; on success shows the file in the file manager, on failure an alert
// "Couldn't download <name>" with the error. Main thread.
QCoro::Task<void> download(Net::ServicesPtr services, QUrl url, std::string name, std::optional<std::string> token,
                           QWidget* alertParent = nullptr);

// Shows files selected in the desktop's file manager (FileManager1 over D-Bus), else opens their folder; when
// neither can be done, an alert over `near`'s window (the active window without one) says so and why.
void revealInFileManager(const std::vector<std::string>& paths, QWidget* near = nullptr);

}  // namespace orvek::Downloads
