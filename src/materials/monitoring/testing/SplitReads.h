#pragma once

#include "materials/monitoring/DirectoryWatch.h"

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <memory>

namespace Libraries::Monitoring::testing {

// Ends the reads of a batch where a test wants, as a busy machine does when
// the reader is quicker than the renaming program, or as the cap on reads per
// wake-up does. With oneEventPerRead, each read hands over a single event and
// leaves the others in the system's queue. With endBatchAfterMoveFrom, the
// read after the first half of a move finds nothing, so the other half comes
// with the next wake-up. While held, reads find nothing and the events wait.
class SplitReads
{
public:
    void oneEventPerRead() { single = true; }
    void endBatchAfterMoveFrom()
    {
        single = true;
        splitMoves = true;
    }
    void hold() { holding = true; }
    void release() { holding = false; }

    // The calls of `inner`, with reads that `split` controls.
    static InotifyCalls calls(std::shared_ptr<SplitReads> split, InotifyCalls inner = InotifyCalls::system())
    {
        inner.read = [split, read = inner.read](int instance, void* buffer, std::size_t size) -> ssize_t {
            if (split->holding || split->endBatch.exchange(false)) {
                errno = EAGAIN;
                return -1;
            }
            if (!split->single)
                return read(instance, buffer, size);
            // The system hands over whole events only, and pads each to a
            // multiple of the record's size: the first size that reads
            // anything reads one event.
            for (std::size_t one = sizeof(inotify_event); one <= size; one += sizeof(inotify_event)) {
                const ssize_t delivered = read(instance, buffer, one);
                if (delivered < 0 && errno == EINVAL)
                    continue;
                if (delivered > 0 && split->splitMoves) {
                    inotify_event event;
                    std::memcpy(&event, buffer, sizeof event);
                    if (event.mask & IN_MOVED_FROM)
                        split->endBatch = true;
                }
                return delivered;
            }
            errno = EINVAL;
            return -1;
        };
        return inner;
    }

private:
    std::atomic<bool> single{false};
    std::atomic<bool> splitMoves{false};
    std::atomic<bool> holding{false};
    std::atomic<bool> endBatch{false};
};

} // namespace Libraries::Monitoring::testing
