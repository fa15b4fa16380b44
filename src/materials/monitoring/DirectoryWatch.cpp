#include "materials/monitoring/DirectoryWatch.h"

#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"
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
#include <set>
#include <string>
#include <system_error>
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

// Limits of the system: past one, every further folder fails alike.
bool isLimit(int error)
{
    return error == ENOSPC || error == EMFILE;
}

// The system's reason, with the setting to raise where it is a limit.
std::string reasonFor(int error)
{
    switch (error) {
    case ENOSPC:
        return "the limit of inotify watches is reached (fs.inotify.max_user_watches)";
    case EMFILE:
        return "the limit of inotify instances (fs.inotify.max_user_instances) or of open files is reached";
    default:
        return std::generic_category().message(error);
    }
}

std::string unwatchedMessage(const fs::path& directory, int error)
{
    return "Folder \"" + vk::toUtf8(vk::displayPath(directory))
        + "\" cannot be watched for changes: " + reasonFor(error);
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

// Folders named in a warning, with its text, so that a retry that fails
// alike does not name them again.
class NamedFolders
{
public:
    // True when `folder` is not named with `message` yet, which it now is.
    // A folder named before a fresh start (in `before`) is carried over.
    bool name(const fs::path& folder, const std::string& message, NamedFolders* before = nullptr)
    {
        if (before) {
            const auto earlier = before->messages.find(folder);
            if (earlier != before->messages.end() && earlier->second.text == message)
                messages.insert(before->messages.extract(earlier));
        }
        const auto [named, added] = messages.try_emplace(folder, Entry{message, ++stamp});
        if (!added && named->second.text == message)
            return false;
        named->second = Entry{message, stamp};
        return true;
    }

    void forget(const fs::path& folder) { messages.erase(folder); }

    void forgetWithin(const fs::path& folder)
    {
        std::erase_if(messages, [&](const auto& entry) { return isWithin(entry.first, folder); });
    }

    // Keeps at most `count` folders, the latest named.
    void keepLatest(std::size_t count)
    {
        while (messages.size() > count)
            messages.erase(std::min_element(messages.begin(), messages.end(), [](const auto& a, const auto& b) {
                return a.second.stamp < b.second.stamp;
            }));
    }

    template <typename Rename> void renameWithin(const fs::path& folder, Rename rename)
    {
        std::vector<std::pair<fs::path, Entry>> moved;
        for (auto entry = messages.begin(); entry != messages.end();)
            if (isWithin(entry->first, folder)) {
                moved.emplace_back(rename(entry->first), entry->second);
                entry = messages.erase(entry);
            } else {
                ++entry;
            }
        for (auto& [path, entry] : moved)
            messages.insert_or_assign(std::move(path), std::move(entry));
    }

    void clear() { messages.clear(); }

private:
    struct Entry
    {
        std::string text;
        std::uint64_t stamp = 0;
    };

    std::map<fs::path, Entry> messages;
    std::uint64_t stamp = 0;
};

// The tree retries at most 64 unwatched folders at each of its changes;
// watched folders named long before are ones it no longer holds.
constexpr std::size_t maximumNamedRoots = 256;

// An event as read, kept for its watch until that watch is read.
struct QueuedEvent
{
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;
};

class InotifyDirectoryWatch;

// The inotify instance that every watch of a factory shares, so the monitor
// needs one descriptor however many folders it watches. Reading it takes in
// the events of all its watches; each watch keeps its own until it is read.
class InotifyInstance
{
public:
    explicit InotifyInstance(InotifyCalls calls) : calls(std::move(calls)), buffer(bufferSize) {}

    ~InotifyInstance()
    {
        if (fd >= 0)
            ::close(fd);
    }

    InotifyInstance(const InotifyInstance&) = delete;
    InotifyInstance& operator=(const InotifyInstance&) = delete;

    int descriptor() const { return fd; }

    // Opens the instance at its first use; false with the system's error
    // when it cannot.
    bool open(int& error)
    {
        if (fd < 0)
            fd = calls.init(IN_NONBLOCK | IN_CLOEXEC);
        error = fd < 0 ? errno : 0;
        return fd >= 0;
    }

    void attach(InotifyDirectoryWatch* watch) { watches.insert(watch); }
    void detach(InotifyDirectoryWatch* watch) { watches.erase(watch); }

    // Watches `directory` for `watch`: the watch descriptor, which watches of
    // one inode share, or -1 with the system's error.
    int addWatch(const fs::path& directory, InotifyDirectoryWatch* watch, int& error);

    // `watch` no longer follows `wd`; the system's watch goes with its last user.
    void release(int wd, InotifyDirectoryWatch* watch)
    {
        const auto users = watchesByDescriptor.find(wd);
        if (users == watchesByDescriptor.end())
            return;
        std::erase(users->second, watch);
        if (users->second.empty()) {
            watchesByDescriptor.erase(users);
            inotify_rm_watch(fd, wd);
        }
    }

    // Hands what is queued to the watches it is for; false when reading failed.
    // Nothing is read while a watch still holds events: each batch is handed
    // out whole first, so a watch whose turn comes later is not overtaken by
    // reads refilling the others, and no queue outgrows one batch.
    bool readEvents();

    // Told of a failure to watch a folder: true when `error` is a limit not
    // met since the last new watch or the last other error. Past a limit
    // every further folder fails alike, so it is warned of once while it lasts.
    bool isNewLimit(int error)
    {
        if (!isLimit(error)) {
            limitMet = 0;
            return false;
        }
        if (limitMet == error)
            return false;
        limitMet = error;
        return true;
    }

    // True when the watched folder `root` is not named with `message` yet.
    // Its owners count on it being watched, and the tree retries it at each
    // of its changes, so it is named once whatever the error.
    bool nameRoot(const fs::path& root, const std::string& message)
    {
        const bool named = namedRoots.name(root, message);
        namedRoots.keepLatest(maximumNamedRoots);
        return named;
    }

private:
    void parse(std::size_t delivered);

    InotifyCalls calls;
    int fd = -1;
    std::set<InotifyDirectoryWatch*> watches;
    std::unordered_map<int, std::vector<InotifyDirectoryWatch*>> watchesByDescriptor;
    NamedFolders namedRoots;
    // The limit met since the last new watch or other error; 0 for none.
    int limitMet = 0;
    std::vector<char> buffer;
};

class InotifyDirectoryWatch final : public DirectoryWatch
{
public:
    InotifyDirectoryWatch(fs::path directory, std::shared_ptr<const MonitoringClock> clock,
                          std::shared_ptr<InotifyInstance> instance)
        : root(std::move(directory)), clock(std::move(clock)), instance(std::move(instance))
    {
        this->instance->attach(this);
    }

    ~InotifyDirectoryWatch() override
    {
        for (const auto& [watch, relative] : relativeByWatch)
            instance->release(watch, this);
        instance->detach(this);
    }

    InotifyDirectoryWatch(const InotifyDirectoryWatch&) = delete;
    InotifyDirectoryWatch& operator=(const InotifyDirectoryWatch&) = delete;

    bool open()
    {
        const std::optional<std::wstring> wideRoot = widePathOf(root);
        if (!wideRoot)
            return false;
        rootText = *wideRoot;
        int error = 0;
        if (!instance->open(error)) {
            warnUnwatched(fs::path(), error, unwatchedMessage(root, error), true);
            return false;
        }
        rootWatch = addWatches(fs::path(), nullptr);
        return rootWatch >= 0;
    }

    int descriptor() const override { return instance->descriptor(); }

    bool hasWaitingChanges() const override { return !queued.empty(); }

    void take(QueuedEvent event) { queued.push_back(std::move(event)); }

    FileSystemMonitoringReportListPtr readChangeReports() override
    {
        if (!instance->readEvents())
            return nullptr;
        auto reports = std::make_shared<FileSystemMonitoringReportList>();
        std::map<std::uint32_t, PendingMove> moves;
        std::vector<QueuedEvent> events;
        events.swap(queued);
        handledEvents = 0;
        watchedAt.clear();
        for (const QueuedEvent& event : events) {
            ++handledEvents;
            handle(event, *reports, moves);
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
        // The event of the batch that moved it.
        std::uint64_t event = 0;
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

    // Logs what keeps the folder `relative`, or its sub-folders, unwatched. A
    // limit is warned of once while it lasts; an error of the folder's own
    // names it once, until it is watched or has gone from the tree.
    void warnUnwatched(const fs::path& relative, int error, const std::string& message, bool rootUnwatched)
    {
        bool warn = false;
        if (isLimit(error) && !rootUnwatched) {
            warn = instance->isNewLimit(error);
        } else {
            warn = rootUnwatched ? instance->nameRoot(root, message)
                                 : named.name(relative, message, &namedBeforeRecovery);
            // A retry that fails as before is no news: it neither starts nor
            // ends the warning of a limit.
            if (warn)
                instance->isNewLimit(error);
        }
        if (warn)
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning) << message;
    }

    // Watches `relative` and every directory below it. A directory created
    // after its parent's event was queued can fill before its own watch
    // exists, so the entries of a new directory are reported as added. A
    // directory that cannot be watched is warned of; the others are watched.
    int addWatches(const fs::path& relative, FileSystemMonitoringReportList* newEntries)
    {
        const fs::path directory = root / relative;
        int addError = 0;
        const int watch = instance->addWatch(directory, this, addError);
        if (watch < 0) {
            // One that went, or became a file, before its watch needs none.
            if (addError != ENOENT && (relative.empty() || addError != ENOTDIR))
                warnUnwatched(relative, addError, unwatchedMessage(directory, addError), relative.empty());
            return -1;
        }
        relativeByWatch[watch] = relative;
        watchedAt[watch] = handledEvents;
        boost::system::error_code error;
        for (fs::directory_iterator entry(directory, error), end; !error && entry != end; entry.increment(error)) {
            const fs::path child = relative / entry->path().filename();
            if (newEntries)
                report(*newEntries, child, Added);
            boost::system::error_code statusError;
            if (fs::symlink_status(entry->path(), statusError).type() == fs::directory_file)
                addWatches(child, newEntries);
        }
        if (error && error.value() != ENOENT)
            warnUnwatched(relative, error.value(),
                          "The sub-folders of \"" + vk::toUtf8(vk::displayPath(directory))
                              + "\" cannot be watched for changes: the folder cannot be listed ("
                              + reasonFor(error.value()) + ")",
                          false);
        else
            named.forget(relative);
        return watch;
    }

    // Releases the watches of `relative` and below, moved out of the tree at
    // event `movedAt` of the batch. A folder moved back before the batch was
    // read got its old watch descriptors again, which it keeps.
    void removeWatches(const fs::path& relative, std::uint64_t movedAt)
    {
        named.forgetWithin(relative);
        for (auto it = relativeByWatch.begin(); it != relativeByWatch.end();) {
            const auto watched = watchedAt.find(it->first);
            const bool watchedAgain = watched != watchedAt.end() && watched->second > movedAt;
            if (it->first != rootWatch && !watchedAgain && isWithin(it->second, relative)) {
                instance->release(it->first, this);
                it = relativeByWatch.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The system dropped events: what changed is unknown, and new folders
    // may have no watch. Every folder is watched again and reported changed,
    // so that its owners read it afresh; so is every folder watched before,
    // whose owners may hold files that went with it.
    void recoverLostEvents(FileSystemMonitoringReportList& reports, std::map<std::uint32_t, PendingMove>& moves)
    {
        finishUnpairedMoves(reports, moves);
        moves.clear();
        const std::unordered_map<int, fs::path> previous = std::move(relativeByWatch);
        relativeByWatch.clear();
        // Folders that still fail alike are not named again; those gone are forgotten.
        namedBeforeRecovery = std::move(named);
        named.clear();
        rootWatch = addWatches(fs::path(), nullptr);
        namedBeforeRecovery.clear();
        for (const auto& [watch, relative] : previous)
            if (!relativeByWatch.count(watch))
                instance->release(watch, this);
        std::set<fs::path> folders;
        for (const auto& [watch, relative] : relativeByWatch)
            if (watch != rootWatch)
                folders.insert(relative);
        for (const auto& [watch, relative] : previous)
            if (!relative.empty())
                folders.insert(relative);
        reportDirectoryChanged(reports);
        reports.back()->changesLost = true;
        for (const fs::path& relative : folders)
            if (report(reports, relative, Modified))
                reports.back()->changesLost = true;
    }

    void handle(const QueuedEvent& event, FileSystemMonitoringReportList& reports,
                std::map<std::uint32_t, PendingMove>& moves)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            recoverLostEvents(reports, moves);
            return;
        }
        if (event.mask & IN_IGNORED) {
            relativeByWatch.erase(event.wd);
            return;
        }
        const auto watched = relativeByWatch.find(event.wd);
        if (watched == relativeByWatch.end() || event.name.empty())
            return;
        const fs::path relative = watched->second / event.name;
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
            if (isDirectory)
                named.forgetWithin(relative);
            if (direct)
                reportDirectoryChanged(reports);
        } else if (event.mask & IN_MODIFY) {
            report(reports, relative, Modified);
        } else if (event.mask & IN_MOVED_FROM) {
            const std::size_t index = reports.size();
            const bool reported = report(reports, relative, Renamed);
            moves[event.cookie] = PendingMove{index, relative, isDirectory, reported, handledEvents};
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
                if (move->second.isDirectory) {
                    for (auto& [watch, path] : relativeByWatch)
                        if (watch != rootWatch && isWithin(path, move->second.relative))
                            path = rebase(path, move->second.relative, relative);
                    named.renameWithin(move->second.relative, [&](const fs::path& path) {
                        return rebase(path, move->second.relative, relative);
                    });
                }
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
                removeWatches(move.relative, move.event);
        }
    }

    fs::path root;
    std::wstring rootText;
    std::shared_ptr<const MonitoringClock> clock;
    std::shared_ptr<InotifyInstance> instance;
    int rootWatch = -1;
    std::unordered_map<int, fs::path> relativeByWatch;
    std::vector<QueuedEvent> queued;
    // The events of the batch being read, counted, and the event at which
    // each watch descriptor was last added in it.
    std::uint64_t handledEvents = 0;
    std::unordered_map<int, std::uint64_t> watchedAt;
    // Folders of this tree named for an error of their own; they go with it.
    NamedFolders named;
    NamedFolders namedBeforeRecovery;
};

int InotifyInstance::addWatch(const fs::path& directory, InotifyDirectoryWatch* watch, int& error)
{
    const int wd = calls.addWatch(fd, directory.c_str(), watchedEvents);
    if (wd < 0) {
        error = errno;
        return -1;
    }
    std::vector<InotifyDirectoryWatch*>& users = watchesByDescriptor[wd];
    // A folder watched already takes no new place: only a new watch shows
    // that a limit no longer holds.
    if (users.empty())
        limitMet = 0;
    if (std::find(users.begin(), users.end(), watch) == users.end())
        users.push_back(watch);
    namedRoots.forget(directory);
    return wd;
}

bool InotifyInstance::readEvents()
{
    if (std::any_of(watches.begin(), watches.end(),
                    [](const InotifyDirectoryWatch* watch) { return watch->hasWaitingChanges(); }))
        return true;
    for (int reads = 0; reads < maximumReadsPerBatch; ++reads) {
        const ssize_t delivered = calls.read(fd, buffer.data(), buffer.size());
        if (delivered < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            return false;
        }
        if (delivered == 0)
            break;
        parse(static_cast<std::size_t>(delivered));
    }
    return true;
}

void InotifyInstance::parse(std::size_t delivered)
{
    std::size_t offset = 0;
    while (offset + sizeof(inotify_event) <= delivered) {
        inotify_event event;
        std::memcpy(&event, buffer.data() + offset, sizeof event);
        const std::size_t recordSize = sizeof(inotify_event) + event.len;
        if (offset + recordSize > delivered)
            break;
        const char* nameStart = buffer.data() + offset + sizeof(inotify_event);
        QueuedEvent queued{event.wd, event.mask, event.cookie, std::string(nameStart, strnlen(nameStart, event.len))};
        offset += recordSize;
        if (event.mask & IN_Q_OVERFLOW) {
            BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
                << "The system's queue of folder events overflowed (fs.inotify.max_queued_events), so changes of "
                   "watched folders were lost; every watched folder is reported as changed";
            for (InotifyDirectoryWatch* watch : watches)
                watch->take(queued);
            continue;
        }
        const auto users = watchesByDescriptor.find(event.wd);
        if (users == watchesByDescriptor.end())
            continue;
        for (InotifyDirectoryWatch* watch : users->second)
            watch->take(queued);
        // The system has removed the watch; its descriptor may be given again.
        if (event.mask & IN_IGNORED)
            watchesByDescriptor.erase(users);
    }
}

std::unique_ptr<DirectoryWatch> openWith(const fs::path& directory, std::shared_ptr<const MonitoringClock> clock,
                                         std::shared_ptr<InotifyInstance> instance)
{
    auto watch = std::make_unique<InotifyDirectoryWatch>(directory, std::move(clock), std::move(instance));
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
    return openWith(directory, std::move(clock), std::make_shared<InotifyInstance>(InotifyCalls::system()));
}

DirectoryWatchFactory inotifyWatchFactory(std::shared_ptr<const MonitoringClock> clock, InotifyCalls calls)
{
    return [clock = std::move(clock), instance = std::make_shared<InotifyInstance>(std::move(calls))](
               const boost::filesystem::path& directory) { return openWith(directory, clock, instance); };
}

} // namespace Libraries::Monitoring
