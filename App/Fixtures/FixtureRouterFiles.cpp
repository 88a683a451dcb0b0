// Router steps for a VM's files and git state, the files that agent messages carry, and uploads. Each group returns
// true when it answered and false to fall on to the next step of the dispatch order (FixtureRouter.h).

#include "App/Fixtures/FixtureRouter.h"

namespace orvek::fixtureroutes {

// 28-29: git graph and git diffs.
bool gitGraphAndDiffs(FixtureRequest&) { return false; }

// 32-33: the untracked-file scenario and file writes.
bool untrackedFileAndWrites(FixtureRequest&) { return false; }

// 35: the download of a ".txt" message file.
bool textDownload(FixtureRequest&) { return false; }

// 37-41: file read, message attachments, rich-transcript git routes, empty git answers.
bool readsAttachmentsAndGitFiles(FixtureRequest&) { return false; }

// 43-44: uploads.
bool uploads(FixtureRequest&) { return false; }

}  // namespace orvek::fixtureroutes
