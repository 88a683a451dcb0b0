// The camera still against GStreamer's test picture: frames arrive, the next one becomes a JPEG file once, and a
// source that is missing or stopped answers with the camera's own errors.

#include <gtest/gtest.h>

#include <QtGui/QImage>

#include "App/Camera/CameraStill.h"
#include "Platform/VirtualScheduler.h"
#include "TestSupport/RunTask.h"

namespace {

using namespace orvek;

CameraError errorOf(platform::VirtualScheduler& vs, QCoro::Task<void>&& task) {
  try {
    testsupport::runTask(vs, std::move(task));
  } catch (const CameraStillError& error) {
    return error.code;
  }
  ADD_FAILURE() << "no camera error";
  return CameraError::captureFailed;
}

TEST(CameraStill, TakesAJpegFromATestPictureAndRefusesAfterStop) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CameraStill still(std::make_unique<GStreamerCameraSource>("videotestsrc"));
  testsupport::runTask(vs, still.start());

  const QByteArray jpeg = testsupport::runTask(vs, still.capture());
  ASSERT_GT(jpeg.size(), 100);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
  const QImage decoded = QImage::fromData(jpeg, "JPEG");
  ASSERT_FALSE(decoded.isNull());
  EXPECT_EQ(decoded.size(), still.previewFrame().size());
  EXPECT_GE(still.frameCount(), 1u);

  testsupport::runTask(vs, still.stop());
  testsupport::runTask(vs, still.stop());  // a second stop is harmless
  EXPECT_THROW(testsupport::runTask(vs, still.capture()), CameraStillError);
}

TEST(CameraStill, MissingElementCannotStartAndNothingStartedCannotCapture) {
  platform::VirtualScheduler vs;
  platform::ScopedScheduler installed{vs};
  CameraStill missing(std::make_unique<GStreamerCameraSource>("orveknosuchcamera"));
  EXPECT_EQ(errorOf(vs, missing.start()), CameraError::couldNotStart);

  CameraStill idle(std::make_unique<GStreamerCameraSource>("videotestsrc"));
  try {
    testsupport::runTask(vs, idle.capture());
    ADD_FAILURE() << "captured without a start";
  } catch (const CameraStillError& error) {
    EXPECT_EQ(error.code, CameraError::captureFailed);
  }
}

TEST(CameraStill, EncodesOnceToJpegAndRefusesANullFrame) {
  QImage frame(64, 48, QImage::Format_RGBX8888);
  frame.fill(QColor(200, 40, 40));
  const QByteArray bytes = CameraStill::encodeJPEG(frame);
  const QImage back = QImage::fromData(bytes, "JPEG");
  ASSERT_EQ(back.size(), QSize(64, 48));
  EXPECT_NEAR(qRed(back.pixel(10, 10)), 200, 8);
  EXPECT_TRUE(CameraStill::encodeJPEG(QImage()).isEmpty());
}

TEST(CameraStill, DevicesOfTheMonitorHaveNodes) {
  // A machine without a camera lists none; every listed one names its device node.
  for (const auto& device : videoCaptureDevices()) EXPECT_FALSE(device.path.empty()) << device.name;
}

}  // namespace
