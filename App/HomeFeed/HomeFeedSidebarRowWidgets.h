#pragma once

// The control rows of the sidebar list: the empty and error states, the accounts refresh warning, the VM filter
// suggestion chips and the archived-section toggle. Each is built from values and reports its buttons through
// callbacks; none keeps feed state.

#include <QtWidgets/QWidget>

#include <functional>
#include <string>
#include <vector>

#include "App/HomeFeed/HomeFeedSidebarRules.h"

class QAbstractButton;
class QPushButton;

namespace orvek {

// One of the five states of an empty feed: a symbol, a title, a description and at most one button ("Retry" or
// "Sign In"), or, while a service-side search runs, a progress indicator with "Searching conversations…".
class HomeFeedSidebarStateView : public QWidget {
  Q_OBJECT

 public:
  HomeFeedSidebarStateView(const SidebarStateChoice& choice, std::function<void()> onButton,
                           QWidget* parent = nullptr);
  const SidebarStateChoice& choice() const { return choice_; }
  QPushButton* button() const { return button_; }

 private:
  SidebarStateChoice choice_;
  QPushButton* button_ = nullptr;
};

// "Couldn’t refresh: …." with "Some VMs may be missing or out of date." and "Retry".
class HomeFeedSidebarRefreshErrorView : public QWidget {
  Q_OBJECT

 public:
  HomeFeedSidebarRefreshErrorView(const std::vector<std::string>& labels, std::function<void()> onRetry,
                                  QWidget* parent = nullptr);
};

// One "+ vm:name" chip per suggested VM, wrapping; a click adds that VM to the filter.
class HomeFeedSidebarSuggestionsView : public QWidget {
  Q_OBJECT

 public:
  HomeFeedSidebarSuggestionsView(const std::vector<std::string>& names,
                                 std::function<void(const std::string&)> onChoose, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int layoutChips(int width, bool apply) const;
  std::vector<QAbstractButton*> chips_;
};

}  // namespace orvek
