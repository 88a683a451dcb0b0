// The share queue's records: their JSON form, the chat message made from an item, matching upload tasks, task
// descriptions, file-name rules and the share errors' texts.

#include <gtest/gtest.h>

#include "App/Sharing/PendingShare.h"
#include "AppCore/AppEnvironment.h"
#include "Platform/Json.h"

namespace orvek {
namespace {

// An item with many optional members filled in, so that one lost in encoding or decoding makes the
// round trip compare unequal. Its id and file names are single path components: the file-name test
// first expects no unsafe name here, then spoils one name at a time.
PendingShareItem fullItem() {
  PendingShareItem item;
  item.id = "item-1";
  // The half second has an exact binary form, so the round trip covers a fraction without a
  // rounding difference upsetting the equality.
  item.createdAt = platform::Instant::fromReference(700000000.5);
  item.vmName = "box";
  item.accountID = "acc";
  item.drevanURL = "https://box.example";
  item.prompt = "look";
  PendingAttachment a;
  a.id = "att-1";
  a.filename = "a.png";
  a.mimeType = "image/png";
  a.localFileName = "item-1-a.png";
  a.multipartBodyFileName = "item-1-att-1.body";
  a.uploadTaskIdentifier = 7;
  a.bytesSent = 10;
  // Above 2147483647, so a count squeezed through a signed 32-bit integer would come back changed.
  a.totalBytesExpected = 4'000'000'000LL;
  item.attachments = {a};
  item.textContent = "text";
  item.targetConversationID = "conv";
  item.prefersNewConversation = false;
  item.backgroundSessionIdentifier = "session";
  item.stage = PendingShareItem::Stage::uploading;
  item.lastError = "boom";
  item.conversationSend = PendingConversationSend{"session", 9, "item-1.conversation.json", std::string("conv")};
  item.sendNeedsReview = true;
  return item;
}

TEST(PendingShareRecords, RoundTripAndRefusedQueues) {
  const auto item = fullItem();
  // The default item next to the full one covers members that are not set, and the vector
  // comparison also checks the order of the items.
  EXPECT_EQ(decodePendingShareItems(encodePendingShareItems({item, PendingShareItem{}})),
            (std::vector<PendingShareItem>{item, PendingShareItem{}}));

  // Absent and null optional members read as absent; the minimal item needs only the required keys.
  const auto minimal = decodePendingShareItems(
      R"([{"id":"x","createdAt":1,"vmName":"v","prompt":"","attachments":[],"stage":"failed","lastError":null}])");
  ASSERT_EQ(minimal.size(), 1u);
  EXPECT_EQ(minimal[0].stage, PendingShareItem::Stage::failed);
  EXPECT_FALSE(minimal[0].lastError);
  // The JSON names no background session, so the item is taken to belong to the legacy one.
  EXPECT_EQ(minimal[0].sessionIdentifier(), SharedAppConfiguration::legacyShareUploadSessionIdentifier());

  // Decoding has to throw instead of giving back an empty list: the store keeps its last good list
  // and leaves the file unwritten when the queue cannot be decoded. An optional member that is
  // present must still be complete, as the send without its task shows.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {"unknown stage", R"([{"id":"x","createdAt":1,"vmName":"v","prompt":"","attachments":[],"stage":"done"}])"},
      {"missing prompt", R"([{"id":"x","createdAt":1,"vmName":"v","attachments":[],"stage":"failed"}])"},
      {"attachment without mimeType",
       R"([{"id":"x","createdAt":1,"vmName":"v","prompt":"","attachments":[{"id":"a","filename":"f"}],"stage":"failed"}])"},
      {"send without task",
       R"([{"id":"x","createdAt":1,"vmName":"v","prompt":"","attachments":[],"stage":"sending",)"
       R"("conversationSend":{"sessionIdentifier":"s","bodyFileName":"b"}}])"},
      {"not an array", R"({"id":"x"})"},
      {"not JSON", "[{"},
  };
  for (const auto& [name, json] : refused) {
    SCOPED_TRACE(name);
    EXPECT_THROW(decodePendingShareItems(json), platform::JsonError);
  }
  // The path is required, while a member the decoder does not need, here the size, does no harm.
  EXPECT_EQ(decodeUploadResponsePath(R"({"path":"/tmp/a.png","size":3})"), "/tmp/a.png");
  EXPECT_THROW(decodeUploadResponsePath(R"({"size":3})"), platform::JsonError);
}

TEST(PendingShareRecords, ConversationMessage) {
  PendingShareItem item;
  item.prompt = "  hi \n";
  // The third attachment gets no uploadedPath and so adds no line to the message.
  item.attachments.resize(3);
  item.attachments[0].uploadedPath = "/a";
  item.attachments[1].uploadedPath = "/b";
  // The prompt loses its outer whitespace, a blank line follows, and each uploaded path stands in
  // brackets on its own line.
  EXPECT_EQ(item.conversationMessage(), "hi\n\n[/a]\n[/b]");
  item.textContent = "\tshared text\n";
  EXPECT_EQ(item.conversationMessage(), "hi\n\nshared text\n\n[/a]\n[/b]");

  // Whitespace alone counts as no text and the attachment has no path, so no part remains and no
  // separators are left behind.
  PendingShareItem blank;
  blank.prompt = " \n\t ";
  blank.textContent = "  ";
  blank.attachments.resize(1);
  EXPECT_EQ(blank.conversationMessage(), "");
}

// The base item matches attachment "a1", session "s" and task 2 at index 1. The cases then vary
// the arguments or the item's state to show that all three must agree and that the attachment must
// still be waiting for its upload.
TEST(PendingShareRecords, UploadingAttachmentIndex) {
  PendingShareItem base;
  base.stage = PendingShareItem::Stage::uploading;
  base.backgroundSessionIdentifier = "s";
  base.attachments.resize(2);
  base.attachments[0].id = "a0";
  base.attachments[0].uploadTaskIdentifier = 1;
  base.attachments[1].id = "a1";
  base.attachments[1].uploadTaskIdentifier = 2;
  const auto legacy = SharedAppConfiguration::legacyShareUploadSessionIdentifier();

  struct Case {
    const char* name;
    std::function<void(PendingShareItem&)> change;
    std::string attachment;
    std::string session;
    std::int64_t task;
    // An index of 0 is a real match, as in the legacy session case, so no match has to be nullopt
    // and not a number.
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases = {
      {"match", [](auto&) {}, "a1", "s", 2, 1},
      {"other task", [](auto&) {}, "a1", "s", 3, std::nullopt},
      {"other session", [](auto&) {}, "a1", "t", 2, std::nullopt},
      {"sending", [](auto& i) { i.stage = PendingShareItem::Stage::sending; }, "a1", "s", 2, std::nullopt},
      {"with a send", [](auto& i) { i.conversationSend = PendingConversationSend{}; }, "a1", "s", 2, std::nullopt},
      {"needs review", [](auto& i) { i.sendNeedsReview = true; }, "a1", "s", 2, std::nullopt},
      {"already uploaded", [](auto& i) { i.attachments[1].uploadedPath = "/p"; }, "a1", "s", 2, std::nullopt},
      {"no session: the legacy one", [](auto& i) { i.backgroundSessionIdentifier.reset(); }, "a0", legacy, 1, 0},
      {"no session: not another", [](auto& i) { i.backgroundSessionIdentifier.reset(); }, "a0", "s", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case keeps one case's change from deciding the next one's result.
    auto item = base;
    c.change(item);
    EXPECT_EQ(item.uploadingAttachmentIndex(c.attachment, c.session, c.task), c.expected);
  }
}

TEST(PendingShareRecords, TaskDescriptionsKeysAndErrors) {
  EXPECT_EQ(ShareTaskDescription::upload("i", "a"), "i::a");
  EXPECT_EQ(ShareTaskDescription::conversation("i"), "i::conversation");
  using Parsed = std::optional<std::pair<std::string, std::string>>;
  // The split is at the first "::", so "i::a::b" gives "i" and "a::b": the second part may contain
  // the separator, the first may not. An empty part on either side, or no separator, gives no
  // result.
  const std::vector<std::pair<std::string, Parsed>> descriptions = {
      {"i::a", std::pair{std::string("i"), std::string("a")}},
      {"i::a::b", std::pair{std::string("i"), std::string("a::b")}},
      {"::a", std::nullopt},
      {"i::", std::nullopt},
      {"plain", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : descriptions) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ShareTaskDescription::parse(text), expected);
  }
  EXPECT_EQ(shareTaskKey(std::string("s"), 12), "s::12");
  // A task without a session still gets a key, with "unknown" in the session's place.
  EXPECT_EQ(shareTaskKey(std::nullopt, 3), "unknown::3");
  EXPECT_EQ(shareFailureNoticeIdentifier("i"), "share-upload-failed.i");

  // The status and the server's message carry their own detail into the text; the kinds below have
  // fixed texts.
  EXPECT_EQ(ShareUploadError::badStatus(404).errorDescription(), "Server returned status 404");
  EXPECT_EQ(ShareUploadError::serverMessage("Disk full").errorDescription(), "Disk full");
  EXPECT_EQ(ShareUploadError(ShareUploadError::Kind::missingAuth).errorDescription(),
            "Open the Orvek app and sign in first.");
  EXPECT_EQ(ShareUploadError(ShareUploadError::Kind::missingDrevanURL).errorDescription(),
            "That VM is not ready for Drevan yet.");
  EXPECT_EQ(ShareUploadError(ShareUploadError::Kind::missingStagedFile).errorDescription(),
            "The shared file is no longer available. Please share it again.");
  EXPECT_EQ(ShareUploadError(ShareUploadError::Kind::invalidResponse).errorDescription(),
            "Upload completed, but Drevan returned an unexpected response.");
}

TEST(PendingShareRecords, FileNamesMustBeSinglePathComponents) {
  // Only the exact names "." and ".." are refused, so "..a" passes. The name with a NUL needs its
  // explicit length of 3: built from the literal alone it would end at the NUL and be the
  // acceptable "a".
  const std::vector<std::pair<std::string, bool>> names = {
      {"a.png", true}, {"..a", true}, {"", false}, {".", false}, {"..", false},
      {"a/b", false},  {"/abs", false}, {std::string("a\0b", 3), false},
  };
  for (const auto& [name, ok] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(isSinglePathComponent(name), ok);
  }
  auto item = fullItem();
  EXPECT_FALSE(item.unsafeFileName());
  item.attachments[0].localFileName = "../../.ssh/id_rsa";
  // The result is the offending name itself, not just a yes or no.
  EXPECT_EQ(item.unsafeFileName(), "../../.ssh/id_rsa");
  // Starting again from a good item leaves the send's body name as the only bad one, so the
  // earlier attachment name cannot satisfy this check.
  item = fullItem();
  item.conversationSend->bodyFileName = "..";
  EXPECT_EQ(item.unsafeFileName(), "..");
  item = fullItem();
  // The id is checked as well because file names are made from it, such as "item-1.preparing.lock"
  // for the id "item-1".
  item.id = "a/b";
  EXPECT_EQ(item.unsafeFileName(), "a/b");
}

}  // namespace
}  // namespace orvek
