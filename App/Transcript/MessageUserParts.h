#pragma once

// The logic behind the message-to-user rows and the notice row, free of widgets.
//
//   MessageUserAttachmentURL::make(call, attachment, agentURL, true)   // ".../api/message/<id>/attachment?path=..&download=1"
//   MessageFileOpening::open(url, token, agentURL, open)               // downloads, stores privately, opens safely
//   MessageUserTyping::visibleCharacterCount(300, 0.5, {})             // 150: 150 characters a second, one second at most
//   NoticeJob::make(message, job, label)                                // the synthetic command and result of a job notice

#include <QCoroTask>
#include <QtCore/QString>
#include <QtCore/QUrl>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Transcript/SelectableTextView.h"
#include "ChatModel/MessageSnapshot.h"
#include "Transcript/MessageUserCall.h"

namespace platform {
class UserDefaults;
}

namespace orvek {

namespace MessageUserAttachmentURL {
// The agent's URL of an attached file: its path with "/api/message/" + the result message id (one encoded
// segment) + "/attachment", the query "path" = the file's path and, when asked, "download" = "1"; every "+" of the
// encoded query becomes "%2B". None without a result message id, without an agent URL or when it does not parse.
std::optional<QUrl> make(const MessageUserCall& call, const MessageUserAttachment& attachment,
                         const std::optional<std::string>& agentURL, bool download);
}  // namespace MessageUserAttachmentURL

namespace MessageFileOpening {
enum class Outcome { opened, revealed, refused, failed };
struct Result {
  Outcome outcome = Outcome::failed;
  QString filePath;  // the stored file, when one was written
  int status = 0;    // HTTP status when there was an answer
};
// Hands a local file URL to the desktop (the file itself, or the folder holding it).
using Open = std::function<void(const QUrl& local)>;

// The file name the stored copy takes: the last "/" component of the path, or none for "", ".", "..", names with
// control characters and names that would hide the file (".name" is kept; only the dot entries are refused).
std::optional<QString> safeFileName(std::string_view path);
// Whether the name's type is one that cannot run (documents, images, audio, video, plain text); only those are
// opened with their application, anything else is shown in its folder.
bool opensWithDefaultApplication(const QString& name);

// Fetches `url` (the token goes along only when the URL has the agent's origin and may carry one), and on 200
// writes the body owner-only into a new private folder under `tempRoot`, then opens or reveals it with `open`.
QCoro::Task<Result> open(QUrl url, std::optional<std::string> token, std::optional<std::string> agentURL, Open open,
                         QString tempRoot = {});
}  // namespace MessageFileOpening

namespace MessageUserTyping {
// Seconds the typing of `characters` characters takes: the override when set, else min(characters / 150, 1).
double duration(std::size_t characters, std::optional<double> override);
// How many characters show `elapsed` seconds after the start.
std::size_t visibleCharacterCount(std::size_t total, double elapsed, std::optional<double> override = std::nullopt);
// The fixture-mode override: "UITest.MessageUserTypingSeconds" when above 0 and the arguments hold
// "-UITestFixtureMode"; none otherwise.
std::optional<double> secondsOverride(const platform::UserDefaults& defaults, const std::vector<std::string>& arguments);

// The rich text of a call as a text piece's text and spans.
struct Styled {
  QString text;
  std::vector<SelectableTextView::Span> spans;
};
Styled styled(const MessageUserRichText& rich);
// The text with everything after the first `visible` characters hidden (clear and without links); its layout is
// that of the whole text.
Styled revealed(const Styled& text, std::size_t visible);
// Characters (grapheme clusters) of a text.
std::size_t characterCount(const QString& text);
}  // namespace MessageUserTyping

// A background-job notice as a command the agent ran: the call and its result that the tool rows show.
struct NoticeJob {
  std::string groupID;
  MessageSnapshot call;
  MessageSnapshot result;
  std::string title;

  // `label` names a bash call for a title (the tool-name labels); none: the input's first line.
  using Label = std::function<std::string(const std::string& toolName, const std::string& input)>;
  static NoticeJob make(const MessageSnapshot& message, const DrevanWire::BackgroundJobNotice& job,
                        const Label& label = {});
  static std::string resultText(const MessageSnapshot& message, const DrevanWire::BackgroundJobNotice& job);
};

}  // namespace orvek
