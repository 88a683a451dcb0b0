#pragma once

// Small pieces that screens hand down to their views.
//
// EnvironmentAction: a callback with an identity. Two actions are equal when their ids are equal; the callbacks are
// never compared, so a view that holds an action is refreshed only when the action's id changes.
//
//   EnvironmentAction<std::string> fork{ActionId(conversationID), [this](std::string id) { forkConversation(id); }};
//   fork.run("c1");
//
// KeyboardVisibilityModifier: tracks an on-screen keyboard; a desktop has none, so it leaves its content unchanged
// and never writes the binding.

#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "Platform/Observation.h"

namespace orvek {

// A value of any equality-comparable, hashable type, compared and hashed through its own type. Values of different
// types are never equal.
class ActionId {
 public:
  template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, ActionId>)
  explicit ActionId(T&& value) : box_(std::make_shared<Box<std::decay_t<T>>>(std::forward<T>(value))) {}

  std::size_t hash() const { return box_->hash(); }

  friend bool operator==(const ActionId& a, const ActionId& b) { return a.box_->equals(*b.box_); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual bool equals(const Base& other) const = 0;
    virtual std::size_t hash() const = 0;
    virtual const std::type_info& type() const = 0;
  };
  template <typename T>
  struct Box final : Base {
    explicit Box(T v) : value(std::move(v)) {}
    bool equals(const Base& other) const override {
      return other.type() == typeid(T) && static_cast<const Box&>(other).value == value;
    }
    std::size_t hash() const override { return std::hash<T>{}(value); }
    const std::type_info& type() const override { return typeid(T); }
    T value;
  };
  std::shared_ptr<const Base> box_;
};

namespace detail {
template <typename Input>
struct ActionCallback {
  using type = std::function<void(Input)>;
};
template <>
struct ActionCallback<void> {
  using type = std::function<void()>;
};
}  // namespace detail

template <typename Input = void>
struct EnvironmentAction {
  using Callback = typename detail::ActionCallback<Input>::type;

  ActionId id;
  Callback run;

  friend bool operator==(const EnvironmentAction& a, const EnvironmentAction& b) { return a.id == b.id; }
};

struct KeyboardVisibilityModifier {
  platform::Observed<bool>* isVisible = nullptr;
  bool untilHidden = false;
  bool matchKeyboardAnimation = false;

  template <typename Content>
  Content& body(Content& content) const {
    return content;
  }
};

}  // namespace orvek

template <>
struct std::hash<orvek::ActionId> {
  std::size_t operator()(const orvek::ActionId& id) const { return id.hash(); }
};
