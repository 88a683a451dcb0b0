/*
 * Maps states and kinds to and from their words, and keeps the latest status record for each
 * program id. apply() stores a report and stamps it from counter_, and that stamp later decides
 * both which record is evicted and which of two equally urgent records current() returns. Records
 * handed out as notable or current are copies passed through resolved(), so an inherited app is
 * not written back and follows later changes of the ancestor.
 */
#include "App/TerminalCore/ProgramStatus.h"

#include <algorithm>
#include <vector>

#include "App/TerminalCore/ProgramStatusText.h"

namespace orvek {

std::string_view rawValue(ProgramStatusState state) {
  switch (state) {
    case ProgramStatusState::idle: return "idle";
    case ProgramStatusState::working: return "working";
    case ProgramStatusState::done: return "done";
    case ProgramStatusState::blocked: return "blocked";
    case ProgramStatusState::error: return "error";
  }
  return "idle";
}

std::optional<ProgramStatusState> programStatusStateFromRaw(std::string_view raw) {
  for (const auto state : kAllProgramStatusStates) {
    if (rawValue(state) == raw) return state;
  }
  return std::nullopt;
}

int urgency(ProgramStatusState state) {
  switch (state) {
    case ProgramStatusState::idle: return 0;
    case ProgramStatusState::done: return 1;
    case ProgramStatusState::working: return 2;
    case ProgramStatusState::error: return 3;
    case ProgramStatusState::blocked: return 4;
  }
  return 0;
}

bool needsAttention(ProgramStatusState state) {
  return state == ProgramStatusState::done || state == ProgramStatusState::blocked ||
         state == ProgramStatusState::error;
}

std::string_view rawValue(ProgramStatusKind kind) {
  switch (kind) {
    case ProgramStatusKind::permission: return "permission";
    case ProgramStatusKind::question: return "question";
    case ProgramStatusKind::auth: return "auth";
  }
  return "permission";
}

std::optional<ProgramStatusKind> programStatusKindFromRaw(std::string_view raw) {
  for (const auto kind : {ProgramStatusKind::permission, ProgramStatusKind::question, ProgramStatusKind::auth}) {
    if (rawValue(kind) == raw) return kind;
  }
  return std::nullopt;
}

ProgramStatusReport ProgramStatusReport::clear(std::string id) {
  ProgramStatusReport report;
  report.id = std::move(id);
  return report;
}

namespace {

// The character after the prefix must be "/", so "a/b" is below "a" but "ab" is not.
bool isSelfOrBelow(std::string_view candidate, std::string_view id) {
  return candidate == id ||
         (candidate.size() > id.size() && candidate.starts_with(id) && candidate[id.size()] == '/');
}

}  // namespace

void ProgramStatusBoard::remove(std::string_view id) {
  // Handled apart because isSelfOrBelow() with an empty id would miss ordinary ids such as "a".
  if (id.empty()) {
    records_.clear();
    return;
  }
  std::erase_if(records_, [&](const auto& entry) { return isSelfOrBelow(entry.first, id); });
}

std::optional<ProgramStatusRecord> ProgramStatusBoard::apply(const ProgramStatusReport& report) {
  if (!report.state) {
    remove(report.id);
    return std::nullopt;
  }
  const ProgramStatusState state = *report.state;
  std::optional<ProgramStatusState> previous;
  // An id without a record leaves `previous` empty, so its first report can notify. Only a new id
  // can evict: updating one of 256 stored ids keeps the other 255.
  if (const auto it = records_.find(report.id); it != records_.end()) {
    previous = it->second.state;
  } else if (records_.size() >= kMaxRecords) {
    // The smallest stamp marks the least recently updated record, whatever its state.
    const auto oldest = std::min_element(records_.begin(), records_.end(), [](const auto& a, const auto& b) {
      return a.second.updated < b.second.updated;
    });
    records_.erase(oldest);
  }
  ++counter_;

  // Built afresh, so progress or a kind from the id's earlier report does not linger when the new
  // one omits it.
  ProgramStatusRecord record;
  record.id = report.id;
  record.state = state;
  const bool takesProgress = state == ProgramStatusState::working || state == ProgramStatusState::blocked;
  // Out-of-range progress is dropped, not clamped: 101 stores no progress, while the rest of the
  // report still counts.
  if (takesProgress && report.progress && *report.progress >= 0 && *report.progress <= 100) {
    record.progress = report.progress;
  }
  if (state == ProgramStatusState::blocked) record.kind = report.kind;
  record.app = ProgramStatusText::clean(report.app, kMaxAppLength);
  record.title = ProgramStatusText::clean(report.title, kMaxTitleLength);
  record.message = ProgramStatusText::clean(report.message, kMaxMessageLength);
  record.updated = counter_;
  records_.insert_or_assign(report.id, record);

  // Repeating done returns nothing, but done, working, done returns a record for each done.
  if (needsAttention(state) && previous != state) return resolved(std::move(record));
  return std::nullopt;
}

void ProgramStatusBoard::dropUnfinished() {
  std::erase_if(records_, [](const auto& entry) {
    return entry.second.state != ProgramStatusState::done && entry.second.state != ProgramStatusState::error;
  });
}

void ProgramStatusBoard::clearFinished() {
  std::erase_if(records_, [](const auto& entry) {
    return entry.second.state == ProgramStatusState::done || entry.second.state == ProgramStatusState::error;
  });
}

std::optional<ProgramStatusRecord> ProgramStatusBoard::current() const {
  const ProgramStatusRecord* best = nullptr;
  for (const auto& [id, record] : records_) {
    // Urgency comes first, so an old blocked record (4) beats a newer error (3). Stamps differ
    // between records, so map order never decides a tie.
    if (best == nullptr || urgency(record.state) > urgency(best->state) ||
        (urgency(record.state) == urgency(best->state) && record.updated > best->updated)) {
      best = &record;
    }
  }
  if (best == nullptr) return std::nullopt;
  return resolved(*best);
}

ProgramStatusRecord ProgramStatusBoard::resolved(ProgramStatusRecord record) const {
  if (record.app || record.id.empty()) return record;
  // Walks towards the root: "a/b/c" tries "a/b", then "a", then the empty id. Ancestors without a
  // record or without an app are passed over.
  std::string_view id = record.id;
  while (true) {
    const auto slash = id.rfind('/');
    const std::string_view parent = slash == std::string_view::npos ? std::string_view() : id.substr(0, slash);
    if (const auto it = records_.find(parent); it != records_.end() && it->second.app) {
      record.app = it->second.app;
      return record;
    }
    // The root was just looked up, so the walk ends here with the app still unset.
    if (parent.empty()) return record;
    id = parent;
  }
}

}  // namespace orvek
