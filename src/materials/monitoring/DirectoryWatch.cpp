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

// An event as read.
struct QueuedEvent
{
    int wd = -1;
    std::uint32_t mask = 0;
    std::uint32_t cookie = 0;
    std::string name;
};

// How long the first half of a move waits for its other half. The system
// queues the two one after the other, but a read can end between them (the
// reader was quicker than the renaming program, or a batch ended), and the
// other half may come to another watch of the instance. The monitor holds
// reports 200 ms anyway.
constexpr std::chrono::milliseconds moveHalfWait{500};

class InotifyDirectoryWatch;

// The first half of a move, waiting for its other half.
struct HeldMove
{
    std::uint32_t cookie = 0;
    // Null once that watch has closed: the move can still be completed.
    InotifyDirectoryWatch* source = nullptr;
    // The folder the item left.
    int wd = -1;
    fs::path relative;
    // None when the old name has no wide form.
    std::optional<std::wstring> path;
    bool isDirectory = false;
    // The source's event that moved it.
    std::uint64_t event = 0;
    std::chrono::steady_clock::time_point due;
};

// The inotify instance that every watch of a factory shares, so the monitor
// needs one descriptor however many folders it watches. Reading it hands
// every event to the watches it is for, in the order the system queued them,
// so the halves of a move pair across watches; each watch keeps its reports
// until it is read.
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

    void detach(InotifyDirectoryWatch* watch)
    {
        watches.erase(watch);
        for (HeldMove& move : heldMoves)
            if (move.source == watch)
                move.source = nullptr;
    }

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

    // Hands what is queued to the watches it is for, and the moves whose
    // other half did not come in time to the watches they left; false when
    // reading failed. Nothing is read while a watch still holds reports:
    // each batch is handed out whole first, so a watch whose turn comes later
    // is not overtaken by reads refilling the others, and no watch's reports
    // outgrow one batch.
    bool readEvents();

    void hold(HeldMove move) { heldMoves.push_back(std::move(move)); }

    // The first halves that the move `cookie` into the folder `wd` completes
    // for `watch`: its own, and those of watches that do not see that folder
    // (each watch that sees it completes its own).
    std::vector<HeldMove> completedMoves(std::uint32_t cookie, const InotifyDirectoryWatch* watch, int wd);

    bool anyHoldsReports() const;

    // Due moves are decided only by a read that drains the queue, which
    // waits until no watch holds reports.
    bool hasDueMoves(const InotifyDirectoryWatch* watch) const
    {
        if (anyHoldsReports())
            return false;
        const auto now = std::chrono::steady_clock::now();
        return std::any_of(heldMoves.begin(), heldMoves.end(),
                           [&](const HeldMove& move) { return move.source == watch && move.due <= now; });
    }

    std::optional<std::chrono::steady_clock::time_point> earliestDueMove(const InotifyDirectoryWatch* watch) const
    {
        std::optional<std::chrono::steady_clock::time_point> earliest;
        for (const HeldMove& move : heldMoves)
            if (move.source == watch && (!earliest || move.due < *earliest))
                earliest = move.due;
        return earliest;
    }

    // The root of another watch that is the folder `wd`, which `watch` has
    // just seen moved in: that watch is told it need not report the move.
    std::optional<std::wstring> claimMovedRoot(int wd, const InotifyDirectoryWatch* watch);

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
    void dispatch(const QueuedEvent& event);
    // The held moves for which `decided` holds count as moves out of the
    // watched folders.
    template <typename Decided> void finishHeldMoves(Decided decided);

    InotifyCalls calls;
    int fd = -1;
    std::set<InotifyDirectoryWatch*> watches;
    std::unordered_map<int, std::vector<InotifyDirectoryWatch*>> watchesByDescriptor;
    std::vector<HeldMove> heldMoves;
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

    bool hasWaitingChanges() const override { return holdsReports() || instance->hasDueMoves(this); }

    std::optional<std::chrono::steady_clock::time_point> heldChangesDue() const override
    {
        return instance->earliestDueMove(this);
    }

    FileSystemMonitoringReportListPtr readChangeReports() override
    {
        if (!instance->readEvents())
            return nullptr;
        auto reports = std::make_shared<FileSystemMonitoringReportList>(std::move(waiting));
        waiting.clear();
        return reports;
    }

    bool holdsReports() const { return !waiting.empty(); }
    int rootDescriptor() const { return rootLost ? -1 : rootWatch; }
    const std::wstring& rootPath() const { return rootText; }
    // Another watch saw this watch's folder moved in and reported the move.
    void rootMovedAndReported() { rootClaimed = true; }

    void handle(const QueuedEvent& event)
    {
        ++handledEvents;
        if (event.mask & IN_Q_OVERFLOW) {
            recoverLostEvents();
            return;
        }
        if (event.mask & IN_IGNORED) {
            forgetWatch(event.wd);
            return;
        }
        if (event.wd == rootWatch && !rootLost && (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF))) {
            loseRoot();
            return;
        }
        const auto watched = relativeByWatch.find(event.wd);
        if (watched == relativeByWatch.end() || event.name.empty())
            return;
        const fs::path relative = watched->second / event.name;
        const bool direct = watched->second.empty();
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;
        if (event.mask & IN_CREATE) {
            report(relative, Added);
            if (direct)
                reportDirectoryChanged();
            if (isDirectory)
                addWatches(relative, &waiting);
        } else if (event.mask & IN_DELETE) {
            report(relative, Removed);
            if (isDirectory)
                named.forgetWithin(relative);
            if (direct)
                reportDirectoryChanged();
        } else if (event.mask & IN_MODIFY) {
            report(relative, Modified);
        } else if (event.mask & IN_MOVED_FROM) {
            instance->hold(HeldMove{event.cookie, this, event.wd, relative, widePathOf(root / relative), isDirectory,
                                    handledEvents, std::chrono::steady_clock::now() + moveHalfWait});
        } else if (event.mask & IN_MOVED_TO) {
            movedIn(event, relative, isDirectory);
            if (direct)
                reportDirectoryChanged();
        }
    }

    // The item of `move` left the watched folders.
    void finishMoveOut(const HeldMove& move)
    {
        if (move.path)
            waiting.push_back(std::make_shared<FileSystemMonitoringReport>(*move.path, Removed, clock->now()));
        if (move.relative.parent_path().empty())
            reportDirectoryChanged();
        if (move.isDirectory)
            departedFolders.emplace_back(move.relative, move.event);
    }

    void reportDirectoryChanged()
    {
        waiting.push_back(std::make_shared<FileSystemMonitoringReport>(rootText, Modified, clock->now()));
    }

    // The folder of `move` went on into another watch, which watches it now.
    void folderMovedOn(const HeldMove& move) { removeWatches(move.relative, move.event); }

    // Releases the watches of the folders moved out since the last call. It
    // waits until a batch has been handled: a folder moved back meanwhile got
    // its old watch descriptors again, with its changes queued under them.
    void releaseDepartedFolders()
    {
        for (const auto& [relative, event] : departedFolders)
            removeWatches(relative, event);
        departedFolders.clear();
    }

private:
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

    bool report(const fs::path& relative, int kind)
    {
        std::optional<std::wstring> path = widePathOf(root / relative);
        if (path)
            waiting.push_back(std::make_shared<FileSystemMonitoringReport>(std::move(*path), kind, clock->now()));
        return path.has_value();
    }

    void reportRename(const std::wstring& from, const std::wstring& to)
    {
        waiting.push_back(std::make_shared<FileSystemMonitoringReport>(from, Renamed, clock->now()));
        waiting.back()->newPath = to;
    }

    // An item moved to `relative`: the other half of a held move, or one
    // that came from outside the watched folders.
    void movedIn(const QueuedEvent& event, const fs::path& relative, bool isDirectory)
    {
        // Out of a name without a wide form the item appears; into one it goes.
        const std::optional<std::wstring> newPath = widePathOf(root / relative);
        const std::vector<HeldMove> moves = instance->completedMoves(event.cookie, this, event.wd);
        if (moves.empty()) {
            const int watch = isDirectory ? addWatches(relative, nullptr) : -1;
            // A watched folder moved in is that folder's rename.
            const std::optional<std::wstring> movedRoot = watch >= 0 ? instance->claimMovedRoot(watch, this) : std::nullopt;
            if (movedRoot && newPath)
                reportRename(*movedRoot, *newPath);
            else if (movedRoot)
                waiting.push_back(std::make_shared<FileSystemMonitoringReport>(*movedRoot, Removed, clock->now()));
            else if (newPath)
                waiting.push_back(std::make_shared<FileSystemMonitoringReport>(*newPath, Added, clock->now()));
            return;
        }
        // A watch of a folder and one of its sub-folders both hold the first
        // half of a move out of the sub-folder: the move is reported once.
        std::set<std::optional<std::wstring>> reportedSources;
        for (const HeldMove& move : moves) {
            if (reportedSources.insert(move.path).second) {
                if (!move.path) {
                    if (newPath)
                        waiting.push_back(std::make_shared<FileSystemMonitoringReport>(*newPath, Added, clock->now()));
                } else if (newPath) {
                    reportRename(*move.path, *newPath);
                } else {
                    waiting.push_back(std::make_shared<FileSystemMonitoringReport>(*move.path, Removed, clock->now()));
                }
            }
            // The folder the item left directly is changed, as for a move out.
            if (move.source && move.source != this && move.relative.parent_path().empty())
                move.source->reportDirectoryChanged();
            if (!move.isDirectory)
                continue;
            if (move.source == this) {
                for (auto& [watch, path] : relativeByWatch)
                    if (watch != rootWatch && isWithin(path, move.relative))
                        path = rebase(path, move.relative, relative);
                named.renameWithin(move.relative,
                                   [&](const fs::path& path) { return rebase(path, move.relative, relative); });
            } else {
                // Watched here before the other watch lets go, so the system
                // keeps the folder's watches.
                addWatches(relative, nullptr);
                if (move.source)
                    move.source->folderMovedOn(move);
            }
        }
    }

    // The watched folder itself was deleted or moved away. Its owners are
    // told, unless another watch reported where it went; then the watch
    // follows its path, where a new folder may already stand.
    void loseRoot()
    {
        rootLost = true;
        if (!rootClaimed)
            waiting.push_back(std::make_shared<FileSystemMonitoringReport>(rootText, Removed, clock->now()));
        rootClaimed = false;
        for (const auto& [watch, relative] : relativeByWatch)
            instance->release(watch, this);
        relativeByWatch.clear();
        watchedAt.clear();
        named.clear();
        departedFolders.clear();
        boost::system::error_code error;
        if (fs::is_directory(root, error)) {
            rootWatch = addWatches(fs::path(), nullptr);
            rootLost = rootWatch < 0;
        }
    }

    void forgetWatch(int wd)
    {
        relativeByWatch.erase(wd);
        watchedAt.erase(wd);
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
                report(child, Added);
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
    // event `movedAt`. A folder moved back since got its old watch
    // descriptors again, which it keeps.
    void removeWatches(const fs::path& relative, std::uint64_t movedAt)
    {
        named.forgetWithin(relative);
        for (auto it = relativeByWatch.begin(); it != relativeByWatch.end();) {
            const auto watched = watchedAt.find(it->first);
            const bool watchedAgain = watched != watchedAt.end() && watched->second > movedAt;
            if (it->first != rootWatch && !watchedAgain && isWithin(it->second, relative)) {
                instance->release(it->first, this);
                watchedAt.erase(it->first);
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
    void recoverLostEvents()
    {
        const std::unordered_map<int, fs::path> previous = std::move(relativeByWatch);
        relativeByWatch.clear();
        watchedAt.clear();
        // Folders that still fail alike are not named again; those gone are forgotten.
        namedBeforeRecovery = std::move(named);
        named.clear();
        rootWatch = addWatches(fs::path(), nullptr);
        rootLost = rootWatch < 0;
        // The folder's own move, which a claim awaits, may be among the events
        // lost; a claim left standing would hide the next loss of the folder.
        rootClaimed = false;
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
        reportDirectoryChanged();
        waiting.back()->changesLost = true;
        for (const fs::path& relative : folders)
            if (report(relative, Modified))
                waiting.back()->changesLost = true;
    }

    fs::path root;
    std::wstring rootText;
    std::shared_ptr<const MonitoringClock> clock;
    std::shared_ptr<InotifyInstance> instance;
    int rootWatch = -1;
    // The folder was deleted or moved away, and nothing watched stands at its path.
    bool rootLost = false;
    bool rootClaimed = false;
    std::unordered_map<int, fs::path> relativeByWatch;
    FileSystemMonitoringReportList waiting;
    // The events handled, counted, and the event at which each watch
    // descriptor was last added.
    std::uint64_t handledEvents = 0;
    std::unordered_map<int, std::uint64_t> watchedAt;
    // Folders moved out, with the event that moved them; released once the
    // batch has been handled.
    std::vector<std::pair<fs::path, std::uint64_t>> departedFolders;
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

std::vector<HeldMove> InotifyInstance::completedMoves(std::uint32_t cookie, const InotifyDirectoryWatch* watch, int wd)
{
    const auto users = watchesByDescriptor.find(wd);
    const auto seesFolder = [&](const InotifyDirectoryWatch* other) {
        return users != watchesByDescriptor.end()
            && std::find(users->second.begin(), users->second.end(), other) != users->second.end();
    };
    std::vector<HeldMove> completed;
    for (auto move = heldMoves.begin(); move != heldMoves.end();)
        if (move->cookie == cookie && (move->source == watch || !seesFolder(move->source))) {
            completed.push_back(std::move(*move));
            move = heldMoves.erase(move);
        } else {
            ++move;
        }
    return completed;
}

std::optional<std::wstring> InotifyInstance::claimMovedRoot(int wd, const InotifyDirectoryWatch* watch)
{
    std::optional<std::wstring> movedRoot;
    for (InotifyDirectoryWatch* other : watches)
        if (other != watch && other->rootDescriptor() == wd) {
            other->rootMovedAndReported();
            movedRoot = other->rootPath();
        }
    return movedRoot;
}

bool InotifyInstance::anyHoldsReports() const
{
    return std::any_of(watches.begin(), watches.end(),
                       [](const InotifyDirectoryWatch* watch) { return watch->holdsReports(); });
}

template <typename Decided> void InotifyInstance::finishHeldMoves(Decided decided)
{
    std::vector<HeldMove> finished;
    for (auto move = heldMoves.begin(); move != heldMoves.end();)
        if (decided(*move)) {
            finished.push_back(std::move(*move));
            move = heldMoves.erase(move);
        } else {
            ++move;
        }
    for (const HeldMove& move : finished)
        if (move.source)
            move.source->finishMoveOut(move);
}

bool InotifyInstance::readEvents()
{
    bool read = true;
    // A first half's other half may still be queued until a read finds the
    // queue empty.
    bool drained = false;
    if (!anyHoldsReports())
        for (int reads = 0; reads < maximumReadsPerBatch; ++reads) {
            const ssize_t delivered = calls.read(fd, buffer.data(), buffer.size());
            if (delivered < 0) {
                if (errno == EINTR)
                    continue;
                read = errno == EAGAIN || errno == EWOULDBLOCK;
                drained = read;
                break;
            }
            if (delivered == 0) {
                drained = true;
                break;
            }
            parse(static_cast<std::size_t>(delivered));
        }
    if (drained) {
        const auto now = std::chrono::steady_clock::now();
        finishHeldMoves([&](const HeldMove& move) { return move.due <= now; });
    }
    for (InotifyDirectoryWatch* watch : watches)
        watch->releaseDepartedFolders();
    return read;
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
        offset += recordSize;
        dispatch(QueuedEvent{event.wd, event.mask, event.cookie, std::string(nameStart, strnlen(nameStart, event.len))});
    }
}

void InotifyInstance::dispatch(const QueuedEvent& event)
{
    if (event.mask & IN_Q_OVERFLOW) {
        BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::warning)
            << "The system's queue of folder events overflowed (fs.inotify.max_queued_events), so changes of "
               "watched folders were lost; every watched folder is reported as changed";
        // The other halves may be among the events lost.
        finishHeldMoves([](const HeldMove&) { return true; });
        const std::vector<InotifyDirectoryWatch*> all(watches.begin(), watches.end());
        for (InotifyDirectoryWatch* watch : all)
            watch->handle(event);
        return;
    }
    // Names in one folder change one at a time, under the folder's lock: a
    // later change of a name in the folder a move left shows that the move
    // is complete, so a first half from there still waiting has no other half.
    constexpr std::uint32_t nameChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_IGNORED;
    if (event.mask & nameChanges)
        finishHeldMoves([&](const HeldMove& move) {
            return move.wd == event.wd && !((event.mask & IN_MOVED_TO) && move.cookie == event.cookie);
        });
    const auto users = watchesByDescriptor.find(event.wd);
    if (users == watchesByDescriptor.end())
        return;
    // Handling may add or release watches.
    const std::vector<InotifyDirectoryWatch*> receivers = users->second;
    for (InotifyDirectoryWatch* watch : receivers)
        watch->handle(event);
    // The system has removed the watch; its descriptor may be given again.
    if (event.mask & IN_IGNORED)
        watchesByDescriptor.erase(event.wd);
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
