#pragma once

// The parts of the conversation screen (ChannelView): the loading placeholder, the unable-to-load view, the
// new-conversation welcome, the banner slot with its connection banner, the status pill, the agent-upgrade callout,
// the archived bar, the new-conversation options card and the plain transcript the transcript area shows until a
// transcript list is supplied. Each shows what its owner hands it; texts and rules come from App/Conversation.

#include <QtCore/QPointer>
#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Conversation/ChannelScreenRules.h"
#include "App/Conversation/ComposerScreenState.h"
#include "App/Conversation/NewConversationOptions.h"
#include "App/Conversation/VMChooser.h"
#include "Platform/Scheduler.h"
#include "Platform/TaskScope.h"

class QLabel;
namespace orvek {
class LineField;
}  // namespace orvek
class QListWidget;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QGraphicsOpacityEffect;

namespace orvek {

class AccountsSource;
class ChannelSelectionState;
class ChannelTranscriptState;
class ChannelViewModel;

namespace channelview {

// Stays transparent for `delay` seconds after it is (re)armed, then shows its content: at once, or fading in over
// `fadeSeconds` with an ease-out curve, timed on the app's clock.
class DelayedReveal {
 public:
  explicit DelayedReveal(QWidget* widget, double fadeSeconds = 0);
  void arm(double delaySeconds, const platform::TaskScope& tasks);
  bool revealed() const { return revealed_; }
  double opacity() const;

 private:
  void set(bool shown);
  void fadeStep(const platform::TaskScope& tasks);
  QGraphicsOpacityEffect* effect_;
  double fadeSeconds_;
  bool revealed_ = false;
  platform::ContinuousInstant fadeStart_{};
  platform::ScopedTimer timer_;
};

// "Loading conversation…", the progress line, a bar or spinner, and the slug; shown after half a second.
class LoadingPlaceholder : public QWidget {
  Q_OBJECT
 public:
  explicit LoadingPlaceholder(const QString& objectName, QWidget* parent = nullptr);
  void setProgress(const std::optional<std::string>& slug, std::int64_t bytes, std::int64_t messages,
                   std::optional<std::int64_t> expected, bool streamConnected);
  // Starts the half-second wait again (the screen began to show the placeholder).
  void restartReveal();
  bool revealed() const { return reveal_.revealed(); }
  double revealOpacity() const { return reveal_.opacity(); }
  QString progressText() const;

 private:
  QLabel* progress_;
  QProgressBar* bar_;
  QLabel* slug_;
  DelayedReveal reveal_;
  platform::TaskScope tasks_;
};

// "Unable to Load": the description, "Sign In" (a signed-out account) and "Retry".
class UnableToLoadView : public QWidget {
  Q_OBJECT
 public:
  explicit UnableToLoadView(QWidget* parent = nullptr);
  void show(const std::string& description, bool offersSignIn);
  QPushButton* signIn() const { return signIn_; }
  QPushButton* retry() const { return retry_; }

 private:
  QLabel* description_;
  QPushButton* signIn_;
  QPushButton* retry_;
};

// A content-unavailable view: a symbol, a label and a description, optionally with one button.
QWidget* makeUnavailableView(const QString& objectName, const std::string& symbol, const QString& label,
                             const QString& description, QWidget* parent, QPushButton** button = nullptr,
                             const QString& buttonText = {}, const QString& buttonName = {});

// The welcome of a new conversation, at the bottom of the screen above the composer.
QWidget* makeWelcome(QWidget* parent);

// The archived bar: the note and "Unarchive" (disabled with a progress text while the unarchive runs).
QWidget* makeArchivedBar(QWidget* parent, QPushButton** unarchive);

// The banner slot: the signed-out notice of the account, the connection banner, or nothing.
class BannerSlot : public QWidget {
  Q_OBJECT
 public:
  BannerSlot(std::shared_ptr<AccountsSource> accounts, QWidget* parent = nullptr);
  // `accountID`: the signed-out account (kind signedOut).
  void show(const ChannelScreen::Banner& banner, const std::optional<std::string>& accountID,
            std::function<void()> onRetry);
  bool expanded() const { return expanded_; }
  void toggleExpanded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyExpansion();
  std::shared_ptr<AccountsSource> accounts_;
  ChannelScreen::Banner shown_;
  std::optional<std::string> noticeAccount_;
  std::function<void()> onRetry_;
  bool expanded_ = false;
  QWidget* notice_ = nullptr;
  QFrame* banner_ = nullptr;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* detail_ = nullptr;
};

// The composer's pop-up suggestion menu, drawn while the bridge holds one: one row per item, the highlighted one
// selected; choosing a row hands its id to the bridge's `picked`. Its identifier is the menu's kind + "-menu".
class ComposerMenuOverlay : public QFrame {
  Q_OBJECT
 public:
  ComposerMenuOverlay(ComposerMenuBridge& bridge, QWidget* parent = nullptr);
  QStringList rows() const;
  void choose(int row);

 Q_SIGNALS:
  void menuChanged();

 private:
  void render();
  ComposerMenuBridge& bridge_;
  QListWidget* list_;
};

// The catching-up (or working) pill above the composer.
class StatusPillView : public QFrame {
  Q_OBJECT
 public:
  explicit StatusPillView(QWidget* parent = nullptr);
  void setState(const std::optional<StatusPillState>& state);
  bool isExpanded() const { return expanded_; }
  bool revealed() const { return reveal_.revealed(); }
  QString titleText() const;
  QString detailText() const;

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void renderTexts();
  void styleCard();
  QFrame* card_ = nullptr;
  std::optional<StatusPillState> state_;
  std::string taskKey_;
  bool expanded_ = false;
  QToolButton* toggle_;
  QLabel* title_;
  QLabel* catchUp_;
  QLabel* detail_;
  QLabel* chevron_;
  QLabel* panel_;
  DelayedReveal reveal_;
  platform::TaskScope tasks_;
};

// The agent-upgrade card over the transcript area.
class UpgradeCallout : public QWidget {
  Q_OBJECT
 public:
  UpgradeCallout(std::function<void()> onUpgrade, std::function<void()> onDismiss, QWidget* parent = nullptr);
};

// The searchable VM picker: the chooser's candidates in their sections, narrowed by the search text; Up and Down move
// the highlight through the shown choices in display order, Return picks it, Escape closes. Picking a VM (or "New
// VM…") runs the chooser's action and closes the picker.
class VMPickerPopover : public QFrame {
  Q_OBJECT
 public:
  VMPickerPopover(std::string currentVMName, VMChooser chooser, platform::Instant now, QWidget* parent = nullptr);
  void setQuery(const QString& query);
  // The rows shown, in order: section titles as "# <title>", VMs by name, and "+ New VM…".
  QStringList shownRows() const;
  std::optional<std::string> highlighted() const;
  // Picks the highlighted VM, as Return does.
  void pickHighlighted();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild();
  void moveHighlight(int delta);
  void pick(const std::optional<std::string>& vmName);

  std::string current_;
  VMChooser chooser_;
  platform::Instant now_;
  std::vector<VMChoice> candidates_;
  std::vector<std::string> order_;
  int highlight_ = -1;
  LineField* search_;
  QListWidget* list_;
};

// The options of a new conversation: VM, profile, model, reasoning and directory rows with their menus.
class NewConversationOptionsCard : public QFrame {
  Q_OBJECT
 public:
  NewConversationOptionsCard(std::shared_ptr<ChannelViewModel> model, std::optional<VMChooser> chooser,
                             std::function<void()> onTapDir, QWidget* parent = nullptr);
  // The menu last built for a row (kept until the next one), for tests and pictures.
  QMenu* lastMenu() const { return lastMenu_; }
  // The VM picker while it is open.
  VMPickerPopover* vmPicker() const { return vmPicker_; }
  // Chooses a menu entry by its value, as a click on it does.
  void choose(const NewConversationOptions::MenuItem& item, const std::string& row);

 private:
  void render();
  void openMenu(const std::string& row, QWidget* anchor);
  std::vector<NewConversationOptions::MenuItem> menuItems(const std::string& row) const;
  void runProfileRequest(std::function<QCoro::Task<void>()> request);
  void askNewProfileName();
  void showVMPicker();

  std::shared_ptr<ChannelViewModel> model_;
  std::optional<VMChooser> chooser_;
  std::function<void()> onTapDir_;
  int profileRequests_ = 0;
  QPointer<QMenu> lastMenu_;
  QPointer<VMPickerPopover> vmPicker_;
  QWidget* vmRow_;
  QWidget* profileRow_;
  QWidget* profileLoadingRow_;
  QWidget* profileDivider_;
  QWidget* modelRow_;
  QWidget* reasoningRow_;
  QWidget* reasoningDivider_;
  QWidget* dirRow_;
  std::optional<std::string> profilesLoadedFor_;
  platform::TaskScope tasks_;
};

// The transcript the area shows until a transcript list is supplied: the latest messages as plain text, rebuilt only
// when the transcript's rows change.
class PlainTranscriptView : public QWidget {
  Q_OBJECT
 public:
  // What the view reads of the conversation: its name and its transcript (each part keeps its model alive).
  struct Parts {
    std::shared_ptr<const ChannelSelectionState> selection;
    std::shared_ptr<const ChannelTranscriptState> transcript;
  };
  explicit PlainTranscriptView(Parts parts, QWidget* parent = nullptr);
  int renders() const { return renders_; }

 private:
  Parts parts_;
  QLabel* header_;
  QLabel* text_;
  int renders_ = 0;
};

}  // namespace channelview
}  // namespace orvek
