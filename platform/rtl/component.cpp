/*
 * Keeps the component ownership tree: each owner holds its children as unique_ptr in creation
 * order, names are checked against siblings ignoring ASCII case, and insert and remove notices
 * travel from an owner down through every component it owns. Free-notification links are stored on
 * both partners, so each unlink erases the pointer from both lists. Destruction runs in a fixed
 * order: csDestroying over the whole subtree, then the linked partners are told, then children are
 * freed last first.
 */
#include "platform/rtl/component.h"

#include <algorithm>

#include "platform/rtl/format.h"

namespace platform {

namespace {
// Only 'a'..'z' change, so "Btn1" and "BTN1" match while bytes above 127 must match exactly.
char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameAsciiText(std::string_view a, std::string_view b) noexcept {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return AsciiUpper(x) == AsciiUpper(y); });
}
}  // namespace

TComponent::~TComponent() {
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
}

void TComponent::SetName(std::string name) {
  if (name == name_) return;
  ValidateName(name, this);
  name_ = std::move(name);
}

bool TComponent::IsValidIdent(std::string_view name) noexcept {
  auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
  if (name.empty() || !alpha(name.front())) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) { return alpha(c) || (c >= '0' && c <= '9'); });
}

// renamed is the component taking the name. From SetName it is this, and the siblings are the
// owner's components. From InsertComponent it is the newcomer, and the siblings are this
// component's own. The renamed component is skipped, so changing only the case of its own name
// passes. An empty name is never checked for clashes.
void TComponent::ValidateName(std::string_view name, const TComponent* renamed) const {
  if (name.empty()) return;
  if (!IsValidIdent(name)) throw EComponentError(Format("'%s' is not a valid component name", {name}));
  // An unowned component renaming itself has no siblings to clash with.
  if (!owner_ && renamed == this) return;
  const TComponent* siblings = renamed == this ? owner_ : this;
  for (const auto& other : siblings->components_)
    if (other.get() != renamed && SameAsciiText(other->name_, name))
      throw EComponentError(Format("A component named %s already exists", {name}));
}

TComponent& TComponent::Components(std::int32_t index) const {
  if (index < 0 || index >= ComponentCount()) throw ERangeError(Format("List index out of bounds (%d)", {index}));
  return *components_[static_cast<std::size_t>(index)];
}

TComponent* TComponent::FindComponent(std::string_view name) const noexcept {
  if (name.empty()) return nullptr;
  for (const auto& component : components_)
    if (SameAsciiText(component->name_, name)) return component.get();
  return nullptr;
}

TComponent& TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  if (!component) throw EComponentError("Cannot insert a nil component");
  // The check runs before owner_ is set, so on a clash nothing is linked and the unique_ptr frees
  // the component as the exception leaves.
  ValidateName(component->name_, component.get());
  TComponent& inserted = *component;
  inserted.owner_ = this;
  components_.push_back(std::move(component));
  if (InState(csDesigning)) inserted.SetDesigning(true);
  Notification(inserted, opInsert);
  return inserted;
}

std::unique_ptr<TComponent> TComponent::RemoveComponent(TComponent& component) {
  if (component.owner_ != this) return nullptr;
  Notification(component, opRemove);
  // The notice may have let others act on the component; look it up again.
  auto it = std::find_if(components_.begin(), components_.end(),
                         [&](const auto& owned) { return owned.get() == &component; });
  if (it == components_.end()) return nullptr;
  std::unique_ptr<TComponent> removed = std::move(*it);
  components_.erase(it);
  removed->owner_ = nullptr;
  return removed;
}

void TComponent::FreeNotification(TComponent& component) {
  if (&component == this) return;
  if (owner_ && component.owner_ == owner_) return;
  // Only this side is searched: links are always added to both lists together, so one side tells.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), &component) != freeNotifies_.end()) return;
  freeNotifies_.push_back(&component);
  component.freeNotifies_.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent& component) noexcept {
  std::erase(freeNotifies_, &component);
  std::erase(component.freeNotifies_, this);
}

// Each partner is popped and unlinked before it hears the notice. The base Notification's
// RemoveFreeNotification then finds nothing left to erase, and the loop always shrinks the list.
void TComponent::RemoveFreeNotifications() noexcept {
  while (!freeNotifies_.empty()) {
    TComponent* partner = freeNotifies_.back();
    freeNotifies_.pop_back();
    std::erase(partner->freeNotifies_, this);
    partner->Notification(*this, opRemove);
  }
}

void TComponent::Notification(TComponent& component, TOperation operation) {
  // Erases the link on both sides, so a destroyed partner is not notified again later.
  if (operation == opRemove) RemoveFreeNotification(component);
  // By index: a receiver may free components of this list while it hears.
  for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->Notification(component, operation);
}

void TComponent::BeginLoading() {
  state_ |= csLoading;
  for (const auto& component : components_) component->BeginLoading();
}

void TComponent::EndLoading() {
  // Loaded runs on this component before its children, so an owner's Loaded sees children still in
  // csLoading.
  Loaded();
  for (std::size_t i = 0; i < components_.size(); ++i) components_[i]->EndLoading();
}

void TComponent::Loaded() { state_ &= static_cast<TComponentState>(~csLoading); }

void TComponent::SetDesigning(bool designing, bool setChildren) {
  if (designing)
    state_ |= csDesigning;
  else
    state_ &= static_cast<TComponentState>(~csDesigning);
  if (setChildren)
    for (const auto& component : components_) component->SetDesigning(designing, true);
}

void TComponent::Destroying() noexcept {
  // A child marked by its owner's call returns here when its own destructor calls Destroying
  // again.
  if (InState(csDestroying)) return;
  state_ |= csDestroying;
  for (const auto& component : components_) component->Destroying();
}

void TComponent::DestroyComponents() noexcept {
  while (!components_.empty()) {
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
    // The child leaves the list and loses its owner before its destructor runs. Its own clean-up
    // then never reaches back into a list that is being emptied.
    last->owner_ = nullptr;
    last.reset();
  }
}

}  // namespace platform
