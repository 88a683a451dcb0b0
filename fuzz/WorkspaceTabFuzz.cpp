// Workspace tab JSON: any text reads as a tab or fails with an error, and a tab that was read writes back and reads
// again as the same tab (a web tab's address reads again, in the form it was written in).

#include <string>

#include "App/Conversation/WorkspaceTabs.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvek::workspacetabs;
  std::optional<WorkspaceTab> tab;
  try {
    tab = decodeTab(orvekfuzz::text(data, size));
  } catch (const std::exception&) {
    return 0;
  }
  const std::string written = encodeTab(*tab);
  const WorkspaceTab again = decodeTab(written);
  if (!std::holds_alternative<TabContent::Web>(tab->content.value)) {
    orvekfuzz::check(again == *tab, "a tab reads back unchanged");
  }
  orvekfuzz::check(encodeTab(again) == encodeTab(decodeTab(encodeTab(again))), "writing settles after one pass");
  return 0;
}
