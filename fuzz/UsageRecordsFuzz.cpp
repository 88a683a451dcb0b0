// The agent's usage records: usage blobs and side-call arrays inside messages, the model-price answer and the
// sub-agent usage answer. No crash, and every decoded count stays a count.

#include <string>

#include "App/Conversation/UsageLedger.h"
#include "App/Conversation/UsageSpend.h"
#include "App/Networking/API/UsageRecords.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvekfuzz::Reader reader(data, size);
  const std::uint8_t mode = reader.byte();
  const std::string text(reader.rest());
  switch (mode % 4) {
    case 0: {
      if (auto entry = orvek::UsageEntry::fromUsageData(text)) {
        (void)entry->tokens.total();
        orvekfuzz::check(!entry->model || !entry->model->empty(), "an empty model name was kept");
      }
      break;
    }
    case 1: {
      for (const auto& row : orvek::OtherUsageRow::parse(text)) {
        orvekfuzz::check(row.llmCalls == 1, "a side-call record counts one call");
      }
      break;
    }
    case 2: {
      if (auto prices = orvek::decodeModelCostsResponse(text)) {
        for (const auto& [model, cost] : prices->costs) {
          if (cost) (void)cost->ratesFor(static_cast<std::int64_t>(size));
        }
      }
      break;
    }
    default: {
      if (auto usage = orvek::decodeSubagentUsage(text)) {
        for (const auto& spend : orvek::subagentModelSpends(*usage)) {
          orvekfuzz::check(spend.bands.size() == 4, "a model spend has four bands");
        }
      }
      break;
    }
  }
  return 0;
}
