/*
 * Turns a chosen conversation into a set of callbacks that a diff viewer can hold without dealing
 * with the chat itself. forChannel() settles title and conversation id and passes them to make(),
 * whose callbacks lead to readDraft(), deliver() and requestSend(). Appending asks an open
 * composer first and touches the stored draft only when none took the block. Sending leaves a
 * timed entry in a request set, and lapsed entries are dropped whenever that set is next asked or
 * added to.
 */
#include "App/DiffViewer/DiffComments.h"

#include "App/Conversation/ChannelSelectionState.h"
#include "App/Conversation/LocalDraftStore.h"
#include "AppCore/Git/DiffReviewDrafts.h"
#include "Platform/NotificationCenter.h"

namespace orvek {

void DiffDraftSendRequests::insert(const std::string& key) {
  prune();
  // Asking again for a waiting chat overwrites its time, so its lifetime starts anew: asked at 0 s
  // and again at 50 s, the entry lapses at 110 s.
  entries_[key] = now();
}

bool DiffDraftSendRequests::contains(const std::string& key) {
  prune();
  return entries_.contains(key);
}

std::size_t DiffDraftSendRequests::erase(const std::string& key) {
  prune();
  return entries_.erase(key);
}

void DiffDraftSendRequests::clear() { entries_.clear(); }

std::size_t DiffDraftSendRequests::size() {
  prune();
  return entries_.size();
}

void DiffDraftSendRequests::setClock(Clock clock) { clock_ = std::move(clock); }

std::chrono::steady_clock::time_point DiffDraftSendRequests::now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void DiffDraftSendRequests::prune() {
  const auto t = now();
  // The bound is inclusive: an entry made at 100 s is still there at 159 s and goes at 160 s. No
  // timer runs, so a lapsed entry stays in the map until the next call that prunes.
  std::erase_if(entries_, [&](const auto& entry) { return t - entry.second >= lifetime; });
}

std::string DiffDraftTarget::readDraft(const LocalDraftStore* drafts, const std::string& key) {
  return drafts ? drafts->load(key).value_or(std::string()) : std::string();
}

bool DiffDraftTarget::deliver(platform::NotificationCenter& center, LocalDraftStore* drafts, const std::string& block,
                              const std::string& key) {
  // The delivery lives on this stack frame and its answer is read right after the post, so an
  // observer must set `delivered` before it returns and must not keep the pointer.
  DiffCommentDelivery delivery{key, block, false};
  center.post(kDiffCommentDeliveryNotification, &delivery);
  if (delivery.delivered) return true;
  // A draft held by a send in flight can be neither read nor written: say so rather than drop the comment.
  if (!drafts || drafts->isClaimed(key)) return false;
  drafts->save(DiffDraftText::appending(block, readDraft(drafts, key)), key);
  return true;
}

void DiffDraftTarget::requestSend(platform::NotificationCenter& center, DiffDraftSendRequests& sends,
                                  const std::string& vmName, const std::optional<std::string>& conversationID,
                                  const std::function<void()>& open) {
  const std::string request = vmName + "|" + conversationID.value_or(std::string());
  // Recorded before the post and before the chat opens, so a composer told now finds the entry,
  // and so can one that comes up only through open(). Without a conversation id the key ends in
  // the bar, as in "vm|".
  sends.insert(request);
  center.post(kDiffDraftSendNotification, nullptr, {{"object", request}});
  if (open) open();
}

DiffDraftTarget DiffDraftTarget::make(std::string title, const std::string& vmName, const std::string& conversationID,
                                      platform::NotificationCenter& center, std::shared_ptr<LocalDraftStore> drafts,
                                      std::shared_ptr<DiffDraftSendRequests> sends, std::function<void()> open) {
  if (!sends) sends = std::make_shared<DiffDraftSendRequests>();
  DiffDraftTarget target;
  target.title = std::move(title);
  target.draftKey = LocalDraftStore::draftKey(vmName, conversationID, std::nullopt, std::nullopt);
  const std::string key = target.draftKey;
  // append and send hold this as a plain pointer, so the center must outlive the target; the draft
  // store and the request set are shared and kept alive by the callbacks.
  platform::NotificationCenter* c = &center;
  target.read = [drafts, key] { return readDraft(drafts.get(), key); };
  target.append = [drafts, key, c](const std::string& block) { return deliver(*c, drafts.get(), block, key); };
  target.open = open;
  target.send = [c, sends = std::move(sends), vmName, conversationID, open] {
    requestSend(*c, *sends, vmName, conversationID, open);
  };
  return target;
}

std::optional<DiffDraftTarget> DiffDraftTarget::forChannel(const ChannelSelectionState& channel,
                                                           platform::NotificationCenter& center,
                                                           std::shared_ptr<LocalDraftStore> drafts,
                                                           std::shared_ptr<DiffDraftSendRequests> sends,
                                                           std::function<void()> open) {
  // Read once: a target already made keeps its conversation when the selection moves on.
  const auto conversationID = channel.conversationID().get();
  if (!conversationID) return std::nullopt;
  const auto& slug = channel.conversationSlug.get();
  std::string title = slug && !slug->empty() ? *slug : std::string("this chat");
  return make(std::move(title), channel.vmName, *conversationID, center, std::move(drafts), std::move(sends),
              std::move(open));
}

}  // namespace orvek
