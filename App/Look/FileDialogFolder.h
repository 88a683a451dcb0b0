#pragma once

// Where the app's file dialogs open: the folder of the last file the user chose in one of them during this run,
// else the home folder; never the process's working folder, which for an app started from a desktop launcher is an
// arbitrary place (often "/").
//
//   const QString path = QFileDialog::getSaveFileName(this, tr("Share"), FileDialogFolder::proposed("Message.txt"), …);
//   if (!path.isEmpty()) FileDialogFolder::chosen(path);
//
// What is remembered belongs to one app: its composition keeps a Remembered and puts it in place for its lifetime
// (Scoped), so two apps of one process remember each their own. With none in place the dialogs open in the home
// folder and remember nothing. Main thread only.

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace orvek::FileDialogFolder {

// The folder of the file last chosen.
struct Remembered {
  QString folder;
};

// Puts `remembered` in place for its lifetime.
class Scoped {
 public:
  explicit Scoped(Remembered& remembered);
  ~Scoped();
  Scoped(const Scoped&) = delete;
  Scoped& operator=(const Scoped&) = delete;

 private:
  Remembered* previous_;
};

// The folder a dialog opens in.
QString folder();
// `name` in that folder: the proposed file of a save dialog.
QString proposed(const QString& name);
// Remembers the folder of a chosen file (or of the first of several) for the next dialog; empty choices are ignored.
void chosen(const QString& path);
void chosen(const QStringList& paths);

}  // namespace orvek::FileDialogFolder
