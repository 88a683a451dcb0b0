#pragma once

// The profiler's two hosts: the "Profiler" window's content and the home feed's profiler sheet ("Done" closes it).
// Both build the screen with the running build's label, so every capture carries the build it was taken on.

#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include "App/Diagnostics/KorrinView.h"

namespace orvek {

class ProfilerWindow : public QWidget {
 public:
  explicit ProfilerWindow(KorrinView::Environment environment, QWidget* parent = nullptr);
  KorrinView* screen() const { return screen_; }

 private:
  KorrinView* screen_;
};

class ProfilerSheet : public QDialog {
 public:
  explicit ProfilerSheet(KorrinView::Environment environment, QWidget* parent = nullptr);
  KorrinView* screen() const { return screen_; }

 private:
  KorrinView* screen_;
};

}  // namespace orvek
