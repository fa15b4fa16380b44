#pragma once

#include "materials/monitoring/FileSystemMonitoringReport.h"
#include "materials/monitoring/MonitoringClock.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace Libraries::Monitoring {

// An open watch on a directory and its whole subtree. Its descriptor becomes
// readable when changes wait to be read, so many watches can be waited on
// together with poll().
class DirectoryWatch
{
public:
    virtual ~DirectoryWatch() = default;

    virtual int descriptor() const = 0;
    // The changes that have arrived since the last call, oldest first; null
    // when reading failed. An item directly in the watched directory that was
    // added, removed or got its new name is followed by a `Modified` report of
    // the watched directory itself.
    virtual FileSystemMonitoringReportListPtr readChangeReports() = 0;
};

// Opens a watch on an existing directory; null when it cannot be watched.
using DirectoryWatchFactory =
    std::function<std::unique_ptr<DirectoryWatch>(const boost::filesystem::path& directory)>;

// The inotify calls of the watches. A test replaces some of them to make the
// failures that only a full system gives: a full watch table, no instance
// left, a lost event queue.
struct InotifyCalls
{
    std::function<int(int flags)> init;
    std::function<int(int instance, const char* path, std::uint32_t mask)> addWatch;
    std::function<ssize_t(int instance, void* buffer, std::size_t size)> read;

    static InotifyCalls system();
};

// Watches through inotify: one inotify instance per watched directory, with a
// watch on every directory of its subtree (links are not followed).
std::unique_ptr<DirectoryWatch> openInotifyWatch(const boost::filesystem::path& directory,
                                                 std::shared_ptr<const MonitoringClock> clock);

DirectoryWatchFactory inotifyWatchFactory(std::shared_ptr<const MonitoringClock> clock,
                                          InotifyCalls calls = InotifyCalls::system());

} // namespace Libraries::Monitoring
