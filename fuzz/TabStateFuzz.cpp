// Stored tab state: any document text decodes to a state or to nothing, without crashing; every tab, history and
// split it keeps writes back and reads again as the same, and the state written back as a document reads again whole
// (nothing damaged) and equal. Each kept tab also answers what it opens and whether it shows another's target.

#include "App/Tabs/TabsModel.h"
#include "fuzz/FuzzSupport.h"

#include <boost/json.hpp>

#include <string>

namespace {

// The document form of a decoded state, as the model writes its own.
std::string tabStateDocument(const orvek::TabsModel::Decoded& decoded) {
  boost::json::object document;
  boost::json::array tabs;
  for (const auto& tab : decoded.tabs) tabs.push_back(orvek::tabToJson(tab));
  document["tabs"] = std::move(tabs);
  if (decoded.selection) document["selection"] = orvek::tabIDString(*decoded.selection);
  boost::json::array histories;
  for (const auto& [id, history] : decoded.histories) {
    histories.push_back(boost::json::string(orvek::tabIDString(id)));
    histories.push_back(orvek::tabHistoryToJson(history));
  }
  document["histories"] = std::move(histories);
  boost::json::array splits;
  for (const auto& split : decoded.splits) splits.push_back(orvek::tabSplitToJson(split));
  document["splits"] = std::move(splits);
  return boost::json::serialize(document);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const auto decoded = orvek::TabsModel::decodeDocument(text);
  if (!decoded) return 0;
  for (const auto& tab : decoded->tabs) {
    orvekfuzz::check(orvek::tabFromJson(orvek::tabToJson(tab)) == tab, "a kept tab reads back unchanged");
    (void)tab.openedTarget();
    (void)tab.toolTabTitle();
    for (const auto& other : decoded->tabs) (void)tab.showsSameTarget(other);
  }
  for (const auto& [id, history] : decoded->histories) {
    orvekfuzz::check(orvek::tabHistoryFromJson(orvek::tabHistoryToJson(history)) == history,
                     "a kept history reads back unchanged");
  }
  for (const auto& split : decoded->splits) {
    orvekfuzz::check(orvek::tabSplitFromJson(orvek::tabSplitToJson(split)) == split, "a kept split reads back unchanged");
  }
  const auto again = orvek::TabsModel::decodeDocument(tabStateDocument(*decoded));
  orvekfuzz::check(again && !again->damaged, "a written state reads back whole");
  orvekfuzz::check(again->tabs == decoded->tabs && again->selection == decoded->selection &&
                       again->histories == decoded->histories && again->splits == decoded->splits,
                   "a written state reads back equal");
  return 0;
}
