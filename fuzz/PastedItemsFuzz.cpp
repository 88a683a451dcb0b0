// Pasted and dropped data from outside (other programs put any format names and bytes on the clipboard): turning
// it into items never crashes, and the name an item gets is one file name with an extension and a MIME type.

#include <QtCore/QMimeData>

#include <string>

#include "App/Composer/AttachmentPicker.h"
#include "App/Composer/ItemProvider.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Lines alternate between a format name and its bytes.
  const std::string input(orvekfuzz::text(data, size));
  QMimeData mime;
  std::size_t at = 0;
  while (at < input.size()) {
    const auto nameEnd = input.find('\n', at);
    const std::string name = input.substr(at, nameEnd == std::string::npos ? std::string::npos : nameEnd - at);
    if (nameEnd == std::string::npos) break;
    const auto valueEnd = input.find('\n', nameEnd + 1);
    const std::string value =
        input.substr(nameEnd + 1, valueEnd == std::string::npos ? std::string::npos : valueEnd - nameEnd - 1);
    mime.setData(QString::fromStdString(name), QByteArray::fromStdString(value));
    at = valueEnd == std::string::npos ? input.size() : valueEnd + 1;
  }
  for (const auto& provider : orvek::itemProvidersFromMimeData(mime)) {
    if (provider.isFile()) continue;
    const auto naming = orvek::nameDataItem(provider, "ABCD1234");
    if (!naming) continue;
    orvekfuzz::check(naming->filename.find('/') == std::string::npos, "a pasted item's name holds a folder");
    orvekfuzz::check(naming->filename.find('.') != std::string::npos, "a pasted item's name has no extension");
    orvekfuzz::check(!naming->mimeType.empty(), "a pasted item has no MIME type");
    (void)provider.load(naming->type);
  }
  return 0;
}
