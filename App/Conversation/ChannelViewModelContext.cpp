// The context-token figure and the context sparkline: keyed on the tail of the message list, answered from a memo
// or a quick estimate when possible, otherwise computed off the main thread and applied while still current.

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/ChannelViewModelPrivate.h"
#include "App/Conversation/ContextFigures.h"
#include "ChatModel/ContextTimeline.h"
#include "Platform/MainQueue.h"
#include "Platform/SerialExecutor.h"

namespace orvek {

namespace {

// Figures are computed one after another in the order they were posted, so two long walks do not
// run side by side.
platform::SerialExecutor& contextFiguresExecutor() {
  static auto* executor = new platform::SerialExecutor("conversation-context-figures");  // never destroyed: work may run at exit
  return *executor;
}

}  // namespace

// Answers from the memo, then from the quick estimate. If a full walk is needed it returns nothing
// for now, and applyContextTokens publishes the figure later.
std::optional<std::uint64_t> ChannelViewModel::currentContextTokens() {
  const auto& messages = transcript_.derivation().transcriptMessages().messages;
  const auto key = tokensKeyOf(messages);
  if (d_->contextTokensMemo && d_->contextTokensMemo->key == key) return d_->contextTokensMemo->value;
  const auto [quick, needsWalk] = ContextTimeline::quickCurrentTokens(messages);
  if (!needsWalk) {
    // Clamped before the cast, as a negative count would turn into a huge unsigned number.
    const auto figure = static_cast<std::uint64_t>(std::max<std::int64_t>(quick, 0));
    d_->contextTokensMemo = ContextTokensMemo{key, figure};
    return figure;
  }
  // A walk for this same tail is already under way, so repeated calls do not post another.
  if (d_->contextTokensPendingKey == key) return std::nullopt;
  d_->contextTokensPendingKey = key;
  ++d_->contextTokensComputationsForTesting;
  auto apply = tasks_.bind([this](std::uint64_t figure, const ContextTokensKey& k) { applyContextTokens(figure, k); });
  // The lambda holds its own copy of the messages, so the main thread can go on changing the
  // transcript during the walk.
  contextFiguresExecutor().post([apply, messages, key] {
    const auto [quickAgain, walk] = ContextTimeline::quickCurrentTokens(messages);
    const std::int64_t tokens = walk ? ContextTimeline(messages).currentTokens() : quickAgain;
    const auto figure = static_cast<std::uint64_t>(std::max<std::int64_t>(tokens, 0));
    platform::postToMain([apply, figure, key]() mutable { apply(figure, key); });
  });
  return std::nullopt;
}

void ChannelViewModel::applyContextTokens(std::uint64_t figure, const ContextTokensKey& key) {
  // Only the latest requested key is accepted. A result for an earlier tail is dropped.
  if (!d_->contextTokensPendingKey || !(*d_->contextTokensPendingKey == key)) return;
  d_->contextTokensPendingKey.reset();
  d_->contextTokensMemo = ContextTokensMemo{key, figure};
  sideData_.contextTokensUsed.set(figure);
}

void ChannelViewModel::refreshContextSparkline() {
  const auto key = sparklineKeyOf(transcript_.derivation().transcriptMessages().messages);
  // The key is recorded when the work is requested and stays afterwards, so it prevents repeated
  // work and also marks which result is current.
  if (d_->contextSparklineKey == key) return;
  d_->contextSparklineKey = key;
  auto apply = tasks_.bind([this](std::optional<ContextSparkline> sparkline, const ContextTokensKey& k) {
    applyContextSparkline(std::move(sparkline), k);
  });
  contextFiguresExecutor().post([apply, sizes = transcript_.derivation().contextSizes().tokens, key] {
    auto sparkline = makeContextSparkline(sizes, kContextSparklineMaxPoints);
    platform::postToMain([apply, sparkline = std::move(sparkline), key]() mutable { apply(std::move(sparkline), key); });
  });
}

void ChannelViewModel::applyContextSparkline(std::optional<ContextSparkline> sparkline, const ContextTokensKey& key) {
  // If the tail has changed since the request, this sparkline is out of date and the newer request
  // will deliver its own.
  if (!(d_->contextSparklineKey == key)) return;
  sideData_.contextSparkline.set(std::move(sparkline));
}

}  // namespace orvek
