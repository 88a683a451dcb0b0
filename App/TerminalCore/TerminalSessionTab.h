#pragma once

// One terminal tab of a VM: a stable identity, the name of the terminal session it shows, the view model that runs
// that session for the tab's whole life, and the two flags the VM's tab list reconciles with the terminal host's
// session list. Main thread only.

#include "App/TerminalCore/TerminalViewModel.h"
#include "Platform/Observation.h"

#include <QtCore/QUuid>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orvek {

class TerminalSessionTab : public std::enable_shared_from_this<TerminalSessionTab> {
 public:
  // A plain terminal tab.
  static std::shared_ptr<TerminalSessionTab> create(std::string name);
  // A tab for an agent exec terminal; it takes the terminal's id as its name once the terminal attaches.
  static std::shared_ptr<TerminalSessionTab> create(std::string name, TerminalMachine machine,
                                                    const TerminalEndpoints* machineAPI,
                                                    std::optional<std::string> execTermID);

  // What the session strip shows per tab: the title, else the name; a label two tabs share falls back to names.
  static std::vector<std::string> labels(const std::vector<std::optional<std::string>>& titles,
                                         const std::vector<std::string>& names);

  const QUuid id;
  platform::Observed<std::string> name;
  const std::shared_ptr<TerminalViewModel> viewModel;
  platform::Observed<bool> isListedOnServer{false};
  platform::Observed<bool> isExpectedOnServer{false};

  void setName(std::string value) { name.set(std::move(value)); }
  void setIsExpectedOnServer(bool value) { isExpectedOnServer.set(value); }

 private:
  explicit TerminalSessionTab(std::string name);
};

}  // namespace orvek
