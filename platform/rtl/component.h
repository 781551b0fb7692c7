#pragma once
// TComponent: the base of every component that lives in an ownership tree.
//
// Ownership: a component inserted into an owner (InsertComponent, or
// CreateComponent below) is owned by it through std::unique_ptr and freed
// with it, last first. RemoveComponent hands ownership back to the caller.
// A component without owner belongs to whoever holds its unique_ptr.
//
// Notifications: inserting or removing a component sends
// Notification(component, opInsert / opRemove) to the owner, which passes it
// on to every component it owns. FreeNotification links two components so
// that each hears opRemove when the other is destroyed. During an opRemove
// sent from a destructor the component may be partly destroyed: receivers
// compare it, they do not call it.
//
// State: csLoading between BeginLoading and Loaded, csDesigning while a
// designer edits the component, csDestroying from the start of destruction.
//
// Not thread-safe: a component tree is used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/rtl/exception.h"
#include "platform/rtl/visibility.h"

namespace platform HALVEX_PUBLIC {

class TComponent;

enum TOperation : std::uint8_t { opInsert, opRemove };

enum TComponentStateFlag : std::uint8_t { csLoading = 1, csDesigning = 2, csDestroying = 4 };
// A set of TComponentStateFlag bits.
using TComponentState = std::uint8_t;

// An event that only names its sender.
using TNotifyEvent = std::function<void(TComponent& sender)>;

// A component name that is not an identifier, or one already used by a
// sibling.
class EComponentError : public Exception {
 public:
  using Exception::Exception;
};

// The base of components: an owner that frees what it owns, a name, and notifications.
class TComponent {
 public:
  TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;
  // Sets csDestroying, tells the free-notification partners, then frees the
  // owned components, last first.
  virtual ~TComponent();

  // The owner, or null. Not owned.
  TComponent* Owner() const noexcept { return owner_; }

  const std::string& Name() const noexcept { return name_; }
  // Empty, or an identifier (letter or '_', then letters, digits, '_') that
  // no other component of the same owner carries (ignoring ASCII case);
  // otherwise EComponentError and the name stays.
  virtual void SetName(std::string name);

  TComponentState ComponentState() const noexcept { return state_; }
  bool InState(TComponentStateFlag flag) const noexcept { return (state_ & flag) != 0; }

  std::int32_t ComponentCount() const noexcept { return static_cast<std::int32_t>(components_.size()); }
  // REQUIRES: 0 <= index < ComponentCount() (ERangeError otherwise).
  TComponent& Components(std::int32_t index) const;
  // The owned component of that name (ignoring ASCII case), or null.
  TComponent* FindComponent(std::string_view name) const noexcept;

  // Takes ownership of `component` (appended last), gives it csDesigning
  // when this one has it, and sends Notification(component, opInsert).
  // REQUIRES: the component has no owner. Its name must be free among this
  // component's components (EComponentError, and the component is freed).
  TComponent& InsertComponent(std::unique_ptr<TComponent> component);
  // Sends Notification(component, opRemove), takes the component out and
  // returns it; null when this is not its owner.
  std::unique_ptr<TComponent> RemoveComponent(TComponent& component);

  // Links this component and `component` both ways: each hears opRemove when
  // the other is destroyed. Components of the same owner hear it through
  // the owner already and are not linked.
  void FreeNotification(TComponent& component);
  void RemoveFreeNotification(TComponent& component) noexcept;

  // Told of inserted and removed components. The base forgets a removed
  // free-notification partner and passes the notice to its own components.
  virtual void Notification(TComponent& component, TOperation operation);

  // Sets csLoading on this component and every component it owns, as a form
  // reader does before assigning stored properties.
  void BeginLoading();
  // Calls Loaded on this component, then on its components, depth first.
  void EndLoading();
  // Called once the stored properties are assigned; the base clears csLoading.
  virtual void Loaded();

  void SetDesigning(bool designing, bool setChildren = true);

  // Sets csDestroying on this component and on its components. Destructors
  // of subclasses call it first so that what they free can see the state.
  void Destroying() noexcept;

 protected:
  // Frees the owned components, last first; each is taken out of the list
  // before it is freed, so it no longer sees its owner.
  void DestroyComponents() noexcept;
  // Sends opRemove to every free-notification partner and drops the links.
  // Subclasses whose partners need them whole call it from their destructor.
  void RemoveFreeNotifications() noexcept;

 private:
  static bool IsValidIdent(std::string_view name) noexcept;
  void ValidateName(std::string_view name, const TComponent* renamed) const;

  TComponent* owner_ = nullptr;                       // not owned
  std::vector<std::unique_ptr<TComponent>> components_;  // creation order
  std::vector<TComponent*> freeNotifies_;             // not owned; links are two-way
  std::string name_;
  TComponentState state_ = 0;
};

// Constructs a T owned by `owner` and returns it. T's constructor receives
// &owner first when it accepts it, so that it can look at its future owner.
template <typename T, typename... Args>
T& CreateComponent(TComponent& owner, Args&&... args) {
  static_assert(std::is_base_of_v<TComponent, T>);
  std::unique_ptr<T> made;
  if constexpr (std::is_constructible_v<T, TComponent*, Args...>)
    made = std::make_unique<T>(&owner, std::forward<Args>(args)...);
  else
    made = std::make_unique<T>(std::forward<Args>(args)...);
  T& result = *made;
  owner.InsertComponent(std::move(made));
  return result;
}

}  // namespace platform
