#pragma once

// Patching a VM's cached conversation list with the stream's JSON-Patch operations (add, remove, replace, move on
// list positions and on top-level keys of one entry), keeping every key of the server's objects.

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DrevanWire/Conversation.h"
#include "DrevanWire/StreamResponse.h"

namespace DrevanKit {

struct ConversationListPatcher {
  ConversationListPatcher() = delete;

  class PatchError : public std::exception {
   public:
    enum class Kind { unsupportedOp, invalidPath, indexOutOfRange, missingValue, decodeFailed };

    static PatchError unsupportedOp(std::string op) { return PatchError(Kind::unsupportedOp, std::move(op), 0); }
    static PatchError invalidPath(std::string path) { return PatchError(Kind::invalidPath, std::move(path), 0); }
    static PatchError indexOutOfRange(std::int64_t index) { return PatchError(Kind::indexOutOfRange, {}, index); }
    static PatchError missingValue(std::string path) { return PatchError(Kind::missingValue, std::move(path), 0); }
    static PatchError decodeFailed(std::string message) {
      return PatchError(Kind::decodeFailed, std::move(message), 0);
    }

    Kind kind() const noexcept { return kind_; }
    const std::string& text() const noexcept { return text_; }
    std::int64_t index() const noexcept { return index_; }
    const char* what() const noexcept override { return description_.c_str(); }
    friend bool operator==(const PatchError& a, const PatchError& b) {
      return a.kind_ == b.kind_ && a.text_ == b.text_ && a.index_ == b.index_;
    }

   private:
    PatchError(Kind kind, std::string text, std::int64_t index);
    Kind kind_;
    std::string text_;
    std::int64_t index_;
    std::string description_;
  };

  // The operations applied in order to a copy of the list; the first failure is thrown and no list comes back.
  static std::vector<DrevanWire::ConversationWithState> apply(const std::vector<DrevanWire::ConversationListPatchOp>& ops,
                                                              const std::vector<DrevanWire::ConversationWithState>& list);

  // A JSON array of list entries, each keeping its own object text as raw JSON (fallback: a plain decode).
  static std::vector<DrevanWire::ConversationWithState> decodeList(const std::string& bytes);

  // Path segments: none unless the path begins with "/"; empty segments kept; no escapes decoded.
  static std::vector<std::string> pathSegments(const std::string& path);
  // A whole number with an optional sign that fits 64 bits.
  static std::optional<std::int64_t> index(const std::string& segment);
  // An entry written as the 20 keys the client models (for an entry without raw JSON).
  static std::string encodeEntry(const DrevanWire::ConversationWithState& entry);
};

// Why the coordinator did not take a list patch.
struct ListPatchViolation {
  enum class Kind { applierError, duplicateConversationID };
  Kind kind = Kind::applierError;
  std::string vmName;
  std::string message;         // applierError
  std::string conversationID;  // duplicateConversationID
  std::int64_t listCount = 0;  // duplicateConversationID

  static ListPatchViolation applierError(std::string vmName, std::string message) {
    return {Kind::applierError, std::move(vmName), std::move(message), {}, 0};
  }
  static ListPatchViolation duplicateConversationID(std::string vmName, std::string conversationID,
                                                    std::int64_t listCount) {
    return {Kind::duplicateConversationID, std::move(vmName), {}, std::move(conversationID), listCount};
  }
  friend bool operator==(const ListPatchViolation&, const ListPatchViolation&) = default;
};

struct ConversationListReconciliationRow {
  std::string conversationID;
  bool archived = false;
};

// The ids of unarchived rows that are not kept.
std::set<std::string> staleConversationIDs(const std::vector<ConversationListReconciliationRow>& rows,
                                           const std::set<std::string>& keeping);

}  // namespace DrevanKit
