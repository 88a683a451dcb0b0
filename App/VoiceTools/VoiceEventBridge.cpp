/*
 * Watches the save notifications of the sync engine and posts an event to the bus when a save
 * shows something new. A notification only says what kind of thing was saved, so the handler
 * starts a task that reads details from the engine's cache. The bus keeps the last known statuses
 * and working flags, and its note methods decide whether a save is news. Since the bus may go away
 * during a read, the tasks lock it again after awaiting and stop if it is gone.
 */
#include "App/VoiceTools/VoiceEventBridge.h"

#include "App/SignIn/DrevanKitEngine.h"
#include "AppCore/SyncEngineSaveNotificationDispatcher.h"
#include "Platform/Scheduler.h"
#include "Platform/Text.h"

namespace orvek {

namespace {

constexpr std::size_t kNewestMessages = 50;

// The display text of the newest message that is not "gitinfo" and not blank, trimmed.
std::optional<std::string> latestReplyText(const std::vector<MessageSnapshot>& oldestFirst) {
  // The list runs from oldest to newest, so it is walked backwards. If none of the messages read
  // has usable text, the summary becomes "Agent finished a turn."
  for (auto it = oldestFirst.rbegin(); it != oldestFirst.rend(); ++it) {
    if (it->type() == "gitinfo") continue;
    auto text = platform::trimmed(it->displayText());
    if (!text.empty()) return std::string(text);
  }
  return std::nullopt;
}

}  // namespace

VoiceEventBridge::VoiceEventBridge(std::weak_ptr<VoiceEventBus> bus, DrevanKitEngine& sync,
                                   platform::NotificationCenter& center, const platform::Scheduler& clock)
    : bus_(std::move(bus)), sync_(sync), center_(center), clock_(clock) {
  // The observer is registered before the seeding task starts, so no save goes unnoticed while the
  // first statuses are being read.
  observer_ = center_.addObserver(SyncEngineSaveNotificationDispatcher::syncEngineDidSave(), nullptr,
                                  platform::DeliveryQueue::main,
                                  tasks_.bind([this](const platform::Notification& n) { handle(n); }));
  tasks_.start([this]() -> QCoro::Task<> {
    co_await seed();
    ++finishedReads_;
  });
}

// The observer is removed first; then the members go in reverse order of declaration, starting
// with tasks_, while the fields its tasks use still exist.
VoiceEventBridge::~VoiceEventBridge() { center_.removeObserver(observer_); }

std::string VoiceEventBridge::replySummary(const std::optional<std::string>& reply) {
  if (!reply || reply->empty()) return "Agent finished a turn.";
  std::string text = *reply;
  if (platform::graphemeCount(text) > kReplyLimit) {
    std::size_t offset = 0;
    // offset is a byte position moved one visible character at a time, so the cut never splits
    // one. A reply of 141 characters keeps 140 and gains "…"; one of exactly 140 stays whole.
    for (std::size_t i = 0; i < kReplyLimit; ++i) offset = platform::nextGraphemeBoundary(text, offset);
    text = text.substr(0, offset) + "…";
  }
  return "Agent reply: " + text;
}

QCoro::Task<void> VoiceEventBridge::seed() {
  auto bus = bus_.lock();
  if (!bus) co_return;
  const auto vms = co_await tasks_.guard(sync_.vmListItems());
  // The result is ignored on purpose: statuses found at the start are recorded without an event,
  // and later saves are compared with them.
  for (const auto& vm : vms) bus->noteStatus(vm.vmName, vm.status);
}

void VoiceEventBridge::handle(const platform::Notification& notification) {
  namespace Key = SyncEngineSaveNotificationUserInfoKey;
  std::optional<SyncEngineSaveNotificationKind> kind;
  if (const auto* word = notification.value<std::string>(Key::kind)) {
    kind = SyncEngineSaveNotificationKinds::fromRawValue(*word);
  }
  std::optional<std::string> conversationID;
  if (const auto* id = notification.value<std::string>(Key::conversationID)) conversationID = *id;
  std::optional<bool> working;
  if (const auto* flag = notification.value<bool>(Key::working)) working = *flag;
  // A missing or unknown kind leaves the optional empty, which equals neither kind, so the
  // notification is ignored.
  if (kind == SyncEngineSaveNotificationKind::vms) {
    tasks_.start([this]() -> QCoro::Task<> {
      co_await vmsSaved();
      ++finishedReads_;
    });
  } else if (kind == SyncEngineSaveNotificationKind::conversation && conversationID && working) {
    // The id and flag are copied into the task, which can outlast the notification.
    tasks_.start([this, id = *conversationID, w = *working]() -> QCoro::Task<> {
      co_await conversationSaved(id, w);
      ++finishedReads_;
    });
  }
}

QCoro::Task<void> VoiceEventBridge::vmsSaved() {
  if (bus_.expired()) co_return;
  const auto vms = co_await tasks_.guard(sync_.vmListItems());
  auto bus = bus_.lock();
  if (!bus) co_return;
  for (const auto& vm : vms) {
    // The status is recorded before it is judged worth an event. For running, stopped, running,
    // the stop posts nothing but is remembered, so the second "running" counts as a change.
    if (!bus->noteStatus(vm.vmName, vm.status)) continue;
    VoiceEvent event;
    if (vm.status == "running") {
      event.kind = VoiceEvent::Kind::vmStatusChanged;
      event.summary = "VM " + vm.vmName + " is up and running.";
    } else if (vm.status == "creating") {
      event.kind = VoiceEvent::Kind::vmCreated;
      event.summary = "Creating VM " + vm.vmName + ".";
    } else {
      continue;
    }
    event.vmName = vm.vmName;
    event.at = clock_.nowWall();
    bus->post(std::move(event));
  }
}

QCoro::Task<void> VoiceEventBridge::conversationSaved(std::string conversationID, bool working) {
  {
    // The flag is recorded first, and only a change from working to idle goes on to read messages.
    // The block ends the lock, so the bus is not kept alive during the read.
    auto bus = bus_.lock();
    if (!bus || !bus->noteWorking(conversationID, working)) co_return;
  }
  const auto messages =
      co_await tasks_.guard(sync_.latestMessageSnapshots(std::nullopt, conversationID, kNewestMessages));
  // Saves of every account arrive here: a conversation this account's cache holds no message of is another's.
  if (messages.empty()) co_return;
  auto bus = bus_.lock();
  if (!bus) co_return;
  VoiceEvent event;
  event.kind = VoiceEvent::Kind::conversationAgentReply;
  event.summary = replySummary(latestReplyText(messages));
  event.conversationID = std::move(conversationID);
  event.at = clock_.nowWall();
  bus->post(std::move(event));
}

}  // namespace orvek
