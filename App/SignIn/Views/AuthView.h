#pragma once

// The screen a window shows while no account is signed in: logo, product name and tagline, the sign-in button and
// the privacy and terms links. Every element carries its identifier as object name.

#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "App/SignIn/AuthScreenModel.h"

class QLabel;
class QPushButton;

namespace orvek {

class AuthView : public QWidget {
  Q_OBJECT
 public:
  explicit AuthView(std::shared_ptr<AuthScreenModel> model, QWidget* parent = nullptr);

  AuthScreenModel& model() { return *model_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // Link and separator colours from the current palette.
  void restyle();

 private:
  std::shared_ptr<AuthScreenModel> model_;
  std::vector<QLabel*> links_;
};

// The product's logo drawn at any size (the "auth-logo" image).
QPixmap orvyLogo(int size, qreal devicePixelRatio = 1.0);

}  // namespace orvek
