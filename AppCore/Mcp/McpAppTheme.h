#pragma once

// The host's look for MCP app views: the CSS custom properties (colours with four status tones, fonts, weights, type
// sizes, radii and shadows) that the host context hands over for the light or the dark appearance. Fixed tables.

#include <map>
#include <string>

#include "AppCore/Mcp/McpJSON.h"

namespace orvek::McpAppTheme {

struct Palette {
  struct Tone {
    std::string background, text, border;
  };
  std::string background, secondaryBackground, tertiaryBackground, text, secondaryText, tertiaryText, border, accent;
  Tone info, danger, success, warning;

  static const Palette& light();
  static const Palette& dark();
};

// The 76 variables, name to value.
std::map<std::string, std::string> variables(bool dark);

// {"theme": "light" | "dark", "styles": {"variables": {name: value, …}}}.
McpJSON context(bool dark);

}  // namespace orvek::McpAppTheme
