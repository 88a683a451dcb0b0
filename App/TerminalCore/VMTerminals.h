#pragma once

// Every terminal session of one VM: its own sessions on the terminal host, and for each conversation whose agent
// machine runs terminals, that machine's exec sessions. The screens that show the VM share one of these; it outlives
// them (TerminalScreenServices keeps it), so a screen made later shows the sessions as they were left.
//
//   auto terminals = std::make_shared<VMTerminals>();
//   terminals->own->addSession();
//   auto exec = terminals->machineSessions(machine, endpoints);   // the same object while the machine stays
//   terminals->disconnectAll();
//
// Main thread only.

#include <map>
#include <memory>
#include <string>

#include "App/TerminalCore/DrevanExecConnection.h"
#include "App/TerminalCore/VMTerminalSessions.h"

namespace orvek {

class TerminalEndpoints;

class VMTerminals {
 public:
  // The VM's own sessions (on the terminal host).
  const std::shared_ptr<VMTerminalSessions> own = std::make_shared<VMTerminalSessions>();

  // The sessions of the conversation's machine: the stored ones while they run on the machine's VM and agent, else
  // new ones (the old ones disconnected) stored in their place.
  std::shared_ptr<VMTerminalSessions> machineSessions(const TerminalMachine& machine,
                                                      const TerminalEndpoints* machineAPI);
  // Ends the connection of every session, own and machine ones; the sessions stay.
  void disconnectAll();

  static void disconnectAll(VMTerminalSessions& sessions);

 private:
  std::map<std::string, std::shared_ptr<VMTerminalSessions>> machines_;
};

}  // namespace orvek
