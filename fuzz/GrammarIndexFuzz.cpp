// The scope name a grammar file is indexed under without decoding it: whenever the quick look finds one and the
// whole file decodes, the decoded grammar has that same scope name (else the grammar would be asked for under a name
// it does not have, and left out).

#include <cstdint>
#include <string>

#include "TolverDiffsHighlight/Grammar.h"
#include "TolverDiffsHighlight/resource_bundle_accessor.h"
#include "fuzz/FuzzSupport.h"

using namespace TolverDiffsHighlight;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  const auto scope = topLevelScopeName(input);
  if (!scope) return 0;
  orvekfuzz::check(!scope->empty(), "an empty scope name was found");
  try {
    const RawGrammar grammar = decodeRawGrammar(input);
    orvekfuzz::check(grammar.scopeName == *scope, "the quick look and the decoder disagree on the scope name");
  } catch (const std::exception&) {
    // Not a grammar: the registry leaves it out once asked for it.
  }
  return 0;
}
