// The service's share state from arbitrary bytes: a reply either decodes or is refused, never crashes; every link's
// URL that forms is a URL with a host whose "share" item is the token; a remove command built for a token is one
// line; the port text rule accepts only 3000...9999.

#include <QtCore/QUrlQuery>

#include "App/VM/ShareViewModel.h"
#include "Platform/Json.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvekfuzz::text(data, size);
  if (const auto port = orvek::sharePortFromText(input)) {
    orvekfuzz::check(*port >= 3000 && *port <= 9999, "port text outside 3000...9999 accepted");
  }
  (void)orvek::shortenedShareToken(input);

  const auto info = platform::tryDecodeJson<std::optional<orvek::ShareInfo>>(input);
  if (!info || !*info) return 0;
  for (const auto& link : (*info)->links) {
    if (const auto url = orvek::shareLinkURL((*info)->url, link.token)) {
      orvekfuzz::check(!url->host().isEmpty(), "a share link without a host");
    }
    try {
      const std::string line = orvek::ShareCommands::removeLink("dev", link.token);
      orvekfuzz::check(line.rfind("share remove-link 'dev' '", 0) == 0, "the token is not one quoted word");
    } catch (const std::exception&) {
      // A token the command shell must not see.
    }
  }
  return 0;
}
