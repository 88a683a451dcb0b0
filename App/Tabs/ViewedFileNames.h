#pragma once

// The kinds of a viewed file by its name, which the tab strip's symbol and the viewer page both go by.
//
//   ViewerFiles::isMarkdownName("Notes.MD")   // true
//   ViewerFiles::lowerExtension("a.tar.GZ")   // "gz"

#include <string>
#include <string_view>

namespace orvek::ViewerFiles {

// The path extension of a name, lower-cased ("" without one).
std::string lowerExtension(std::string_view name);
bool isImageName(std::string_view name);
bool isMarkdownName(std::string_view name);

}  // namespace orvek::ViewerFiles
