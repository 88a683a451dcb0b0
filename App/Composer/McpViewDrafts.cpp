/*
 * Holds at most one pending text offer per conversation and carries the composer's verdict back to
 * whoever made it. An offer needs a registered composer that is not busy; it then sits in the
 * observed map until settle records the result, calls the answer and removes it. Replacing an
 * offer, withdrawing its owner's offers and destroying the broker all go through settle with
 * false.
 */
#include "App/Composer/McpViewDrafts.h"

#include <QtCore/QString>

#include "Platform/AsyncChannel.h"

namespace orvek {

void McpViewDrafts::Draft::settle(bool wasSent) {
  // A second call does nothing, so the answer runs at most once and the first result stands.
  if (sent) return;
  sent = wasSent;
  if (auto reply = std::move(answer)) reply(wasSent);
  answer = nullptr;
  if (!broker) return;
  const auto& pending = broker->pending_.peek();
  const auto it = pending.find(conversation);
  // Only this very draft is removed; a newer one stored under the same conversation stays. The
  // erase may drop the map's reference, so callers hold their own shared pointer during the call.
  if (it != pending.end() && it->second.get() == this) {
    broker->pending_.mutate([&](auto& map) { map.erase(conversation); });
  }
}

McpViewDrafts::~McpViewDrafts() {
  // Open offers end unanswered as not sent, and no draft reaches back into a gone broker.
  auto pending = pending_.peek();
  // Every link is cut before the first answer runs, so settling leaves the map alone. The copied
  // map keeps the drafts alive meanwhile.
  for (auto& [key, d] : pending) d->broker = nullptr;
  for (auto& [key, d] : pending) d->settle(false);
}

std::shared_ptr<McpViewDrafts::Draft> McpViewDrafts::draft(const std::optional<std::string>& conversation) const {
  const auto& pending = pending_.get();
  if (!conversation) return nullptr;
  const auto it = pending.find(*conversation);
  return it == pending.end() ? nullptr : it->second;
}

void McpViewDrafts::registerComposer(const std::string& conversation, QUuid owner, std::function<bool()> busy) {
  composers_[conversation][owner] = std::move(busy);
}

void McpViewDrafts::unregisterComposer(const std::string& conversation, QUuid owner) {
  if (const auto held = pending_.peek().find(conversation);
      held != pending_.peek().end() && held->second->filledBy == owner) {
    // The offer itself stays pending, so another composer can take it up.
    held->second->filledBy = QUuid();
  }
  const auto it = composers_.find(conversation);
  if (it == composers_.end()) return;
  it->second.erase(owner);
  // hasComposer and offer test only for the key, so an empty entry must not remain.
  if (it->second.empty()) composers_.erase(it);
}

bool McpViewDrafts::hasComposer(const std::string& conversation) const { return composers_.contains(conversation); }

std::optional<std::string> McpViewDrafts::offer(const std::string& conversation, std::string source, std::string text,
                                                std::function<void(bool)> answer, const void* owner) {
  const auto it = composers_.find(conversation);
  if (it == composers_.end()) return std::string("The conversation's text box isn't showing.");
  const auto previous = draft(conversation);
  bool busy = previous && previous->sending;
  for (const auto& [owner, isBusy] : it->second) {
    if (busy) break;
    // A composer registered without a callback counts as not busy.
    busy = isBusy && isBusy();
  }
  if (busy) return std::string("The text box is busy; try again later.");
  // The earlier offer is answered before the new one takes its place; the local pointer keeps it
  // alive while settle erases it.
  if (previous) previous->settle(false);
  auto made = std::make_shared<Draft>();
  made->id = ++lastID_;
  made->conversation = conversation;
  made->source = std::move(source);
  made->text = std::move(text);
  made->answer = std::move(answer);
  made->owner = owner;
  made->broker = this;
  pending_.mutate([&](auto& map) { map[conversation] = made; });
  return std::nullopt;
}

QCoro::Task<bool> McpViewDrafts::awaitOffer(std::string conversation, const void* owner, std::string source,
                                       std::string text) {
  platform::AsyncChannel<bool> answer;
  auto producer = answer.producer();
  const auto refused = offer(
      conversation, std::move(source), std::move(text),
      [producer](bool sent) mutable {
        producer.yield(sent);
        producer.finish();
      },
      owner);
  // Thrown inside the coroutine, so the caller meets it when awaiting the task.
  if (refused) throw Unavailable(*refused);
  const auto sent = co_await answer.next();
  // A channel that ends without a value counts as not sent.
  co_return sent.value_or(false);
}

void McpViewDrafts::withdraw(const void* owner) {
  // Collected first because settle erases from the map being walked.
  std::vector<std::shared_ptr<Draft>> mine;
  for (const auto& [key, d] : pending_.peek()) {
    if (d->owner == owner && !d->sent) mine.push_back(d);
  }
  for (const auto& d : mine) d->settle(false);
}

// Example: "Hi  " with the offer "Try this" gives "Hi", an empty line, then "Try this". Leading
// blanks of the field are kept.
std::string McpViewDrafts::mergedText(const std::string& composerText, const std::string& offered) {
  const QString field = QString::fromStdString(composerText);
  if (field.trimmed().isEmpty()) return offered;
  qsizetype end = field.size();
  while (end > 0 && field.at(end - 1).isSpace()) --end;
  return field.left(end).toStdString() + "\n\n" + offered;
}

// The first visible character decides: a zero-width space followed by "/help" is a command, "say
// /help" is not, and blank text is not.
bool isCommandText(const std::string& text) {
  const QString t = QString::fromStdString(text);
  for (const QChar c : t) {
    if (c.isSpace() || c.category() == QChar::Other_Format) continue;
    return c == u'!' || c == u'/';
  }
  return false;
}

}  // namespace orvek
