// Attached files named by an agent: any path and result message id give a stored file name (or a refusal) and an
// attachment URL (or none) without failing, and a name that is accepted never leaves its folder.

#include <cstdlib>

#include "App/Transcript/MessageUserParts.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvekfuzz::text(data, size);
  const auto split = text.find('\0');
  const std::string path(text.substr(0, split));
  const std::string id(split == std::string_view::npos ? std::string_view("m1") : text.substr(split + 1));
  if (const auto name = orvek::MessageFileOpening::safeFileName(path)) {
    if (name->isEmpty() || name->contains(QLatin1Char('/')) || *name == QLatin1String("..")) std::abort();
    (void)orvek::MessageFileOpening::opensWithDefaultApplication(*name);
  }
  orvek::MessageUserCall call;
  call.resultMessageID = id;
  const orvek::MessageUserAttachment attachment{path, path, 1};
  for (const bool download : {false, true}) {
    if (const auto url = orvek::MessageUserAttachmentURL::make(call, attachment, std::string("https://vm.example/a/"),
                                                              download)) {
      // The id stays one path segment under the agent's path.
      if (!url->path(QUrl::FullyEncoded).startsWith(QLatin1String("/a/api/message/"))) std::abort();
      if (url->host() != QLatin1String("vm.example")) std::abort();
    }
  }
  return 0;
}
