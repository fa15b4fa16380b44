#pragma once

#include "materials/monitoring/BlockingQueue.h"
#include "materials/monitoring/DirectoryWatch.h"
#include "materials/monitoring/FileSystemMonitoringReport.h"
#include "materials/monitoring/MonitoringClock.h"
#include "materials/monitoring/MonitoringTree.h"
#include "vk/base/SafeThread.h"

#include <boost/filesystem/path.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace Libraries::Monitoring {

enum class MonitoringRequestMode : unsigned
{
    // The owner's directories become exactly the given ones; none withdraws it.
    Replace = 0,
    // The owner is added to the given directories and keeps its others.
    Add = 1,
};

using MonitoredPathList = std::vector<std::shared_ptr<boost::filesystem::path>>;
using MonitoredPathListPtr = std::shared_ptr<MonitoredPathList>;

// One change of one client's registration.
struct FileSystemMonitoringRequest
{
    MonitoredPathListPtr paths;
    const void* owner = nullptr;
    MonitoringRequestMode mode = MonitoringRequestMode::Replace;
    // Applications that threw; the request is given up after three.
    int failedAttempts = 0;
};

// A change that the monitor swallows for a while.
struct ChangeSuppression
{
    boost::filesystem::path path;
    int kind = Modified;
    // Null: every owner.
    const void* owner = nullptr;
    // Removed after the first report it changed.
    bool once = false;
    std::int32_t durationMs = 0;
    boost::posix_time::ptime time;
};

// The process-wide watcher of the material library's directories. Clients
// queue registrations tagged with an owner pointer; one worker thread
// ("FileMonitoringThread") applies them, watches the directories, holds each
// change briefly so that bursts for one item coalesce, and emits it naming the
// owners it concerns.
class DataMonitor
{
public:
    struct Settings
    {
        // Inotify when empty.
        DirectoryWatchFactory openWatch;
        // The system clock when null.
        std::shared_ptr<const MonitoringClock> clock;
        MonitoringPeriods periods;
    };

    // The process's monitor, made (and started) by the first call.
    static std::shared_ptr<DataMonitor> instance();

    explicit DataMonitor(Settings settings = {});
    // Stops the worker and joins it; every watch is closed.
    ~DataMonitor();

    DataMonitor(const DataMonitor&) = delete;
    DataMonitor& operator=(const DataMonitor&) = delete;

    // Queues a registration and returns at once; the worker applies requests
    // in queue order. The caller hands over `paths` and does not change it.
    void requestMonitoring(MonitoredPathListPtr paths, const void* owner,
                           MonitoringRequestMode mode = MonitoringRequestMode::Replace);

    // Swallows reports of `kind` for `path` (for `owner`, or for everyone when
    // it is null) during the next `durationMs`, or only the first one when `once`.
    void suppressChange(const boost::filesystem::path& path, int kind, const void* owner, bool once,
                        std::int32_t durationMs);

    // On the worker thread, once per surviving report; the report names the
    // owners whose registered directory is the item or one of its ancestors.
    boost::signals2::signal<void(const FileSystemMonitoringReportPtr&)> fileOrDirectoryChanged;

private:
    using RequestPtr = std::shared_ptr<FileSystemMonitoringRequest>;
    using SuppressionPtr = std::shared_ptr<ChangeSuppression>;

    void doFileSystemMonitoring_safe();
    void doFileSystemMonitoring();
    void runPass();
    void addPendingReports(const FileSystemMonitoringReportList& reports);
    void emitDueReports();
    void processRequests();
    void applyRequest(const FileSystemMonitoringRequest& request);
    void applySuppressions(FileSystemMonitoringReport& report);
    void removeExpiredSuppressions();
    void pauseAfterFailure();

    Settings settings;
    std::atomic<bool> stopRequested{false};
    std::mutex stopMutex;
    std::condition_variable stopSignal;
    std::shared_ptr<MonitoringTree> tree;
    std::list<FileSystemMonitoringReportPtr> pendingReports;
    std::list<RequestPtr> retriedRequests;
    BlockingQueue<RequestPtr> requestQueue;
    BlockingQueue<SuppressionPtr> suppressionQueue;
    std::list<SuppressionPtr> suppressions;
    // Last: started when everything it uses exists, joined before they go.
    vk::SafeThread monitoringThread;
};

} // namespace Libraries::Monitoring
