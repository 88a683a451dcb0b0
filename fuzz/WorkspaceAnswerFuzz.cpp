// The agent's workspace answer: any body decodes to records or fails, and the machine chosen for each listed
// conversation is one of its records that was not replaced.

#include <string>

#include "App/Conversation/ConversationMachines.h"
#include "App/Networking/API/ReplyRecords.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto answer = platform::tryDecodeJson<orvek::WorkspaceVMs>(orvekfuzz::text(data, size));
  if (!answer || !answer->vms) return 0;
  const auto& records = *answer->vms;
  for (const auto& record : records) {
    const auto machine = orvek::ConversationMachines::machineIn(records, record.conversationID);
    if (!machine) {
      orvekfuzz::check(record.conversationID.empty() || record.replaced == true, "a listed record is found");
      continue;
    }
    orvekfuzz::check(machine->conversationID == record.conversationID, "the machine is the one asked for");
    bool fromARecord = false;
    for (const auto& r : records) {
      fromARecord = fromARecord || (r.conversationID == record.conversationID && r.replaced != true &&
                                    r.vmName == machine->vmName && (r.status == "ready") == machine->isReady);
    }
    orvekfuzz::check(fromARecord, "the machine comes from a record that was not replaced");
  }
  return 0;
}
