/*
 * Digs the patch call out of a tool-use message's raw JSON in stages: decode the message, choose
 * one tool-use block, check its input is an object with a "patches" array, then convert that array
 * element by element. A failed stage ends in nothing instead of a half-filled result.
 */
#include "App/Transcript/PatchInput.h"

#include "Platform/Json.h"

namespace orvek {

using DrevanWire::AnyCodable;
using DrevanWire::LLMContentBlock;
using DrevanWire::LLMMessage;

namespace {

// A missing key and a value that is not a string both come back as nothing, so callers need no
// separate type check.
std::optional<std::string> textOf(const AnyCodable::Object& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if (const auto* text = it->second.string()) return *text;
  return std::nullopt;
}

}  // namespace

std::optional<PatchInput::Op> PatchInput::Op::from(const AnyCodable& element) {
  const auto* object = element.object();
  if (!object) return std::nullopt;
  Op op;
  if (auto v = textOf(*object, "operation")) op.operation = std::move(*v);
  if (auto v = textOf(*object, "oldText")) op.oldText = std::move(*v);
  if (auto v = textOf(*object, "newText")) op.newText = std::move(*v);
  op.toClipboard = textOf(*object, "toClipboard");
  op.fromClipboard = textOf(*object, "fromClipboard");
  return op;
}

std::optional<PatchInput> PatchInput::parse(const std::optional<std::string>& llmData,
                                            const std::optional<std::string>& toolUseID) {
  if (!llmData) return std::nullopt;
  const auto message = platform::tryDecodeJson<LLMMessage>(*llmData);
  if (!message) return std::nullopt;
  const LLMContentBlock* chosen = nullptr;
  const LLMContentBlock* only = nullptr;
  int toolUses = 0;
  for (const auto& block : message->content) {
    if (!block.isToolUse()) continue;
    ++toolUses;
    if (!only) only = &block;
    if (!chosen && toolUseID && block.id == toolUseID) chosen = &block;
  }
  // Runs only when no id matched. With one block "a" and the id "b", "a" is taken; with blocks "a"
  // and "c", toolUses is 2 and the result is nothing.
  if (!chosen && toolUses == 1) chosen = only;
  if (!chosen || !chosen->toolInput) return std::nullopt;
  const auto* input = chosen->toolInput->object();
  if (!input) return std::nullopt;
  PatchInput result;
  if (auto path = textOf(*input, "path")) result.path = std::move(*path);
  const auto patches = input->find("patches");
  if (patches == input->end() || !patches->second.array()) return std::nullopt;
  for (const auto& element : *patches->second.array()) {
    // Elements that are not objects are dropped, so later operations move up in position.
    if (auto op = Op::from(element)) result.patches.push_back(std::move(*op));
  }
  return result;
}

}  // namespace orvek
