#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <QtCore/QCoreApplication>
#include <QtCore/QProcess>
#include <QtCore/QProcessEnvironment>

#include "AppCore/ComposerRecordingStore.h"
#include "AppCore/RecordingSidecarFormat.h"
#include "AppCore/RecordingWriter.h"
#include "Platform/SerialExecutor.h"
#include "TestSupport/PlantedFiles.h"

#include <QCoroTask>
#include "Platform/Json.h"

using namespace orvek;
using platform::Instant;
namespace fs = std::filesystem;
namespace Store = ComposerRecordingStore;

namespace {

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("recording-store-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() { fs::remove_all(path); }
};

void touch(const fs::path& file, const std::string& text = "x") { std::ofstream(file) << text; }

const Instant k2130 = *parseInternetDate("2025-03-01T21:30:00Z");

TEST(ComposerRecordingStore, NamesAndInformationFiles) {
  TempFolder folder;
  auto sub = folder.path / "Recordings";
  auto first = Store::create(ComposerRecordingMode::screen, std::nullopt, std::nullopt, sub, k2130.addingSeconds(0.4));
  EXPECT_EQ(first.fileName(), "rec-20250301-213000.mp4");
  touch(first.file);
  auto second = Store::create(ComposerRecordingMode::screen, "vm1", "c/1", sub, k2130);
  EXPECT_EQ(second.fileName(), "rec-20250301-213000-2.mp4");
  touch(second.file);
  EXPECT_EQ(Store::create(ComposerRecordingMode::screen, {}, {}, sub, k2130).fileName(), "rec-20250301-213000-3.mp4");
  EXPECT_EQ(Store::create(ComposerRecordingMode::voice, {}, {}, sub, k2130).fileName(), "rec-20250301-213000.m4a");

  std::ifstream in(Store::infoURL(first.file));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, R"({"mode":"screen","startedAt":"2025-03-01T21:30:00Z"})");
  EXPECT_FALSE(first.hasDuration());
  EXPECT_EQ(first.durationSeconds(), 0);
  EXPECT_EQ(Store::decodeInfo(Store::encodeInfo(second.info)), second.info);

  for (const char* bad : {R"({"mode":"movie","startedAt":"2025-03-01T21:30:00Z"})",
                          R"({"mode":"voice","startedAt":"2025-03-01T21:30:00.5Z"})", R"({"mode":"voice"})"}) {
    EXPECT_ANY_THROW(Store::decodeInfo(bad)) << bad;
  }
  EXPECT_EQ(Store::decodeInfo(R"({"startedAt":"2025-03-01T21:30:00Z","extra":1,"mode":"voice","duration":2.5})").duration,
            2.5);
  EXPECT_EQ(mimeType(ComposerRecordingMode::screen), "video/mp4");
}

TEST(ComposerRecordingStore, ListingNewestFirstWithFallbacks) {
  TempFolder folder;
  EXPECT_TRUE(Store::list(folder.path / "missing").empty());
  auto older = Store::create(ComposerRecordingMode::voice, {}, {}, folder.path, k2130);
  auto newer = Store::create(ComposerRecordingMode::screen, "vm", {}, folder.path, k2130.addingSeconds(60));
  touch(older.file);
  touch(newer.file);
  touch(folder.path / "bare.m4a");  // no information file
  touch(folder.path / "broken.mp4");
  touch(Store::infoURL(folder.path / "broken.mp4"), R"({"mode":"video","startedAt":"2025-03-01T21:30:00Z"})");
  touch(folder.path / "UPPER.MP4");
  touch(folder.path / "notes.txt");
  touch(folder.path / ".hidden.mp4");
  auto listed = Store::list(folder.path);
  ASSERT_EQ(listed.size(), 4u);
  // The files made just now carry today's creation dates, later than both made recordings.
  EXPECT_EQ(listed[2], newer);
  EXPECT_EQ(listed[3], older);
  for (int i : {0, 1}) {
    EXPECT_FALSE(listed[i].info.vmName);
    EXPECT_FALSE(listed[i].hasDuration());
  }
  EXPECT_EQ(listed[0].fileName() == "bare.m4a" ? listed[0].mode() : listed[1].mode(), ComposerRecordingMode::voice);

  Store::remove(newer);
  Store::remove(listed[0]);  // no companions: still removed silently
  EXPECT_FALSE(fs::exists(newer.file));
  EXPECT_FALSE(fs::exists(Store::infoURL(newer.file)));
  EXPECT_FALSE(fs::exists(listed[0].file));
}

// What someone else left among the recordings under a recording's name (a link to a file elsewhere, a FIFO,
// another user's file) is not listed, so it is never played, measured or sent; an information file that is a link is
// not read: the recording lists with what its own file says.
TEST(ComposerRecordingStore, ListingLeavesOutWhatThisProgramDidNotWrite) {
  TempFolder folder;
  const auto recordings = folder.path / "Recordings";
  fs::create_directories(recordings);
  touch(folder.path / "elsewhere.mp4", "private video");
  touch(folder.path / "elsewhere.json", R"({"mode":"screen","startedAt":"2025-03-01T21:30:00Z","vmName":"theirs"})");
  for (const auto kind : {testsupport::Planted::link, testsupport::Planted::fifo, testsupport::Planted::foreignFile}) {
    testsupport::plant(kind, recordings / (std::string("planted-") + testsupport::plantedName(kind) + ".mp4"),
                       folder.path / "elsewhere.mp4", "video");
  }
  auto own = Store::create(ComposerRecordingMode::voice, std::string("mine"), {}, recordings, k2130);
  touch(own.file);
  ASSERT_TRUE(testsupport::plantLink(Store::infoURL(own.file), folder.path / "elsewhere.json"));
  const auto listed = Store::list(recordings);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file, own.file);
  EXPECT_EQ(listed[0].mode(), ComposerRecordingMode::voice);
  EXPECT_FALSE(listed[0].info.vmName);
}

TEST(ComposerRecordingStore, AdoptionTakesOnlyPlainFilesOfThisUser) {
  TempFolder folder;
  auto old = folder.path / "old";
  auto target = folder.path / "Recordings";
  fs::create_directories(old);
  fs::create_directories(target);
  touch(old / "a.m4a");
  touch(old / "taken.mp4");
  touch(target / "taken.mp4", "kept");
  touch(folder.path / "elsewhere.mp4");
  fs::create_symlink(folder.path / "elsewhere.mp4", old / "link.mp4");
  fs::create_directory(old / "dir.mp4");
  touch(old / "a.m4a.json");
  Store::adoptRecordings(old, target);
  EXPECT_TRUE(fs::exists(target / "a.m4a"));
  EXPECT_TRUE(fs::exists(Store::infoURL(target / "a.m4a")));
  EXPECT_TRUE(fs::exists(old / "taken.mp4"));  // its name was taken: left behind
  EXPECT_TRUE(fs::is_symlink(old / "link.mp4"));
  EXPECT_FALSE(fs::exists(target / "link.mp4"));
  EXPECT_FALSE(fs::exists(target / "dir.mp4"));
  EXPECT_TRUE(fs::exists(old / "a.m4a.json"));  // companions stay
  auto adopted = Store::list(target);
  auto it = std::find_if(adopted.begin(), adopted.end(), [](auto& r) { return r.fileName() == "a.m4a"; });
  ASSERT_NE(it, adopted.end());
  EXPECT_FALSE(it->hasDuration());  // not a readable movie
  Store::adoptRecordings(folder.path / "missing", target);
}

TEST(ComposerRecordingStore, WithDuration) {
  TempFolder folder;
  auto known = Store::create(ComposerRecordingMode::voice, {}, {}, folder.path, k2130);
  known.info.duration = 3;
  EXPECT_EQ(Store::withDuration(known), known);  // nothing on disk touched: there is no media file at all
  auto empty = Store::create(ComposerRecordingMode::voice, {}, {}, folder.path, k2130.addingSeconds(1));
  touch(empty.file, "");
  EXPECT_ANY_THROW(Store::withDuration(empty));

  // A real voice file without a known length is measured and copied into a finished file in place.
  auto voice = Store::create(ComposerRecordingMode::voice, "vm", {}, folder.path, k2130.addingSeconds(2));
  {
    platform::SerialExecutor queue("store-test");
    RecordingWriter writer(voice.file, RecordingFileType::appleM4A, std::nullopt, queue, std::chrono::minutes(1), 10);
    std::vector<float> samples(4800, 0.1f);
    QCoro::waitFor(queue.run([&] {
      for (int i = 0; i < 15; ++i) {
        writer.appendAudio({std::chrono::milliseconds(100 * i), std::chrono::milliseconds(100), samples});
      }
    }));
    QCoro::waitFor(writer.finish());
  }
  auto measured = Store::withDuration(voice);
  ASSERT_TRUE(measured.hasDuration());
  EXPECT_NEAR(measured.durationSeconds(), 1.5, 0.07);
  EXPECT_EQ(measured.file, voice.file);
  EXPECT_FALSE(fs::exists(folder.path / ("." + voice.fileName() + ".fixed")));
  EXPECT_EQ(Store::list(folder.path).front().info.duration, measured.info.duration);
}

// The child half of the test below, run in a process of its own: it writes a long voice recording and is killed
// with the file unfinished. Skipped unless the parent names the file.
TEST(ComposerRecordingStoreChild, WritesAndIsKilledMidFile) {
  const char* file = std::getenv("ORVEK_KILLED_WRITER_FILE");
  if (!file) GTEST_SKIP() << "run by WithDurationOfAFileCutShortByAKill";
  platform::SerialExecutor queue("killed-writer");
  auto* writer = new RecordingWriter(file, RecordingFileType::appleM4A, std::nullopt, queue, std::chrono::minutes(1), 10);
  std::vector<float> samples(4800, 0.1f);
  QCoro::waitFor(queue.run([&] {
    for (int i = 0; i < 300; ++i) {  // 30 s of sound, many fragments
      writer->appendAudio({std::chrono::milliseconds(100 * i), std::chrono::milliseconds(100), samples});
    }
  }));
  // Killed once some fragments are on disk, with the rest still in flight: no end of stream, no final index.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::error_code ec;
  while (std::chrono::steady_clock::now() < limit && fs::file_size(file, ec) < 50'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::raise(SIGKILL);
}

TEST(ComposerRecordingStore, WithDurationOfAFileCutShortByAKill) {
  TempFolder folder;
  auto voice = Store::create(ComposerRecordingMode::voice, "vm", {}, folder.path, k2130);
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ORVEK_KILLED_WRITER_FILE"), QString::fromStdString(voice.file.string()));
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("--gtest_filter=ComposerRecordingStoreChild.WritesAndIsKilledMidFile")});
  ASSERT_TRUE(child.waitForFinished(120'000));
  ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << child.readAllStandardOutput().toStdString();
  ASSERT_GE(fs::file_size(voice.file), 50'000u);
  auto measured = Store::withDuration(voice);
  ASSERT_TRUE(measured.hasDuration());
  EXPECT_GT(measured.durationSeconds(), 1.5);  // at least the first whole fragment (2 s) that reached the disk
  EXPECT_LE(measured.durationSeconds(), 30.1);
}

}  // namespace
