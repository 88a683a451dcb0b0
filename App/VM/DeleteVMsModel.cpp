/*
 * Deletes VMs through the service client and keeps the lists a view can show: the VMs left, the
 * names being deleted and the failures. Single, named and delete-all requests all end in deleteVM,
 * which either records a failure or tells the handler and then drops the VM. The model must be
 * owned by a shared_ptr, since its tasks hold on to it through shared_from_this().
 */
#include "App/VM/DeleteVMsModel.h"

#include <algorithm>
#include <stdexcept>

#include "App/Networking/API/APIClient.h"
#include "App/VM/VMLog.h"
#include "Platform/Cancellation.h"
#include "Platform/ErrorText.h"

namespace orvek {

DeleteVMsModel::DeleteVMsModel(std::shared_ptr<APIClient> api, std::vector<ProfileBox> initialVMs,
                               DeletedHandler onDeleted)
    : api_(std::move(api)), onDeleted_(std::move(onDeleted)) {
  vms.set(std::move(initialVMs));
}

std::string DeleteVMsModel::deleteAllTitle() const {
  const auto count = vms.peek().size();
  // One VM gives "Delete all 1 VM?", three give "Delete all 3 VMs?".
  return "Delete all " + std::to_string(count) + " VM" + (count == 1 ? "" : "s") + "?";
}

QCoro::Task<void> DeleteVMsModel::deleteVM(std::string name) {
  // A second request for a name still being deleted ends here, so the service is asked once and a
  // batch moves on to its next name.
  if (deleting.peek().contains(name)) co_return;
  const auto self = shared_from_this();
  deleting.mutate([&](auto& names) { names.insert(name); });
  // A new attempt replaces this VM's earlier failure line; other VMs keep theirs.
  failures.mutate([&](auto& list) { std::erase_if(list, [&](const Failure& f) { return f.vmName == name; }); });
  std::optional<std::string> failure;
  try {
    if (!api_) throw std::runtime_error("The account is not signed in.");
    co_await api_->deleteVM(name);
  } catch (...) {
    platform::rethrowIfCancelled();
    platform::logCaughtFailure(vmLog(), "Deleting a VM");
    failure = platform::currentErrorText();
  }
  if (failure) {
    // The VM stays in vms, so it can be tried again.
    failures.mutate([&](auto& list) { list.push_back({name, "Couldn\u2019t delete " + name + ": " + *failure}); });
  } else {
    if (onDeleted_) {
      try {
        co_await onDeleted_(name);
      } catch (...) {
        // The VM is gone at the service; the cache catches up at the next refresh.
        platform::rethrowIfCancelled();
        platform::logCaughtFailure(vmLog(), "Recording a deleted VM");
      }
    }
    // Runs after the handler has finished, even if it failed, because the service has already
    // deleted the VM.
    vms.mutate([&](auto& list) { std::erase_if(list, [&](const ProfileBox& box) { return box.name == name; }); });
  }
  deleting.mutate([&](auto& names) { names.erase(name); });
}

QCoro::Task<void> DeleteVMsModel::deleteNamed(std::vector<std::string> names) {
  const auto self = shared_from_this();
  // One at a time: a failed deletion is recorded inside deleteVM and the loop goes on, but a
  // cancellation leaves the loop.
  for (auto& name : names) co_await deleteVM(std::move(name));
}

QCoro::Task<void> DeleteVMsModel::deleteAll() {
  std::vector<std::string> names;
  // The names are copied first because each success erases from vms, which would upset a loop
  // running over it.
  for (const auto& box : vms.peek()) names.push_back(box.name);
  co_await deleteNamed(std::move(names));
}

void DeleteVMsModel::startDeleteAll() {
  // Nothing is returned to the caller; the outcome shows in vms and failures.
  platform::TaskHandle<void>::start([self = shared_from_this()]() -> QCoro::Task<void> { co_await self->deleteAll(); });
}

void DeleteVMsModel::startDelete(std::vector<std::string> names) {
  platform::TaskHandle<void>::start([self = shared_from_this(), names = std::move(names)]() -> QCoro::Task<void> {
    co_await self->deleteNamed(names);
  });
}

}  // namespace orvek
