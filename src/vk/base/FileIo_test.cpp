#include "vk/base/FileIo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>

namespace {

int errnoOf(const std::function<void()>& fail)
{
    try {
        fail();
    } catch (...) {
        return vk::errnoOfCurrentException();
    }
    return 0;
}

// A failure caught on its way out of a step that reports errno values is
// reported with its own cause, not as a want of memory.
TEST(FileIo, AnExceptionIsReportedWithItsOwnCause)
{
    struct Case
    {
        const char* why;
        std::function<void()> fail;
        int expected;
    };
    const Case cases[] = {
        {"no memory", [] { throw std::bad_alloc(); }, ENOMEM},
        {"a file system error", [] {
             throw std::filesystem::filesystem_error("look", std::error_code(EACCES, std::generic_category()));
         }, EACCES},
        {"a system error", [] { throw std::system_error(EROFS, std::system_category()); }, EROFS},
        {"an error of another category", [] { throw std::system_error(std::make_error_code(std::future_errc::no_state)); },
         EIO},
        {"anything else", [] { throw std::runtime_error("odd"); }, EIO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(errnoOf(c.fail), c.expected);
    }
}

} // namespace
