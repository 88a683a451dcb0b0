#pragma once

// The one-click VM filter offered while typing a search in the conversations mode: a small capsule outlined in the
// accent colour reading "+ vm:<name>". Clicking it makes the VM a filter (HomeFeedModel::chooseFilterSuggestion).
//
//   auto* button = new HomeFeedFilterSuggestionButton("web", parent);   // "home-filter-suggest-web"
//   connect(button, &QAbstractButton::clicked, ...);

#include <QtWidgets/QAbstractButton>

#include <string>

namespace orvek {

class HomeFeedFilterSuggestionButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit HomeFeedFilterSuggestionButton(const std::string& vmName, QWidget* parent = nullptr);
  const std::string& vmName() const { return vmName_; }
  // Its ideal size: it never wraps or stretches.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Only the capsule takes clicks.
  bool hitButton(const QPoint& pos) const override;

 private:
  std::string vmName_;
  QFont symbolFont_;
};

}  // namespace orvek
