/*
 * Tests and quotes the prefix and path as one joined name, so a blank at the start of a path
 * matters only when the prefix is empty.
 */
#include "AppCore/Git/GitPatchPath.h"

namespace orvek {

namespace GitPatchPath {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool needsQuoting(std::string_view name) {
  if (name.empty()) return false;
  if (isBlank(name.front()) || isBlank(name.back())) return true;
  // Reading the bytes as unsigned keeps UTF-8 bytes from 0x80 up out of the control range, so they
  // are written as they are.
  for (unsigned char c : name) {
    if (c == '"' || c == '\\' || isControl(c)) return true;
  }
  return false;
}

std::string headerName(std::string_view prefix, std::string_view path) {
  std::string name(prefix);
  name += path;
  if (!needsQuoting(name)) return name;
  std::string out = "\"";
  for (unsigned char c : name) {
    switch (c) {
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\v': out += "\\v"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (isControl(c)) {
          out += '\\';
          // Takes exactly three octal digits, so that a digit following in the name is not read as
          // part of the escape: 0x1F gives \037, 0x7F gives \177.
          out += static_cast<char>('0' + ((c >> 6) & 7));
          out += static_cast<char>('0' + ((c >> 3) & 7));
          out += static_cast<char>('0' + (c & 7));
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace GitPatchPath

}  // namespace orvek
