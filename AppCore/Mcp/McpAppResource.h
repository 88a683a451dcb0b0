#pragma once

// The UI resource of an MCP app as the agent serves it (GET …/api/mcp/servers/<server>/app?uri=…): the HTML, the
// Content-Security-Policy text the page enforces and the metadata that go with it; and the page the app's web view
// loads, with the policy as the document's first element.

#include <optional>
#include <string>
#include <string_view>

#include "AppCore/Mcp/McpJSON.h"

namespace orvek {

struct McpAppResource {
  std::string uri;          // "" when absent
  std::string html;         // required
  McpJSON csp;              // the server's content-security metadata, passed on; {} when absent or null
  std::string policy;       // required: the complete Content-Security-Policy text
  McpJSON permissions;      // {} when absent or null
  std::optional<bool> prefersBorder;

  McpAppResource() : csp(McpJSON::Object{}), permissions(McpJSON::Object{}) {}
  McpAppResource(std::string uri, std::string html, McpJSON csp, std::string policy, McpJSON permissions,
                 std::optional<bool> prefersBorder)
      : uri(std::move(uri)), html(std::move(html)), csp(std::move(csp)), policy(std::move(policy)),
        permissions(std::move(permissions)), prefersBorder(prefersBorder) {}

  // Whether `permissions` is an object holding "clipboardWrite" with any value but null (false included).
  bool allowsClipboardWrite() const;
  // The HTML the web view loads: McpAppPage::document(html, policy).
  std::string page() const;

  // Decodes the agent's JSON object; throws platform::JsonError when it does not fit.
  static McpAppResource decode(std::string_view json);

  friend bool operator==(const McpAppResource&, const McpAppResource&) = default;
};

// Decoding inside replies (platform::decodeJson).
void fromJson(const platform::JsonValue& json, McpAppResource& out);

namespace McpAppPage {

// `html` with <meta http-equiv="Content-Security-Policy" content="…"> injected (the policy with "&" and '"'
// escaped).
std::string document(std::string_view html, std::string_view policy);

// `markup` right after a leading "<!DOCTYPE html>" (any case and blanks), else in front of the whole HTML.
std::string inject(std::string_view markup, std::string_view html);

}  // namespace McpAppPage

}  // namespace orvek
