// The main of every test program (see kelmiro_add_tests).
#include "vk/base/testing/TemporaryFolder.h"

#include <gtest/gtest.h>

namespace {

class EmptiesScratchRootAfterEachTest : public ::testing::EmptyTestEventListener
{
public:
    explicit EmptiesScratchRootAfterEachTest(const vk::testing::ScratchRoot& root) : root(root) {}

    void OnTestEnd(const ::testing::TestInfo&) override { root.empty(); }

private:
    const vk::testing::ScratchRoot& root;
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Made before any test starts a thread, since it sets the environment.
    const vk::testing::ScratchRoot root;
    ::testing::TestEventListeners& listeners = ::testing::UnitTest::GetInstance()->listeners();
    auto* const emptier = new EmptiesScratchRootAfterEachTest(root);
    listeners.Append(emptier);
    const int result = RUN_ALL_TESTS();
    delete listeners.Release(emptier);
    return result;
}
