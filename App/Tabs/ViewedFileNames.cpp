/*
 * Sorts file names into images and Markdown by comparing the lower-cased text after the last dot
 * with fixed lists.
 */
#include "App/Tabs/ViewedFileNames.h"

#include <algorithm>
#include <cctype>

namespace orvek::ViewerFiles {

std::string lowerExtension(std::string_view name) {
  // Only the last dot counts: "a.tar.GZ" gives "gz", ".png" gives "png", and "name." gives "" just
  // as a name without a dot does.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes of UTF-8 names can be where char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext;
}

bool isImageName(std::string_view name) {
  const auto ext = lowerExtension(name);
  for (const char* e : {"png", "jpg", "jpeg", "gif", "webp", "heic", "tiff", "bmp"}) {
    if (ext == e) return true;
  }
  return false;
}

bool isMarkdownName(std::string_view name) {
  const auto ext = lowerExtension(name);
  for (const char* e : {"md", "markdown", "mdown", "mkd"}) {
    if (ext == e) return true;
  }
  return false;
}

}  // namespace orvek::ViewerFiles
