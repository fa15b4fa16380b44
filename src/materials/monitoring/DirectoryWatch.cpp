#include "materials/monitoring/DirectoryWatch.h"

#include "utils/logging/Logger.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Libraries::Monitoring {
namespace {

namespace fs = boost::filesystem;

// Names, sizes and writes; attribute-only changes are not watched.
constexpr std::uint32_t watchedEvents = IN_CREATE | IN_DELETE | IN_MODIFY | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW;
constexpr std::size_t bufferSize = 16384;
// One wake-up reads what is queued, but a writer that never pauses must not
// keep the reader in its loop.
constexpr int maximumReadsPerBatch = 64;

bool isWithin(const fs::path& relative, const fs::path& folder)
{
    auto item = relative.begin();
    for (auto part = folder.begin(); part != folder.end(); ++part, ++item)
        if (item == relative.end() || *item != *part)
            return false;
    return true;
}

fs::path rebase(const fs::path& relative, const fs::path& from, const fs::path& to)
{
    fs::path result = to;
    auto item = relative.begin();
    for (auto part = from.begin(); part != from.end(); ++part)
        ++item;
    for (; item != relative.end(); ++item)
        result /= *item;
    return result;
}

class InotifyDirectoryWatch final : public DirectoryWatch
{
public:
    InotifyDirectoryWatch(fs::path directory, std::shared_ptr<const MonitoringClock> clock, InotifyCalls calls)
        : root(std::move(directory)), clock(std::move(clock)), calls(std::move(calls)), buffer(bufferSize)
    {
        fd = this->calls.init(IN_NONBLOCK | IN_CLOEXEC);
    }

    ~InotifyDirectoryWatch() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    InotifyDirectoryWatch(const InotifyDirectoryWatch&) = delete;
    InotifyDirectoryWatch& operator=(const InotifyDirectoryWatch&) = delete;

    bool open()
    {
        if (fd < 0)
            return false;
        const std::optional<std::wstring> wideRoot = widePathOf(root);
        if (!wideRoot)
            return false;
        rootText = *wideRoot;
        rootWatch = addWatches(fs::path(), nullptr);
        return rootWatch >= 0;
    }

    int descriptor() const override { return fd; }

    FileSystemMonitoringReportListPtr readChangeReports() override
    {
        auto reports = std::make_shared<FileSystemMonitoringReportList>();
        std::map<std::uint32_t, PendingMove> moves;
        for (int reads = 0; reads < maximumReadsPerBatch; ++reads) {
            const ssize_t delivered = calls.read(fd, buffer.data(), buffer.size());
            if (delivered < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    break;
                return nullptr;
            }
            if (delivered == 0)
                break;
            parse(static_cast<std::size_t>(delivered), *reports, moves);
        }
        finishUnpairedMoves(*reports, moves);
        return reports;
    }

private:
    struct PendingMove
    {
        std::size_t reportIndex = 0;
        fs::path relative;
        bool isDirectory = false;
        // False when the old name has no wide form: there is no report to complete.
        bool reported = true;
    };

    // Reports carry wide paths; a name that is not UTF-8 has no wide form.
    // Its change is refused by name, and the rest of the batch goes on.
    static std::optional<std::wstring> widePathOf(const fs::path& path)
    {
        try {
            return vk::widePath(path);
        } catch (const vk::InvalidPathName& refused) {
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << refused.what();
            return std::nullopt;
        }
    }

    bool report(FileSystemMonitoringReportList& reports, const fs::path& relative, int kind) const
    {
        std::optional<std::wstring> path = widePathOf(root / relative);
        if (path)
            reports.push_back(std::make_shared<FileSystemMonitoringReport>(std::move(*path), kind, clock->now()));
        return path.has_value();
    }

    void reportDirectoryChanged(FileSystemMonitoringReportList& reports) const
    {
        reports.push_back(std::make_shared<FileSystemMonitoringReport>(rootText, Modified, clock->now()));
    }

    // Watches `relative` and every directory below it. A directory created
    // after its parent's event was queued can fill before its own watch
    // exists, so the entries of a new directory are reported as added.
    int addWatches(const fs::path& relative, FileSystemMonitoringReportList* newEntries)
    {
        const fs::path directory = root / relative;
        const int watch = calls.addWatch(fd, directory.c_str(), watchedEvents);
        if (watch < 0)
            return watch;
        relativeByWatch[watch] = relative;
        boost::system::error_code error;
        for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
            const fs::path child = relative / entry->path().filename();
            if (newEntries)
                report(*newEntries, child, Added);
            boost::system::error_code statusError;
            if (fs::symlink_status(entry->path(), statusError).type() == fs::directory_file)
                addWatches(child, newEntries);
        }
        return watch;
    }

    void removeWatches(const fs::path& relative)
    {
        for (auto it = relativeByWatch.begin(); it != relativeByWatch.end();) {
            if (it->first != rootWatch && isWithin(it->second, relative)) {
                inotify_rm_watch(fd, it->first);
                it = relativeByWatch.erase(it);
            } else {
                ++it;
            }
        }
    }

    void parse(std::size_t delivered, FileSystemMonitoringReportList& reports, std::map<std::uint32_t, PendingMove>& moves)
    {
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= delivered) {
            inotify_event event;
            std::memcpy(&event, buffer.data() + offset, sizeof event);
            const std::size_t recordSize = sizeof(inotify_event) + event.len;
            if (offset + recordSize > delivered)
                break;
            const char* nameStart = buffer.data() + offset + sizeof(inotify_event);
            const std::string name(nameStart, strnlen(nameStart, event.len));
            offset += recordSize;
            handle(event, name, reports, moves);
        }
    }

    void handle(const inotify_event& event, const std::string& name, FileSystemMonitoringReportList& reports,
                std::map<std::uint32_t, PendingMove>& moves)
    {
        if (event.mask & IN_IGNORED) {
            relativeByWatch.erase(event.wd);
            return;
        }
        const auto watched = relativeByWatch.find(event.wd);
        if (watched == relativeByWatch.end() || name.empty())
            return;
        const fs::path relative = watched->second / name;
        const bool direct = watched->second.empty();
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;

        if (event.mask & IN_CREATE) {
            report(reports, relative, Added);
            if (direct)
                reportDirectoryChanged(reports);
            if (isDirectory)
                addWatches(relative, &reports);
        } else if (event.mask & IN_DELETE) {
            report(reports, relative, Removed);
            if (direct)
                reportDirectoryChanged(reports);
        } else if (event.mask & IN_MODIFY) {
            report(reports, relative, Modified);
        } else if (event.mask & IN_MOVED_FROM) {
            const std::size_t index = reports.size();
            const bool reported = report(reports, relative, Renamed);
            moves[event.cookie] = PendingMove{index, relative, isDirectory, reported};
        } else if (event.mask & IN_MOVED_TO) {
            const auto move = moves.find(event.cookie);
            if (move != moves.end()) {
                // Out of a name without a wide form the item appears; into
                // one it goes.
                const std::optional<std::wstring> newPath = widePathOf(root / relative);
                if (!move->second.reported) {
                    if (newPath)
                        reports.push_back(std::make_shared<FileSystemMonitoringReport>(*newPath, Added, clock->now()));
                } else if (newPath) {
                    reports[move->second.reportIndex]->newPath = *newPath;
                } else {
                    reports[move->second.reportIndex]->kind = Removed;
                }
                if (move->second.isDirectory)
                    for (auto& [watch, path] : relativeByWatch)
                        if (watch != rootWatch && isWithin(path, move->second.relative))
                            path = rebase(path, move->second.relative, relative);
                moves.erase(move);
            } else {
                report(reports, relative, Added);
                if (direct)
                    reportDirectoryChanged(reports);
                if (isDirectory)
                    addWatches(relative, nullptr);
                return;
            }
            if (direct)
                reportDirectoryChanged(reports);
        }
    }

    // A move whose other half lies outside the watched tree left or entered it.
    void finishUnpairedMoves(FileSystemMonitoringReportList& reports, std::map<std::uint32_t, PendingMove>& moves)
    {
        std::vector<PendingMove> unpaired;
        for (auto& [cookie, move] : moves)
            unpaired.push_back(move);
        std::sort(unpaired.begin(), unpaired.end(),
                  [](const PendingMove& a, const PendingMove& b) { return a.reportIndex > b.reportIndex; });
        for (const PendingMove& move : unpaired) {
            if (move.reported)
                reports[move.reportIndex]->kind = Removed;
            const std::size_t after = move.reportIndex + (move.reported ? 1 : 0);
            if (move.relative.parent_path().empty())
                reports.insert(reports.begin() + static_cast<std::ptrdiff_t>(after),
                               std::make_shared<FileSystemMonitoringReport>(rootText, Modified, clock->now()));
            if (move.isDirectory)
                removeWatches(move.relative);
        }
    }

    fs::path root;
    std::wstring rootText;
    std::shared_ptr<const MonitoringClock> clock;
    InotifyCalls calls;
    int fd = -1;
    int rootWatch = -1;
    std::unordered_map<int, fs::path> relativeByWatch;
    std::vector<char> buffer;
};

std::unique_ptr<DirectoryWatch> openWith(const fs::path& directory, std::shared_ptr<const MonitoringClock> clock,
                                         InotifyCalls calls)
{
    auto watch = std::make_unique<InotifyDirectoryWatch>(directory, std::move(clock), std::move(calls));
    if (!watch->open())
        return nullptr;
    return watch;
}

} // namespace

InotifyCalls InotifyCalls::system()
{
    return InotifyCalls{
        [](int flags) { return inotify_init1(flags); },
        [](int instance, const char* path, std::uint32_t mask) { return inotify_add_watch(instance, path, mask); },
        [](int instance, void* buffer, std::size_t size) { return ::read(instance, buffer, size); },
    };
}

std::unique_ptr<DirectoryWatch> openInotifyWatch(const boost::filesystem::path& directory,
                                                 std::shared_ptr<const MonitoringClock> clock)
{
    return openWith(directory, std::move(clock), InotifyCalls::system());
}

DirectoryWatchFactory inotifyWatchFactory(std::shared_ptr<const MonitoringClock> clock, InotifyCalls calls)
{
    return [clock = std::move(clock), calls = std::move(calls)](const boost::filesystem::path& directory) {
        return openWith(directory, clock, calls);
    };
}

} // namespace Libraries::Monitoring
