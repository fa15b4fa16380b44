#pragma once

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Libraries::Monitoring {

enum FileSystemChangeKind : int
{
    Added = 0,
    Modified = 1,
    Renamed = 2,
    Removed = 3,
};

// One change seen by the file-system monitor.
struct FileSystemMonitoringReport
{
    FileSystemMonitoringReport(std::wstring path, int kind, boost::posix_time::ptime time)
        : path(std::move(path)), kind(kind), time(time)
    {
    }

    std::wstring path;
    // The new full path of a renamed item, otherwise empty.
    std::wstring newPath;
    // The clients whose registered directory is the item or one of its ancestors.
    std::set<const void*> owners;
    int kind = Modified;
    // Set on the reports made after the system lost changes: what changed in
    // the folder is unknown, so its owners look afresh at what they hold in it.
    bool changesLost = false;
    // Local time, taken when the report is made.
    boost::posix_time::ptime time;
};

using FileSystemMonitoringReportPtr = std::shared_ptr<FileSystemMonitoringReport>;
using FileSystemMonitoringReportList = std::vector<FileSystemMonitoringReportPtr>;
using FileSystemMonitoringReportListPtr = std::shared_ptr<FileSystemMonitoringReportList>;

} // namespace Libraries::Monitoring
