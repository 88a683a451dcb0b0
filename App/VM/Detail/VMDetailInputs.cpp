#include "App/VM/Detail/VMDetailInputs.h"

namespace orvek {

VMListItem placeholderVMListItem(const std::string& vmName) {
  VMListItem vm;
  vm.vmName = vmName;
  vm.status = "creating";
  vm.shareKind = VMShareKind::own;
  vm.hasShellAccess = false;
  return vm;
}

}  // namespace orvek
