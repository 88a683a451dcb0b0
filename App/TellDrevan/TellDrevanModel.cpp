/*
 * Collects a note with its images, movies and recordings, uploads the attachments one by one, and
 * then posts a message that refers to the uploaded paths. send() drives the work: it takes the
 * list from outgoingAttachments(), passes each body through post(), builds the text with
 * messageText() and hands it to deliver(), which picks the conversation. Addresses come from
 * endpoint(), and replies pass through checkReply(), so a refused call surfaces as a
 * FeedbackError. Progress, failure and the final link are published through the phase and error
 * members, while loading counts files still being added and holds canSend() at false.
 */
#include "App/TellDrevan/TellDrevanModel.h"
#include "Platform/ErrorText.h"
#include "Platform/Json.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include <boost/json.hpp>

#include <QtCore/QFileInfo>
#include <QtCore/QUrlQuery>

#include "App/Networking/API/PathSegment.h"
#include "App/Networking/ClientIdentity.h"
#include "App/Networking/Net.h"
#include "App/Composer/ImageAttachment.h"
#include "App/TellDrevan/MovieThumbnail.h"
#include "Platform/BundleInfo.h"
#include "Platform/Cancellation.h"
#include "Platform/Net/UrlError.h"
#include "Platform/Net/UrlSession.h"
#include "Platform/Text.h"
#include "Platform/UserDefaults.h"

namespace orvek::TellDrevan {

namespace json = boost::json;

namespace {

// Strips the six ASCII whitespace characters without asking the locale. Bytes of multi-byte UTF-8
// characters never match, so they stay whole, and text of whitespace alone becomes empty.
std::string trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t begin = 0, end = text.size();
  while (begin < end && isSpace(text[begin])) ++begin;
  while (end > begin && isSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

std::string kindWord(Attachment::Kind kind) {
  switch (kind) {
    case Attachment::Kind::image:
      return "image";
    case Attachment::Kind::video:
      return "video";
    case Attachment::Kind::audio:
      return "recording";
  }
  // Reached only with a value outside the enumerators; it gives such a value a printable word.
  return "image";
}

// The reply as a JSON object with the given text members; throws with the decoder's description otherwise.
json::object replyObject(const QByteArray& body) {
  boost::system::error_code ec;
  json::value value = platform::parseJson(std::string_view(body.constData(), static_cast<std::size_t>(body.size())), ec);
  if (ec) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
  // Well-formed JSON is not enough: a reply such as [] or "ok" is refused here, since get_object()
  // below needs an object.
  if (!value.is_object()) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
  return std::move(value.get_object());
}

// A missing key and a wrong type give different messages. JSON null counts as a wrong type, while
// an empty string is accepted.
std::string requiredText(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) throw std::runtime_error("The data couldn't be read because it is missing.");
  if (!value->is_string()) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
  return std::string(value->get_string());
}

// Accepts only a JSON true or false; 0, 1 or "true" throws as a wrong format.
bool requiredBool(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (!value) throw std::runtime_error("The data couldn't be read because it is missing.");
  if (!value->is_bool()) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
  return value->get_bool();
}

QByteArray jsonBody(const json::object& object) { return QByteArray::fromStdString(json::serialize(object)); }

}  // namespace

// Yields a configuration only when enabled and when TellDrevanURL parses strictly and has a
// scheme; "example.com/x" is turned down for lacking one. The lookup is not called at all when
// disabled. TellDrevanCwd is optional and falls back to an empty string.
std::optional<Config> Config::from(const std::function<std::optional<std::string>(std::string_view)>& value,
                                   bool enabled) {
  if (!enabled) return std::nullopt;
  auto text = value("TellDrevanURL");
  if (!text || text->empty()) return std::nullopt;
  QUrl url(QString::fromStdString(*text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return Config{url, value("TellDrevanCwd").value_or("")};
}

// Both conditions must hold, an in-house build and a known git commit; otherwise from() returns
// nothing whatever the bundle values say.
std::optional<Config> Config::current() {
  const bool inHouseWithCommit = ClientIdentity::isInHouseBuild() && ClientIdentity::gitCommit().has_value();
  return from([](std::string_view key) { return platform::BundleInfo::value(key); }, inHouseWithCommit);
}

// Data and extension both come from ImageAttachment's result rather than from a file name, so the
// two agree at upload. Returns nothing when the bytes yield no image.
std::optional<Attachment> Attachment::image(const QByteArray& bytes, bool isScreenshot) {
  auto made = ImageAttachment::fromImageData(bytes);
  if (!made) return std::nullopt;
  Attachment out;
  out.body = made->data;
  out.ext = made->ext;
  out.thumbnail = made->thumbnail;
  out.kind = Kind::image;
  out.isScreenshot = isScreenshot;
  return out;
}

// The body is the path and not the bytes, so the file has to stay in place until post() has sent
// it. The extension loses its dot: "clip.mp4" gives "mp4", while "clip" or "clip." gives "mov". A
// movie without a thumbnail is still attached.
Attachment Attachment::movie(const std::filesystem::path& file) {
  Attachment out;
  out.body = file;
  const std::string ext = file.extension().string();
  out.ext = ext.size() > 1 ? ext.substr(1) : "mov";
  out.thumbnail = movieThumbnail(file, 300);
  out.kind = Kind::video;
  return out;
}

// HTTP services are mandatory and their absence throws at construction. The defaults store is
// optional: without it the mono-thread choice is neither loaded here nor saved by setMonoThread().
Model::Model(Inputs inputs)
    : config(inputs.config), context(inputs.context), inputs_(std::move(inputs)) {
  if (!inputs_.net) throw std::invalid_argument("TellDrevan::Model: no HTTP services");
  if (inputs_.defaults) monoThread_.set(inputs_.defaults->boolForKey(kMonoThreadKey));
}

void Model::setMonoThread(bool on) {
  monoThread_.set(on);
  if (inputs_.defaults) inputs_.defaults->set(kMonoThreadKey, on);
}

// Keeps the list's order and drops screenshots while includeScreenshot is off. Numbering in
// uploadFileName() and the progress text count positions in this filtered list.
std::vector<Attachment> Model::outgoingAttachments() const {
  std::vector<Attachment> out;
  const bool screenshot = includeScreenshot.get();
  for (const auto& a : attachments.get()) {
    if (screenshot || !a.isScreenshot) out.push_back(a);
  }
  return out;
}

// Blocked while a send is running or picked files are still loading. After that, either non-blank
// text or one outgoing attachment is enough; a blank note whose sole attachment is an excluded
// screenshot stays unsendable.
bool Model::canSend() const {
  if (phase.get().kind == Phase::Kind::sending) return false;
  if (loading.get() > 0) return false;
  if (!trimmed(text.get()).empty()) return true;
  return !outgoingAttachments().empty();
}

// Blobs that do not decode are skipped without failing the rest. The others are appended in the
// order given, with one update of the list for the whole batch.
void Model::addImages(const std::vector<QByteArray>& blobs) {
  std::vector<Attachment> added;
  for (const auto& blob : blobs) {
    if (auto a = Attachment::image(blob)) added.push_back(std::move(*a));
  }
  auto list = attachments.peek();
  for (auto& a : added) list.push_back(std::move(a));
  attachments.setAlways(std::move(list));
}

void Model::removeAttachment(const QUuid& id) {
  auto list = attachments.peek();
  std::erase_if(list, [&](const Attachment& a) { return a.id == id; });
  attachments.setAlways(std::move(list));
}

// The counter rises by the whole batch at once and falls by one per file, so three files take it
// 3, 2, 1, 0 and canSend() stays false until the last is handled. A file that cannot be copied,
// read or decoded is left out, and the loop goes on.
QCoro::Task<void> Model::addPicked(std::vector<std::filesystem::path> files) {
  loading.set(loading.peek() + static_cast<int>(files.size()));
  for (const auto& file : files) {
    // Holds the lowercase extension with its dot, not a MIME type, so "CLIP.MP4" matches ".mp4"
    // below.
    const QString mime = QString::fromStdString(file.extension().string()).toLower();
    static const QStringList movieEndings{".mov", ".mp4", ".m4v", ".webm", ".mkv", ".avi"};
    if (movieEndings.contains(mime)) {
      // Copied into the app's private temporary folder, so the original can move while the note is open.
      std::string ext = file.extension().string();
      if (ext.size() <= 1) ext = ".mov";
      // The fresh UUID keeps copies of equally named files apart, and the extension is carried
      // over because Attachment::movie() derives its own from this path.
      const auto copy = inputs_.temporaryFolder /
                        ("tell-drevan-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() + ext);
      std::error_code ec;
      if (std::filesystem::copy_file(file, copy, std::filesystem::copy_options::none, ec) && !ec) {
        // The copy is the user's alone, whatever the original's mode.
        std::filesystem::permissions(copy, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        auto list = attachments.peek();
        list.push_back(Attachment::movie(copy));
        attachments.setAlways(std::move(list));
      }
    } else {
      // Any other extension is tried as an image, with the decoding in addImages() deciding
      // whether it is one.
      std::ifstream in(file, std::ios::binary);
      if (in) {
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (!bytes.empty()) addImages({QByteArray::fromStdString(bytes)});
      }
    }
    // Reached for skipped files as well as added ones. The clamp keeps the count from going
    // negative, which canSend() would read as nothing loading.
    loading.set(std::max(0, loading.peek() - 1));
  }
  co_return;
}

// The index is zero-based and shown one-based: a recording at index 1 of 3 reads "Uploading
// recording 2 of 3…". A single attachment gets "the" in place of numbers.
std::string uploadProgressText(Attachment::Kind kind, std::size_t index, std::size_t count) {
  if (count == 1) return "Uploading the " + kindWord(kind) + "\u2026";
  return "Uploading " + kindWord(kind) + " " + std::to_string(index + 1) + " of " + std::to_string(count) + "\u2026";
}

// Numbers follow the position among all outgoing attachments, not per kind. A screenshot followed
// by a PNG gives "Orvek-screen.png" and "Orvek-2.png".
std::string uploadFileName(const Attachment& attachment, std::size_t index) {
  if (attachment.isScreenshot) return "Orvek-screen." + attachment.ext;
  if (attachment.kind == Attachment::Kind::audio) return "Orvek-voice-" + std::to_string(index + 1) + "." + attachment.ext;
  return "Orvek-" + std::to_string(index + 1) + "." + attachment.ext;
}

// Returns the body for a 2xx status and throws for anything else. A response that is not HTTP
// counts as code 0, so it fails whatever its status field holds. Only the first 300 bytes of an
// error body reach the message: a 500 with "oops\n" becomes "Drevan said 500: oops".
QByteArray checkReply(const QByteArray& body, bool isHttp, int status) {
  const int code = isHttp ? status : 0;
  if (code >= 200 && code <= 299) return body;
  if (code == 401) throw FeedbackError(401, std::string(kNotSignedInText));
  const QByteArray head = body.left(300);
  const std::string text = trimmed(QString::fromUtf8(head).toStdString());
  throw FeedbackError(code, "Drevan said " + std::to_string(code) + ": " + text);
}

QUrl Model::endpoint(std::string_view path) const {
  QUrl url = config.peek().url;
  QString base = url.path(QUrl::FullyEncoded);
  if (!base.endsWith(QLatin1Char('/'))) base += QLatin1Char('/');
  url.setPath(base + QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())), QUrl::TolerantMode);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

// Joins the trimmed text, the bracketed paths, the footer and the diagnostics with blank lines,
// leaving out empty parts. Text "Hi" with paths a and b begins "Hi", then "[a] [b]", then the
// "---" line.
std::string Model::messageText(const std::vector<std::string>& paths, const std::vector<Attachment>& outgoing) const {
  std::string message = trimmed(text.peek());
  if (!paths.empty()) {
    if (!message.empty()) message += "\n\n";
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (i > 0) message += ' ';
      message += "[" + paths[i] + "]";
    }
  }
  std::string build = inputs_.buildSummary ? inputs_.buildSummary() : ClientIdentity::buildSummary();
  std::string flat;
  // Line breaks become ", " to keep the footer on one line: "1.2\nabc" turns into "1.2, abc".
  for (char c : build) {
    if (c == '\n') {
      flat += ", ";
    } else {
      flat += c;
    }
  }
  const std::string hardware = "a Linux machine (" + (inputs_.hardware ? inputs_.hardware() : std::string()) + ")";
  if (!message.empty()) message += "\n\n";
  message += "---\nSent with Tell Drevan from " + flat + " on " + hardware + ", " + context + ".";
  // Looks at the front attachment alone, so the sentence appears only if the screenshot comes
  // first in the list.
  if (!paths.empty() && !outgoing.empty() && outgoing.front().isScreenshot) {
    message += " The first image is the screen I was looking at.";
  }
  if (std::any_of(outgoing.begin(), outgoing.end(), [](const auto& a) { return a.kind == Attachment::Kind::audio; })) {
    message += " The .wav is a voice recording of this note.";
  }
  if (!diagnostics.peek().empty()) message += "\n\n" + diagnostics.peek();
  return message;
}

// The working directory is named only for a new conversation, and only when set. A URL without a
// host falls back to the word Drevan.
std::string Model::destinationText() const {
  std::string phrase;
  if (monoThread_.get()) {
    phrase = "Adds to the mono-thread";
  } else {
    phrase = "Starts a conversation";
    if (!config.get().cwd.empty()) phrase += " in " + config.get().cwd;
  }
  const QString host = config.get().url.host();
  return phrase + " on " + (host.isEmpty() ? std::string("Drevan") : host.toStdString()) + ".";
}

namespace {

Net::CallOptions feedbackCall() {
  Net::CallOptions options;
  options.note = "Tell Drevan";
  return options;
}

}  // namespace

// Parameters are taken by value so that the coroutine frame owns them across suspension; the path
// pointer below points into body and relies on that. A path is sent with uploadFile(), bytes with
// upload().
QCoro::Task<QByteArray> Model::post(QUrl url, Payload body, std::string contentType) {
  platform::UrlRequest request(std::move(url), platform::UrlCachePolicy::useProtocolCachePolicy, 120);
  request.httpMethod = "POST";
  request.setHeader("Content-Type", contentType);
  const Net::ServicesPtr net = inputs_.net;
  Net::DataResult result;
  if (const auto* path = std::get_if<std::filesystem::path>(&body)) {
    auto upload = Net::uploadFile(net, std::move(request), path->string(), feedbackCall());
    result = co_await std::move(upload);
  } else {
    auto upload = Net::upload(net, std::move(request), std::get<QByteArray>(body), feedbackCall());
    result = co_await std::move(upload);
  }
  co_return checkReply(result.data, result.response.isHttp, result.response.statusCode);
}

QCoro::Task<QByteArray> Model::get(QUrl url) {
  const Net::ServicesPtr net = inputs_.net;
  auto fetch = Net::data(net, platform::UrlRequest(std::move(url)), feedbackCall());
  auto result = co_await std::move(fetch);
  co_return checkReply(result.data, result.response.isHttp, result.response.statusCode);
}

// Returns the id of the conversation that received the message. With the mono-thread off, one call
// creates the conversation and posts the message together; otherwise the thread is found, created
// or unarchived first, and the message follows in a separate chat call.
QCoro::Task<std::string> Model::deliver(std::string message) {
  const std::string cwd = config.peek().cwd;
  auto conversationPath = [](const std::string& id, std::string_view action) {
    return "api/conversation/" + PathSegment::encode(id) + "/" + std::string(action);
  };
  if (!monoThread_.peek()) {
    phase.set(Phase::sending("Starting a conversation\u2026"));
    auto posting = post(endpoint("api/conversations/new"), jsonBody({{"message", message}, {"cwd", cwd}}),
                        "application/json");
    auto reply = co_await std::move(posting);
    co_return requiredText(replyObject(reply), "conversation_id");
  }
  phase.set(Phase::sending("Finding the mono-thread\u2026"));
  std::string id;
  bool archived = false;
  bool missing = false;
  try {
    auto lookup = get(endpoint("api/conversation-by-slug/mono-thread"));
    auto reply = co_await std::move(lookup);
    const auto found = replyObject(reply);
    id = requiredText(found, "conversation_id");
    archived = requiredBool(found, "archived");
  } catch (const FeedbackError& e) {
    // Only a 404 means the thread does not exist yet. Other failures, such as a 401 or 500, go on
    // to send(), so they do not lead to a second thread being created.
    if (e.status != 404) throw;
    // C++ does not allow co_await inside a catch handler, so the handler just records the result
    // and the creating calls come after it.
    missing = true;
  }
  if (missing) {
    auto drafting = post(endpoint("api/conversations/draft"), jsonBody({{"draft", ""}, {"cwd", cwd}}),
                         "application/json");
    auto draft = co_await std::move(drafting);
    const std::string draftID = requiredText(replyObject(draft), "conversation_id");
    // The rename gives the draft the slug that the lookup above asks for, so a later send can find
    // it. The id used from here on is the one in the rename reply.
    auto renaming = post(endpoint(conversationPath(draftID, "rename")), jsonBody({{"slug", "mono-thread"}}),
                         "application/json");
    auto renamed = co_await std::move(renaming);
    id = requiredText(replyObject(renamed), "conversation_id");
  } else if (archived) {
    phase.set(Phase::sending("Unarchiving the mono-thread\u2026"));
    auto unarchiving = post(endpoint(conversationPath(id, "unarchive")), QByteArray(), "application/json");
    auto reply = co_await std::move(unarchiving);
    (void)requiredText(replyObject(reply), "conversation_id");
  }
  phase.set(Phase::sending("Sending to the mono-thread\u2026"));
  auto chatting = post(endpoint(conversationPath(id, "chat")), jsonBody({{"message", message}, {"queue", true}}),
                       "application/json");
  auto ack = co_await std::move(chatting);
  // The acknowledgement only has to be well-formed JSON; its content is not used, and it need not
  // be an object.
  boost::system::error_code ec;
  (void)platform::parseJson(std::string_view(ack.constData(), static_cast<std::size_t>(ack.size())), ec);
  if (ec) throw std::runtime_error("The data couldn't be read because it isn't in the correct format.");
  co_return id;
}

// Does not consult canSend() itself, so callers check that first. Ordinary exceptions end up as
// text in error rather than reaching the caller.
QCoro::Task<void> Model::send() {
  error.set(std::nullopt);
  // A snapshot: attachments added or removed during the uploads do not change the indices, the
  // file names or the message's remarks about them.
  const auto outgoing = outgoingAttachments();
  try {
    std::vector<std::string> paths;
    // Uploads run one after another, so paths[i] belongs to outgoing[i]. The first failure ends
    // the send before any message is posted.
    for (std::size_t i = 0; i < outgoing.size(); ++i) {
      const Attachment& a = outgoing[i];
      phase.set(Phase::sending(uploadProgressText(a.kind, i, outgoing.size())));
      QUrl url = endpoint("api/upload/raw");
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("filename"), QString::fromStdString(uploadFileName(a, i)));
      // Set after endpoint() has built the address, because endpoint() clears the query.
      url.setQuery(query);
      auto uploading = post(url, a.body, "application/octet-stream");
      auto reply = co_await std::move(uploading);
      paths.push_back(requiredText(replyObject(reply), "path"));
    }
    auto delivering = deliver(messageText(paths, outgoing));
    const std::string id = co_await std::move(delivering);
    phase.set(Phase::sent(endpoint("c/" + PathSegment::encode(id))));
  } catch (const platform::CancellationError&) {
    // Passed on to the caller, so a cancelled send is not shown as an error.
    throw;
  } catch (const std::exception& e) {
    // Text and attachments are left untouched, so the note can be sent again; a retry uploads
    // every attachment anew.
    phase.set(Phase{});
    error.set(platform::errorText(e));
  }
}

}  // namespace orvek::TellDrevan
