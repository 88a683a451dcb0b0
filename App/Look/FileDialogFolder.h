#pragma once

// Where the app's file dialogs open: the folder of the last file the user chose in one of them during this run,
// else the home folder; never the process's working folder, which for an app started from a desktop launcher is an
// arbitrary place (often "/").
//
//   const QString path = QFileDialog::getSaveFileName(this, tr("Share"), FileDialogFolder::proposed("Message.txt"), …);
//   if (!path.isEmpty()) FileDialogFolder::chosen(path);

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace orvek::FileDialogFolder {

// The folder a dialog opens in.
QString folder();
// `name` in that folder: the proposed file of a save dialog.
QString proposed(const QString& name);
// Remembers the folder of a chosen file (or of the first of several) for the next dialog; empty choices are ignored.
void chosen(const QString& path);
void chosen(const QStringList& paths);

}  // namespace orvek::FileDialogFolder
