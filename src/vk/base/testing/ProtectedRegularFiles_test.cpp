#include "vk/base/testing/ProtectedRegularFiles.h"

#include "vk/base/testing/ChildProcess.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>

namespace {

char protectedRegularNow()
{
    char level = '?';
    std::ifstream("/proc/sys/fs/protected_regular") >> level;
    return level;
}

// The level while no owner holds its turn: the machine's own.
char levelBetweenTurns()
{
    const int turn = ::open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC);
    if (turn < 0 || ::flock(turn, LOCK_EX) != 0)
        return '?';
    const char level = protectedRegularNow();
    ::close(turn);
    return level;
}

TEST(ProtectedRegularFiles, OwnersInProcessesAtOnceTakeTurnsAndPutTheSettingBack)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may set fs.protected_regular";
    // Other test processes take their turns meanwhile.
    const char original = levelBetweenTurns();
    vk::testing::PausedChildProcess first([] {
        auto owner = std::make_shared<vk::testing::ProtectedRegularFiles>('2');
        if (!owner->set())
            throw std::runtime_error("not set");
        return std::function<void()>([owner]() mutable { owner.reset(); });
    });
    ASSERT_TRUE(first.waits());
    ASSERT_EQ(protectedRegularNow(), '2');

    // A second owner waits for the first, so the first never finds its level
    // changed under it, nor the second what the first puts back.
    auto second = std::async(std::launch::async, [] {
        const vk::testing::ProtectedRegularFiles owner('1');
        return protectedRegularNow();
    });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the second owner did not wait for the first";
    EXPECT_EQ(protectedRegularNow(), '2');
    EXPECT_EQ(first.finish(true), 0);
    EXPECT_EQ(second.get(), '1');
    EXPECT_EQ(levelBetweenTurns(), original);
}

} // namespace
