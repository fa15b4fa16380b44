/*
 * Checks that not_null refuses empty shared, unique and raw pointers, and that converting one to a
 * base pointer keeps the object and its ownership.
 */
#include "vk/base/not_null.h"

#include <gtest/gtest.h>

namespace {

struct Base
{
    // Virtual because a unique pointer to Base below deletes a Derived.
    virtual ~Base() = default;
    int value = 1;
};

struct Derived : Base
{
};

TEST(NotNull, RefusesEmptyPointersOfEveryKind)
{
    EXPECT_THROW(vk::not_null<std::shared_ptr<int>>(std::shared_ptr<int>()), std::invalid_argument);
    EXPECT_THROW(vk::not_null<std::unique_ptr<int>>(std::unique_ptr<int>()), std::invalid_argument);
    EXPECT_THROW(vk::not_null<int*>(static_cast<int*>(nullptr)), std::invalid_argument);
}

TEST(NotNull, GivesAccessAndConvertsToBasePointers)
{
    auto derived = std::make_shared<Derived>();
    const vk::not_null<std::shared_ptr<Derived>> held(derived);
    const vk::not_null<std::shared_ptr<const Base>> base(held);
    EXPECT_EQ(base.get(), derived.get());
    EXPECT_EQ(base->value, 1);
    // `derived`, `held` and `base` each own a share: the conversion from a const not_null copies
    // the pointer.
    EXPECT_EQ(derived.use_count(), 3);

    vk::not_null<std::unique_ptr<Derived>> unique(std::make_unique<Derived>());
    Derived* raw = unique.get();
    // Ownership moves here, so `unique` is empty from now on and must not be dereferenced.
    const vk::not_null<std::unique_ptr<Base>> moved(std::move(unique));
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ((*moved).value, 1);

    int number = 5;
    const vk::not_null<int*> plain(&number);
    EXPECT_EQ(*plain, 5);
    EXPECT_TRUE(plain == vk::not_null<int*>(&number));
}

} // namespace
