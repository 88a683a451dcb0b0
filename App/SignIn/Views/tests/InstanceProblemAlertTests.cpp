// The start-up's claim of the one running app when the instance folder keeps the launch from starting: a window says
// what is wrong and what to do, and the launch ends without running an app.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QtCore/QTimer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>

#include "App/SignIn/SingleInstance.h"
#include "App/SignIn/Views/InstanceProblemAlert.h"
#include "TestSupport/TempDir.h"

using namespace orvek;

namespace {

// XDG_RUNTIME_DIR names `folder` while this lives; the injected folder error is cleared at the end.
class ScopedRuntimeFolder {
 public:
  explicit ScopedRuntimeFolder(const std::string& folder) {
    if (const char* now = std::getenv("XDG_RUNTIME_DIR")) previous_ = now;
    ::setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  }
  ~ScopedRuntimeFolder() {
    SingleInstance::setFolderWriteErrorForTesting(0);
    if (previous_) {
      ::setenv("XDG_RUNTIME_DIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }
  ScopedRuntimeFolder(const ScopedRuntimeFolder&) = delete;
  ScopedRuntimeFolder& operator=(const ScopedRuntimeFolder&) = delete;

 private:
  std::optional<std::string> previous_;
};

struct Launched {
  std::optional<int> status;
  bool alertShown = false;
  std::string text;
  std::string informative;
  std::string button;
  std::string stderrText;
};

// One launch's claim as the program entry makes it (the per-user default folder, a plain launch's message), with the
// user at the screen: once the alert shows, it is read and its button pressed.
Launched launch(SingleInstance& instance) {
  Launched out;
  QTimer user;
  user.setInterval(10);
  QObject::connect(&user, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible() || box->objectName() != QStringLiteral("instance-problem-alert")) return;
    out.alertShown = true;
    out.text = box->text().toStdString();
    out.informative = box->informativeText().toStdString();
    if (!box->buttons().isEmpty()) {
      out.button = box->buttons().front()->text().toStdString();
      box->buttons().front()->click();
    }
  });
  user.start();
  testing::internal::CaptureStderr();
  out.status = claimInstanceOrExplain(instance, {}, SingleInstance::messagesForLaunch({}, {}));
  out.stderrText = testing::internal::GetCapturedStderr();
  return out;
}

}  // namespace

// A runtime folder that cannot be written (a read-only file system, a full disk, the folder missing and its parent
// read-only, a folder made read-only) or one that others may open: the launch shows a window that names the true cause
// and what to do, writes the same cause on stderr, and ends with status 1. A later launch in the same state does the
// same rather than start a second app; once the folder takes writes again, a launch becomes the running app.
TEST(InstanceProblemAlert, AFolderThatKeepsTheLaunchFromLockingIsExplainedInAWindow) {
  struct Case {
    std::string name;
    bool folderExists;
    int injected;     // the error every write into the folder meets; 0: the folder's own mode decides
    unsigned mode;    // of an existing folder
    std::string cause;
    std::string remedy;
  };
  std::vector<Case> cases{
      {"read-only file system", true, EROFS, 0700, "cannot be written (Read-only file system)",
       "Its file system is read-only: set XDG_RUNTIME_DIR to a folder of yours on one that can be written"},
      {"full disk", true, ENOSPC, 0700, "cannot be written (No space left on device)", "Free space on its disk"},
      {"missing, in a read-only runtime folder", false, EROFS, 0, "cannot be made (Read-only file system)",
       "Its file system is read-only"},
      {"open to others", true, 0, 0755, "is open to other users (mode 755)", "Close it to others (chmod 700 "},
  };
  // File modes stop every user but root: a private folder made read-only is then a real case of its own.
  if (::getuid() != 0) {
    cases.push_back({"made read-only", true, 0, 0500, "cannot be written (Permission denied)", "writable for you"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir home;
    const std::string runtime = home.filePath("run");
    std::filesystem::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::string folder = runtime + "/dev.orvek.app";
    if (c.folderExists) {
      std::filesystem::create_directory(folder);
      ::chmod(folder.c_str(), c.mode);
    }
    ScopedRuntimeFolder runtimeFolder(runtime);
    SingleInstance::setFolderWriteErrorForTesting(c.injected);

    for (const char* which : {"first launch", "later launch"}) {
      SCOPED_TRACE(which);
      SingleInstance instance;
      const Launched launched = launch(instance);
      EXPECT_EQ(launched.status, 1);
      ASSERT_TRUE(launched.alertShown) << launched.stderrText;
      EXPECT_EQ(launched.text, "Orvek cannot start: the folder " + folder + " " + c.cause + ".");
      EXPECT_NE(launched.informative.find("only one copy of it runs at a time"), std::string::npos)
          << launched.informative;
      EXPECT_NE(launched.informative.find(c.remedy), std::string::npos) << launched.informative;
      EXPECT_EQ(launched.button, "Quit");
      EXPECT_NE(launched.stderrText.find("the folder " + folder + " " + c.cause + "; not starting"),
                std::string::npos)
          << launched.stderrText;
      EXPECT_EQ(launched.stderrText.find("closed to others"), std::string::npos) << launched.stderrText;
    }

    // Mended (writes reach the folder again, its mode owner-only): the next launch is the running app, without a
    // window.
    SingleInstance::setFolderWriteErrorForTesting(0);
    ::chmod(folder.c_str(), 0700);
    SingleInstance mended;
    const Launched running = launch(mended);
    EXPECT_EQ(running.status, std::nullopt) << running.stderrText;
    EXPECT_FALSE(running.alertShown);
    EXPECT_EQ(mended.folderProblem(), std::nullopt);
  }
}

// A launch that hands over to a running app, or that another launch's lock stops for another reason, shows no window:
// only the folder's problems are the user's to mend.
TEST(InstanceProblemAlert, NoWindowWhenTheFolderIsFine) {
  testsupport::TempDir home;
  const std::string runtime = home.filePath("run");
  std::filesystem::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ScopedRuntimeFolder runtimeFolder(runtime);
  SingleInstance first;
  ASSERT_EQ(first.claim({}, 500), std::nullopt);
  // The running app is this process, which answers only from its event loop: the later launch's wait runs out, which
  // is not the folder's doing.
  SingleInstance later;
  testing::internal::CaptureStderr();
  EXPECT_EQ(later.claim({}, 300), 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
  EXPECT_EQ(later.folderProblem(), std::nullopt);
}
