/*
 * Keeps one set of names and ids per tab model, with the model's address serving only as a key
 * that is never dereferenced.
 */
#include "App/Tabs/OpenTabsDirectory.h"

#include "Platform/MainQueue.h"

namespace orvek {

void OpenTabsDirectory::record(const TabsModel* model, Part part) {
  platform::assertMainThread();
  parts_[model] = std::move(part);
}

void OpenTabsDirectory::forget(const TabsModel* model) {
  platform::assertMainThread();
  parts_.erase(model);
}

// Merges into a set, so a VM open in two windows appears once and stays until both let go.
std::set<std::string> OpenTabsDirectory::vmNames() const {
  std::set<std::string> all;
  for (const auto& [model, part] : parts_) all.insert(part.vmNames.begin(), part.vmNames.end());
  return all;
}

std::set<std::string> OpenTabsDirectory::conversationIDs() const {
  std::set<std::string> all;
  for (const auto& [model, part] : parts_) all.insert(part.conversationIDs.begin(), part.conversationIDs.end());
  return all;
}

}  // namespace orvek
