/*
 * Keeps one opened notification waiting for a window and announces it on the notification center,
 * and separately tracks the desktop notifications that have been shown. Opening fills the pending
 * slot, which takePending later empties. Clearing a conversation copies the tracked list on the
 * notification queue, picks the matching identifiers, removes them from the desktop and then drops
 * them from the list.
 */
#include "App/Account/Push.h"

#include "App/Networking/BlockingIPC.h"
#include "App/Networking/UserNotificationCenter.h"
#include "Platform/BundleInfo.h"
#include "Platform/MainQueue.h"
#include "Platform/NotificationCenter.h"

#include <algorithm>

namespace orvek {

std::string PushRouter::openRequestNotification() { return platform::BundleInfo::identifier() + ".pushOpenRequest"; }

std::string PushRouter::openRequestRoutedNotification() {
  return platform::BundleInfo::identifier() + ".pushOpenRequestRouted";
}

void PushRouter::open(Request request) {
  platform::assertMainThread();
  // The slot is filled before the post, so a handler that runs during it can already take the
  // request. This call gets an lvalue because the next line moves the request away.
  pending.setAlways(request);
  center_->post(openRequestNotification(), nullptr, {{"request", std::move(request)}});
}

std::optional<PushRouter::Request> PushRouter::takePending() {
  auto taken = pending.peek();
  if (taken) pending.set(std::nullopt);
  return taken;
}

void PushRouter::clearRouted(const Request& request, const std::optional<std::string>& accountID) {
  if (pendingRouted && pendingRouted->request == request && pendingRouted->accountID == accountID) {
    pendingRouted.reset();
  }
}

QCoro::Task<void> PushManager::uploadToken(const APIClient&) { co_return; }

void DeliveredNotifications::record(DeliveredNotification notification) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(items_.begin(), items_.end(),
                         [&](const DeliveredNotification& n) { return n.identifier == notification.identifier; });
  if (it != items_.end()) {
    *it = std::move(notification);
  } else {
    items_.push_back(std::move(notification));
  }
}

void DeliveredNotifications::forget(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  std::erase_if(items_, [&](const DeliveredNotification& n) {
    return std::find(identifiers.begin(), identifiers.end(), n.identifier) != identifiers.end();
  });
}

std::vector<DeliveredNotification> DeliveredNotifications::all() const {
  std::lock_guard lock(mutex_);
  return items_;
}

namespace PushClears {

std::vector<std::string> matching(const std::vector<DeliveredNotification>& delivered, const std::string& vmName,
                                  const std::string& conversationID) {
  std::vector<std::string> ids;
  for (const auto& n : delivered) {
    // An absent conversation id never equals a string, so a notification without one is not
    // matched, even by an empty conversationID.
    if (n.vmName == vmName && n.conversationID == conversationID) ids.push_back(n.identifier);
  }
  return ids;
}

void clear(std::shared_ptr<DeliveredNotifications> record, std::string vmName, std::string conversationID) {
  if (!record) return;
  BlockingIPC::onNotificationQueue([record = std::move(record), vmName = std::move(vmName),
                                    conversationID = std::move(conversationID)](UserNotificationCenter& centre) {
    // all() hands back a copy, so the mutex is free during the removal. Forgetting by these same
    // ids leaves in place entries recorded meanwhile under other identifiers.
    const auto ids = matching(record->all(), vmName, conversationID);
    if (ids.empty()) return;
    centre.removeDeliveredNotifications(ids);
    record->forget(ids);
  });
}

}  // namespace PushClears

}  // namespace orvek
