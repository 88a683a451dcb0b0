// Stored tab state: any document text decodes to a state or to nothing, without crashing, and every tab it keeps
// writes back and reads again as the same tab.

#include "App/Tabs/TabsModel.h"
#include "fuzz/FuzzSupport.h"

#include <boost/json.hpp>


extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const auto decoded = orvek::TabsModel::decodeDocument(text);
  if (!decoded) return 0;
  for (const auto& tab : decoded->tabs) {
    orvekfuzz::check(orvek::tabFromJson(orvek::tabToJson(tab)) == tab, "a kept tab reads back unchanged");
  }
  return 0;
}
