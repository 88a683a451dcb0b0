#pragma once

// Quick feedback to an agent server: in in-house builds the user sends a short note about what they see, with a
// screenshot of the window they were looking at and optional photos or movies, to the agent server the build names.
// The model behind the feedback sheet: its configuration, the note and attachments, the send rule and the sending
// flow (uploads, then the standing feedback conversation or a new one). Main thread only.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QtCore/QByteArray>
#include <QtCore/QUrl>
#include <QtCore/QUuid>
#include <QtGui/QImage>

#include <QCoroTask>

#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

namespace platform {
class UserDefaults;
}  // namespace platform

namespace orvek::Net {
struct Services;
}  // namespace orvek::Net

namespace orvek::TellDrevan {

inline constexpr std::string_view kMonoThreadKey = "TellDrevanMonoThread";
inline constexpr std::string_view kNotSignedInText =
    "Not signed in to the Drevan Launcher. Copy a sign-in link from it and paste it into Settings\u2026.";

struct Config {
  QUrl url;         // the agent server; every request path is appended to it
  std::string cwd;  // working folder of conversations the feature starts; "" when not configured

  bool operator==(const Config&) const = default;

  // The configuration of an in-house build with a commit: "TellDrevanURL" must be a non-empty URL; "TellDrevanCwd"
  // is optional. `value` reads the build's information dictionary.
  static std::optional<Config> from(const std::function<std::optional<std::string>(std::string_view)>& value,
                                    bool enabled);
  // The running build's configuration (ClientIdentity and the bundle's values).
  static std::optional<Config> current();
};

using Payload = std::variant<QByteArray, std::filesystem::path>;

struct Attachment {
  enum class Kind { image, video, audio };

  QUuid id = QUuid::createUuid();
  Payload body;
  std::string ext;  // without the dot
  std::optional<QImage> thumbnail;
  Kind kind = Kind::image;
  double duration = 0;
  bool isScreenshot = false;

  // An image attachment of PNG or JPEG bytes kept as they are (other formats are re-encoded as JPEG); nothing for
  // bytes that are no image.
  static std::optional<Attachment> image(const QByteArray& bytes, bool isScreenshot = false);
  // A movie attachment of a file (its first frame as the thumbnail when it can be decoded).
  static Attachment movie(const std::filesystem::path& file);
};

struct Phase {
  enum class Kind { composing, sending, sent };
  Kind kind = Kind::composing;
  std::string status;  // sending: the progress text
  QUrl conversation;   // sent: where the note is

  static Phase sending(std::string status) { return {Kind::sending, std::move(status), {}}; }
  static Phase sent(QUrl url) { return {Kind::sent, {}, std::move(url)}; }
  bool operator==(const Phase&) const = default;
};

struct Draft {
  std::string text;
  std::vector<Attachment> attachments;
};

class Model {
 public:
  struct Inputs {
    Config config;
    std::string context;  // "light mode" or "dark mode"
    // The app's HTTP path: every request of the feature goes through it, so it carries the client's headers and
    // shows in the network console; required.
    std::shared_ptr<const Net::Services> net;
    platform::UserDefaults* defaults = nullptr;
    std::function<std::string()> hardware;  // the machine's model name ("" when unknown)
    std::function<std::string()> buildSummary;
    // Where picked movies are copied ("tell-drevan-<id>.<ext>").
    std::filesystem::path temporaryFolder;
  };

  explicit Model(Inputs inputs);

  platform::Observed<Config> config;
  const std::string context;
  platform::Observed<std::string> diagnostics;
  platform::Observed<std::string> text;
  platform::Observed<std::vector<Attachment>> attachments;
  platform::Observed<bool> includeScreenshot{true};
  platform::Observed<int> loading{0};
  platform::Observed<Phase> phase;
  platform::Observed<std::optional<std::string>> error;

  bool monoThread() const { return monoThread_.get(); }
  // Stored under "TellDrevanMonoThread" at once, also when unchanged.
  void setMonoThread(bool on);

  std::vector<Attachment> outgoingAttachments() const;
  bool canSend() const;
  void addImages(const std::vector<QByteArray>& blobs);
  // Files picked by the user, loaded one after another: movies are copied and attached, images added; a file that
  // fails to load is skipped.
  QCoro::Task<void> addPicked(std::vector<std::filesystem::path> files);
  void removeAttachment(const QUuid& id);
  // The note, uploads and delivery; the outcome is in phase and error.
  QCoro::Task<void> send();

  // The note's message text for the uploaded paths (exposed for tests).
  std::string messageText(const std::vector<std::string>& paths, const std::vector<Attachment>& outgoing) const;
  // The destination line under the form ("Adds to the mono-thread on host.").
  std::string destinationText() const;

 private:
  QCoro::Task<std::string> deliver(std::string message);
  QCoro::Task<QByteArray> post(QUrl url, Payload body, std::string contentType);
  QCoro::Task<QByteArray> get(QUrl url);
  QUrl endpoint(std::string_view path) const;

  Inputs inputs_;
  platform::Observed<bool> monoThread_{false};
};

// The error the feature raises: `status` is the HTTP status (0 when the answer was no HTTP answer).
struct FeedbackError : std::runtime_error {
  FeedbackError(int status, const std::string& text) : std::runtime_error(text), status(status) {}
  int status;
};

// The answer checked: 2xx gives the body, 401 the sign-in text, anything else "Drevan said <status>: <body>".
QByteArray checkReply(const QByteArray& body, bool isHttp, int status);

// "Uploading the image…", "Uploading video 3 of 3…".
std::string uploadProgressText(Attachment::Kind kind, std::size_t index, std::size_t count);
// "Orvek-screen.png", "Orvek-voice-2.wav", "Orvek-3.jpg".
std::string uploadFileName(const Attachment& attachment, std::size_t index);

}  // namespace orvek::TellDrevan
