/*
 * Checks and quotes the words that go into a service command line. Names and tags are held to a
 * small alphabet, while free text may hold anything but NUL and relies on single quotes. The
 * throwing functions either return a finished word or raise an APIError, so a builder that joins
 * their results with + never ends up with a partly checked line.
 */
#include "App/Networking/API/CommandLine.h"

#include "DrevanKit/APIError.h"

#include <string>

namespace orvek::CommandLine {

// Inside single quotes a POSIX shell takes every character literally, backslash included, so the
// single quote is the one character that needs work. Each one grows to four characters: the three
// of a'b become the eight of 'a'\''b'.
std::string quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  out.push_back('\'');
  for (char c : value) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

bool isValidVMName(std::string_view name) noexcept {
  // The empty test also protects front() and back() below, which are undefined on an empty view.
  if (name.empty() || name.size() > 63) return false;
  if (name.front() == '-' || name.back() == '-') return false;
  for (char c : name) {
    // Spelled-out ranges keep the test to ASCII; isalnum would depend on the locale and is
    // undefined for negative char values.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

namespace {

// A refused value as a message shows it: its control characters blanked, so the message stays one readable line.
std::string shownValue(std::string_view value) {
  std::string shown;
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would all show
  // as "?". A line break in "a\nb" gives "a?b".
  for (char c : value.substr(0, 80)) shown.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
  return shown;
}

}  // namespace

std::string vmName(std::string_view name) {
  if (isValidVMName(name)) return std::string(name);
  // A long name is not repeated: the message says what is wrong with it in one short line.
  if (name.size() > 63) {
    // Length wins over other faults: a 70-character name that also holds a blank is reported only
    // as too long.
    throw DrevanKit::APIError::serverMessage("The name is too long, so it is not a valid VM name: it has " +
                                             std::to_string(name.size()) + " characters, and a VM name has at most 63");
  }
  throw DrevanKit::APIError::serverMessage("\"" + shownValue(name) + "\" is not a valid VM name");
}

bool isValidTagName(std::string_view tag) noexcept {
  // Requiring a letter first also means a valid tag can never be taken for an option. "web-2"
  // passes; "2web" and "Web" do not.
  if (tag.empty() || tag.front() < 'a' || tag.front() > 'z') return false;
  for (char c : tag) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string tag(std::string_view tag) {
  if (isValidTagName(tag)) return quoted(tag);
  throw DrevanKit::APIError::serverMessage("\"" + shownValue(tag) + "\" is not a valid tag: tags begin with a letter " +
                                           "and hold only lower-case letters, digits, \"-\" and \"_\"");
}

// A leading "-" is let through, since quoting does not hide it from the option parser; the builder
// tests for it with looksLikeOption.
std::string argument(std::string_view value, std::string_view what) {
  if (value.find('\0') != std::string_view::npos) {
    throw DrevanKit::APIError::serverMessage("The " + std::string(what) + " cannot contain a NUL character");
  }
  return quoted(value);
}

bool looksLikeOption(std::string_view value) noexcept { return !value.empty() && value.front() == '-'; }

void refuseOptionLike(std::string_view what) {
  throw DrevanKit::APIError::serverMessage("The " + std::string(what) + " cannot begin with \"-\"");
}

}  // namespace orvek::CommandLine
