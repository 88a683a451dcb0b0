// Crash records left by an earlier run, and the call-stack tree text: both are read from outside bytes at start.

#include "App/Diagnostics/CrashRecord.h"
#include "App/Diagnostics/CrashReporter.h"
#include "Platform/Text.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = orvekfuzz::text(data, size);

  // The input as a call-stack tree: the text stays within its budget (or is the raw fallback) and is valid UTF-8.
  const std::string stack = orvek::CrashReporter::callStackText(bytes);
  orvekfuzz::check(platform::isValidUtf8(stack), "call-stack text is not UTF-8");
  orvekfuzz::check(platform::graphemeCount(stack) <= orvek::CrashReporter::callStackBudget, "call-stack text too long");

  // The input as a record.
  auto record = orvek::parseCrashRecord(bytes);
  if (!record) return 0;
  orvekfuzz::check(record->frames.size() <= orvek::kCrashRecordMaxFrames, "too many frames kept");
  orvekfuzz::check(record->mappings.size() <= orvek::kCrashRecordMaxMappings, "too many mappings kept");
  orvekfuzz::check(platform::isValidUtf8(record->appVersion) && platform::isValidUtf8(record->device),
                   "record text is not UTF-8");
  orvek::CrashDiagnostic crash;
  crash.metaData = {record->appVersion, record->osVersion, record->device};
  crash.signal = record->signal;
  crash.terminationReason = record->terminationReason;
  crash.callStackTreeJson = orvek::crashRecordCallStackJson(*record);
  const std::string text = orvek::CrashReporter::crashText(crash);
  orvekfuzz::check(platform::graphemeCount(text) <= orvek::CrashReporter::maxReportCharacters + 1, "report too long");
  return 0;
}
