/*
 * Splits open tabs into those to close and those seen live; an archived tab opened while already
 * archived stays open, being in neither set.
 */
#include "AppCore/ArchiveSuccessor.h"

namespace orvek::ArchivedTabSweep {

std::pair<IdSet, IdSet> sweep(const IdSet& open, const IdSet& archived, const IdSet& seenLive,
                              const IdSet& archivedHere) {
  IdSet close;
  IdSet nextSeenLive;
  for (const auto& id : open) {
    if (archived.contains(id)) {
      if (seenLive.contains(id) || archivedHere.contains(id)) close.insert(id);
    } else {
      nextSeenLive.insert(id);
    }
  }
  return {close, nextSeenLive};
}

}  // namespace orvek::ArchivedTabSweep
