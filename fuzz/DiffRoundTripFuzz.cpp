// Line, word and character diffs: the runs that are not removed spell the new text, and those that are not added
// spell the old text up to canonical equivalence (equal runs carry the new text's form).

#include <string>
#include <vector>

#include "Platform/Text.h"
#include "TolverDiffs/TextDiff.h"
#include "fuzz/FuzzSupport.h"

namespace {

void checkRoundTrip(const std::vector<TolverDiffs::Change>& changes, std::string_view oldText,
                    std::string_view newText, const char* kind) {
  std::string rebuiltOld, rebuiltNew;
  for (const auto& c : changes) {
    orvekfuzz::check(!(c.added && c.removed), "a change both added and removed");
    if (!c.added) rebuiltOld += c.value;
    if (!c.removed) rebuiltNew += c.value;
  }
  if (rebuiltNew != platform::repairedUtf8(newText)) orvekfuzz::fail(kind);
  if (!platform::canonicallyEquivalent(rebuiltOld, platform::repairedUtf8(oldText))) orvekfuzz::fail(kind);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 4096) return 0;  // the search is quadratic in the worst case; keep runs fast
  const std::string_view input = orvekfuzz::text(data, size);
  const std::size_t cut = input.find('\x01');
  const std::string_view oldText = input.substr(0, cut);
  const std::string_view newText = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  checkRoundTrip(TolverDiffs::lineDiff(oldText, newText), oldText, newText, "line diff round trip");
  checkRoundTrip(TolverDiffs::wordsWithSpaceDiff(oldText, newText), oldText, newText, "word diff round trip");
  checkRoundTrip(TolverDiffs::characterDiff(oldText, newText), oldText, newText, "character diff round trip");
  return 0;
}
