/*
 * Keeps composer drafts as entries in a settings suite and guards each one while a send made from
 * it is running. A draft has a text entry, a revision entry and, during a send, a mark holding the
 * same revision. claimForSubmission writes all three and records the claim in memory;
 * completeSubmission or releaseSubmission must follow, as load, save, clear and move refuse a
 * claimed key until then.
 */
#include "App/Conversation/LocalDraftStore.h"

#include <QtCore/QUuid>

#include "Platform/Logging.h"

namespace orvek {

namespace {

constexpr std::string_view kDraftKeyPrefix = "drevan.draft.";

std::string freshDraftRevision() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

}  // namespace

std::string LocalDraftStore::draftKey(std::string_view vmName, const std::optional<std::string>& conversationID,
                                      const std::optional<std::string>& scope,
                                      const std::optional<std::string>& draftScope) {
  std::string key(kDraftKeyPrefix);
  // The draft scope replaces the VM and conversation parts entirely. Without it, VM "dev" with
  // neither conversation nor scope gives "drevan.draft.dev.new.0".
  if (draftScope) return key + *draftScope;
  key.append(vmName);
  if (conversationID) return key + ".conv." + *conversationID;
  return key + ".new." + scope.value_or("0");
}

std::string LocalDraftStore::revisionKey(std::string_view key) { return std::string(key) + ".revision"; }

std::string LocalDraftStore::sendingKey(std::string_view key) { return std::string(key) + ".sending"; }

LocalDraftStore::LocalDraftStore(platform::UserDefaults& suite) : suite_(suite) {}

bool LocalDraftStore::isClaimed(const std::string& key) const { return owners_.revisions.peek().contains(key); }

std::optional<std::string> LocalDraftStore::load(const std::string& key) const {
  if (isClaimed(key)) return std::nullopt;
  return suite_.stringForKey(key);
}

void LocalDraftStore::save(const std::string& text, const std::string& key) {
  if (isClaimed(key)) return;
  if (text.empty()) {
    clear(key);
    return;
  }
  auto& suite = suite_;
  // The mark goes first, so a changed text is never stored beside a mark that still matches its
  // old revision.
  suite.removeObject(sendingKey(key));
  suite.set(key, text);
  suite.set(revisionKey(key), freshDraftRevision());
}

void LocalDraftStore::clear(const std::string& key) {
  if (isClaimed(key)) return;
  auto& suite = suite_;
  suite.removeObject(sendingKey(key));
  suite.removeObject(revisionKey(key));
  suite.removeObject(key);
}

bool LocalDraftStore::move(const std::string& from, const std::string& to) {
  if (from == to) return false;
  // Checked before loading, because load answers nothing for a claimed key and a claimed target
  // would look empty.
  if (isClaimed(from) || isClaimed(to)) return false;
  auto text = load(from);
  if (!text || text->empty()) return false;
  if (!load(to).value_or(std::string()).empty()) return false;
  // The text is written to the target before the source is cleared, so it is always stored under
  // at least one key. The target gets its own new revision.
  save(*text, to);
  clear(from);
  return true;
}

std::optional<LocalDraftStore::SendCheckpoint> LocalDraftStore::claimForSubmission(const std::string& text,
                                                                                   const std::string& key) {
  if (isClaimed(key)) return std::nullopt;
  // Must come before the claim is recorded, since save ignores claimed keys. An empty text makes
  // it clear the draft, yet the claim still goes ahead.
  save(text, key);
  std::string revision = freshDraftRevision();
  // Replaces the revision save wrote, or supplies one after an empty text, so that the entry, the
  // mark and the checkpoint all agree.
  suite_.set(revisionKey(key), revision);
  // On disk too: a send the app did not see end (it was killed or crashed meanwhile) is found at the next launch.
  suite_.set(sendingKey(key), revision);
  owners_.revisions.mutate([&](auto& revisions) { revisions[key] = revision; });
  return SendCheckpoint{key, text, revision};
}

void LocalDraftStore::releaseSubmission(const std::string& key, const std::string& revision) {
  auto& owners = owners_.revisions;
  auto found = owners.peek().find(key);
  // A late release from an earlier send carries an old revision and so cannot free a newer claim.
  if (found == owners.peek().end() || found->second != revision) return;
  owners.mutate([&](auto& revisions) { revisions.erase(key); });
  auto& suite = suite_;
  if (suite.stringForKey(sendingKey(key)) == revision) suite.removeObject(sendingKey(key));
}

bool LocalDraftStore::isUnsent(const std::string& key) const {
  if (isClaimed(key)) return false;
  auto& suite = suite_;
  const auto mark = suite.stringForKey(sendingKey(key));
  // A mark "R1" counts only while the revision entry is also "R1" and the text is not empty; once
  // the draft has revision "R2", the answer is false.
  return mark && suite.stringForKey(revisionKey(key)) == mark && !suite.stringForKey(key).value_or(std::string()).empty();
}

bool LocalDraftStore::completeSubmission(const SendCheckpoint& checkpoint) {
  auto& suite = suite_;
  auto storedRevision = suite.stringForKey(revisionKey(checkpoint.key));
  if (!storedRevision || *storedRevision != checkpoint.revision) {
    releaseSubmission(checkpoint.key, checkpoint.revision);
    return false;
  }
  std::string storedText = suite.stringForKey(checkpoint.key).value_or(std::string());
  // The claim has to end before clear, which would otherwise do nothing. Ending it notifies
  // observers, who may act on the key before the next line runs.
  releaseSubmission(checkpoint.key, checkpoint.revision);
  // A differing text keeps the draft and returns false, though the claim is already gone.
  if (storedText != checkpoint.text) return false;
  clear(checkpoint.key);
  // A claim of another send may have taken the key meanwhile; then the draft stays.
  return !suite.object(checkpoint.key).has_value();
}

void LocalDraftStore::logSwitch(std::string_view message) {
  static const platform::Logger log("switch");
  log.debug(message);
}

}  // namespace orvek
