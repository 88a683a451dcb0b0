#pragma once

// The composer's slash commands and the arguments of "/model": the fixed command list, the command name being typed,
// the menu entries a typed prefix matches, and the model and reasoning-level suggestions. Pure text logic.
//
//   SlashCommand::parseName("/Mo");                       // "mo"
//   SlashCommand::matches("d");                           // "/diff", "/distill"
//   auto args = ModelArgOption::parseModelArgs("/model gpt-5.1 hi");   // query "hi", typed {"gpt-5.1"}
//   ModelArgOption::options(args->query, args->typed, {"gpt-5.1"});   // level "high"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

struct SlashCommand {
  std::string command;  // with its leading "/"
  std::string description;
  bool takesArgs = false;

  // The command without its "/".
  std::string name() const { return command.substr(1); }

  friend bool operator==(const SlashCommand&, const SlashCommand&) = default;

  // The eight commands, in menu order.
  static const std::vector<SlashCommand>& all();
  // The name being typed (lower-cased, without "/"): none unless the text is "/" followed only by letters, digits,
  // "_" or "-". "/" alone gives the empty name.
  static std::optional<std::string> parseName(std::string_view text);
  // The commands whose name begins with the (lower-cased) name, in list order.
  static std::vector<SlashCommand> matches(std::string_view name);
};

struct ModelArgOption {
  enum class Kind { model, level };
  std::string value;
  Kind kind = Kind::model;

  // "m:" + value for a model, "l:" + value for a level.
  std::string id() const { return (kind == Kind::model ? "m:" : "l:") + value; }

  friend bool operator==(const ModelArgOption&, const ModelArgOption&) = default;

  struct Args {
    std::string query;               // the token being typed, possibly empty
    std::vector<std::string> typed;  // the non-empty arguments before it
    friend bool operator==(const Args&, const Args&) = default;
  };

  // The six reasoning levels, in order.
  static const std::vector<std::string>& levelNames();
  // Lower-cased with every "." read as "-".
  static std::string normalized(std::string_view text);
  // The argument context of "/model" followed by a space or a tab; none otherwise.
  static std::optional<Args> parseModelArgs(std::string_view text);
  // The suggestions still fitting: models while none is typed and containing the query, levels while none is typed
  // and beginning with it; those beginning with the query first, otherwise in candidate order.
  static std::vector<ModelArgOption> options(std::string_view query, const std::vector<std::string>& typed,
                                             const std::vector<std::string>& models);
  // Whether the token is a complete model id or level (compared in normal form).
  static bool isKnownValue(std::string_view token, const std::vector<std::string>& models);
};

}  // namespace orvek
