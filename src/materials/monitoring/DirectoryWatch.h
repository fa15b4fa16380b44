#pragma once

#include "materials/monitoring/FileSystemMonitoringReport.h"
#include "materials/monitoring/MonitoringClock.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace Libraries::Monitoring {

// An open watch on a directory and its whole subtree. Its descriptor becomes
// readable when changes wait to be read, so many watches can be waited on
// together with poll(). Watches may share one descriptor: reading one of them
// then takes in the changes of the others, which wait in those watches, and
// nothing more is taken in until every one of them has been read.
class DirectoryWatch
{
public:
    virtual ~DirectoryWatch() = default;

    virtual int descriptor() const = 0;
    // Changes taken in by another watch of the same descriptor wait here, and
    // so do held changes once they are due.
    virtual bool hasWaitingChanges() const = 0;
    // When changes held back (the first half of a move, waiting for its
    // other half) are due to be read although the descriptor may show
    // nothing; none when nothing is held.
    virtual std::optional<std::chrono::steady_clock::time_point> heldChangesDue() const = 0;
    // The changes that have arrived since the last call, oldest first; null
    // when reading failed. An item directly in the watched directory that was
    // added, removed or got its new name is followed by a `Modified` report of
    // the watched directory itself.
    virtual FileSystemMonitoringReportListPtr readChangeReports() = 0;
};

// Opens a watch on an existing directory; null when it cannot be watched
// (the inotify factory says why in the library log).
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

// Watches through inotify, with a watch on every directory of the subtree
// (links are not followed). The watches of one factory share one inotify
// instance, and with it one descriptor however many folders they watch; a
// watch opened alone has an instance of its own. A folder that cannot be
// watched for an error of its own is named in a warning once, until it is
// watched again or has gone from the watched tree. Past a limit of the system
// (watches, instances, open files) the first folder's warning stands for the
// others, until a new watch succeeds or another error comes; the folder a
// watch is opened on is still named once, whatever the error. When the
// system's event queue overflowed, that is logged once and every folder of
// every watch is reported `Modified`.
//
// A rename is reported as one `Renamed` report wherever its two halves
// arrive: in one read or in later ones, in one watch or in two watches of
// the factory. A first half waits a short while for its other half before
// the item counts as removed (moved out of the watched folders). A watched
// folder that is itself deleted or moved away is reported `Removed`, or
// `Renamed` when it was moved into a folder another watch of the factory
// watches; a watch follows its path, not the folder that was there.
std::unique_ptr<DirectoryWatch> openInotifyWatch(const boost::filesystem::path& directory,
                                                 std::shared_ptr<const MonitoringClock> clock);

DirectoryWatchFactory inotifyWatchFactory(std::shared_ptr<const MonitoringClock> clock,
                                          InotifyCalls calls = InotifyCalls::system());

} // namespace Libraries::Monitoring
