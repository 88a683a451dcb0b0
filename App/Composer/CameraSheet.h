#pragma once

// The camera sheet: one still photo from the camera, handed to the composer as the bytes of a JPEG file.
// CameraModel holds the phase (starting, live, capturing, captured, unavailable, denied) over a CameraStill;
// CameraSheet is the dialog: a 480 × 360 stage with the live preview, the photo or a message, and the buttons of
// the phase. Access to the camera counts as granted: the desktop has no permission prompt for it.

#include <QtCore/QByteArray>
#include <QtWidgets/QDialog>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Camera/CameraStill.h"
#include "Platform/Observation.h"
#include "Platform/TaskScope.h"

class QLabel;
class QPushButton;
class QTimer;

namespace orvek {

class CameraModel {
 public:
  enum class Phase { captured, unavailable, starting, live, capturing, denied };
  struct State {
    Phase phase = Phase::starting;
    QByteArray photo;     // captured
    std::string message;  // unavailable
    friend bool operator==(const State&, const State&) = default;
  };

  static constexpr const char* kNoCameraText = "This computer doesn’t have a camera.";
  static constexpr const char* kCouldNotStartText = "The camera couldn’t start.";
  static constexpr const char* kPhotoFailedText = "The photo didn’t take. Try again.";
  static constexpr const char* kDeniedText = "Orvek can’t use the camera. Allow it in your desktop’s privacy settings.";

  explicit CameraModel(std::unique_ptr<CameraSource> source, std::function<bool()> accessGranted = {});

  platform::Observed<State> state;
  CameraStill& still() { return *still_; }
  std::shared_ptr<CameraStill> stillHandle() const { return still_; }

  // Starts the camera: live, denied, or unavailable with the no-camera or could-not-start text.
  QCoro::Task<void> start();
  // Takes one photo while live: captured, or unavailable with the failed-photo text.
  QCoro::Task<void> capture();
  // Drops the photo and goes back to the running preview.
  void retake();

 private:
  std::shared_ptr<CameraStill> still_;
  std::function<bool()> accessGranted_;
};

class CameraStage;

class CameraSheet : public QDialog {
  Q_OBJECT

 public:
  // `onFinish` gets the photo's bytes for Use Photo and nothing for Cancel; it runs before the camera has stopped.
  CameraSheet(std::unique_ptr<CameraSource> source, std::function<void(std::optional<QByteArray>)> onFinish,
              QWidget* parent = nullptr);
  ~CameraSheet() override;

  CameraModel& model() { return model_; }
  // Escape and closing the window cancel: the camera stops and `onFinish` gets nothing.
  void reject() override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();
  void finish(std::optional<QByteArray> photo);
  void stopCamera();

  CameraModel model_;
  std::function<void(std::optional<QByteArray>)> onFinish_;
  CameraStage* stage_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* shutter_ = nullptr;
  QPushButton* retake_ = nullptr;
  QPushButton* usePhoto_ = nullptr;
  QTimer* preview_ = nullptr;
  bool started_ = false;
  bool finished_ = false;
  platform::TaskScope tasks_;
};

// Opens the sheet on the first camera the desktop offers; it deletes itself when closed.
CameraSheet* presentCameraSheet(QWidget* parent, std::function<void(std::optional<QByteArray>)> onFinish);

}  // namespace orvek
