// Agent conversation links: any text taken as a link gives a VM and conversation, a relative slug, or nothing; a
// result is never empty and a VM name never holds a dot.

#include <cstdlib>

#include "AppCore/DrevanConversationLink.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  if (const auto link = orvek::DrevanConversationLink::parse(url)) {
    if (link->vmName.empty() || link->slugOrID.empty() || link->vmName.find('.') != std::string::npos) std::abort();
  }
  if (const auto slug = orvek::DrevanConversationLink::relativeSlug(url)) {
    if (slug->empty()) std::abort();
  }
  return 0;
}
