/*
 * Checks registeredDriver with a driver class that is registered but never used to open a file.
 * The one test runs in a child process: eight threads ask at once, their answers are compared with
 * each other and with the shared atomic, then the library is closed, opened and asked again. The
 * child reports "ok" or the first check that did not hold, and the parent compares that text and
 * the exit status.
 */
#include "ymf/core/detail/Hdf5.h"

#include "vk/base/testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace ymf::detail {
namespace {

// A driver that opens nothing: only its registration is looked at.
H5FD_t* openNothing(const char*, unsigned, hid_t, haddr_t) noexcept { return nullptr; }
herr_t closeNothing(H5FD_t*) noexcept { return 0; }
haddr_t noAddress(const H5FD_t*, H5FD_mem_t) noexcept { return 0; }
herr_t setNoAddress(H5FD_t*, H5FD_mem_t, haddr_t) noexcept { return 0; }
herr_t readNothing(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, size_t, void*) noexcept { return -1; }
herr_t writeNothing(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, size_t, const void*) noexcept { return -1; }

H5FD_class_t nothingDriver()
{
    H5FD_class_t driver;
    // Callbacks not set below stay null. The library refuses to register a class that lacks one of
    // the seven set here.
    std::memset(&driver, 0, sizeof driver);
    driver.name = "ymf_test_nothing";
    driver.maxaddr = 1 << 20;
    driver.fc_degree = H5F_CLOSE_WEAK;
    driver.open = openNothing;
    driver.close = closeNothing;
    driver.get_eoa = noAddress;
    driver.set_eoa = setNoAddress;
    driver.get_eof = noAddress;
    driver.read = readNothing;
    driver.write = writeNothing;
    return driver;
}

// Whether a file access list takes the identifier as its driver.
bool namesADriver(hid_t driver)
{
    const hid_t access = H5Pcreate(H5P_FILE_ACCESS);
    const bool taken = H5Pset_driver(access, driver, nullptr) >= 0 && H5Pget_driver(access) == driver;
    H5Pclose(access);
    return taken;
}

// Threads that ask at once get one driver; after the library was shut down,
// the next ask registers it again. In a child: HDF5 shuts down there.
TEST(RegisteredDriver, IsOneForThreadsThatAskAtOnceAndRegisteredAgainAfterTheLibraryRestarted)
{
    const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([]() -> std::string {
        const H5FD_class_t driverClass = nothingDriver();
        std::atomic<hid_t> registered{-1};
        constexpr int threadCount = 8;
        std::vector<hid_t> got(threadCount, -1);
        {
            // Declared before the threads, so it outlives them: the jthreads join as this block
            // ends, and only then is `got` read. Each thread writes its own element, so no lock is
            // needed.
            std::latch start(threadCount);
            std::vector<std::jthread> threads;
            for (int i = 0; i < threadCount; ++i)
                threads.emplace_back([&, i] {
                    start.arrive_and_wait();
                    got[i] = registeredDriver(driverClass, registered);
                });
        }
        for (const hid_t driver : got)
            if (driver != got.front())
                return "threads got different drivers";
        if (!namesADriver(got.front()) || registered.load() != got.front())
            return "the driver the threads got is not registered";
        if (registeredDriver(driverClass, registered) != got.front())
            return "a later ask got another driver";
        if (H5close() < 0 || H5open() < 0)
            return "HDF5 did not restart";
        // The atomic still holds the identifier from before H5close. The new one is not compared
        // with the old, since the restarted library may hand out the same number again.
        const hid_t again = registeredDriver(driverClass, registered);
        if (!namesADriver(again))
            return "not registered again after the restart";
        return "ok";
    });
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.report, "ok");
}

} // namespace
} // namespace ymf::detail
