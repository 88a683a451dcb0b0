/*
 * Builds the style part of the host context for MCP app views. context asks variables for a
 * name-to-value map, which draws its colours from one of two fixed palettes and adds fonts, radii,
 * shadows and computed type sizes. The palettes are shared, read-only and live until the program
 * ends; each call builds a fresh map of copies, so callers may change or move from it freely.
 */
#include "AppCore/Mcp/McpAppTheme.h"

#include <charconv>

namespace orvek::McpAppTheme {

// Values are matched to the fields by position: eight plain colours in the order Palette declares
// them, then info, danger, success and warning, each as background, text, border. Since all are
// strings, a swapped pair would still compile. The static is built on the first call, and C++
// makes that initialization thread-safe.
const Palette& Palette::light() {
  static const Palette p{"#ffffff",
                         "#f2f2f7",
                         "#e5e5ea",
                         "#000000",
                         "rgba(60, 60, 67, 0.6)",
                         "rgba(60, 60, 67, 0.3)",
                         "rgba(60, 60, 67, 0.29)",
                         "#007aff",
                         {"rgba(0, 122, 255, 0.1)", "#0040dd", "rgba(0, 122, 255, 0.3)"},
                         {"rgba(255, 59, 48, 0.1)", "#d70015", "rgba(255, 59, 48, 0.3)"},
                         {"rgba(52, 199, 89, 0.12)", "#248a3d", "rgba(52, 199, 89, 0.3)"},
                         {"rgba(255, 149, 0, 0.12)", "#c93400", "rgba(255, 149, 0, 0.35)"}};
  return p;
}

// Must follow the same field order as light(), so that variables can read either palette through
// the same names.
const Palette& Palette::dark() {
  static const Palette p{"#000000",
                         "#1c1c1e",
                         "#2c2c2e",
                         "#ffffff",
                         "rgba(235, 235, 245, 0.6)",
                         "rgba(235, 235, 245, 0.3)",
                         "rgba(84, 84, 88, 0.65)",
                         "#0a84ff",
                         {"rgba(10, 132, 255, 0.15)", "#409cff", "rgba(10, 132, 255, 0.35)"},
                         {"rgba(255, 69, 58, 0.15)", "#ff6961", "rgba(255, 69, 58, 0.35)"},
                         {"rgba(48, 209, 88, 0.15)", "#30db5b", "rgba(48, 209, 88, 0.35)"},
                         {"rgba(255, 159, 10, 0.15)", "#ffb340", "rgba(255, 159, 10, 0.35)"}};
  return p;
}

namespace {

// to_chars ignores the locale, so the decimal separator is a point, as CSS requires: 0.875 gives
// "0.875rem" and 1 gives "1rem". The shortest form of a double fits in 32 characters.
std::string rem(double value) {
  char buf[32];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);  // shortest form; whole numbers without a point
  return std::string(buf, res.ptr) + "rem";
}

}  // namespace

std::map<std::string, std::string> variables(bool dark) {
  const Palette& p = dark ? Palette::dark() : Palette::light();
  // These 38 fixed entries, 16 for the tones and 22 for the type steps make up the 76 variables.
  // Inverse entries swap the text and background colours, so they follow the chosen palette by
  // themselves.
  std::map<std::string, std::string> v{
      {"--color-background-primary", p.background},
      {"--color-background-secondary", p.secondaryBackground},
      {"--color-background-tertiary", p.tertiaryBackground},
      {"--color-background-inverse", p.text},
      {"--color-background-ghost", "transparent"},
      {"--color-background-disabled", p.tertiaryBackground},
      {"--color-text-primary", p.text},
      {"--color-text-secondary", p.secondaryText},
      {"--color-text-tertiary", p.tertiaryText},
      {"--color-text-inverse", p.background},
      {"--color-text-ghost", p.tertiaryText},
      {"--color-text-disabled", p.tertiaryText},
      {"--color-border-primary", p.border},
      {"--color-border-secondary", p.border},
      {"--color-border-tertiary", p.border},
      {"--color-border-inverse", p.text},
      {"--color-border-ghost", "transparent"},
      {"--color-border-disabled", p.border},
      {"--color-ring-primary", p.accent},
      {"--color-ring-secondary", p.secondaryText},
      {"--color-ring-inverse", p.background},
      {"--font-sans", "-apple-system, BlinkMacSystemFont, system-ui, sans-serif"},
      {"--font-mono", "ui-monospace, SFMono-Regular, Menlo, monospace"},
      {"--font-weight-normal", "400"},
      {"--font-weight-medium", "500"},
      {"--font-weight-semibold", "600"},
      {"--font-weight-bold", "700"},
      {"--border-width-regular", "1px"},
      {"--shadow-hairline", "0 0 0 1px rgb(0 0 0 / 0.06)"},
      {"--shadow-sm", "0 1px 2px rgb(0 0 0 / 0.08)"},
      {"--shadow-md", "0 4px 8px rgb(0 0 0 / 0.1)"},
      {"--shadow-lg", "0 12px 24px rgb(0 0 0 / 0.14)"},
      {"--border-radius-xs", "2px"},
      {"--border-radius-sm", "4px"},
      {"--border-radius-md", "6px"},
      {"--border-radius-lg", "8px"},
      {"--border-radius-xl", "12px"},
      {"--border-radius-full", "9999px"},
  };
  // Points into the static palette, so no colour is copied before it is stored.
  const std::pair<const char*, const Palette::Tone*> tones[] = {
      {"info", &p.info}, {"danger", &p.danger}, {"success", &p.success}, {"warning", &p.warning}};
  for (const auto& [name, tone] : tones) {
    const std::string n = name;
    v["--color-background-" + n] = tone->background;
    v["--color-text-" + n] = tone->text;
    v["--color-border-" + n] = tone->border;
    // A tone has no ring colour of its own and reuses its text colour.
    v["--color-ring-" + n] = tone->text;
  }
  struct Step {
    const char* scale;
    const char* size;
    double font, line;
  };
  // Font size and line height are both in rem. {"heading", "2xl", 1.875, 2.25} gives
  // --font-heading-2xl-size as "1.875rem" and --font-heading-2xl-line-height as "2.25rem". A new
  // row adds two variables.
  static constexpr Step steps[] = {
      {"text", "xs", 0.75, 1},         {"text", "sm", 0.875, 1.25},     {"text", "md", 1, 1.5},
      {"text", "lg", 1.125, 1.75},     {"heading", "xs", 0.875, 1.25},  {"heading", "sm", 1, 1.5},
      {"heading", "md", 1.125, 1.75},  {"heading", "lg", 1.25, 1.75},   {"heading", "xl", 1.5, 2},
      {"heading", "2xl", 1.875, 2.25}, {"heading", "3xl", 2.25, 2.5},
  };
  for (const auto& s : steps) {
    const std::string base = std::string("--font-") + s.scale + "-" + s.size;
    v[base + "-size"] = rem(s.font);
    v[base + "-line-height"] = rem(s.line);
  }
  return v;
}

McpJSON context(bool dark) {
  McpJSON::Object vars;
  // The map is a temporary that lives as long as the loop, so its values can be moved out; its
  // keys are const and are copied. They come in ascending order, so each emplace into the sorted
  // object adds at the end.
  for (auto& [name, value] : variables(dark)) vars.emplace(name, McpJSON(std::move(value)));
  return McpJSON::object({{"theme", dark ? "dark" : "light"},
                          {"styles", McpJSON::object({{"variables", McpJSON(std::move(vars))}})}});
}

}  // namespace orvek::McpAppTheme
