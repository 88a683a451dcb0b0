#pragma once

// Routes the commands of one window (its menus and keys) to the handlers its views register, and holds what the
// window's views share with its commands: the VM on screen with what the menu can do with it, the values features
// keep current by type (the conversation the conversation commands act on) and the conversation to focus next.
//
// A command is named by an open identifier, a dashed name that the feature running it declares beside its install
// function, in the namespace `commands`, the way presentations are named:
//
//   namespace commands {
//   inline constexpr CommandID newVM{"new-vm"};   // App/Commands/MenuCommands.h
//   }
//   router.setSlot(commands::newVM, owner, [this] { createVM(); });   // the view that handles it
//   router.run(commands::newVM);                                      // the menu item
//
// Each command has one slot: the action to run and the view that registered it. Writing a slot always notifies its
// observers; `unregister` clears a slot only for the view that holds it, so a slot another view has taken over
// meanwhile stays, whatever order appearance and disappearance arrive in. The router knows no command by name.
//
// Main thread only.

#include <QtCore/QUuid>

#include <compare>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>

#include "App/Tabs/Tab.h"
#include "Platform/Observation.h"

namespace orvek {

class TabsModel;

class CommandID {
 public:
  constexpr explicit CommandID(std::string_view name) : name_(name) {}
  // The dashed name ("new-tab", "find-in-sidebar").
  constexpr std::string_view name() const { return name_; }
  friend constexpr bool operator==(const CommandID&, const CommandID&) = default;
  friend constexpr auto operator<=>(const CommandID&, const CommandID&) = default;

 private:
  std::string_view name_;
};

// What the menu can do with the VM whose detail screen is on screen; the detail fills it and replaces it whenever its
// mode, call or web state changes. Absent closures mean the command is unavailable in that state.
struct VMActions {
  QUuid owner;
  std::string vmName;
  // "[user@]host[:port]"; present only when the user has shell access to the VM.
  std::optional<std::string> sshHost;
  std::function<void(VMMode)> selectMode;
  VMMode selectedMode = VMMode::chat;
  std::function<void(TabKind)> openGit;
  std::function<void()> startCall;
  bool callIsActive = false;
  std::function<void()> openInBrowser;
  std::function<void()> webHome;
  std::function<void()> webReload;
};

class CommandRouter {
 public:
  struct Slot {
    std::optional<QUuid> owner;
    std::function<void()> action;
  };

  CommandRouter();
  ~CommandRouter();
  CommandRouter(const CommandRouter&) = delete;
  CommandRouter& operator=(const CommandRouter&) = delete;

  TabsModel* tabs = nullptr;
  // The VM on screen and what the menu can do with it.
  platform::Observed<std::optional<VMActions>> vm;

  // The command's slot: an observed read (`slot`) or a plain one (`peekSlot`); none while nobody holds it.
  const std::optional<Slot>& slot(CommandID command) const { return field(command).get(); }
  const std::optional<Slot>& peekSlot(CommandID command) const { return field(command).peek(); }
  void setSlot(CommandID command, const QUuid& owner, std::function<void()> action) {
    field(command).setAlways(Slot{owner, std::move(action)});
  }
  // Clears the slot only while `owner` holds it.
  void unregister(CommandID command, const std::optional<QUuid>& owner) {
    auto& slot = field(command);
    if (slot.peek() && slot.peek()->owner == owner) slot.setAlways(std::nullopt);
  }
  // Runs the slot's action; false when the slot is empty.
  bool run(CommandID command) {
    const auto slot = field(command).peek();
    if (!slot || !slot->action) return false;
    slot->action();
    return true;
  }
  // The action of the first of `commands` whose slot has one, in that order (observed reads); none when none has.
  std::function<void()> firstAction(std::initializer_list<CommandID> commands) const {
    for (CommandID command : commands) {
      if (const auto& slot = field(command).get(); slot && slot->action) return slot->action;
    }
    return {};
  }

  // Clears `vm` only while `owner` holds it.
  void unregisterVM(const QUuid& owner) {
    const auto& actions = vm.peek();
    if (actions && actions->owner == owner) vm.setAlways(std::nullopt);
  }

  // The value of type T that the window's views keep current for its commands (the conversation the conversation
  // commands act on: the screen shown last in an active place); null until one is set.
  template <class T>
  platform::Observed<std::shared_ptr<T>>& current() {
    auto& held = current_[std::type_index(typeid(T))];
    if (!held) held = std::make_unique<Current<T>>();
    return static_cast<Current<T>&>(*held).value;
  }

  // The id of the tab whose conversation should take the keyboard focus next. Storing the value it already holds
  // notifies nobody.
  const std::optional<std::string>& chosenChatFocus() const { return chosenChatFocus_.get(); }
  void setChosenChatFocus(std::optional<std::string> tabID) { chosenChatFocus_.set(std::move(tabID)); }

 private:
  struct CurrentBase {
    virtual ~CurrentBase() = default;
  };
  template <class T>
  struct Current : CurrentBase {
    platform::Observed<std::shared_ptr<T>> value;
  };

  // A command's slot, made empty on first use (a read of a slot nobody set yet still hears its first registration).
  platform::Observed<std::optional<Slot>>& field(CommandID command) const;

  mutable std::map<std::string, std::unique_ptr<platform::Observed<std::optional<Slot>>>, std::less<>> slots_;
  std::map<std::type_index, std::unique_ptr<CurrentBase>> current_;
  platform::Observed<std::optional<std::string>> chosenChatFocus_;
};

}  // namespace orvek
