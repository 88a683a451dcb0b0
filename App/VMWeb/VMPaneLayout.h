#pragma once

// The VM screen's pane area: every pane takes a role (full, chat, web or divider), and the layout places the web
// pane beside the chat at a split, with a 12-point divider between them, or gives every pane the whole area when
// there is no split. The chat is never narrower than 340 points, and the web pane keeps 360 points whenever the area
// is at least 712 points wide. A drag on the divider stands for a new split or for closing one of the two panes; the
// pane a drag would close is drawn dimmed.
//
//   auto* layout = new VMPaneLayout(area);          // no split: every pane fills the area
//   layout->addPane(chat, VMPaneRole::chat);
//   layout->addPane(web, VMPaneRole::web);
//   layout->setSplit(0.5);                          // chat on the left half, the web pane beside it

#include <QtCore/QRectF>
#include <QtWidgets/QLayout>

#include <optional>
#include <vector>

namespace orvek {

enum class VMPaneRole { full, chat, web, divider };

namespace WebBesideChat {

// What a drag on the divider stands for.
struct DragOutcome {
  enum class Kind { resize, closeWeb, closeChat };
  Kind kind = Kind::resize;
  double fraction = 0;  // resize only

  static DragOutcome resize(double f) { return {Kind::resize, f}; }
  static DragOutcome closeWeb() { return {Kind::closeWeb, 0}; }
  static DragOutcome closeChat() { return {Kind::closeChat, 0}; }
  friend bool operator==(const DragOutcome& a, const DragOutcome& b) {
    return a.kind == b.kind && (a.kind != Kind::resize || a.fraction == b.fraction);
  }
};

// The stored setting of the split, a number with default 0.5 (read by nothing yet).
inline constexpr char kFractionKey[] = "webBesideChat.fraction";
inline constexpr double kDefaultFraction = 0.5;

// The opacity a pane of the role is drawn at under a drag outcome: 0.4 for the pane the outcome would close, 1
// otherwise (on top of whatever the screen's mode gives it).
double paneOpacity(VMPaneRole role, const std::optional<DragOutcome>& outcome);

}  // namespace WebBesideChat

struct VMPaneFrames {
  QRectF chat;
  QRectF web;
  QRectF divider;
  friend bool operator==(const VMPaneFrames&, const VMPaneFrames&) = default;
};

class VMPaneLayout : public QLayout {
 public:
  static constexpr double kDividerWidth = 12;
  static constexpr double kMinimumChatWidth = 340;
  static constexpr double kMinimumWebWidth = 360;

  explicit VMPaneLayout(QWidget* parent = nullptr);
  ~VMPaneLayout() override;

  // The three frames in the bounds, without or with a split (the chat pane's fraction of the available width).
  static VMPaneFrames paneFrames(const QRectF& bounds, std::optional<double> split);
  // The frame of a role.
  static QRectF frame(const VMPaneFrames& frames, const QRectF& bounds, VMPaneRole role);

  void addPane(QWidget* widget, VMPaneRole role);
  void setRole(QWidget* widget, VMPaneRole role);
  VMPaneRole role(const QWidget* widget) const;
  std::optional<double> split() const { return split_; }
  // A change of split is applied at once, not animated.
  void setSplit(std::optional<double> split);

  // QLayout
  void addItem(QLayoutItem* item) override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  int count() const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

 private:
  struct Pane {
    QLayoutItem* item;
    VMPaneRole role;
  };
  std::vector<Pane> panes_;
  std::optional<double> split_;
};

}  // namespace orvek
