// Where a grammar pattern's matches may start and what they must read: for any pattern the regex library compiles,
// every position of a text where the pattern matches holds a byte (or the end of the text) that the worked-out set
// allows, and the text from there on holds a byte of each of the pattern's needed sets and one of its required words. The input is a pattern, a
// zero byte, and the text.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "TolverDiffsHighlight/MatchStart.h"
#include "TolverDiffsHighlight/OnigRegex.h"
#include "TolverDiffsHighlight/TextUnits.h"
#include "fuzz/FuzzSupport.h"

using namespace TolverDiffsHighlight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  const auto split = input.find('\0');
  const std::string pattern(input.substr(0, split));
  const std::string text(split == std::string_view::npos ? std::string_view() : input.substr(split + 1, 256));
  const auto starts = matchStartSymbols(pattern);
  const auto facts = matchFacts(pattern);
  orvekfuzz::check(starts.has_value() == facts.has_value() && (!starts || facts->starts == *starts),
                   "the start set differs between the two ways of asking");
  const auto words = requiredWords(pattern);
  if (!starts && words.empty()) return 0;
  std::unique_ptr<OnigRegex> rx;
  try {
    rx = std::make_unique<OnigRegex>(pattern, OnigOptions::captureGroup(), OnigSyntax::oniguruma);
  } catch (const OnigError&) {
    return 0;
  }
  // The search repairs ill-formed text and places offsets in the repaired text: look at the bytes it searches.
  const std::string searched = text::repairedUtf8(text);
  const auto textSize = static_cast<std::int64_t>(searched.size());
  for (std::int64_t from = 0; from <= textSize;) {
    auto m = rx->search(searched, OffsetRange{from, textSize});
    if (!m || m->overall.byteRange.lowerBound < from) break;
    const std::int64_t at = m->overall.byteRange.lowerBound;
    const std::size_t symbol =
        at < textSize ? static_cast<unsigned char>(searched[static_cast<std::size_t>(at)]) : kEndOfText;
    orvekfuzz::check(!starts || starts->test(symbol), "a match starts on a byte the pattern's start set leaves out");
    const std::string_view after = std::string_view(searched).substr(static_cast<std::size_t>(at));
    orvekfuzz::check(words.empty() || std::any_of(words.begin(), words.end(),
                                                  [&](const std::string& w) { return after.find(w) != after.npos; }),
                     "a match takes none of the words the pattern is said to require");
    StartSymbols rest;
    for (std::int64_t q = at; q < textSize; ++q) rest.set(static_cast<unsigned char>(searched[static_cast<std::size_t>(q)]));
    if (facts)
      for (const auto& need : facts->needs)
      orvekfuzz::check((need & rest).any(), "a match reads none of the bytes the pattern is said to need");
    from = at + 1;
    while (from < textSize && (static_cast<unsigned char>(searched[static_cast<std::size_t>(from)]) & 0xC0) == 0x80) ++from;
  }
  return 0;
}
