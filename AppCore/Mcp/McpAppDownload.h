#pragma once

// A file or a link that an MCP app view asks the user to save ("ui/download-file"), read from MCP content blocks:
// {"type": "resource_link", "uri": "https://…"} gives a link, {"type": "resource", "resource": {"uri", "blob" |
// "text", "mimeType"}} a file. The host shows one summary line per item before anything is saved.

#include <QtCore/QByteArray>
#include <QtCore/QUrl>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppCore/Mcp/McpJSON.h"

namespace orvek {

struct McpAppDownload {
  enum class Kind { file, link };
  Kind kind = Kind::file;
  // file
  std::string name;
  std::string mimeType;
  QByteArray data;
  // link: an absolute http or https URL
  QUrl url;

  static McpAppDownload file(std::string name, std::string mimeType, QByteArray data);
  static McpAppDownload link(QUrl url);

  // The download of each element of a content array that gives one, in order; {} for anything but an array.
  static std::vector<McpAppDownload> downloads(const McpJSON& contents);
  // One content block's download, or none.
  static std::optional<McpAppDownload> fromContent(const McpJSON& content);
  // The last path component of a URI, percent-decoded, with "/" made "-"; "download" when that leaves nothing or
  // the decoding fails.
  static std::string fileName(std::string_view uri);

  // "report.pdf (1,234 B)" (the byte count in the current locale's style) for a file; the URL for a link.
  std::string summary() const;

  friend bool operator==(const McpAppDownload& a, const McpAppDownload& b);
};

}  // namespace orvek
