#pragma once

// The state and the deletions of the Delete VMs screen, without widgets (DeleteVMsView draws it). The screen offers
// the account's VMs and deletes them one at a time (a row's Delete) or all of them in order (Delete All, behind a
// confirmation), each with one "rm" command through the service.
//
//   auto model = std::make_shared<DeleteVMsModel>(api, profile.boxes(), [engine](std::string vm) {
//     return engine->tombstoneDeletedVM(vm);     // the deleted VM stays out of the account's cache
//   });
//   model->startDeleteAll();
//
// A row leaves the list only when the service confirms its deletion; meanwhile its name is in `deleting`, and a
// second request for it is never sent. Every failure keeps its own line, one per VM, until that VM is tried again or
// deleted, so a walk over several VMs shows each VM that stayed and why. A confirmed deletion is reported to
// `onDeleted` (the account's engine records it) before the row goes. Main thread only.

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/Networking/API/ServiceRecords.h"
#include "Platform/Observation.h"

namespace orvek {

class APIClient;

class DeleteVMsModel : public std::enable_shared_from_this<DeleteVMsModel> {
 public:
  using DeletedHandler = std::function<QCoro::Task<void>(std::string vmName)>;

  struct Failure {
    std::string vmName;
    std::string text;  // "Couldn’t delete <vm>: <reason>"
    friend bool operator==(const Failure&, const Failure&) = default;
  };

  // `api` null: every deletion fails with a message saying the account is gone.
  DeleteVMsModel(std::shared_ptr<APIClient> api, std::vector<ProfileBox> initialVMs, DeletedHandler onDeleted = {});

  platform::Observed<std::vector<ProfileBox>> vms;
  platform::Observed<std::set<std::string>> deleting;
  platform::Observed<std::vector<Failure>> failures;  // in the order they happened

  // "Delete all 3 VMs?" / "Delete all 1 VM?".
  std::string deleteAllTitle() const;
  bool canDeleteAll() const { return !vms.peek().empty() && deleting.peek().empty(); }

  // Deletes one VM; does nothing while a request for it is outstanding. Never throws.
  QCoro::Task<void> deleteVM(std::string name);
  // Deletes the VMs listed now, one after another; a failure does not stop the walk.
  QCoro::Task<void> deleteAll();
  // Deletes the given VMs, one after another.
  QCoro::Task<void> deleteNamed(std::vector<std::string> names);

  // The two above as tasks that keep the model alive to their end (leaving the screen does not stop them).
  void startDeleteAll();
  void startDelete(std::vector<std::string> names);

 private:
  std::shared_ptr<APIClient> api_;
  DeletedHandler onDeleted_;
};

}  // namespace orvek
