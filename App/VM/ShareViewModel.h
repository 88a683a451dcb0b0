#pragma once

// The port sharing of one VM, without widgets: the share state the service reports, the commands that change it and
// the URL the user hands out.
//
//   auto share = ShareViewModel::make("dev", api);
//   co_await share->load();                      // "share show 'dev' --json" into `info`
//   co_await share->setPublic(true, true);       // "share set-public 'dev' --json", then a reload
//   auto url = co_await share->shareURL();       // the plain URL when public, else with a link's token
//
// The service keeps the state; the model never edits `info` itself, it reloads after every change. The VM name (a
// checked host label) and every token go into the command line as one quoted word each, so nothing the service or a
// user sends can add a word. A failed change is kept in `error` for the sheet to show, and the reload runs anyway.
// Operations are not queued: each sets its own flag at its start and clears it at its end. Main thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QCoroTask>
#include <QtCore/QUrl>

#include "Platform/Observation.h"

namespace platform {
class JsonValue;
}

namespace orvek {

class APIClient;

// One share link. Times are the service's texts and are never parsed. Identified by its token.
struct ShareLink {
  std::string token;
  std::string createdAt;
  std::int64_t useCount = 0;
  std::optional<std::string> lastUsedAt;

  const std::string& id() const noexcept { return token; }
  friend bool operator==(const ShareLink&, const ShareLink&) = default;
};

void fromJson(const platform::JsonValue& json, ShareLink& out);

// The share state of one VM ("share show"). Every key but the link's "last_used_at" is required.
struct ShareInfo {
  std::string vmName;
  std::string status;  // "public" is public; anything else is not
  std::int64_t port = 0;
  std::string url;     // without any share token
  std::vector<ShareLink> links;

  friend bool operator==(const ShareInfo&, const ShareInfo&) = default;
};

void fromJson(const platform::JsonValue& json, ShareInfo& out);

// The share commands. Each throws DrevanKit::APIError::serverMessage, before anything is sent, for a VM name that is
// no host label or a token holding a NUL.
namespace ShareCommands {
std::string show(std::string_view vmName);
std::string setPublic(std::string_view vmName, bool makePublic);
std::string port(std::string_view vmName, std::int64_t port);
std::string addLink(std::string_view vmName);
std::string removeLink(std::string_view vmName, std::string_view token);
}  // namespace ShareCommands

// The sharing URL with the link's token as its "share" query item; none when the URL does not parse or has no host.
std::optional<QUrl> shareLinkURL(const std::string& url, const std::string& token);

// The port typed in the port picker: a base-10 integer, with at most one leading "+" or "-" and nothing else (no
// blanks), from 3000 to 9999. None otherwise.
std::optional<std::int64_t> sharePortFromText(std::string_view text);

// Why the text is no port sharePortFromText takes, as one sentence for the picker; none for a valid port.
std::optional<std::string> sharePortRefusal(std::string_view text);
// "1 use", "0 uses", "2 uses".
std::string shareUseCountText(std::int64_t count);
// The token's first 12 characters followed by "…" (a shorter token whole, with the ellipsis).
std::string shortenedShareToken(std::string_view token);

class ShareViewModel : public std::enable_shared_from_this<ShareViewModel> {
 public:
  // The info-level remote log entry of a VM made public (the app's remote log; none: the shared log).
  using InfoLog = std::function<void(std::string message, std::map<std::string, std::string> attributes)>;

  static std::shared_ptr<ShareViewModel> make(std::string vmName, std::shared_ptr<APIClient> api, InfoLog log = {});

  const std::string& vmName() const { return vmName_; }

  platform::Observed<std::optional<ShareInfo>> info;
  platform::Observed<bool> isLoading{false};
  // The text of the last failed load or change; cleared when a load starts.
  platform::Observed<std::optional<std::string>> error;
  platform::Observed<bool> isBusy{false};

  // True exactly when `info` is there and its status is "public" (case-sensitive).
  bool isPublic() const;

  // Reads the share state. A reply of JSON null empties `info`; a failure keeps it and sets `error`. Never throws.
  QCoro::Task<void> load();
  // Makes the port public or private, then reloads. Making it public with `recordEvent` logs one remote entry when
  // the command succeeded. Never throws (nor do the other changes).
  QCoro::Task<void> setPublic(bool makePublic, bool recordEvent);
  QCoro::Task<void> setPort(std::int64_t port);
  QCoro::Task<void> addLink();
  QCoro::Task<void> removeLink(std::string token);
  // The URL to hand out: the plain URL when public; else the URL with the first link's token; else a link is added
  // first (with its reload) and the choice made again on the new state. None when nothing forms a URL.
  QCoro::Task<std::optional<QUrl>> shareURL();

 private:
  ShareViewModel(std::string vmName, std::shared_ptr<APIClient> api, InfoLog log);
  struct Command {
    std::string line;
    std::optional<std::string> refusal;  // the line could not be built
  };
  static Command command(const std::function<std::string()>& build);
  // The steps every change shares: the command, the log entry when asked, the reload, the kept failure.
  QCoro::Task<void> change(Command command, bool logPublic);
  std::optional<QUrl> chosenURL() const;

  std::string vmName_;
  std::shared_ptr<APIClient> api_;
  InfoLog log_;
};

}  // namespace orvek
