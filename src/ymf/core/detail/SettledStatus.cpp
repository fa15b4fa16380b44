#include "ymf/core/detail/SettledStatus.h"

#include "ymf/core/detail/ChangeStamps.h"
#include "ymf/core/detail/ImageFailureTexts.h"

#include <algorithm>
#include <cerrno>
#include <thread>

namespace ymf::detail {

namespace {

bool sameTime(const timespec& a, const timespec& b) noexcept
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Waits until the step in which the file was last stamped has passed, where
// its stamps tell, and sets `began` anew; false where there was nothing to
// wait for.
bool waitOutLastStep(long fileSystemType, const struct stat& file, std::chrono::nanoseconds& began) noexcept
{
    const ChangeStamps stamps = changeStampsOf(fileSystemType, file);
    if (!stamps.tell)
        return false;
    const std::chrono::nanoseconds quietFrom = sinceEpoch(file.st_ctim) + stamps.step;
    if (quietFrom < began)
        return false;
    // The stamp clock may lag the file's finer stamp by some ticks on a busy
    // machine; a stamp far ahead is the clock set back, which no short wait
    // mends: the copies after a quiet moment tell then.
    const std::chrono::nanoseconds ahead = quietFrom - began;
    if (ahead > std::chrono::milliseconds(100))
        return false;
    // Past the step the clock is looked at again until its next tick; a
    // clock set back meanwhile stretches no sleep past the bound.
    constexpr std::chrono::microseconds poll{500};
    const auto giveUp = std::chrono::steady_clock::now() + ahead + 3 * stamps.step;
    for (auto now = std::chrono::steady_clock::now(); began <= quietFrom && now < giveUp;
         now = std::chrono::steady_clock::now()) {
        const std::chrono::nanoseconds left = giveUp - now;
        std::this_thread::sleep_for(std::min(std::max(quietFrom - began, std::chrono::nanoseconds(0)) + poll, left));
        began = stampClockNow();
    }
    return true;
}

} // namespace

bool unchanged(const struct stat& before, const struct stat& after) noexcept
{
    return before.st_dev == after.st_dev && before.st_ino == after.st_ino && before.st_size == after.st_size
        && sameTime(before.st_mtim, after.st_mtim) && sameTime(before.st_ctim, after.st_ctim);
}

std::chrono::milliseconds quietMoment(unsigned attempt) noexcept
{
    const unsigned doublings = std::min(attempt - 1, 7u);
    return std::min(std::chrono::milliseconds(15 << doublings), std::chrono::milliseconds(1000));
}

bool settledStatus(int descriptor, const std::string& path, long fileSystemType, struct stat& status,
                   std::chrono::nanoseconds& began, ImageFailure& failure)
{
    began = stampClockNow();
    awaitWritesUnderWay(descriptor);
    if (::fstat(descriptor, &status) != 0) {
        failure = {false, errno, cannotRead(path, errno)};
        return false;
    }
    if (waitOutLastStep(fileSystemType, status, began)) {
        awaitWritesUnderWay(descriptor);
        if (::fstat(descriptor, &status) != 0) {
            failure = {false, errno, cannotRead(path, errno)};
            return false;
        }
    }
    if (!S_ISREG(status.st_mode)) {
        const int error = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
        failure = {false, error, quoted(path) + " is not a regular file"};
        return false;
    }
    return true;
}

} // namespace ymf::detail
