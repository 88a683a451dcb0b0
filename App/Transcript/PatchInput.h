#pragma once

// The input of the agent's "patch" tool: a file path and a list of operations, each replacing an old text with a
// new one. It travels inside the tool-use message's model data, as the "ToolInput" of a tool-use block.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DrevanWire/DrevanMessage.h"

namespace orvek {

struct PatchInput {
  struct Op {
    std::string operation = "?";  // shown verbatim; "?" when the input names none
    std::string oldText;
    std::string newText;
    std::optional<std::string> toClipboard;
    std::optional<std::string> fromClipboard;

    // One element of "patches"; nothing when it is not an object. Keys of another type take their defaults.
    static std::optional<Op> from(const DrevanWire::AnyCodable& element);

    friend bool operator==(const Op&, const Op&) = default;
  };

  std::string path;
  std::vector<Op> patches;

  // The input of the tool-use block for `toolUseID` in the model data, or nothing when the data does not decode,
  // holds no such block, or its input has no "patches" array. A block of another id is taken only when the message
  // holds no other tool-use block, so one call never shows another call's patch.
  static std::optional<PatchInput> parse(const std::optional<std::string>& llmData,
                                         const std::optional<std::string>& toolUseID);

  friend bool operator==(const PatchInput&, const PatchInput&) = default;
};

}  // namespace orvek
