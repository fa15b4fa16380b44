#include "ymf/core/detail/QuietLease.h"

#include "vk/base/testing/ChildProcess.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/testing/OpenedFile.h"
#include "ymf/core/testing/ReadSeams.h"
#include "ymf/core/testing/YmfTestSupport.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace ymf::detail {
namespace {
// Apart from the helpers of tests built in the same batch.
namespace quiet_lease_test {

namespace fs = std::filesystem;
using Folder = vk::testing::StdTemporaryFolder;
using Opened = ymf::testing::OpenedFile;
using Clock = std::chrono::steady_clock;

const std::string hostHandlesLine = "The program handles";

std::atomic<int> hostHandlerCalls{0};

void hostHandler(int)
{
    ++hostHandlerCalls;
}

void blockInThisThread(std::initializer_list<int> signals)
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : signals)
        sigaddset(&set, signal);
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

class QuietLeaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!ymf::testing::leasesGranted(folder.path()))
            GTEST_SKIP() << "no leases here";
        writeFile(path, "content");
    }

    Folder folder;
    const fs::path path = folder.path() / "file.ymf";
};

// Whatever the host does with the lease's signals, a program that opens the
// file for writing while the lease is held is let in at once, not when the
// copy ends, and the holder sees that its copy was broken; the host's own
// handler never hears of it, and where the host handles the signal the log
// says once that another way is used.
TEST_F(QuietLeaseTest, AWriterIsLetInAtOnceWhateverTheHostDoesWithTheSignals)
{
    struct Case
    {
        const char* why;
        std::function<void()> host;
        bool hostHandles;
    };
    const auto noneQueued = [] {
        const rlimit none{0, 0};
        if (::setrlimit(RLIMIT_SIGPENDING, &none) != 0)
            throw std::runtime_error("cannot limit pending signals");
    };
    const Case cases[] = {
        {"as the node leaves them", [] {}, false},
        {"the signal blocked in the copying thread", [] { blockInThisThread({SIGRTMIN + 7}); }, false},
        {"the host handles the signal", [] { ::signal(SIGRTMIN + 7, hostHandler); }, true},
        {"the host ignores the signal", [] { ::signal(SIGRTMIN + 7, SIG_IGN); }, true},
        {"the host handles SIGIO", [] { ::signal(SIGIO, hostHandler); }, true},
        {"no signal can be queued", noneQueued, false},
        {"no signal can be queued, both blocked in the copying thread",
         [&] {
             noneQueued();
             blockInThisThread({SIGRTMIN + 7, SIGIO});
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
            const ymf::testing::CapturedLog log;
            c.host();
            std::string report;
            // Twice: the log says it once.
            for (int copy = 0; copy < 2; ++copy) {
                const Opened file(path);
                std::atomic<bool> writerIn{false};
                std::chrono::milliseconds waited{0};
                std::thread writer;
                bool broken = false;
                {
                    const QuietLease quiet(file.fd);
                    writer = std::thread([&] {
                        const auto asked = Clock::now();
                        const Opened opened(path, O_WRONLY);
                        waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
                        writerIn = true;
                    });
                    // The copy goes on for up to two seconds.
                    for (const auto giveUp = Clock::now() + std::chrono::seconds(2);
                         !writerIn && Clock::now() < giveUp;)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    broken = quiet.broken();
                }
                writer.join();
                report += std::string(waited < std::chrono::milliseconds(500) ? "let in" : "held")
                    + (broken ? ", broken; " : ", not seen; ");
            }
            return report + "host's handler ran " + std::to_string(hostHandlerCalls.load()) + " times; log said "
                + std::to_string(log.count(hostHandlesLine)) + " times";
        });
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.report, "let in, broken; let in, broken; host's handler ran 0 times; log said "
                                      + std::string(c.hostHandles ? "1" : "0") + " times");
    }
}

// A break signalled while the thread blocked the signal is taken when the
// lease ends: it never lets go of a lease that another file, opened under the
// same descriptor number, holds later.
TEST_F(QuietLeaseTest, ALateSignalLetsGoOfNoOtherLease)
{
    const fs::path other = folder.path() / "other.ymf";
    writeFile(other, "other");
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&] {
        blockInThisThread({SIGRTMIN + 7, SIGIO});
        const Opened file(path);
        std::atomic<bool> writerIn{false};
        std::thread writer;
        {
            const QuietLease quiet(file.fd);
            writer = std::thread([&] {
                const Opened opened(path, O_WRONLY);
                writerIn = true;
            });
            for (const auto giveUp = Clock::now() + std::chrono::milliseconds(300);
                 !writerIn && Clock::now() < giveUp;)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        writer.join();
        const Opened second(other);
        if (::dup2(second.fd, file.fd) != file.fd)
            return std::string("cannot open the other file under the same number");
        if (::fcntl(file.fd, F_SETLEASE, F_RDLCK) != 0)
            return std::string("no lease on the other file");
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGRTMIN + 7);
        sigaddset(&signals, SIGIO);
        ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
        return std::string(::fcntl(file.fd, F_GETLEASE) == F_RDLCK ? "kept" : "let go");
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "kept");
}

} // namespace quiet_lease_test
} // namespace
} // namespace ymf::detail
