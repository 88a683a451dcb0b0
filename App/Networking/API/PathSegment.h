#pragma once

// Putting a value (an id, a slug, a profile or VM name, a terminal id, a file path) into a URL path.
//
// encode() percent-encodes every byte outside the unreserved set (letters, digits, "-", ".", "_", "~"), so the value
// stays ONE path segment whatever it holds: "/" becomes %2F, "?" %3F, "#" %23, "%" %25, a blank %20, CR/LF %0D%0A.
// The dot segments "." and ".." (and the empty text) cannot be made safe that way, since servers resolve them
// against the path, so they are refused: the value could otherwise move a request that carries the bearer token to
// another endpoint.
//
//   auto path = "/api/terminals/" + PathSegment::encode(terminalID);   // then the URL builder
//
// The encoded text contains only unreserved characters and "%XX" escapes, which the URL builder keeps as they are.

#include <optional>
#include <string>
#include <string_view>

namespace orvek::PathSegment {

// The value percent-encoded as one segment, or nothing for "", "." and "..".
std::optional<std::string> encoded(std::string_view value);

// As encoded(), throwing DrevanKit::APIError::serverMessage for a value that cannot be a segment.
std::string encode(std::string_view value);

}  // namespace orvek::PathSegment
