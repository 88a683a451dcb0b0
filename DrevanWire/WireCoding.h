#pragma once

// Light forward declarations for the decode/encode functions that sit beside each wire type.
// The definitions live in the .cpp files, over Platform/Json.h.

#include <boost/json/fwd.hpp>

namespace platform {
class JsonValue;
struct JsonDecodeOptions;
}
