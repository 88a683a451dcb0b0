/*
 * Loads a conversation's usage report, model prices and sub-agent usage, and turns them into the
 * graph data, totals and texts of a usage sheet. refreshKeys starts the work: it compares the
 * current message count, model list and conversation with the last ones seen and reloads only what
 * changed. A stored report leads to a price load, and both end in recompute, which rebuilds the
 * cost stack and graph from the stored report, prices and axis. Sub-agent usage is polled
 * separately until its task is cancelled. The const methods read the stored values and cope with a
 * report that has not arrived yet.
 */
#include "App/Conversation/ContextUsageSheetModel.h"

#include <algorithm>
#include <limits>

#include "App/Conversation/ChannelViewModel.h"
#include "App/Conversation/UsageFormat.h"
#include "App/Networking/API/APIClient.h"
#include "App/Networking/API/UsageRecords.h"
#include "Platform/UserDefaults.h"

namespace orvek {

namespace {

// A missing value and one that is not stored as a bool both give the fallback.
bool settingOr(const platform::UserDefaults& defaults, const char* key, bool fallback) {
  auto value = defaults.object(key);
  if (!value) return fallback;
  if (const auto* b = std::get_if<bool>(&value->storage)) return *b;
  return fallback;
}

// A coroutine of its own (not a capturing lambda), so that its frame holds everything it uses.
QCoro::Task<ModelCostMap> fetchPrices(std::shared_ptr<APIClient> api, std::string url,
                                      ContextUsageSheetModel::ModelPairs models) {
  std::vector<APIClient::ModelCostQuery> query;
  query.reserve(models.size());
  for (auto& [model, modelURL] : models) query.push_back({std::move(model), std::move(modelURL)});
  auto answer = co_await api->fetchModelCosts(std::move(url), std::move(query));
  co_return std::move(answer.costs);
}

QCoro::Task<void> distil(std::shared_ptr<ChannelViewModel> channel) { co_await channel->distillIntoNewConversation(); }

// Takes the channel by value, so the coroutine's frame keeps it alive across the await. A failed
// send ends here without being reported; cancellation is left to rethrowIfCancelled.
QCoro::Task<void> askToCompactInPlace(std::shared_ptr<ChannelViewModel> channel, bool working) {
  try {
    co_await channel->sendMessage("Compact your context in place.", working);
  } catch (const std::exception&) {
    platform::rethrowIfCancelled();
  }
}

}  // namespace

// Each function holds its own shared pointer to the channel, so the channel lives at least as long
// as the source or any copy of it.
ContextUsageSheetModel::Source ContextUsageSheetModel::sourceFor(std::shared_ptr<ChannelViewModel> channel) {
  Source source;
  source.report = [channel] { return channel->contextUsageReport(); };
  source.transcriptCount = [channel] {
    return static_cast<std::int64_t>(channel->transcript().observedDerivation().transcriptMessages().messages.size());
  };
  source.agentURL = [channel] { return channel->drevanURL.get(); };
  source.conversationID = [channel] { return channel->selection().conversationID().get(); };
  source.contextTokensUsed = [channel] { return channel->sideData().contextTokensUsed.get(); };
  source.fetchModelCosts = [channel](std::string url, ModelPairs models) {
    return fetchPrices(channel->api, std::move(url), std::move(models));
  };
  source.fetchSubagentUsage = [channel](std::string url, std::string id) {
    return channel->api->fetchSubagentUsage(std::move(url), std::move(id));
  };
  source.isDistilling = [channel] { return channel->sideData().isDistilling.get(); };
  source.compactInPlaceEnabled = [channel] { return channel->settings().compactInPlaceEnabled.get(); };
  source.compact = [channel] {
    platform::TaskHandle<void>::start([channel] { return distil(channel); });
  };
  source.compactInPlace = [channel] {
    // Read when the request is made, not when the task gets to run, so the message is sent with
    // the state at that moment.
    const bool working = channel->stream().isWorking().peek();
    platform::TaskHandle<void>::start([channel, working] { return askToCompactInPlace(channel, working); });
  };
  return source;
}

// Restores the saved axis and switches but loads nothing. Any stored axis other than "time" means
// calls, and the three graphs are on by default. Only a pointer to defaults is kept, so it must
// outlive the model.
ContextUsageSheetModel::ContextUsageSheetModel(Source source, platform::UserDefaults& defaults)
    : source_(std::move(source)), defaults_(&defaults) {
  axis.set(defaults.stringForKey(kAxisKey).value_or("calls") == "time" ? UsageAxis::time : UsageAxis::calls);
  showContext.set(settingOr(defaults, kShowContextKey, true));
  showCumulative.set(settingOr(defaults, kShowCumulativeKey, true));
  showIncremental.set(settingOr(defaults, kShowIncrementalKey, true));
}

// The tasks capture this, so they must be ended before the members go away.
ContextUsageSheetModel::~ContextUsageSheetModel() { stop(); }

// Can be called as often as wanted: unchanged keys start nothing. It returns at once while the
// task scope is inactive.
void ContextUsageSheetModel::refreshKeys() {
  if (tasks_.isActive() == false) return;
  const std::int64_t count = source_.transcriptCount ? source_.transcriptCount() : 0;
  if (!reportKey_ || *reportKey_ != count) {
    reportKey_ = count;
    // An earlier report build is not cancelled, so two can overlap. The sequence number lets
    // loadReport tell which is newer.
    const std::int64_t sequence = ++reportSequence_;
    tasks_.start([this, sequence]() -> QCoro::Task<void> { co_await loadReport(sequence); });
  }
  restartPricesIfKeyChanged();
  auto id = source_.conversationID ? source_.conversationID() : std::nullopt;
  if (!conversationKey_ || *conversationKey_ != id) {
    conversationKey_ = id;
    // The old poll is cancelled before its replacement starts. The new one gets its own copy of
    // the id, so it keeps asking about the conversation it was started for.
    subagentTask_.cancel();
    subagentTask_ = tasks_.start([this, id](platform::CancellationToken token) -> QCoro::Task<void> {
      co_await pollSubagents(id, std::move(token));
    });
  }
  started_ = true;
}

void ContextUsageSheetModel::stop() {
  pricesTask_.cancel();
  subagentTask_.cancel();
  tasks_.end();
}

// Called from refreshKeys and again after each stored report, because the key comes from the
// report's models. A report with the same models in the same order starts no new load.
void ContextUsageSheetModel::restartPricesIfKeyChanged() {
  auto key = modelsKey();
  if (pricesKey_ && *pricesKey_ == key) return;
  pricesKey_ = key;
  pricesTask_.cancel();
  pricesTask_ = tasks_.start([this](platform::CancellationToken token) -> QCoro::Task<void> {
    co_await loadPrices(std::move(token));
  });
}

QCoro::Task<void> ContextUsageSheetModel::loadReport(std::int64_t sequence) {
  ++reportLoadsForTesting;
  auto built = co_await tasks_.guard(source_.report());
  // A build that finishes after a newer one was stored would put an older report on screen: drop it.
  if (sequence < storedReportSequence_) co_return;
  // If builds 1 and 2 overlap and 2 finishes first, this becomes 2 and build 1 is dropped. If 1
  // finishes first, it is shown until 2 replaces it.
  storedReportSequence_ = sequence;
  // Counted before the move empties the report. With 7 entries the valid selections are 0 to 6, so
  // a selected 7 is cleared below.
  const auto entries = static_cast<std::int64_t>(built.ledger.entries.size());
  report.set(std::move(built));
  if (selected.peek() && *selected.peek() >= entries) selected.set(std::nullopt);
  // Both calls read the stored report, so they must come after it is set.
  recompute();
  restartPricesIfKeyChanged();
}

// Has to run after any change of report, prices or axis, or the graph and stack show old figures.
// The graph is built from the fresh stack first, because the stack is then moved away.
void ContextUsageSheetModel::recompute() {
  const auto& current = report.peek();
  if (!current) return;
  CostStack fresh(current->ledger.entries, costs.peek());
  graph.set(UsageGraphData(*current, fresh, axis.peek()));
  stack.set(std::move(fresh));
}

// Asks only for models that have no entry in costs yet. The report is not touched after the await,
// since loadReport may have replaced it by then; wanted is passed as a copy because its names are
// needed for the answer.
QCoro::Task<void> ContextUsageSheetModel::loadPrices(platform::CancellationToken token) {
  const auto& current = report.peek();
  const auto url = source_.agentURL ? source_.agentURL() : std::nullopt;
  // A load replaced before it began: its successor asks instead.
  if (token.isCancelled() || !current || !url) co_return;
  ModelPairs wanted;
  for (auto& pair : current->modelsToPrice()) {
    if (!costs.peek().contains(pair.first)) wanted.push_back(std::move(pair));
  }
  if (wanted.empty()) co_return;
  ++priceLoadsForTesting;
  std::optional<ModelCostMap> answer;
  try {
    answer = co_await tasks_.guard(source_.fetchModelCosts(*url, wanted));
  } catch (const platform::CancellationError&) {
    // Passed on rather than recorded, so that ending the task does not show up as a pricing
    // failure.
    throw;
  } catch (const std::exception&) {
    if (!token.isCancelled()) costsFailed.set(true);
    co_return;
  }
  // A model the answer lacks is stored with an empty price. That marks it as asked, so later loads
  // skip it, and it makes costs non-empty for pricesSettled.
  costs.mutate([&](ModelCostMap& map) {
    for (const auto& [model, unusedURL] : wanted) {
      auto found = answer->find(model);
      map[model] = found == answer->end() ? std::nullopt : found->second;
    }
  });
  costsFailed.set(false);
  recompute();
}

// Loads first and then waits, so the first answer does not take a full interval. A failed load, or
// a round without a URL, is simply followed by another try after the pause. Cancellation during
// the pause ends the loop quietly.
QCoro::Task<void> ContextUsageSheetModel::pollSubagents(std::optional<std::string> conversationID,
                                                       platform::CancellationToken token) {
  while (!token.isCancelled()) {
    co_await loadSubagents(conversationID, token);
    try {
      co_await platform::sleep(platform::seconds(kSubagentPollSeconds), token);
    } catch (const platform::CancellationError&) {
      co_return;
    }
  }
}

// The id is a reference into the frame of pollSubagents, which stays alive while it awaits this
// load.
QCoro::Task<void> ContextUsageSheetModel::loadSubagents(const std::optional<std::string>& conversationID,
                                                       platform::CancellationToken token) {
  const auto url = source_.agentURL ? source_.agentURL() : std::nullopt;
  if (!url || !conversationID) co_return;
  ++subagentLoadsForTesting;
  std::optional<SubagentUsage> answer;
  try {
    answer = co_await tasks_.guard(source_.fetchSubagentUsage(*url, *conversationID));
  } catch (const platform::CancellationError&) {
    throw;
  } catch (const std::exception&) {
    // A poll that has been replaced must not mark its successor's data as failed.
    if (!token.isCancelled()) subagentsFailed.set(true);
    co_return;
  }
  // An answer about a conversation the sheet no longer shows.
  const auto now = source_.conversationID ? source_.conversationID() : std::nullopt;
  if (now != conversationID) co_return;
  // An answer equal to the stored one is not set again, so an idle conversation causes no change
  // at each poll.
  if (!subagents.peek() || !(*subagents.peek() == *answer)) subagents.set(std::move(answer));
  subagentsFailed.set(false);
}

// The saved text must be "time" for the time axis, as the constructor compares with that word. The
// graph depends on the axis, hence the recompute.
void ContextUsageSheetModel::setAxis(UsageAxis value) {
  if (axis.peek() == value) return;
  axis.set(value);
  defaults_->set(kAxisKey, std::string(usageAxisRaw(value)));
  recompute();
}

// Stores a real bool, the only type settingOr accepts when the switches are read back.
void ContextUsageSheetModel::writeSetting(const char* key, bool on) { defaults_->set(key, on); }

void ContextUsageSheetModel::setShowContext(bool on) {
  showContext.set(on);
  writeSetting(kShowContextKey, on);
}

void ContextUsageSheetModel::setShowCumulative(bool on) {
  showCumulative.set(on);
  writeSetting(kShowCumulativeKey, on);
}

void ContextUsageSheetModel::setShowIncremental(bool on) {
  showIncremental.set(on);
  writeSetting(kShowIncrementalKey, on);
}

// Selecting the same call again does nothing, while clearing the selection is always passed on.
void ContextUsageSheetModel::select(std::optional<std::int64_t> index) {
  if (selected.peek() == index && index) return;
  selected.set(index);
}

// At most one category is open: choosing the open one closes it, choosing another replaces it.
void ContextUsageSheetModel::toggleCategory(ContextCategory category) {
  expandedCategory.set(expandedCategory.peek() == category ? std::nullopt : std::optional(category));
}

std::uint64_t ContextUsageSheetModel::contextTokensUsed() const {
  return source_.contextTokensUsed ? source_.contextTokensUsed() : 0;
}

OtherSpend ContextUsageSheetModel::otherSpend() const {
  const auto& current = report.get();
  if (!current) return {};
  return OtherSpend(current->ledger.otherRows, costs.get());
}

std::vector<ModelSpend> ContextUsageSheetModel::subagentSpends() const {
  const auto& usage = subagents.get();
  return usage ? subagentModelSpends(*usage) : std::vector<ModelSpend>{};
}

// Empty until a report is stored. spendFigure relies on this when it dereferences the report after
// testing only the summary.
std::optional<CostStack::Totals> ContextUsageSheetModel::spendSummary() const {
  const auto& current = report.get();
  if (!current) return std::nullopt;
  return stack.get().totals(current->ledger.entries, otherSpend(), subagents.get(), costs.get());
}

// The model names joined by line breaks, such as "a\nb"; URLs are not part of the key. Without a
// report there is no key, which differs from the empty key of a report that has no models.
std::optional<std::string> ContextUsageSheetModel::modelsKey() const {
  const auto& current = report.peek();
  if (!current) return std::nullopt;
  std::string key;
  bool first = true;
  for (const auto& [model, url] : current->modelsToPrice()) {
    if (!first) key += '\n';
    key += model;
    first = false;
  }
  return key;
}

// True once any price answer was stored or a load failed. Until then spendFigure shows nothing
// rather than a total that lacks prices.
bool ContextUsageSheetModel::pricesSettled() const { return !costs.get().empty() || costsFailed.get(); }

std::optional<std::string> ContextUsageSheetModel::spendFigure() const {
  auto summary = spendSummary();
  if (!summary || report.get()->ledger.entries.empty() || !pricesSettled()) return std::nullopt;
  return "\u2248" + UsageFormat::usd(summary->mainUSD + summary->indirectUSD + summary->subagentUSD);
}

std::string ContextUsageSheetModel::callCount(std::int64_t count, bool grouped) {
  return (grouped ? UsageFormat::grouped(count) : std::to_string(count)) + (count == 1 ? " call" : " calls");
}

// Compactions and sub-agent calls appear only from 1 up: one call and two compactions read "1 LLM
// call · 2 compactions".
std::string ContextUsageSheetModel::summaryLine() const {
  const auto& current = report.get();
  if (!current) return {};
  const auto calls = static_cast<std::int64_t>(current->ledger.entries.size());
  std::string line = UsageFormat::grouped(calls) + " LLM call" + (calls == 1 ? "" : "s");
  const auto compactions = static_cast<std::int64_t>(current->timeline.compactions.size());
  if (compactions >= 1) {
    line += " \u00b7 " + std::to_string(compactions) + " compaction" + (compactions == 1 ? "" : "s");
  }
  if (const auto& usage = subagents.get(); usage && usage->llmCalls >= 1) {
    line += " \u00b7 " + UsageFormat::grouped(usage->llmCalls) + " by sub-agents";
  }
  return line;
}

bool ContextUsageSheetModel::showsEstimateNote() const {
  const auto& current = report.get();
  return current && current->timeline.estimatedCurrent.has_value();
}

std::string ContextUsageSheetModel::hintText() const {
  std::string text = "Hover a call to see what drove its cost.";
  const auto& current = report.get();
  if (!current) return text;
  bool inPlace = false, generation = false;
  // The conditional picks which flag to set; any kind other than inPlace counts as a new
  // generation. Colours are explained only when both flags end up set.
  for (const auto& c : current->timeline.compactions) {
    (c.kind == ContextTimeline::CompactionKind::inPlace ? inPlace : generation) = true;
  }
  if (inPlace && generation) {
    text += " Dashed lines mark compactions (purple: new generation, orange: in place).";
  } else if (inPlace || generation) {
    text += " Dashed lines mark compactions.";
  }
  const bool anyMiss = std::any_of(current->readings.begin(), current->readings.end(),
                                   [](const PromptReading& r) { return r.isMiss(); });
  if (anyMiss && showIncremental.get()) text += " \u25bc marks a cache miss.";
  return text;
}

// The selected call, or the last one when nothing usable is selected: with 5 points, no selection
// gives 4 and a selected 2 gives 2. The range is checked again here because loadReport checks it
// against the ledger entries, not the composition.
std::optional<std::size_t> ContextUsageSheetModel::legendIndex() const {
  const auto& current = report.get();
  if (!current || current->composition.empty()) return std::nullopt;
  const auto n = static_cast<std::int64_t>(current->composition.size());
  const auto& s = selected.get();
  if (!s || *s < 0 || *s >= n) return static_cast<std::size_t>(n - 1);
  return static_cast<std::size_t>(*s);
}

const ModelCost* ContextUsageSheetModel::priceOf(const std::optional<std::string>& model) const {
  return pricedCost(costs.get(), model);
}

std::string ContextUsageSheetModel::legendFooter() const {
  std::string text = "The context mix is estimated from message contents.";
  const auto& current = report.get();
  const auto k = legendIndex();
  if (current && k) {
    const auto& point = current->composition[*k];
    // A model without a price gives null, and the sentence about rewarming is left out.
    if (const ModelCost* price = priceOf(point.model)) {
      text += std::string(" Rewarming a cold cache ") + (selected.get() ? "here" : "now") + " costs " +
              UsageFormat::usd(bandCost(point.total, price->rates.cacheWrite)) + ".";
    }
  }
  if (const auto& usage = subagents.get(); usage && usage->llmCalls > 0) {
    text += " Graphs show the main conversation only.";
  }
  return text;
}

// The caller's count of unpriced calls is added to the summary's, so 2 and 1 are reported as 3.
// The last note is unconditional, so the list is never empty.
std::vector<std::string> ContextUsageSheetModel::spendNotes(std::int64_t otherUnpricedCalls) const {
  std::vector<std::string> notes;
  if (costsFailed.get()) {
    notes.emplace_back(
        "Couldn't load model pricing; graphs show token counts and the total covers only provider-reported costs.");
  }
  if (auto summary = spendSummary()) {
    const std::int64_t n = otherUnpricedCalls + summary->unpricedCalls;
    if (n > 0) {
      notes.push_back(UsageFormat::grouped(n) + " call" + (n == 1 ? " has" : "s have") +
                      " no model pricing; the total may be incomplete.");
    }
  }
  // After a failed poll, an earlier answer is still there to show, so the note appears only when
  // there is none.
  if (subagentsFailed.get() && !subagents.get()) notes.emplace_back("Couldn't load sub-agent usage.");
  notes.emplace_back("Estimated from the providers' published list prices.");
  return notes;
}

// The curve's last value counts only when the stack is weighted by price. Models without a price
// add their reported cost: a curve ending at 1.20 and a reported 0.30 give 1.50.
double ContextUsageSheetModel::mainTotal() const {
  const auto& s = stack.get();
  double total = s.weighted && !s.cumulative.empty() ? s.cumulative.back() : 0.0;
  for (const auto& m : s.perModel) {
    if (!m.priced) total += m.reportedUSD;
  }
  return total;
}

bool ContextUsageSheetModel::canCompact() const {
  const bool distilling = source_.isDistilling && source_.isDistilling();
  return source_.conversationID && source_.conversationID() && source_.agentURL && source_.agentURL() && !distilling;
}

bool ContextUsageSheetModel::offersCompactInPlace() const {
  return source_.compactInPlaceEnabled && source_.compactInPlaceEnabled();
}

// Unlike canCompact, this needs no conversation id, only a URL and no distilling under way.
bool ContextUsageSheetModel::canCompactInPlace() const {
  const bool distilling = source_.isDistilling && source_.isDistilling();
  return source_.agentURL && source_.agentURL() && !distilling;
}

// The condition is tested again at the moment of the call, so a request made after the state
// changed does nothing.
void ContextUsageSheetModel::compact() {
  if (canCompact() && source_.compact) source_.compact();
}

void ContextUsageSheetModel::compactInPlace() {
  if (offersCompactInPlace() && canCompactInPlace() && source_.compactInPlace) source_.compactInPlace();
}

std::string ContextUsageSheetModel::purposeLabel(std::string_view purpose) {
  if (purpose.empty()) return "other";
  if (purpose == "llm_one_shot") return "one-shot LLM";
  if (purpose == "keyword_search") return "keyword search";
  if (purpose == "subagent_progress") return "sub-agent progress";
  if (purpose == "tool_install") return "tool install";
  if (purpose == "slug") return "titles";
  // Other purposes are shown with their underscores as spaces, so "file_scan" reads "file scan".
  std::string out(purpose);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace orvek
