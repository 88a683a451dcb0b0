/*
 * Lets a restored tab open unless it needs a VM, no detail is showing and its VM name is unknown.
 */
#include "AppCore/TabPolicies.h"

namespace orvek::RestoredTabPolicy {

bool canShow(bool detailIsShowing, const std::string& tabVMName, const std::set<std::string>& knownVMNames,
             bool needsVM) {
  if (!needsVM) return true;
  if (detailIsShowing) return true;
  return knownVMNames.contains(tabVMName);
}

}  // namespace orvek::RestoredTabPolicy
