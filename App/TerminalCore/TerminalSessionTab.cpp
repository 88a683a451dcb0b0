/*
 * Creates tabs together with their view model and works out the labels of the session strip. The
 * exec form sets the machine fields before it returns the tab, because the model picks its backend
 * by them when it connects.
 */
#include "App/TerminalCore/TerminalSessionTab.h"

#include <map>

namespace orvek {

TerminalSessionTab::TerminalSessionTab(std::string tabName)
    : id(QUuid::createUuid()), name(tabName), viewModel(TerminalViewModel::create(tabName)) {}

std::shared_ptr<TerminalSessionTab> TerminalSessionTab::create(std::string name) {
  return std::shared_ptr<TerminalSessionTab>(new TerminalSessionTab(std::move(name)));
}

std::shared_ptr<TerminalSessionTab> TerminalSessionTab::create(std::string name, TerminalMachine machine,
                                                               const TerminalEndpoints* machineAPI,
                                                               std::optional<std::string> execTermID) {
  auto tab = create(std::move(name));
  auto& model = *tab->viewModel;
  model.machine = std::move(machine);
  model.machineAPI = machineAPI;
  model.execTermID = std::move(execTermID);
  // The tab owns the model and the model stores this callback, so a strong pointer here would keep
  // both alive for good.
  std::weak_ptr<TerminalSessionTab> weak = tab;
  model.onExecAttached = [weak](const std::string& id) {
    if (auto self = weak.lock()) self->setName(id);
  };
  return tab;
}

std::vector<std::string> TerminalSessionTab::labels(const std::vector<std::optional<std::string>>& titles,
                                                    const std::vector<std::string>& names) {
  const std::size_t count = std::min(titles.size(), names.size());
  std::vector<std::string> labels;
  labels.reserve(count);
  std::map<std::string, int> uses;
  for (std::size_t i = 0; i < count; ++i) {
    labels.push_back(titles[i].value_or(names[i]));
    ++uses[labels.back()];
  }
  // The counts are complete before a label changes, so both holders of a shared title fall back:
  // titles "vim", "vim" with names "mac-1", "mac-2" show as "mac-1", "mac-2".
  for (std::size_t i = 0; i < count; ++i) {
    if (uses[labels[i]] >= 2) labels[i] = names[i];
  }
  return labels;
}

}  // namespace orvek
