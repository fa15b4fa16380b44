#pragma once

#include "materials/monitoring/DirectoryWatch.h"

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

namespace Libraries::Monitoring::testing {

// Stands for the system's event queue overflowing, which a test cannot make
// happen without privileges. After overflowAtNextRead (or end), the next read
// that delivers events hands over the overflow record in their place; between
// begin and end, what the monitor reads is dropped.
class QueueLoss
{
public:
    void begin() { losing = true; }
    void end()
    {
        overflowNext = true;
        losing = false;
    }
    void overflowAtNextRead() { overflowNext = true; }

    // The system's calls, with reads that `loss` controls.
    static InotifyCalls calls(std::shared_ptr<QueueLoss> loss)
    {
        InotifyCalls calls = InotifyCalls::system();
        calls.read = [loss, read = calls.read](int instance, void* buffer, std::size_t size) -> ssize_t {
            const ssize_t delivered = read(instance, buffer, size);
            if (delivered <= 0)
                return delivered;
            if (loss->losing) {
                errno = EAGAIN;
                return -1;
            }
            if (!loss->overflowNext.exchange(false))
                return delivered;
            inotify_event overflow{};
            overflow.wd = -1;
            overflow.mask = IN_Q_OVERFLOW;
            std::memcpy(buffer, &overflow, sizeof overflow);
            return static_cast<ssize_t>(sizeof overflow);
        };
        return calls;
    }

private:
    std::atomic<bool> losing{false};
    std::atomic<bool> overflowNext{false};
};

} // namespace Libraries::Monitoring::testing
