#include "AppCore/BracketedPasteEncoder.h"

namespace orvek::BracketedPasteEncoder {
namespace {

// One left-to-right pass; returns whether anything was removed.
bool removeOnce(std::string_view payload, std::string& out) {
  out.clear();
  out.reserve(payload.size());
  std::size_t cursor = 0;
  bool removed = false;
  while (true) {
    const std::size_t found = payload.find(end, cursor);
    if (found == std::string_view::npos) break;
    out.append(payload.substr(cursor, found - cursor));
    cursor = found + end.size();
    removed = true;
  }
  out.append(payload.substr(cursor));
  return removed;
}

}  // namespace

std::string removingEndMarkers(std::string_view payload) {
  if (payload.empty()) return std::string(payload);
  std::string current;
  if (!removeOnce(payload, current)) return current;
  // Cutting a marker out can join the bytes around it into a new one; repeat until none is left.
  std::string next;
  while (removeOnce(current, next)) current.swap(next);
  return current;
}

std::string wrap(std::string_view payload) {
  std::string out;
  out.reserve(start.size() + payload.size() + end.size());
  out.append(start);
  out.append(removingEndMarkers(payload));
  out.append(end);
  return out;
}

std::string encode(std::string_view payload) { return wrap(payload); }

std::string encode(std::string_view payload, bool bracketed) {
  return bracketed ? wrap(payload) : std::string(payload);
}

}  // namespace orvek::BracketedPasteEncoder
