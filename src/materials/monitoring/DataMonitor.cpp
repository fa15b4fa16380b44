/*
 * Runs the watching of directories on one worker thread. Public calls merely push onto the two
 * queues; the worker alone uses the pending reports, the retried request and the active
 * suppressions, so these need no lock. Each pass collects changes from the tree, emits those held
 * long enough, applies queued requests and drops expired suppressions. An exception ends the pass,
 * and after a pause the next one continues with what the lists still hold.
 */
#include "materials/monitoring/DataMonitor.h"

#include "utils/Paths.h"
#include "vk/base/CrashHandling.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>

#include <algorithm>
#include <cerrno>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

constexpr const char* threadName = "FileMonitoringThread";
constexpr int maximumRequestAttempts = 3;

bool samePath(const FileSystemMonitoringReport& a, const FileSystemMonitoringReport& b)
{
    return vk::utf8BoostPath(a.path) == vk::utf8BoostPath(b.path);
}

// A path whose status is denied is kept, although it is not known to exist; missing paths and
// other errors are refused.
bool isMonitorable(const fs::path& path)
{
    boost::system::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (error && error.value() == EACCES)
        return true;
    return status.type() != fs::status_error && status.type() != fs::file_not_found;
}

} // namespace

std::shared_ptr<DataMonitor> DataMonitor::instance()
{
    static const std::shared_ptr<DataMonitor> monitor = std::make_shared<DataMonitor>();
    return monitor;
}

DataMonitor::DataMonitor(Settings settings) : settings(std::move(settings))
{
    // The clock is settled first because the default watch factory receives it. The member is
    // named through this, as the parameter of the same name has been moved from.
    if (!this->settings.clock)
        this->settings.clock = MonitoringClock::system();
    if (!this->settings.openWatch)
        this->settings.openWatch = inotifyWatchFactory(this->settings.clock);
    tree = std::make_shared<MonitoringTree>(this->settings.openWatch, this->settings.clock,
                                            this->settings.periods.idleWait);
    monitoringThread = vk::SafeThread(threadName, [this] { doFileSystemMonitoring_safe(); });
}

DataMonitor::~DataMonitor()
{
    {
        // Set under the mutex so that the worker cannot miss the signal between checking the flag
        // and starting its failure pause. A pass that is running is finished first, since the flag
        // is read between passes.
        std::lock_guard lock(stopMutex);
        stopRequested = true;
    }
    stopSignal.notify_all();
    try {
        if (monitoringThread.joinable())
            monitoringThread.join();
    } catch (...) {
        vk::CrashHandling::HandleUncaughtThreadException(threadName, std::current_exception());
    }
}

void DataMonitor::requestMonitoring(MonitoredPathListPtr paths, const void* owner, MonitoringRequestMode mode)
{
    auto request = std::make_shared<FileSystemMonitoringRequest>();
    // A null list becomes an empty one, so applyRequest can use it unchecked.
    request->paths = paths ? std::move(paths) : std::make_shared<MonitoredPathList>();
    request->owner = owner;
    request->mode = mode;
    requestQueue.push(std::move(request));
}

void DataMonitor::suppressChange(const boost::filesystem::path& path, int kind, const void* owner, bool once,
                                 std::int32_t durationMs)
{
    auto suppression = std::make_shared<ChangeSuppression>();
    suppression->path = path;
    suppression->kind = kind;
    suppression->owner = owner;
    suppression->once = once;
    suppression->durationMs = durationMs;
    // Stamped by the caller's thread, so the duration counts from the call and not from when the
    // worker picks it up.
    suppression->time = settings.clock->now();
    suppressionQueue.push(std::move(suppression));
}

void DataMonitor::doFileSystemMonitoring_safe()
{
    vk::CrashHandling::SafeCallImpl<vk::CrashHandling::CrashHandlerConsole>(threadName,
                                                                            [this] { doFileSystemMonitoring(); });
}

void DataMonitor::doFileSystemMonitoring()
{
    while (!stopRequested) {
        try {
            runPass();
        } catch (...) {
            // Without the pause, a lasting failure would make this loop spin.
            pauseAfterFailure();
        }
    }
    tree->stopMonitoring();
}

void DataMonitor::runPass()
{
    if (FileSystemMonitoringReportListPtr reports =
            tree->waitForChangeReports(static_cast<int>(settings.periods.passWait.count())))
        addPendingReports(*reports);
    // Suppressions expire last in the pass, so one that ran out during the wait above still
    // applies to the reports emitted here.
    emitDueReports();
    processRequests();
    removeExpiredSuppressions();
}

void DataMonitor::pauseAfterFailure()
{
    std::unique_lock lock(stopMutex);
    stopSignal.wait_for(lock, settings.periods.failurePause, [this] { return stopRequested.load(); });
}

// Merges a report into the newest pending one with the same path and owners. Added then Modified
// stays Added, and Modified then Removed becomes Removed, but Added then Removed stay two reports.
// The older report keeps its place and time, so repeated changes do not put off its emission.
void DataMonitor::addPendingReports(const FileSystemMonitoringReportList& reports)
{
    for (const FileSystemMonitoringReportPtr& report : reports) {
        bool absorbed = false;
        // Only the newest report of the path can take it in: one further back
        // would move the change before those that came between.
        const auto newest = std::find_if(pendingReports.rbegin(), pendingReports.rend(), [&](const auto& pending) {
            return samePath(*pending, *report) && pending->owners == report->owners;
        });
        if (newest != pendingReports.rend()) {
            FileSystemMonitoringReport& older = **newest;
            // A path renamed twice went to two places: both are reported.
            if (older.kind == report->kind && older.newPath == report->newPath) {
                absorbed = true;
            } else if (older.kind == Added && report->kind == Modified) {
                absorbed = true;
            } else if (older.kind == Modified && report->kind == Removed) {
                older.kind = Removed;
                absorbed = true;
            }
            // The report that stays tells of lost changes for both.
            if (absorbed)
                older.changesLost = older.changesLost || report->changesLost;
        }
        if (!absorbed)
            pendingReports.push_back(report);
    }
}

void DataMonitor::emitDueReports()
{
    const boost::posix_time::ptime now = settings.clock->now();
    const auto delay = settings.periods.reportDelay.count();
    // Stops at the first report not yet due, which keeps the order of arrival: later ones wait
    // behind it.
    while (!pendingReports.empty() && (now - pendingReports.front()->time).total_milliseconds() >= delay) {
        FileSystemMonitoringReportPtr report = pendingReports.front();
        // Taken off before the signal, so a slot that throws does not get the same report again.
        pendingReports.pop_front();
        // Applied on emission and not on arrival, so a suppression requested shortly after the
        // change still catches it.
        applySuppressions(*report);
        if (!report->owners.empty())
            fileOrDirectoryChanged(report);
    }
}

void DataMonitor::processRequests()
{
    while (!retriedRequests.empty() || requestQueue.size() != 0) {
        const bool retry = !retriedRequests.empty();
        // This thread is the sole consumer, so a size other than 0 means pop does not wait.
        RequestPtr request = retry ? retriedRequests.front() : requestQueue.pop();
        try {
            applyRequest(*request);
        } catch (...) {
            // Later requests wait behind this one, so an owner's requests stay in order.
            if (!retry)
                retriedRequests.push_front(request);
            // The first two failures leave the request at the front for the next pass. The third
            // brings the count to 3, so it is dropped and its exception handed to the crash
            // handler. Each failure is rethrown, which leads to the pause.
            if (++request->failedAttempts >= maximumRequestAttempts) {
                retriedRequests.pop_front();
                vk::CrashHandling::HandleUncaughtThreadException(threadName, std::current_exception());
            }
            throw;
        }
        // Removed before changes are collected, so an exception there does not apply the request a
        // second time.
        if (retry)
            retriedRequests.pop_front();
        // Collects and emits between requests, so a long queue does not hold reports back until
        // its end.
        if (FileSystemMonitoringReportListPtr reports = tree->waitForChangeReports(0))
            addPendingReports(*reports);
        emitDueReports();
    }
}

void DataMonitor::applyRequest(const FileSystemMonitoringRequest& request)
{
    std::vector<fs::path> paths;
    paths.reserve(request.paths->size());
    for (const std::shared_ptr<fs::path>& path : *request.paths)
        if (path)
            paths.push_back(*path);
    // Sorting brings duplicates together, as unique drops just neighbours: /b, /a, /b becomes /a,
    // /b, /b and then /a, /b.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const fs::path& path) { return !isMonitorable(path); }),
                paths.end());
    tree->updatePaths(paths, request.owner, request.mode == MonitoringRequestMode::Add);
}

void DataMonitor::applySuppressions(FileSystemMonitoringReport& report)
{
    while (suppressionQueue.size() != 0)
        suppressions.push_back(suppressionQueue.pop());
    // Goes through the whole list even after a match, since several suppressions may each take
    // away an owner. With owners A and B, one for A leaves the report to B.
    for (auto it = suppressions.begin(); it != suppressions.end();) {
        ChangeSuppression& suppression = **it;
        bool changed = false;
        if (suppression.kind == report.kind &&
            KELMIRO::utils::equalPathsIgnoringCase(suppression.path, vk::utf8BoostPath(report.path))) {
            if (suppression.owner) {
                changed = report.owners.erase(suppression.owner) != 0;
            } else {
                changed = !report.owners.empty();
                report.owners.clear();
            }
        }
        // A one-time suppression is used up when it took an owner away; a match that changed
        // nothing leaves it in place.
        if (changed && suppression.once)
            it = suppressions.erase(it);
        else
            ++it;
    }
}

void DataMonitor::removeExpiredSuppressions()
{
    const boost::posix_time::ptime now = settings.clock->now();
    suppressions.remove_if([&](const SuppressionPtr& suppression) {
        // Widened to 64 bits before multiplying, as durations from 2,147,484 ms on would overflow
        // 32 bits in microseconds. A duration of 0 expires at the first check.
        return suppression->time + boost::posix_time::microseconds(std::int64_t{suppression->durationMs} * 1000) <= now;
    });
}

} // namespace Libraries::Monitoring
