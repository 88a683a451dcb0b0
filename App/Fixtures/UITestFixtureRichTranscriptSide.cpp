// The answers around the rich transcript: the conversation fields that report the agent working with queued
// messages and a running job, the background-job list, and the generated screenshots the transcript refers to.

#include <QtCore/QBuffer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include "App/Fixtures/FixtureEnv.h"
#include "App/Fixtures/FixtureJson.h"
#include "App/Fixtures/FixtureRouter.h"
#include "App/Fixtures/UITestFixtureData.h"
#include "Platform/UserDefaults.h"

namespace orvek {
namespace {

namespace json = boost::json;

// The message of q-fixture-2 spells this command out again in its "Command:" line, so a change
// here has to be made there too.
constexpr std::string_view kQueuedJobCommand = "go test ./... 2>&1 | tail -20";

// Builds the queue afresh on each call, so a caller may move entries out of the result. The first
// two entries carry a message in "llm"; the transcription entries have "kind" and no "llm", and
// richQueuedMessageText relies on that split.
json::array queuedEntries() {
  auto at = [](double seconds) { return fixture::jsonString(fixture::epochOffsetDate(seconds)); };
  return json::array{
      json::object{{"id", "q-fixture-1"},
                   {"llm", UITestFixtureData::userTextModelMessage("Also bump the version in package.json when you're done.")},
                   {"created_at", at(40)}},
      json::object{{"id", "q-fixture-2"},
                   {"llm", UITestFixtureData::userTextModelMessage(
                               "Background job 7f3a91c2 finished: exit 0, 2m14s. Log: /tmp/drevan-jobs/7f3a91c2.log\n"
                               "Command: go test ./... 2>&1 | tail -20")},
                   {"user_data", json::object{{"background_job_id", "7f3a91c2"},
                                              {"command", fixture::jsonString(kQueuedJobCommand)},
                                              {"exit_code", 0},
                                              {"duration", "2m14s"},
                                              {"log_path", "/tmp/drevan-jobs/7f3a91c2.log"},
                                              {"tail", "ok  \tdrevan/loop\t41.2s"}}},
                   {"created_at", at(41)}},
      json::object{{"id", "q-fixture-3"},
                   {"kind", "transcription"},
                   {"state", "working"},
                   {"transcription", json::object{{"media_path", "/tmp/drevan-uploads/rec-20261019-153012.mp4"},
                                                  {"context", "The sidebar while I resize the window"}}},
                   {"created_at", at(42)}},
      json::object{{"id", "q-fixture-4"},
                   {"kind", "transcription"},
                   {"state", "failed"},
                   {"error", "transcribe recording: the recording has no speech"},
                   {"transcription", json::object{{"media_path", "/tmp/drevan-uploads/rec-20261019-152230.m4a"}}},
                   {"created_at", at(43)}},
  };
}

// Pixel size and background colour of one generated image; the colour parts run from 0 to 1, as
// QColor::fromRgbF takes them.
struct Screenshot {
  std::string_view path;
  int width;
  int height;
  float red, green, blue;
};

constexpr Screenshot kScreenshots[] = {
    {"/tmp/rich-phone.png", 390, 844, 0.1f, 0.55f, 0.55f},
    {"/tmp/rich-desktop.png", 1280, 800, 0.85f, 0.45f, 0.15f},
    {"/tmp/rich-error.png", 800, 500, 0.4f, 0.25f, 0.65f},
};

}  // namespace

// richQueuedMessageText reads the text back through "Content" and "Text", so these keys must stay
// the same on both sides.
json::object UITestFixtureData::userTextModelMessage(std::string_view text) {
  return json::object{{"Role", 0}, {"Content", json::array{json::object{{"Type", 2}, {"Text", fixture::jsonString(text)}}}}};
}

// "queued_messages" is a string holding serialized JSON, not an array, which is why the empty
// queue is written as "[]" in quotes.
json::object UITestFixtureData::richConversationExtras(const FixtureEnv& env) {
  // This switch settles the answer before any cancellation is looked at; in the rich transcript it
  // also makes cannedTranscript append the reply tail.
  if (env.flag("UITestReplyTail")) {
    return json::object{{"working", false}, {"queued_messages", "[]"}, {"running_background_jobs", 0}};
  }
  json::array kept;
  const bool allCancelled = allQueuedCancelled(env);
  for (auto& entry : queuedEntries()) {
    // The view points into the entry's own string, so it may be used only until the entry is moved
    // into the kept list.
    const std::string_view id(entry.as_object().at("id").as_string());
    if (!allCancelled && !isQueuedCancelled(env, id)) kept.push_back(std::move(entry));
  }
  // The count of 1 matches the single job that richBackgroundJobsJSON lists.
  return json::object{{"working", !streamingReplyFinished(env)},
                      {"queued_messages", fixture::jsonString(fixture::writeSorted(kept))},
                      {"running_background_jobs", 1}};
}

// Gives the text of a queued message that is still waiting: "q-fixture-1" yields its sentence
// about package.json, while a cancelled id, an unknown id or a transcription such as "q-fixture-3"
// yields nullopt.
std::optional<std::string> UITestFixtureData::richQueuedMessageText(const FixtureEnv& env, std::string_view queuedID) {
  if (env.flag("UITestReplyTail") || allQueuedCancelled(env) || isQueuedCancelled(env, queuedID)) return std::nullopt;
  for (const auto& entry : queuedEntries()) {
    const auto& object = entry.as_object();
    // Skipping entries with "kind" also protects the lookup below, since at("llm") throws when the
    // key is absent.
    if (object.at("id").as_string() != queuedID || object.contains("kind")) continue;
    std::string text;
    for (const auto& block : object.at("llm").as_object().at("Content").as_array()) {
      if (const auto* piece = block.as_object().if_contains("Text"); piece && piece->is_string()) {
        text += std::string(piece->get_string());
      }
    }
    return text;
  }
  return std::nullopt;
}

json::object UITestFixtureData::richTranscriptConversationFields(const FixtureEnv& env) { return richConversationExtras(env); }

// The job started at offset 30, before the first queued message at 40, and its id differs from
// that of the finished job in the queue.
std::string UITestFixtureData::richBackgroundJobsJSON() {
  return fixture::writeSorted(json::array{json::object{
      {"job_id", "c41d0e77"},
      {"command", "npm run test:e2e -- --reporter=line"},
      {"tail", "  \u2713 sidebar renders (812ms)\n  \u2713 composer sends (1.1s)\n  \u2026 running 14 of 37"},
      {"started_at", fixture::jsonString(fixture::epochOffsetDate(30))}}});
}

// Draws the image on demand; nullopt means an unlisted path, a failed allocation or a failed PNG
// encoding.
std::optional<std::string> UITestFixtureData::richScreenshotPNG(std::string_view path) {
  const Screenshot* shot = nullptr;
  for (const auto& candidate : kScreenshots) {
    if (candidate.path == path) shot = &candidate;
  }
  if (!shot) return std::nullopt;
  // QImage leaves new pixels uninitialised, so the first fill below has to cover the whole area.
  QImage image(shot->width, shot->height, QImage::Format_RGBA8888_Premultiplied);
  if (image.isNull()) return std::nullopt;
  const double w = shot->width;
  const double h = shot->height;
  {
    // The inner block ends the painter before the image is saved.
    QPainter painter(&image);
    // Rectangles are given from the bottom left; the image counts rows from the top.
    auto fill = [&](double x, double y, double rw, double rh, const QColor& color) {
      // For the 800-pixel-high desktop image, the bar at y 720 with height 80 lands at row 800 -
      // 720 - 80 = 0, the top edge.
      painter.fillRect(QRectF(x, h - y - rh, rw, rh), color);
    };
    // The opaque background goes first because the two white areas are translucent and blend with
    // what lies under them.
    fill(0, 0, w, h, QColor::fromRgbF(shot->red, shot->green, shot->blue));
    fill(0, 0.9 * h, w, 0.1 * h, QColor::fromRgbF(1, 1, 1, 0.35f));
    fill(0.1 * w, 0.35 * h, 0.8 * w, 0.4 * h, QColor::fromRgbF(1, 1, 1, 0.85f));
    fill(0.55 * w, 0.15 * h, 0.3 * w, 0.1 * h, QColor::fromRgbF(0.9f, 0.1f, 0.2f));
  }
  QBuffer buffer;
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) return std::nullopt;
  return buffer.data().toStdString();
}

namespace fixturehandoffs {

bool isRichTranscript(const FixtureEnv& env, std::string_view conversationID) { return UITestFixtureData::isRichTranscript(env, conversationID); }

std::string richBackgroundJobsJSON() { return UITestFixtureData::richBackgroundJobsJSON(); }

}  // namespace fixturehandoffs
}  // namespace orvek
