#pragma once

// Files a loader of the program's modules must refuse, each with a reason that names the file: a file that is not
// there, a file that is no shared library, and a shared library without the module's entry point (Qt's own).
//
//   testsupport::expectFilesThatAreNoModuleRefused("liborvek-web.so", [](const QString& path, std::string* error) {
//     return loadWebEngineModuleFrom(path, error) != nullptr;
//   });

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtGlobal>

#include <functional>
#include <string>
#include <vector>

#include <dlfcn.h>

namespace testsupport {

// `load` answers whether it took the file for the module, with the reason in its error when it did not.
inline void expectFilesThatAreNoModuleRefused(const char* fileName,
                                              const std::function<bool(const QString&, std::string*)>& load) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const QString text = folder.filePath(QLatin1String(fileName));
  {
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a shared library\n");
  }
  Dl_info info{};
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&qVersion), &info), 0);
  struct Case {
    QString path;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {folder.filePath(QStringLiteral("missing/") + QLatin1String(fileName)), "could not be loaded"},
      {text, "could not be loaded"},
      {QString::fromLocal8Bit(info.dli_fname), "has no entry point"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    std::string error;
    EXPECT_FALSE(load(c.path, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_NE(error.find(c.path.toStdString()), std::string::npos) << error;
  }
}

}  // namespace testsupport
