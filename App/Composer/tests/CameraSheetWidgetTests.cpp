// The camera sheet over a scripted frame source: the phases of its model, the buttons of each phase, and what the
// composer receives for Use Photo and for Cancel.
#include <gtest/gtest.h>

#include <QtTest/QTest>
#include <QtWidgets/QPushButton>

#include "App/Composer/CameraSheet.h"
#include "TestSupport/Pump.h"
#include "TestSupport/RunTask.h"

using namespace orvek;

namespace {

// Runs the camera model and its sheet without hardware. A test fills in this record, and a fake
// source reads it when it is started or asked for a frame and counts those calls in it. The record
// is shared because the source itself is moved into the model or the sheet, so the test keeps a
// handle for setting failures beforehand and reading counts afterwards. Coroutines and posted
// events are advanced by runTask() and settle(), so a phase is checked after one of them has run.
struct CameraScript {
  std::optional<CameraError> startFails;
  std::string startFailureDetail;
  bool captureFails = false;
  int starts = 0;
  int stops = 0;
  int captures = 0;
};

class ScriptedCamera final : public CameraSource {
 public:
  // A new QImage holds undefined pixels until it is filled. The 32 by 24 size is what the photo is
  // compared with once it has been through JPEG.
  explicit ScriptedCamera(std::shared_ptr<CameraScript> script) : script_(std::move(script)) {
    frame_ = QImage(32, 24, QImage::Format_RGBX8888);
    frame_.fill(Qt::darkGreen);
  }
  QCoro::Task<void> start() override {
    // Counted before the throw, so a failed start counts too: the "no camera" row expects one
    // start. As the body has a co_return it is a coroutine, and the exception is kept in the task
    // and reaches whoever awaits it, not the plain call.
    ++script_->starts;
    if (script_->startFails) throw CameraStillError(*script_->startFails, script_->startFailureDetail);
    co_return;
  }
  QCoro::Task<QImage> nextFrame() override {
    ++script_->captures;
    if (script_->captureFails) throw CameraStillError(CameraError::captureFailed);
    QImage frame = frame_;  // a copy: GCC 12 moves a member named in co_return
    co_return frame;
  }
  QCoro::Task<void> stop() override {
    ++script_->stops;
    co_return;
  }
  QImage latestFrame() const override { return frame_; }
  std::uint64_t frameCount() const override { return 1; }

 private:
  std::shared_ptr<CameraScript> script_;
  QImage frame_;
};

using CameraPhase = CameraModel::Phase;

// Each row runs start() and then capture(), even where the start failed. The middle three rows
// thus show that capture() leaves an unavailable or denied model as it was, message included.
TEST(CameraModelTest, PhasesFollowTheSource) {
  platform::VirtualScheduler vs;
  // Declared after the scheduler it refers to, so it is destroyed first.
  platform::ScopedScheduler installed{vs};
  struct Case {
    const char* name;
    std::optional<CameraError> startFails;
    bool granted;
    bool captureFails;
    CameraPhase afterStart;
    std::string startMessage;
    CameraPhase afterCapture;
    std::string captureMessage;
  };
  const Case cases[] = {
      {"works", std::nullopt, true, false, CameraPhase::live, "", CameraPhase::captured, ""},
      {"no camera", CameraError::noCamera, true, false, CameraPhase::unavailable, CameraModel::kNoCameraText,
       CameraPhase::unavailable, CameraModel::kNoCameraText},
      {"cannot start", CameraError::couldNotStart, true, false, CameraPhase::unavailable, CameraModel::kCouldNotStartText,
       CameraPhase::unavailable, CameraModel::kCouldNotStartText},
      {"denied", std::nullopt, false, false, CameraPhase::denied, "", CameraPhase::denied, ""},
      {"photo fails", std::nullopt, true, true, CameraPhase::live, "", CameraPhase::unavailable, CameraModel::kPhotoFailedText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = std::make_shared<CameraScript>();
    script->startFails = c.startFails;
    script->captureFails = c.captureFails;
    CameraModel model(std::make_unique<ScriptedCamera>(script), [granted = c.granted] { return granted; });
    EXPECT_EQ(model.state.peek().phase, CameraPhase::starting);
    testsupport::runTask(vs, model.start());
    EXPECT_EQ(model.state.peek().phase, c.afterStart);
    EXPECT_EQ(model.state.peek().message, c.startMessage);
    // The permission answer comes before the source: when it is no, start() ends in the denied
    // phase and the source is not touched.
    EXPECT_EQ(script->starts, c.granted ? 1 : 0);
    testsupport::runTask(vs, model.capture());
    EXPECT_EQ(model.state.peek().phase, c.afterCapture);
    EXPECT_EQ(model.state.peek().message, c.captureMessage);
    // Only a live camera is asked for a photo.
    EXPECT_EQ(script->captures, c.afterStart == CameraPhase::live ? 1 : 0);
    // Reached by the "works" row alone. JPEG is lossy, so the test compares the size of the
    // decoded photo and not its pixels.
    if (c.afterCapture == CameraPhase::captured) {
      const QImage photo = QImage::fromData(model.state.peek().photo, "JPEG");
      EXPECT_EQ(photo.size(), QSize(32, 24));
      model.retake();
      EXPECT_EQ(model.state.peek().phase, CameraPhase::live);
      EXPECT_TRUE(model.state.peek().photo.isEmpty());
      EXPECT_EQ(script->starts, 1);  // the session keeps running
    }
  }
}

// A camera that cannot start for a reason of its own (its libraries cannot be loaded) says that reason too.
TEST(CameraModelTest, ACameraThatCannotStartForAReasonSaysIt) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  auto script = std::make_shared<CameraScript>();
  script->startFails = CameraError::couldNotStart;
  // The detail travels in the exception and comes out in brackets after the fixed text. The
  // "cannot start" row above sets no detail and expects the fixed text alone.
  script->startFailureDetail = "the media module could not be loaded: libgstvideo-1.0.so.0: cannot open shared object file";
  CameraModel model(std::make_unique<ScriptedCamera>(script), [] { return true; });
  testsupport::runTask(vs, model.start());
  EXPECT_EQ(model.state.peek().phase, CameraPhase::unavailable);
  EXPECT_EQ(model.state.peek().message, std::string(CameraModel::kCouldNotStartText) +
                                            " (the media module could not be loaded: libgstvideo-1.0.so.0: cannot "
                                            "open shared object file)");
}

// The sheet's callback holds a pointer to this fixture, so the fixture has to outlive the sheet;
// the tests declare it first for that reason.
struct CameraSheetFixture {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  std::shared_ptr<CameraScript> script = std::make_shared<CameraScript>();
  // One entry for each call of the sheet's callback: JPEG bytes for a used photo, nullopt for a
  // cancel. Its size shows whether the sheet reported exactly once.
  std::vector<std::optional<QByteArray>> finished;

  // Returns with the start already played out, so the script must be set up before this call. The
  // sheet has no parent and belongs to the caller.
  CameraSheet* make() {
    auto* sheet = new CameraSheet(std::make_unique<ScriptedCamera>(script),
                                  [this](std::optional<QByteArray> photo) { finished.push_back(std::move(photo)); });
    sheet->show();
    settle();
    return sheet;
  }
  // Scheduler tasks and Qt events can each queue work for the other, hence several rounds of both.
  // It does not wait for other threads.
  void settle() {
    for (int i = 0; i < 5; ++i) {
      vs.runUntilIdle();
      testsupport::pumpPending();
    }
  }
};

// False both for a hidden button and for a name that finds none. isVisible() also needs the sheet
// itself to be on screen.
bool cameraButtonShown(CameraSheet* sheet, const char* name) {
  auto* button = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
  return button && button->isVisible();
}

TEST(CameraSheetWidgetTest, ButtonsFollowThePhaseAndUsePhotoHandsTheJpegOver) {
  CameraSheetFixture f;
  std::unique_ptr<CameraSheet> sheet(f.make());
  EXPECT_EQ(sheet->model().state.peek().phase, CameraPhase::live);
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-cancel"));
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-shutter"));
  EXPECT_FALSE(cameraButtonShown(sheet.get(), "camera-use-photo"));

  QTest::keyClick(sheet.get(), Qt::Key_Return);  // takes the photo while live
  f.settle();
  EXPECT_EQ(sheet->model().state.peek().phase, CameraPhase::captured);
  EXPECT_FALSE(cameraButtonShown(sheet.get(), "camera-shutter"));
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-retake"));
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-use-photo"));

  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("camera-retake")), Qt::LeftButton);
  f.settle();
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-shutter"));
  QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("camera-shutter")), Qt::LeftButton);
  // The photo is encoded on the camera's own thread.
  ASSERT_TRUE(testsupport::pumpUntil([&] {
    f.settle();
    return sheet->model().state.peek().phase == CameraPhase::captured;
  }));
  QTest::keyClick(sheet.get(), Qt::Key_Return);  // uses it once captured
  f.settle();
  ASSERT_EQ(f.finished.size(), 1u);
  ASSERT_TRUE(f.finished[0].has_value());
  EXPECT_FALSE(QImage::fromData(*f.finished[0], "JPEG").isNull());
  // At least one stop is required; a further one while the sheet closes is allowed.
  EXPECT_GE(f.script->stops, 1);
  EXPECT_FALSE(sheet->isVisible());
}

TEST(CameraSheetWidgetTest, EscapeCancelsAndAFailureLeavesOnlyCancel) {
  CameraSheetFixture f;
  // Set before make(), which already starts the camera.
  f.script->startFails = CameraError::noCamera;
  std::unique_ptr<CameraSheet> sheet(f.make());
  EXPECT_EQ(sheet->model().state.peek().message, CameraModel::kNoCameraText);
  EXPECT_TRUE(cameraButtonShown(sheet.get(), "camera-cancel"));
  for (const char* name : {"camera-shutter", "camera-retake", "camera-use-photo"}) EXPECT_FALSE(cameraButtonShown(sheet.get(), name));
  QTest::keyClick(sheet.get(), Qt::Key_Escape);
  f.settle();
  ASSERT_EQ(f.finished.size(), 1u);
  EXPECT_FALSE(f.finished[0].has_value());
  EXPECT_GE(f.script->stops, 1);
  sheet->reject();  // a second close hands nothing over again
  EXPECT_EQ(f.finished.size(), 1u);
}

}  // namespace
