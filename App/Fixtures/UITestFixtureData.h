#pragma once

// Canned data of the fixture backend: the two fixture accounts, their VMs and who may reach which VM, and the
// catalog answers (models, profiles, integrations, plans).

#include <boost/json/object.hpp>

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/array.hpp>

#include "App/Fixtures/FixtureNames.h"
#include "Platform/Net/UrlRequest.h"

namespace orvek {

class FixtureBackend;

// A VM that only exists when "UITest.DrevanURL" names a real agent for it.
inline constexpr std::string_view kRealDrevanVMName = "real-drevan";

namespace UITestFixtureData {

using Account = FixtureOwner;

  // The account of a request, decided only by the exact "Authorization" header ("Bearer <token>" for primary,
  // "Bearer <token>-second" for second); no trimming, no case folding.
  std::optional<Account> account(const FixtureEnv& env, std::optional<std::string_view> authorization);
  std::string authorizationHeader(const FixtureEnv& env, Account account);
  std::string email(Account account);

  bool isVMVisible(const FixtureEnv& env, std::string_view vmName, Account account);
  // The VM list body; with a name, "vms", "shared_vms" and "team_shared_vms" keep only that VM's records.
  std::string vmListJSON(const FixtureEnv& env, std::optional<std::string_view> only, Account account);
  // The same body written straight into the bytes of a reply (with tens of thousands of VMs, copying it costs).
  QByteArray vmListBytes(const FixtureEnv& env, std::optional<std::string_view> only, Account account);
  std::string lastActivityJSON(const FixtureEnv& env, Account account);
  boost::json::object createdVMRecord(const FixtureEnv& env, const CreatedVM& vm);
  std::string drevanURL(const FixtureEnv& env, std::string_view vmName);
  std::string webURL(const FixtureEnv& env);
  std::optional<std::string> vmName(std::string_view webURL);
  std::string emptyHomeDirectoryJSON();

  // Catalog answers: the agent's model list (a bare array), the fixed agent-profiles text, the service's
  // integrations and tags, and the billing plan ("UITest.TeamPlan" picks the team plan, read at every call).
  std::string modelsJSON();
  std::string_view profilesText();
  std::string integrationsJSON();
  std::string billingPlanJSON(const FixtureEnv& env);

  // Conversation records: the object every agent route returns for a conversation, built from the fixed tables
  // and the stores that routes change while the app runs.
  boost::json::object conversationRecord(const FixtureEnv& env, std::string_view conversationID);
  bool isWorking(const FixtureEnv& env, std::string_view conversationID);
  // The running background jobs of a conversation; start times count back from `now`, the time of the request.
  boost::json::array backgroundJobs(std::string_view conversationID, platform::Instant now);
  bool isArchived(const FixtureEnv& env, std::string_view conversationID);
  void setArchived(const FixtureEnv& env, std::string_view conversationID, bool archived);
  double conversationOrdinal(const FixtureEnv& env, std::string_view conversationID);
  std::vector<std::string> conversationTags(const FixtureEnv& env, std::string_view conversationID);
  void setConversationTags(const FixtureEnv& env, std::vector<std::string> tags, std::string_view conversationID);
  std::optional<std::string> slugOverride(const FixtureEnv& env, std::string_view conversationID);
  void setSlugOverride(const FixtureEnv& env, std::string slug, std::string_view conversationID);
  // Conversations with an answer in progress, and drafts created through the server's draft request.
  void setWorking(const FixtureEnv& env, std::string_view conversationID, bool working);
  void setServerDraft(const FixtureEnv& env, std::string_view conversationID, bool draft);
  // The conversation ids of a VM with their archived flags, in list order (alpha and beta only).
  std::vector<std::pair<std::string, bool>> conversationsOfVM(const FixtureEnv& env, std::string_view vmName);

  // The VM name the "ls" command of a request names, if any (first non-flag word after "ls").
  std::optional<std::string> vmNameOfListCommand(std::string_view command);
}  // namespace UITestFixtureData

// ---- fixture-content: message records, posted messages, list bodies, directories, git and uploads ----
namespace UITestFixtureData {

// One message as the agent server hands it out: the eleven keys "message_id", "conversation_id", "sequence_id",
// "type", "llm_data", "user_data", "usage_data", "created_at", "display_data", "end_of_turn" and "generation".
// "llm_data" holds the JSON text of the model message ("Role", "Content", "EndOfTurn"); a record's time is the
// fixture epoch plus its sequence number in seconds, so every build of a transcript is identical.
using Record = boost::json::object;

std::string messageID(std::string_view conversationID, std::int64_t sequenceID);
// The record time of a sequence number: the fixture epoch plus that many seconds.
std::string recordTime(std::int64_t sequenceID);

// Type "user" makes a user record (its "user_data" the text as a JSON string); any other type an agent record.
Record textMessage(std::string_view conversationID, std::int64_t sequenceID, std::string_view type,
                   std::string_view text);
Record thinkingMessage(std::string_view conversationID, std::int64_t sequenceID, std::string_view thinking);
// An agent tool-use record at `sequenceID` and the user tool-result record at the next number, sharing the
// tool-use id "tu-<tool>-<sequenceID>"; only the result carries the display list.
std::pair<Record, Record> toolCallMessages(std::string_view conversationID, std::int64_t sequenceID,
                                           std::string_view toolName, const boost::json::object& input,
                                           std::string_view result, const boost::json::object& display);
Record subagentFinishedMessage(std::string_view conversationID, std::int64_t sequenceID,
                               std::string_view subagentConversationID, std::string_view slug);
// An error record; once `retried`, its user data says so and it offers no Retry.
Record errorMessage(std::string_view conversationID, std::int64_t sequenceID, std::string_view text, bool retryable,
                    bool retried = false);
// The failed turn of "UITest.ErrorMessage": its error, and once the agent retried it, the error marked retried and
// the reply of the turn that went through.
std::vector<Record> retryableErrorTurn(const FixtureEnv& env, std::string_view conversationID, std::int64_t sequenceID);
// A record around a model message the caller built; "end_of_turn" false.
Record message(std::int64_t sequenceID, std::string_view type, const boost::json::object& llm,
               std::string_view conversationID);
// The "Text" of the first content block of the record's model message, if there is one.
std::optional<std::string> firstText(const Record& record);
// The UTF-8 text parsed as JSON; nothing unless it parses to an object.
std::optional<boost::json::object> jsonObject(std::string_view text);

// The messages of a conversation as a load hands them out: the canned transcript, then what the streaming reply
// and the message-to-user chat delivered (conv-alpha-1 only, behind their switches), then the posted messages with
// their echo replies. Built anew on every call.
std::vector<Record> messages(const FixtureEnv& env, std::string_view conversationID);
// The messages a conversation has before anything is posted to it.
std::vector<Record> cannedTranscript(const FixtureEnv& env, std::string_view conversationID);

// What the scenario switches add to the messages of conv-alpha-1.
// The finished message of the streaming reply, once it was delivered.
std::optional<Record> streamedReplyMessage(const FixtureEnv& env);
// The live reply batches of the message-to-user chat ("UITest.MessageUserLiveReplies" of them).
std::vector<std::vector<Record>> messageUserLiveReplyBatches(const FixtureEnv& env, std::string_view conversationID);
// Whether the streaming reply delivered its end-of-turn state.
bool richTranscriptStateDelivered(const FixtureEnv& env);
// Fields the rich transcript merges into the record of conv-alpha-1.
boost::json::object richTranscriptConversationFields(const FixtureEnv& env);

// Posting a chat message: the user record and, unless the message is held, the echo reply
// "fixture echo: <text>". Sequence numbers keep rising across runs through the user-defaults entry
// "UITestFixture.postedSequence.<conversation id>".
struct AppContextEntry {
  std::string source;
  std::string text;
};
struct PostedMessage {
  Record user;
  std::optional<Record> reply;
};
PostedMessage postMessage(const FixtureEnv& env, std::string_view conversationID, std::string_view text,
                          const std::vector<AppContextEntry>& appContext);
// A record the agent adds to the conversation by itself (its note of a model change, say), after what was posted.
Record postAgentRecord(const FixtureEnv& env, std::string_view conversationID, std::string_view type,
                       std::string_view text);
std::vector<Record> postedMessages(const FixtureEnv& env, std::string_view conversationID);
void recordSentQueued(const FixtureEnv& env, std::string_view conversationID, std::string_view queuedID);
std::vector<std::string> sentQueuedMessageKeys(const FixtureEnv& env);
// Schedules the message-to-user chat's live batches once per env; `push` receives each frame's bytes.
void scheduleLiveReplyBatches(const FixtureEnv& env, std::function<void(const QByteArray& frame)> push);
std::vector<Record> deliveredLiveReplyRecords(const FixtureEnv& env);
// Tests: forgets everything posted, delivered and scheduled for this env.
void resetPostedMessagesForTesting(const FixtureEnv& env);

// Conversation lists of a VM, chosen by the agent base URL of the request ("https://<host>/drevan").
std::vector<std::pair<std::string, bool>> conversationEntries(const FixtureEnv& env, std::string_view baseURL);
std::string activeConversationsJSON(const FixtureEnv& env, std::string_view baseURL);
std::string archivedConversationsJSON(const FixtureEnv& env, std::string_view baseURL);
void deleteConversation(const FixtureEnv& env, std::string_view conversationID);
bool isDeleted(const FixtureEnv& env, std::string_view conversationID);
std::string newServerDraftID(const FixtureEnv& env);
void cancelQueued(const FixtureEnv& env, std::optional<std::string_view> queuedID);
bool isQueuedCancelled(const FixtureEnv& env, std::string_view queuedID);
bool allQueuedCancelled(const FixtureEnv& env);
// The conversation's model: the one its last "/model" command chose, else the model every conversation starts with.
std::string conversationModel(const FixtureEnv& env, std::string_view conversationID);
void setConversationModel(const FixtureEnv& env, std::string_view conversationID, std::string model);
// Whether the agent retried the conversation's failed turn; retryTurn marks it and answers false when it already was.
bool isTurnRetried(const FixtureEnv& env, std::string_view conversationID);
bool retryTurn(const FixtureEnv& env, std::string_view conversationID);
void resetConversationSetsForTesting(const FixtureEnv& env);

// The directory tree of a VM ("UITest.Directories").
std::string normalizedDirectoryPath(std::optional<std::string_view> path);
std::string listDirectoryJSON(const FixtureEnv& env, std::optional<std::string_view> path);
std::string validateCwdJSON(const FixtureEnv& env, std::optional<std::string_view> path);
std::optional<std::string> conversationDirectory(std::string_view conversationID);

// Git, instruction file, acknowledgements and paged conversation loads.
// Commit times count back from `now`, the wall time of the request.
std::string gitGraphJSON(platform::Instant now);
std::string agentsMdJSON();
std::string emptyDiffsJSON();
// The same list as the agent answers it for a folder: with the repository root the client reads ("gitRoot").
std::string emptyDiffsJSON(std::string_view gitRoot);
std::string emptyObjectJSON();
std::string postAcceptedJSON(std::string_view conversationID);
std::string pagedConversationJSON(boost::json::object conversation, std::optional<std::int64_t> afterSequenceID);
inline constexpr std::string_view kTranscriptionFileName = "fixture-last-transcription.txt";
// The answer of an upload: {"path": ...}. A raw upload with a plain file name is written to the run folder and
// named by its real path; any other upload names a made-up "/tmp/drevan-uploads/<UUID>.png". Names with "/" or
// ".." are refused and nothing is written.
std::string uploadJSON(bool raw, std::optional<std::string_view> fileName, const std::string& body);

// The files, git, attachment and upload steps of the router. Each step answers a request it matches, or nothing
// so that the router goes on with its next step.
struct FileAnswer {
  int status = 200;
  std::string contentType;
  std::string body;
  friend bool operator==(const FileAnswer&, const FileAnswer&) = default;
};
// Steps 28, 29, 32, 33, 35, 37, 38, 39, 40, 41, 43 and 44 of the dispatch order; any other number answers nothing.
// `method` and `path` as the router read them (the path percent-decoded), `body` the request's body, `now` the wall
// time of the request.
std::optional<FileAnswer> filesStep(const FixtureEnv& env, int step, std::string_view method, std::string_view path,
                                    const platform::UrlRequest& request, const std::optional<QByteArray>& body,
                                    platform::Instant now);
inline constexpr std::string_view kIgnoreFilePath = "/home/orvek/fixture-repo/.gitignore";
inline constexpr std::string_view kRichTranscriptCommit = "d1ffd1ffd1ff00112233445566778899aabbccdd";
std::string buildLogText();
std::string databaseAttachment();
std::string_view notesDocument();
std::string defaultAttachmentPNG();

// The diff fixture of the rich transcript, the generated screenshots and the sample PDF. The optional answers give
// nothing when the path is not theirs (the request falls on).
// The working changes are stamped `now`, the wall time of the request.
std::string diffListJSON(const FixtureEnv& env, platform::Instant now);
std::optional<std::string> workingFilesJSON(const FixtureEnv& env);
std::optional<std::string> workingFileDiffJSON(const FixtureEnv& env, std::string_view path);
std::optional<std::string> diffFilesJSON();
std::optional<std::string> diffCommitMessagesJSON();
std::optional<std::string> diffFileJSON(std::string_view path);
std::optional<std::string> richScreenshotPNG(std::string_view path);
std::string samplePDF();
// The stored content of the repository's ignore file in the untracked-file scenario.
std::optional<std::string> ignoreFileContent(const FixtureEnv& env);
void setIgnoreFileContent(const FixtureEnv& env, std::optional<std::string> content);

}  // namespace UITestFixtureData
// ---- end fixture-content ----


// ---- fixture-scenarios: the canned data of the scenario switches ----
namespace UITestFixtureData {

// Canned transcripts by switch: the generated stress texts and the transcript file.
std::string thinkingText(std::int64_t block);
std::string hugeBody(std::int64_t index);
std::string markdownBody(std::int64_t take);
std::string buildLog();
std::pair<Record, Record> hugeToolCallMessages(std::string_view conversationID, std::int64_t sequenceID);
// "UITest.TranscriptFile" when set and not empty.
std::optional<std::string> transcriptFilePath(const FixtureEnv& env);
// The file's records, read once per env (an unreadable file gives none, and stays so).
std::vector<Record> transcriptFileMessages(const FixtureEnv& env, const std::string& path);
// Tests: forgets the records read from the transcript file.
void resetTranscriptFileForTesting(const FixtureEnv& env);

// Integration approval: the approval links of the canned agent texts and the service's approval routes.
struct ApprovalAnswer {
  int status = 200;
  std::string body;
};
// Base32 (lower-case RFC 4648, no padding) of 0x01, the expiry second (big-endian), 0x07, the integration id and
// eight 0x5A bytes.
std::string approvalLinkID(platform::Instant expiresAt, std::string_view integrationID);
std::vector<std::string> approvalReplyTexts(const FixtureEnv& env, std::string_view host);
std::string approvalTimeText(platform::Instant instant);
// `now`: the wall time of the request (an approval lasts from it).
std::optional<ApprovalAnswer> approvalResponse(const FixtureEnv& env, std::string_view method, std::string_view path,
                                               const std::map<std::string, std::string>& form, platform::Instant now);
void resetApprovalForTesting(const FixtureEnv& env);

// The MCP app counter: its transcript record and its server routes (path from "/api/mcp/servers/" on).
struct McpAnswer {
  int status = 200;
  std::string body;
  std::string contentType;
};
Record mcpAppMessage(std::string_view conversationID, std::int64_t sequenceID);
std::optional<McpAnswer> mcpAppResponse(std::string_view method, std::string_view path,
                                        const std::vector<std::pair<std::string, std::string>>& query,
                                        const QByteArray& body, const std::optional<std::string>& serverID);
std::string_view mcpCounterViewHTML();

// The message-to-user chat of conv-alpha-1.
std::vector<Record> messageUserChatTranscript(const FixtureEnv& env, std::string_view conversationID);
std::vector<Record> messageUserReplies(const FixtureEnv& env, std::string_view conversationID, std::int64_t after);
std::vector<Record> messageUserReplyBatch(std::string_view conversationID, std::int64_t batch,
                                          std::int64_t questionSequence);

// The commit fixture (launch argument "-UITestCommitFixture") and the diff fixture of the rich transcript.
Record gitInfoMessage(std::string_view conversationID, std::int64_t sequenceID);
std::optional<std::string> commitFixtureResponse(std::string_view method, std::string_view path, const QUrl& url);
struct FixtureDiffFile {
  std::string path;
  std::string status;
  std::string oldText;
  std::string newText;
};
std::pair<int, int> lineCounts(const FixtureDiffFile& file);
// Tests: forgets the diff lists answered so far.
void resetDiffFixtureForTesting(const FixtureEnv& env);

// Viewer content appended to the rich transcript, and its two optional tails.
std::vector<Record> viewerContentMessages(std::string_view conversationID, std::int64_t after);
std::vector<Record> workingTailMessages(const FixtureEnv& env, std::string_view conversationID, std::int64_t after);
std::vector<Record> replyTailMessages(std::string_view conversationID, std::int64_t after);

// The rich transcript of conv-alpha-1 ("UITest.RichTranscript") and the answers around it.
bool isRichTranscript(const FixtureEnv& env, std::string_view conversationID);
std::vector<Record> richTranscriptMessages(const FixtureEnv& env, std::string_view conversationID);
boost::json::object userTextModelMessage(std::string_view text);
boost::json::object richConversationExtras(const FixtureEnv& env);
// The text of a message still held in the rich transcript's queue (not a recording, not cancelled); none otherwise.
std::optional<std::string> richQueuedMessageText(const FixtureEnv& env, std::string_view queuedID);
std::string richBackgroundJobsJSON();

// The streaming reply ("UITestStreamingReply"): 166 scripted frames played once per backend on the backend's alpha
// VM event stream, on the backend's scheduler.
struct StreamingReplyEntry {
  double offset = 0;
  boost::json::object frame;
};
// The script of the env's alpha VM, made on each call.
std::vector<StreamingReplyEntry> streamingReplyScript(const FixtureEnv& env);
void startStreamingReplyIfNeeded(FixtureBackend& backend);
// A conversation of the VM came on screen: the first time the rich conversation does, its streaming reply starts.
void conversationCameOnScreen(FixtureBackend& backend, const std::string& vmName, const std::string& conversationID);
// Whether the streaming reply was started (it plays once per backend).
bool streamingReplyStarted(const FixtureEnv& env);
// The reply's text as far as its pieces went out on an open alpha stream.
std::string streamingReplyTextSent(const FixtureEnv& env);
bool streamingReplyFinished(const FixtureEnv& env);
boost::json::object rewriteStreamingReplyFrame(const FixtureEnv& env, boost::json::object frame);
// Tests: back to idle, nothing streamed.
void resetStreamingReplyForTesting(const FixtureEnv& env);

}  // namespace UITestFixtureData
// ---- end fixture-scenarios ----

}  // namespace orvek
