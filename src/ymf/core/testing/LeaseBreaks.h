#pragma once

#include "ymf/core/testing/ReadSeams.h"

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace ymf::testing {

// Runs `read` in a child process once for every k from 1, with every file
// opened read-only leased without room for its copy, and another program's
// write of the file at `path` breaking the lease right before driver read k;
// the file is put back as it was before each run. `read` throws where it
// fails, returns false where it reports a failure by its result, and checks
// what it read where it returns true: a break may find room for a copy after
// all, and a read of the old content is right. Hands back one line for every
// run that did not end as it must: by success, by an exception whose text
// names `path`, or by a result of false, with HDF5 holding no more objects
// than before and shutting down cleanly; never by another exception, never
// by a signal. Also fails when the file is not opened at all, when no break
// makes a read fail (the file was not leased), and when no run succeeds
// without reaching read k within `limit`.
inline std::vector<std::string> breakTheLeaseAtEveryDriverReadInTurn(const std::string& path,
                                                                     const std::function<bool()>& read,
                                                                     unsigned limit = 2000)
{
    std::string original;
    {
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    const auto putBack = [&] {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << original;
    };
    std::vector<std::string> faults;
    bool failedAfterABreak = false;
    for (unsigned k = 1; k <= limit; ++k) {
        putBack();
        const vk::testing::ChildOutcome outcome = vk::testing::runInChildProcess([&]() -> std::string {
            dirtyFreedMemory();
            const ssize_t objectsBefore = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
            std::string result;
            {
                const LeasedWithoutReservation leased;
                unsigned reads = 0;
                // The writer waits until the reader has answered the break;
                // it changes one byte in the middle, as a save in place does.
                const BeforeEveryDriverRead breaking([&] {
                    if (++reads != k)
                        return;
                    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
                    if (fd < 0)
                        return;
                    const std::size_t at = original.size() / 2;
                    const char changed = static_cast<char>(original[at] ^ 0x5a);
                    if (::pwrite(fd, &changed, 1, static_cast<off_t>(at)) != 1)
                        result = "the writer could not write";
                    ::close(fd);
                });
                try {
                    const bool succeeded = read();
                    if (result.empty())
                        result = !succeeded ? "false" : reads >= k ? "read" : "done";
                } catch (...) {
                    if (result.empty())
                        result = thrownOutcome(path, std::current_exception());
                }
            }
            return withHdf5Shutdown(std::move(result), objectsBefore);
        });
        if (outcome.status == 0 && outcome.report == "done") {
            putBack();
            if (k == 1)
                faults.push_back("the file was read without a driver read");
            // With no room for a copy anywhere, a break leaves the reads failing.
            else if (!failedAfterABreak)
                faults.push_back("no break made a read fail: the file was not leased");
            return faults;
        }
        failedAfterABreak = failedAfterABreak || outcome.report == "named" || outcome.report == "false";
        if (outcome.status >= 128)
            faults.push_back("read " + std::to_string(k) + ": signal " + std::to_string(outcome.status - 128));
        else if (outcome.status != 0
                 || (outcome.report != "named" && outcome.report != "false" && outcome.report != "read"))
            faults.push_back("read " + std::to_string(k) + ": " + outcome.report + " (exit "
                             + std::to_string(outcome.status) + ")");
        // A file that is never opened leased tells nothing of a break.
        if (k == 1 && outcome.report != "read" && outcome.report != "done") {
            putBack();
            const vk::testing::ChildOutcome opened = vk::testing::runInChildProcess([&]() -> std::string {
                const LeasedWithoutReservation leased;
                try {
                    return read() ? "read" : "false";
                } catch (const std::exception& e) {
                    return e.what();
                }
            });
            if (opened.report != "read") {
                putBack();
                faults.push_back("not read without a break: " + opened.report);
                return faults;
            }
        }
    }
    putBack();
    faults.push_back("no run succeeded within " + std::to_string(limit) + " reads");
    return faults;
}

} // namespace ymf::testing
