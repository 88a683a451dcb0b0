// Router steps for a VM's files and git state, the files that agent messages carry, and uploads. Each group returns
// true when it answered and false to fall on to the next step of the dispatch order (FixtureRouter.h). The answers
// themselves come from UITestFixtureData::filesStep.

#include <initializer_list>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"

namespace orvek::fixtureroutes {
namespace {

// Tries the steps in order; the first that answers is sent with its own content type.
bool trySteps(FixtureRequest& r, std::initializer_list<int> steps) {
  const FixtureEnv& env = r.env();
  for (int step : steps) {
    auto answer = UITestFixtureData::filesStep(env, step, r.method, r.path, r.request(), r.body,
                                               env.nowWall());
    if (!answer) continue;
    platform::UrlHeaders headers;
    headers.set("Content-Type", answer->contentType);
    r.proto->respond(answer->status, QByteArray::fromStdString(answer->body), headers);
    return true;
  }
  return false;
}

}  // namespace

// 28-29: git graph and git diffs.
bool gitGraphAndDiffs(FixtureRequest& r) { return trySteps(r, {28, 29}); }

// 32-33: the untracked-file scenario and file writes.
bool untrackedFileAndWrites(FixtureRequest& r) { return trySteps(r, {32, 33}); }

// 35: the download of a ".txt" message file.
bool textDownload(FixtureRequest& r) { return trySteps(r, {35}); }

// 37-41: file read, message attachments, rich-transcript git routes, empty git answers.
bool readsAttachmentsAndGitFiles(FixtureRequest& r) { return trySteps(r, {37, 38, 39, 40, 41}); }

// 43-44: uploads.
bool uploads(FixtureRequest& r) { return trySteps(r, {43, 44}); }

}  // namespace orvek::fixtureroutes
