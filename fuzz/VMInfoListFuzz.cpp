// The service's listing of one VM from arbitrary bytes: a reply either decodes or is refused, never crashes; the entry
// picked for a name is always that name's own record, and the status tint takes any word.

#include "App/VM/VMInfoRecords.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  (void)orvek::statusTint(input);
  orvek::VMInfoListResponse list;
  try {
    list = orvek::decodeVMInfoList(QByteArray(input.data(), static_cast<qsizetype>(input.size())));
  } catch (const std::exception&) {
    return 0;  // refused as a whole
  }
  for (const auto* records : {&list.vms, list.sharedVMs ? &*list.sharedVMs : nullptr,
                              list.teamSharedVMs ? &*list.teamSharedVMs : nullptr}) {
    if (!records) continue;
    for (const auto& record : *records) {
      const auto entry = list.entry(record.vmName);
      orvekfuzz::check(entry.has_value() && entry->vmName == record.vmName, "a listed VM without its own entry");
      (void)record.shownRegion();
    }
  }
  if (const auto other = list.entry("\x01not-listed")) {
    orvekfuzz::check(other->vmName == "\x01not-listed", "another VM's record picked");
  }
  return 0;
}
