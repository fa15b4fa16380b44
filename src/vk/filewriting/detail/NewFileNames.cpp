#include "vk/filewriting/detail/NewFileNames.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/FileLocks.h"
#include "vk/filewriting/detail/ReplacementWay.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace vk {
namespace detail {
namespace {

// Room for the marks around the target's name within the 255 bytes a name
// may have.
constexpr std::size_t namedPartBytes = 200;

const char* suffixOf(WriteFileKind kind) noexcept
{
    return kind == WriteFileKind::newContent ? "tmp" : "kept";
}

std::atomic<RemovedTemporaryFileReport> removedFileReport{nullptr};
std::atomic<KeptCopyLeftReport> keptCopyLeftReport{nullptr};
std::atomic<FolderSyncHook> folderSyncHook{nullptr};

// The number of an unpredictable name: no other user can make the file first
// to block or steer the write.
bool randomNumber(std::uint64_t& number) noexcept
{
    for (;;) {
        const ssize_t got = ::getrandom(&number, sizeof number, 0);
        if (got == static_cast<ssize_t>(sizeof number))
            return true;
        if (got < 0 && errno != EINTR)
            return false;
    }
}

// Locks the file just made under `name` and open at `descriptor`. 0 once it
// is locked (or the file system keeps no locks) and still named. Otherwise
// the file is closed and, where the name still leads to it, removed: EAGAIN
// where another write's clean-up found it before the lock (it holds it, or
// has removed it already), and the next name may be tried; else the errno,
// which every other name would meet as well.
int lockNewFile(int descriptor, const std::filesystem::path& name, int folder) noexcept
{
    int error = lockOpenFile(descriptor, F_WRLCK);
    if (error == 0 || error == ENOLCK) {
        struct stat status {};
        if (::fstat(descriptor, &status) != 0)
            error = errno;
        else if (status.st_nlink > 0)
            return 0;
        else
            error = EAGAIN;
    } else if (error == EACCES) {
        error = EAGAIN;
    }
    (void)removeIfSameFile(name, descriptor, folder);
    ::close(descriptor);
    return error;
}

} // namespace

WriteFileNames::WriteFileNames(const struct stat& folder, const std::filesystem::path& targetName)
{
    shortenedName = targetName.native();
    if (shortenedName.size() > namedPartBytes) {
        std::size_t cut = namedPartBytes;
        // Keeps the name UTF-8 where the target's is.
        while (cut > 0 && (static_cast<unsigned char>(shortenedName[cut]) & 0xC0) == 0x80)
            --cut;
        shortenedName.resize(cut);
    }
    const auto hashOf = [&](bool withDevice) {
        std::uint64_t hash = 14695981039346656037ull;
        const auto mix = [&hash](const void* data, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                hash ^= static_cast<const unsigned char*>(data)[i];
                hash *= 1099511628211ull;
            }
        };
        if (withDevice)
            mix(&folder.st_dev, sizeof folder.st_dev);
        mix(&folder.st_ino, sizeof folder.st_ino);
        mix(targetName.native().data(), targetName.native().size());
        return hash;
    };
    identity = hashOf(false);
    previousIdentity = hashOf(true);
}

std::filesystem::path WriteFileNames::slotUnder(std::uint64_t anIdentity, const std::filesystem::path& home,
                                                unsigned number, WriteFileKind kind) const
{
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%x.%s", static_cast<unsigned long long>(anIdentity), number,
                  suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::slot(const std::filesystem::path& home, unsigned number,
                                           WriteFileKind kind) const
{
    return slotUnder(identity, home, number, kind);
}

std::filesystem::path WriteFileNames::unpredictable(const std::filesystem::path& home, WriteFileKind kind) const
{
    std::uint64_t number = 0;
    if (!randomNumber(number))
        return {};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%016llx.%s", static_cast<unsigned long long>(identity),
                  static_cast<unsigned long long>(number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::previousSlot(const std::filesystem::path& home, unsigned number,
                                                   WriteFileKind kind) const
{
    return slotUnder(previousIdentity, home, number, kind);
}

std::filesystem::path WriteFileNames::earlierSlot(const std::filesystem::path& home, unsigned number,
                                                  WriteFileKind kind) const
{
    const auto key = static_cast<std::uint32_t>(previousIdentity ^ (previousIdentity >> 32)) & 0x0FFFFFFFu;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.%s", static_cast<unsigned>((key << 4) | number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::candidate(const std::filesystem::path& home, unsigned attempt,
                                               WriteFileKind kind) const
{
    return attempt < slots ? slot(home, attempt, kind) : unpredictable(home, kind);
}

std::string WriteFileNames::note(unsigned number, WriteFileKind kind) const
{
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%x.%s-note", static_cast<unsigned long long>(identity), number,
                  suffixOf(kind));
    return shortenedName + suffix;
}

namespace {

// A note, in the user's aside folder, of a file of a target's write that only
// it tells where to find (an unpredictable name), or that only it tells what
// it was made for (a kept copy). A symbolic link, never followed, whose text
// is the note: made at once and whole, under a name no other note holds.
//   kelmiro-note 1
//   file <the file's lasting identity>
//   target <the lasting identity of the file it is kept for, or "none">
//   path <the file's absolute path>
struct WriteFileNote
{
    LastingIdentity file;
    std::optional<LastingIdentity> target;
    std::filesystem::path path;
};

constexpr std::string_view noteHeading = "kelmiro-note 1\n";

std::optional<WriteFileNote> parseNote(std::string_view text)
{
    if (text.substr(0, noteHeading.size()) != noteHeading)
        return std::nullopt;
    text.remove_prefix(noteHeading.size());
    const auto field = [&text](std::string_view name) -> std::optional<std::string_view> {
        if (text.substr(0, name.size()) != name)
            return std::nullopt;
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return std::nullopt;
        const std::string_view value = text.substr(name.size(), end - name.size());
        text.remove_prefix(end + 1);
        return value;
    };
    const std::optional<std::string_view> file = field("file ");
    const std::optional<std::string_view> target = field("target ");
    if (!file || !target || text.substr(0, 5) != "path " || text.size() == 5)
        return std::nullopt;
    WriteFileNote note;
    const std::optional<LastingIdentity> fileIdentity = LastingIdentity::parse(*file);
    if (!fileIdentity)
        return std::nullopt;
    note.file = *fileIdentity;
    if (*target != "none") {
        note.target = LastingIdentity::parse(*target);
        if (!note.target)
            return std::nullopt;
    }
    note.path = std::string(text.substr(5));
    return note;
}

// Notes the file open at `descriptor` under `path`. False where it cannot:
// the aside folder cannot be had, or holds every note of the kind.
bool noteFile(const WriteFileNames& names, WriteFileKind kind, const std::filesystem::path& path, int descriptor,
              const std::optional<LastingIdentity>& target) noexcept
{
    try {
        const std::optional<LastingIdentity> file = lastingIdentityOf(descriptor);
        if (!file)
            return false;
        const std::string text = std::string(noteHeading) + "file " + file->text() + "\ntarget "
                                 + (target ? target->text() : std::string("none")) + "\npath "
                                 + std::filesystem::absolute(path).native();
        std::error_code error;
        const int aside = openAsideFolder(true, error);
        if (aside < 0)
            return false;
        bool noted = false;
        for (unsigned number = 0; number < WriteFileNames::notes && !noted; ++number) {
            if (::symlinkat(text.c_str(), aside, names.note(number, kind).c_str()) == 0)
                noted = true;
            else if (errno != EEXIST)
                break;
        }
        // On the disk before the file is relied on.
        noted = noted && ::fsync(aside) == 0;
        ::close(aside);
        return noted;
    } catch (...) {
        return false;
    }
}

} // namespace

int createNewFile(const WriteFileNames& names, const std::filesystem::path& home, mode_t mode,
                  std::filesystem::path& created, int folder)
{
    for (unsigned attempt = 0; attempt < WriteFileNames::attempts; ++attempt) {
        const std::filesystem::path candidate = names.candidate(home, attempt, WriteFileKind::newContent);
        if (candidate.empty())
            return -1;
        const int descriptor = ::openat(folder, nameIn(folder, candidate).c_str(),
                                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (descriptor < 0) {
            // A live writer's file, or anyone's file under the name.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        const int error = lockNewFile(descriptor, candidate, folder);
        if (error == 0) {
            // Only the note tells the next write where a leftover of this
            // one is. A write killed before it is noted leaves its file.
            if (attempt >= WriteFileNames::slots)
                (void)noteFile(names, WriteFileKind::newContent, candidate, descriptor, std::nullopt);
            created = candidate;
            return descriptor;
        }
        if (error != EAGAIN) {
            errno = error;
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

namespace {

std::atomic<bool> noReplaceRenameForTesting{true};

} // namespace

int renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to, int descriptor,
                           int folder)
{
    const std::filesystem::path fromName = nameIn(folder, from);
    const std::filesystem::path toName = nameIn(folder, to);
    if (noReplaceRenameForTesting.load()) {
        if (::renameat2(folder, fromName.c_str(), folder, toName.c_str(), RENAME_NOREPLACE) == 0)
            return namesSameFile(to, descriptor, folder) ? 0 : ESTALE;
        // A file system without the flag (NFS, SMB shares) says so.
        if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
            return errno;
    }
    // A link is never made over an existing name either. Between the link
    // and the removal both names lead to the file: a clean-up of new files
    // may take the first, never the second.
    if (::linkat(folder, fromName.c_str(), folder, toName.c_str(), 0) != 0)
        return errno;
    // Another writer's file under either name stays.
    if (!namesSameFile(to, descriptor, folder))
        return ESTALE;
    if (const int error = removeIfSameFile(from, descriptor, folder); error != 0) {
        (void)removeIfSameFile(to, descriptor, folder);
        return error;
    }
    return 0;
}

std::filesystem::path keepNewContent(const WriteFileNames& names, const std::filesystem::path& current,
                                     int descriptor, const std::optional<LastingIdentity>& target, int folder)
{
    // The journal must hold the whole content before the target changes.
    if (::fsync(descriptor) != 0)
        return {};
    // Only the writer's own file becomes the journal.
    if (!namesSameFile(current, descriptor, folder)) {
        errno = ESTALE;
        return {};
    }
    const std::filesystem::path home = current.parent_path();
    for (unsigned attempt = 0; attempt < WriteFileNames::attempts; ++attempt) {
        const std::filesystem::path candidate = names.candidate(home, attempt, WriteFileKind::keptContent);
        if (candidate.empty())
            return {};
        const int error = renameWithoutReplacing(current, candidate, descriptor, folder);
        if (error == EEXIST)
            continue;
        if (error != 0) {
            errno = error;
            return {};
        }
        if (const int synced = syncFolder(home, descriptor, folder); synced != 0) {
            // The target is unchanged: the write leaves nothing.
            (void)removeIfSameFile(candidate, descriptor, folder);
            errno = synced;
            return {};
        }
        // What lets a later write remove it; without it, it stays.
        (void)noteFile(names, WriteFileKind::keptContent, candidate, descriptor, target);
        return candidate;
    }
    errno = EEXIST;
    return {};
}

namespace {

// Removes `candidate` if it is a file of the process's user that no process
// holds: a writer locks its files until it is done with them, so one without
// the lock was left by a process that died. One that cannot be opened to
// check is left alone.
void removeIfLeft(const std::filesystem::path& candidate)
{
    std::error_code error;
    const FileDescriptor file = openRegularFile(candidate, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
    if (!file)
        return;
    struct stat held {};
    // The lock, held until the file is gone, keeps a writer from taking the
    // file meanwhile; the name must still lead to what was checked.
    const bool removed = ::fstat(file.get(), &held) == 0 && held.st_uid == ::geteuid()
                         && lockOpenFile(file.get(), F_RDLCK) == 0 && removeIfSameFile(candidate, file.get()) == 0;
    const RemovedTemporaryFileReport report = removedFileReport.load();
    if (removed && report)
        report(candidate);
}

} // namespace

namespace {

// Removes the file under `candidate` if it may be a leftover; whether
// anything is under it.
bool removeIfOwn(const std::filesystem::path& candidate)
{
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0)
        return false;
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        removeIfLeft(candidate);
    return true;
}

// The folders earlier versions made the files of a target's writes in: the
// target's folder, and the shared aside folder itself.
std::vector<std::filesystem::path> earlierHomesOf(const std::vector<std::filesystem::path>& homes)
{
    std::vector<std::filesystem::path> earlier;
    const std::filesystem::path own = asideFolder();
    for (const std::filesystem::path& home : homes)
        if (home != own)
            earlier.push_back(home);
    std::error_code error;
    const std::filesystem::path shared = sharedAsideFolder();
    if (std::none_of(earlier.begin(), earlier.end(), [&](const std::filesystem::path& home) {
            return std::filesystem::equivalent(home, shared, error);
        }))
        earlier.push_back(shared);
    return earlier;
}

// Why a kept copy stays.
void reportLeft(const std::filesystem::path& kept, KeptCopyLeft why) noexcept
{
    if (const KeptCopyLeftReport report = keptCopyLeftReport.load())
        report(kept, why);
}

// The identity of the file system that holds `folder`, or where it is gone,
// its nearest folder that is there.
std::optional<LastingIdentity> fileSystemAt(std::filesystem::path folder)
{
    for (;;) {
        int descriptor = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // One that may not be read is still looked at.
        if (descriptor < 0 && errno == EACCES)
            descriptor = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (descriptor >= 0) {
            std::optional<LastingIdentity> identity = lastingIdentityOf(descriptor);
            ::close(descriptor);
            return identity;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || !folder.has_relative_path())
            return std::nullopt;
        folder = folder.parent_path();
    }
}

struct FileNumber
{
    dev_t device;
    ino_t inode;
};

// The text of the note `name` in the aside folder, where it is one of the
// user's own: the folder is the user's, but it may have been open to others
// before it was checked.
std::optional<std::string> readOwnNote(int aside, const std::string& name, uid_t user)
{
    struct stat status {};
    if (::fstatat(aside, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(status.st_mode)
        || status.st_uid != user)
        return std::nullopt;
    char text[8192];
    const ssize_t size = ::readlinkat(aside, name.c_str(), text, sizeof text);
    if (size <= 0 || static_cast<std::size_t>(size) >= sizeof text)
        return std::nullopt;
    return std::string(text, static_cast<std::size_t>(size));
}

// Calls visit(aside, name, text) for each of the user's own notes of `kind`
// in the user's aside folder, open at `aside`.
template <class Visit>
void forEachOwnNote(const WriteFileNames& names, WriteFileKind kind, Visit&& visit)
{
    std::error_code error;
    const int aside = openAsideFolder(false, error);
    if (aside < 0)
        return;
    const uid_t user = ::geteuid();
    for (unsigned number = 0; number < WriteFileNames::notes; ++number) {
        const std::string name = names.note(number, kind);
        if (const std::optional<std::string> read = readOwnNote(aside, name, user))
            visit(aside, name, *read);
    }
    ::close(aside);
}

// Goes through the notes of `kind` in the user's aside folder. A note of a
// file that is gone, or whose path leads to another file now, is removed,
// unless the path now leads into another file system than the file's (a
// disk taken out, another mount namespace): that one may come back. A file
// no process holds goes, with its note: a new file always, a kept copy only
// where its note records the `completed` file. The kept copies met are added
// to `met`.
void sweepNotes(const WriteFileNames& names, WriteFileKind kind, const std::optional<LastingIdentity>& completed,
                std::vector<FileNumber>& met)
{
    const uid_t user = ::geteuid();
    forEachOwnNote(names, kind, [&](int aside, const std::string& name, const std::string& read) {
        // Removes the note if it is still the one read.
        const auto forget = [&] {
            if (readOwnNote(aside, name, user) == read)
                (void)::unlinkat(aside, name.c_str(), 0);
        };
        const std::optional<WriteFileNote> note = parseNote(read);
        if (!note) {
            // Never made so: another program's. It tells nothing.
            return;
        }
        std::error_code opened;
        const FileDescriptor file = openRegularFile(note->path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, opened);
        if (!file) {
            if (opened != std::errc::no_such_file_or_directory)
                return;
            const std::optional<LastingIdentity> there = fileSystemAt(folderOf(note->path));
            if (there && sameFileSystem(note->file, *there, true))
                forget();
            return;
        }
        const std::optional<LastingIdentity> now = lastingIdentityOf(file.get());
        struct stat held {};
        if (!now || ::fstat(file.get(), &held) != 0)
            return;
        if (!sameFile(note->file, *now, true) || held.st_uid != user) {
            forget();
            return;
        }
        if (kind == WriteFileKind::keptContent)
            met.push_back({held.st_dev, held.st_ino});
        // A writer holds its files until it is done with them.
        if (lockOpenFile(file.get(), F_RDLCK) != 0)
            return;
        if (kind == WriteFileKind::keptContent) {
            // Where the file system has no lasting identity, only a copy on
            // the completed file's own file system can be told to be its.
            if (!note->target || !completed
                || !sameFile(*note->target, *completed, held.st_dev == completed->device)) {
                reportLeft(note->path, note->target ? KeptCopyLeft::keptForAnotherFile
                                                    : KeptCopyLeft::keptForAnUnknownFile);
                return;
            }
        }
        if (removeIfSameFile(note->path, file.get()) == 0)
            if (const RemovedTemporaryFileReport report = removedFileReport.load())
                report(note->path);
        forget();
    });
}

bool amongMet(const struct stat& status, const std::vector<FileNumber>& met)
{
    return std::any_of(met.begin(), met.end(), [&](const FileNumber& number) {
        return number.device == status.st_dev && number.inode == status.st_ino;
    });
}

// Names a kept copy under `candidate` that no note records and no live
// writer holds: it stays.
void reportUnnoted(const std::filesystem::path& candidate, const std::vector<FileNumber>& met)
{
    struct stat status {};
    if (::lstat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()
        || amongMet(status, met))
        return;
    std::error_code error;
    const FileDescriptor file = openRegularFile(candidate, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
    if (file && lockOpenFile(file.get(), F_RDLCK) == 0)
        reportLeft(candidate, KeptCopyLeft::keptForAnUnknownFile);
}

} // namespace

void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes)
{
    for (const std::filesystem::path& home : homes)
        for (unsigned number = 0; number < WriteFileNames::slots; ++number)
            (void)removeIfOwn(names.slot(home, number, WriteFileKind::newContent));
    for (const std::filesystem::path& home : earlierHomesOf(homes))
        for (unsigned number = 0; number < WriteFileNames::slots; ++number) {
            (void)removeIfOwn(names.previousSlot(home, number, WriteFileKind::newContent));
            (void)removeIfOwn(names.earlierSlot(home, number, WriteFileKind::newContent));
        }
    std::vector<FileNumber> met;
    sweepNotes(names, WriteFileKind::newContent, std::nullopt, met);
}

void forgetNotesOf(const WriteFileNames& names, WriteFileKind kind, const LastingIdentity& file)
{
    forEachOwnNote(names, kind, [&](int aside, const std::string& name, const std::string& read) {
        const std::optional<WriteFileNote> note = parseNote(read);
        if (note && sameFile(note->file, file, true))
            (void)::unlinkat(aside, name.c_str(), 0);
    });
}

void removeKeptCopies(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes,
                      const std::optional<LastingIdentity>& completed)
{
    std::vector<FileNumber> met;
    sweepNotes(names, WriteFileKind::keptContent, completed, met);
    // The notes of this write's own new files, gone by now.
    std::vector<FileNumber> ignored;
    sweepNotes(names, WriteFileKind::newContent, std::nullopt, ignored);
    for (const std::filesystem::path& home : homes)
        for (unsigned number = 0; number < WriteFileNames::slots; ++number)
            reportUnnoted(names.slot(home, number, WriteFileKind::keptContent), met);
    for (const std::filesystem::path& home : earlierHomesOf(homes))
        for (unsigned number = 0; number < WriteFileNames::slots; ++number) {
            reportUnnoted(names.previousSlot(home, number, WriteFileKind::keptContent), met);
            reportUnnoted(names.earlierSlot(home, number, WriteFileKind::keptContent), met);
        }
}

namespace {

class NewFileTakenCategory : public std::error_category
{
public:
    const char* name() const noexcept override { return "whole file"; }
    std::string message(int) const override { return "Another writer removed or replaced its new file"; }
};

} // namespace

std::error_code newFileTakenError()
{
    static const NewFileTakenCategory category;
    return std::error_code(1, category);
}

bool namesSameFile(const std::filesystem::path& path, int descriptor, int folder) noexcept
{
    struct stat named {};
    struct stat open {};
    return ::fstatat(folder, nameIn(folder, path).c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
           && ::fstat(descriptor, &open) == 0 && named.st_dev == open.st_dev && named.st_ino == open.st_ino;
}

int removeIfSameFile(const std::filesystem::path& path, int descriptor, int folder) noexcept
{
    if (!namesSameFile(path, descriptor, folder))
        return ESTALE;
    return ::unlinkat(folder, nameIn(folder, path).c_str(), 0) == 0 ? 0 : errno;
}

int syncFolder(const std::filesystem::path& folder, int fileInIt, int opened) noexcept
{
    const FolderSyncHook hook = folderSyncHook.load();
    // Through the folder the caller renamed in, wherever its path leads now.
    const int descriptor = opened >= 0 ? ::openat(opened, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                       : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor >= 0) {
        int error = hook ? hook(folder, false) : 0;
        if (error == 0)
            error = ::fsync(descriptor) == 0 ? 0 : errno;
        // A file system that cannot sync a folder on its own says EINVAL:
        // synced as a whole, the folder is on the disk too.
        if (error == EINVAL)
            error = ::syncfs(descriptor) == 0 ? 0 : errno;
        ::close(descriptor);
        return error;
    }
    const int refused = errno;
    // Only a folder the process may not read is synced another way; any
    // other failure (a disk that fails, EIO) is the write's.
    if ((refused != EACCES && refused != EPERM) || fileInIt < 0)
        return refused;
    if (const int error = hook ? hook(folder, true) : 0; error != 0)
        return error;
    return ::syncfs(fileInIt) == 0 ? 0 : errno;
}

} // namespace detail

void setNoReplaceRenameForTesting(bool available) noexcept
{
    detail::noReplaceRenameForTesting.store(available);
}

void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept
{
    detail::removedFileReport.store(report);
}

void reportKeptCopiesLeftTo(KeptCopyLeftReport report) noexcept
{
    detail::keptCopyLeftReport.store(report);
}

void setFolderSyncHookForTesting(FolderSyncHook hook) noexcept
{
    detail::folderSyncHook.store(hook);
}

} // namespace vk
