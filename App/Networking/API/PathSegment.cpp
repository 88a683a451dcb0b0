/*
 * Percent-encodes a value byte by byte for use as one URL path segment. encoded reports an
 * unusable value as nullopt, and encode turns that into an exception whose message quotes the
 * value.
 */
#include "App/Networking/API/PathSegment.h"

#include "DrevanKit/APIError.h"

namespace orvek::PathSegment {

std::optional<std::string> encoded(std::string_view value) {
  if (value.empty() || value == "." || value == "..") return std::nullopt;
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size());
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High four bits first, then the low four: "/" is 0x2F, giving digits 2 and F. The unsigned
      // copy keeps both indexes within 0 to 15.
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0x0F]);
    }
  }
  return out;
}

std::string encode(std::string_view value) {
  if (auto e = encoded(value)) return std::move(*e);
  throw DrevanKit::APIError::serverMessage(value.empty() ? "An empty name cannot be part of a request path"
                                                         : "\"" + std::string(value) +
                                                               "\" cannot be part of a request path");
}

}  // namespace orvek::PathSegment
