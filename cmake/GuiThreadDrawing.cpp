// The main thread draws its own pictures, compiled into every program that shows widgets (orvek_gui_drawing).
//
// Qt's raster engine cuts a fill, a stroke, a blend or an image conversion of more than about a hundred lines into
// pieces, hands them to the global thread pool and waits until the pool's threads have drawn them all, unless the
// thread that draws is one of that pool's own (then it draws them itself: the pool's threads cannot wait for each
// other). It asks the pool with QThreadPool::contains. For the main thread that hand-off costs more than the drawing:
// each piece wakes a sleeping thread, and the window's paint waits for the last to wake. A translucent rounded border
// around a 600-line table took 0.72 ms on the main thread, 0.05 ms drawn by the thread itself; a translucent fill 15
// pixels wide and 600 lines tall 0.12 ms against 0.01. Every paint of a tall translucent or anti-aliased shape (the
// transcript's scroll bar as a reply grows, a table's border) paid it.
//
// This program's QThreadPool::contains answers yes for the main thread asked about the global pool, so the raster
// engine draws the main thread's pictures on the main thread. The pieces are drawn by the same code either way, so
// every pixel is the one the pool's threads would have drawn. Every other question goes to Qt's own answer. Only
// other libraries see this definition (Qt's own calls inside its core library bind to its own), and nothing in this
// project asks the pool that question.

#include <QtCore/QCoreApplication>
#include <QtCore/QThread>
#include <QtCore/QThreadPool>

#include <dlfcn.h>

bool QThreadPool::contains(const QThread* thread) const {
  using Contains = bool (*)(const QThreadPool*, const QThread*);
  static const auto qtContains =
      reinterpret_cast<Contains>(dlvsym(RTLD_NEXT, "_ZNK11QThreadPool8containsEPK7QThread", "Qt_6"));
  const QCoreApplication* app = QCoreApplication::instance();
  if (app && thread == app->thread() && this == QThreadPool::globalInstance()) return true;
  // Without Qt's answer a caller is told to do its work itself, which holds on any thread.
  return qtContains ? qtContains(this, thread) : true;
}
