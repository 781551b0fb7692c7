/*
 * Tests TComponent ownership and notification. An owner frees its components in reverse order, and
 * insertion and removal notify the owner and every sibling. Free-notification links tell a partner
 * when the other is destroyed. Names are identifiers unique among siblings ignoring case, and the
 * loading and designing states spread down the ownership tree. TProbe logs each destructor,
 * Notification and Loaded call into a shared journal so that tests compare the exact sequence of
 * events.
 */
#include "platform/rtl/component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Records what happens to it in a journal shared by a test.
class TProbe : public TComponent {
 public:
  TProbe(std::vector<std::string>& journal, std::string tag) : journal_(journal), tag_(std::move(tag)) {}
  // Logs before the base destructor runs; csDestroying shows only when an outer destruction, such
  // as the owner's, has already set it.
  ~TProbe() override {
    journal_.push_back("free " + tag_ + (InState(csDestroying) ? " destroying" : ""));
  }
  void Notification(TComponent& component, TOperation operation) override {
    // The cast yields null once the notifying component's TProbe part is destroyed, which the
    // journal records as '?'.
    const auto* probe = dynamic_cast<const TProbe*>(&component);
    journal_.push_back(tag_ + (operation == opInsert ? " +" : " -") + (probe ? probe->tag_ : std::string("?")));
    TComponent::Notification(component, operation);
  }
  void Loaded() override {
    journal_.push_back("loaded " + tag_ + (InState(csLoading) ? " loading" : ""));
    TComponent::Loaded();
  }

 private:
  std::vector<std::string>& journal_;
  std::string tag_;
};

// Sees its future owner while it is being constructed.
class TOwnerAware : public TComponent {
 public:
  // Captures the owner pointer passed to the constructor, which CreateComponent supplies as the
  // first argument.
  explicit TOwnerAware(TComponent* owner) : seenOwner(owner) {}
  TComponent* seenOwner;
};

using Journal = std::vector<std::string>;

TEST(Component, OwnedComponentsAreFreedWithTheOwnerLastFirst) {
  Journal journal;
  {
    auto owner = std::make_unique<TProbe>(journal, "o");
    // CreateComponent takes the owner by reference plus constructor arguments and returns a
    // reference to the new component, which the owner keeps.
    CreateComponent<TProbe>(*owner, journal, "a");
    CreateComponent<TProbe>(*owner, journal, "b");
    CreateComponent<TProbe>(*owner, journal, "c");
    ASSERT_EQ(owner->ComponentCount(), 3);
    EXPECT_EQ(owner->Components(1).Owner(), owner.get());
    journal.clear();
  }
  // The owner's subclass part goes first; its components see the owner's
  // destruction under way.
  EXPECT_EQ(journal, (Journal{"free o", "free c destroying", "free b destroying", "free a destroying"}));
}

TEST(Component, ComponentsIndexOutsideRaisesRangeError) {
  TComponent owner;
  CreateComponent<TComponent>(owner);
  for (std::int32_t bad : {-1, 1}) EXPECT_THROW(owner.Components(bad), ERangeError) << bad;
}

TEST(Component, CreateComponentShowsTheOwnerToTheConstructor) {
  TComponent owner;
  TOwnerAware& made = CreateComponent<TOwnerAware>(owner);
  EXPECT_EQ(made.seenOwner, &owner);
  EXPECT_EQ(made.Owner(), &owner);
}

TEST(Component, InsertAndRemoveNotifyTheOwnerAndItsComponents) {
  Journal journal;
  TProbe owner(journal, "o");
  CreateComponent<TProbe>(owner, journal, "a");
  TProbe& b = CreateComponent<TProbe>(owner, journal, "b");
  // Each insert is told first to the owner, then to every owned component in order, the new one
  // included, so 'b +b' shows that b hears of itself.
  EXPECT_EQ(journal, (Journal{"o +a", "a +a", "o +b", "a +b", "b +b"}));

  journal.clear();
  // RemoveComponent hands ownership back as a unique_ptr and clears Owner; for a component the
  // owner does not hold it returns null.
  std::unique_ptr<TComponent> taken = owner.RemoveComponent(b);
  ASSERT_EQ(taken.get(), &b);
  EXPECT_EQ(b.Owner(), nullptr);
  EXPECT_EQ(owner.ComponentCount(), 1);
  EXPECT_EQ(journal, (Journal{"o -b", "a -b", "b -b"}));

  TComponent stranger;
  EXPECT_EQ(owner.RemoveComponent(stranger), nullptr);
  journal.clear();
  taken.reset();
  EXPECT_EQ(journal, (Journal{"free b"}));
}

TEST(Component, FreeNotificationTellsEachPartnerOfTheOthersEnd) {
  Journal journal;
  auto left = std::make_unique<TProbe>(journal, "l");
  auto right = std::make_unique<TProbe>(journal, "r");
  left->FreeNotification(*right);
  // A repeated call adds no second link, so the destruction of r is reported to l once.
  left->FreeNotification(*right);  // linked once
  right.reset();
  EXPECT_EQ(journal, (Journal{"free r", "l -?"}));  // partly destroyed: not a TProbe any more

  journal.clear();
  auto again = std::make_unique<TProbe>(journal, "a");
  again->FreeNotification(*left);
  left.reset();
  EXPECT_EQ(journal, (Journal{"free l", "a -?"}));
  journal.clear();
  again.reset();  // the link is gone on both sides: nobody to tell
  EXPECT_EQ(journal, (Journal{"free a"}));
}

TEST(Component, RemovedFreeNotificationIsSilent) {
  Journal journal;
  auto left = std::make_unique<TProbe>(journal, "l");
  auto right = std::make_unique<TProbe>(journal, "r");
  left->FreeNotification(*right);
  right->RemoveFreeNotification(*left);
  left.reset();
  EXPECT_EQ(journal, (Journal{"free l"}));
}

TEST(Component, SiblingsHearThroughTheOwnerOnly) {
  Journal journal;
  TProbe owner(journal, "o");
  TProbe& a = CreateComponent<TProbe>(owner, journal, "a");
  TProbe& b = CreateComponent<TProbe>(owner, journal, "b");
  // Components with one owner already hear of each other's removal through it, so no link is made
  // and each listener logs b's removal once.
  a.FreeNotification(b);  // same owner: no link
  journal.clear();
  owner.RemoveComponent(b).reset();
  EXPECT_EQ(journal, (Journal{"o -b", "a -b", "b -b", "free b"}));
}

TEST(Component, NamesAreIdentifiersUniqueAmongSiblings) {
  TComponent owner;
  TComponent& a = CreateComponent<TComponent>(owner);
  TComponent& b = CreateComponent<TComponent>(owner);
  a.SetName("Table1");
  EXPECT_EQ(owner.FindComponent("TABLE1"), &a);
  EXPECT_EQ(owner.FindComponent(""), nullptr);

  struct Case {
    const char* name;
    const char* message;
  };
  const Case refused[] = {
      {"1st", "'1st' is not a valid component name"},
      {"a b", "'a b' is not a valid component name"},
      {"x-y", "'x-y' is not a valid component name"},
      {"table1", "A component named table1 already exists"},
  };
  for (const Case& c : refused) {
    try {
      b.SetName(c.name);
      // Reached only if SetName accepts the name; after each refused name the name of b stays
      // empty.
      ADD_FAILURE() << c.name;
    } catch (const EComponentError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(b.Name(), "") << c.name;
  }
  b.SetName("_b2");
  // Uniqueness ignores case, but a component does not clash with itself.
  a.SetName("TABLE1");  // renaming to itself in another case is allowed
  EXPECT_EQ(a.Name(), "TABLE1");
  b.SetName("");
  EXPECT_EQ(b.Name(), "");

  TComponent other;  // the same name under another owner is fine
  CreateComponent<TComponent>(other).SetName("Table1");

  auto clash = std::make_unique<TComponent>();
  clash->SetName("table1");
  // Inserting a component whose name clashes throws and leaves the owner's count unchanged at 2.
  EXPECT_THROW(owner.InsertComponent(std::move(clash)), EComponentError);
  EXPECT_EQ(owner.ComponentCount(), 2);
}

TEST(Component, LoadingStateLastsUntilLoaded) {
  Journal journal;
  TProbe owner(journal, "o");
  TProbe& a = CreateComponent<TProbe>(owner, journal, "a");
  TProbe& b = CreateComponent<TProbe>(a, journal, "b");
  owner.BeginLoading();
  EXPECT_TRUE(owner.InState(csLoading));
  EXPECT_TRUE(b.InState(csLoading));
  journal.clear();
  owner.EndLoading();
  // Loaded runs on the owner first, then down to the grandchild, each call made while csLoading is
  // still set; the state is clear on all three afterwards.
  EXPECT_EQ(journal, (Journal{"loaded o loading", "loaded a loading", "loaded b loading"}));
  for (const TComponent* c : {static_cast<TComponent*>(&owner), static_cast<TComponent*>(&a),
                              static_cast<TComponent*>(&b)})
    EXPECT_FALSE(c->InState(csLoading));
}

TEST(Component, DesigningSpreadsToOwnedAndLaterInsertedComponents) {
  TComponent owner;
  TComponent& a = CreateComponent<TComponent>(owner);
  owner.SetDesigning(true);
  EXPECT_TRUE(a.InState(csDesigning));
  TComponent& later = CreateComponent<TComponent>(owner);
  EXPECT_TRUE(later.InState(csDesigning));
  // The second argument false keeps the change to the owner alone, so a stays designing.
  owner.SetDesigning(false, false);
  EXPECT_FALSE(owner.InState(csDesigning));
  EXPECT_TRUE(a.InState(csDesigning));
  EXPECT_EQ(owner.ComponentState() & csDesigning, 0);
}

}  // namespace
}  // namespace platform
