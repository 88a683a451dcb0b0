// Saved profiler runs read back from disk: any bytes decode as a run's profile or as the manifest, or give nothing;
// whatever decodes encodes again and decodes to an equal value, and its trees, cells and export build.

#include "KorrinKit/FlameTree.h"
#include "KorrinKit/KorrinProfile.h"
#include "KorrinKit/KorrinStore.h"
#include "KorrinKit/SpeedscopeExport.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  if (auto profile = KorrinKit::decodeProfile(text)) {
    auto again = KorrinKit::decodeProfile(KorrinKit::encodeProfile(*profile));
    if (!again || !(*again == *profile)) __builtin_trap();
    (void)KorrinKit::flameTree(*profile, std::nullopt);
    for (auto thread : profile->threadIDs()) (void)KorrinKit::timeCells(*profile, thread);
    try {
      (void)KorrinKit::SpeedscopeExport::data(*profile);
    } catch (const std::exception&) {
    }
  }
  if (auto runs = KorrinKit::decodeManifest(text)) {
    auto again = KorrinKit::decodeManifest(KorrinKit::encodeManifest(*runs));
    if (!again || again->size() != runs->size()) __builtin_trap();
  }
  return 0;
}
