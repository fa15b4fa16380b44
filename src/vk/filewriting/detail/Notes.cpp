#include "vk/filewriting/detail/Notes.h"

#include "vk/base/FileIo.h"
#include "vk/base/RegularFileOpening.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/filewriting/detail/AsideFolder.h"
#include "vk/filewriting/detail/CopyMarks.h"
#include "vk/filewriting/detail/FileLocks.h"
#include "vk/filewriting/detail/NamedFiles.h"
#include "vk/filewriting/detail/VisitOnce.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vk {
namespace detail {
namespace {

std::atomic<RemovedTemporaryFileReport> removedFileReport{nullptr};
std::atomic<KeptCopyLeftReport> keptCopyLeftReport{nullptr};

// A note, in the user's aside folder, of a file of a target's write that only
// it tells where to find (an unpredictable name), or that only it tells what
// it was made for (a kept copy). A symbolic link, never followed, whose text
// is the note: made at once and whole, under a name no other note holds.
//   kelmiro-note 1
//   file <the file's lasting identity>
//   target <the lasting identity of the file it is kept for, or "none">
//   begun <that file's change time when its copy in place began: seconds.nanoseconds>
//   mark <the mark the copy gave that file (CopyMarks.h)>
//   path <the file's absolute path>
// The "begun" and "mark" lines are a kept copy's only, "mark" only where the
// copy could mark the file; notes of earlier versions have neither, and
// earlier versions take a note with one for another program's.
struct WriteFileNote
{
    LastingIdentity file;
    std::optional<LastingIdentity> target;
    std::optional<struct timespec> begun;
    std::optional<std::string> mark;
    std::filesystem::path path;
};

constexpr std::string_view noteHeading = "kelmiro-note 1\n";

std::string timeText(const struct timespec& time)
{
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%09ld", static_cast<long long>(time.tv_sec), time.tv_nsec);
    return text;
}

std::optional<struct timespec> parseTime(std::string_view text)
{
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos || text.size() - point - 1 != 9)
        return std::nullopt;
    long long seconds = 0;
    long nanoseconds = 0;
    const char* end = text.data() + text.size();
    if (std::from_chars(text.data(), text.data() + point, seconds).ptr != text.data() + point
        || std::from_chars(text.data() + point + 1, end, nanoseconds).ptr != end || nanoseconds < 0)
        return std::nullopt;
    struct timespec time {};
    time.tv_sec = static_cast<time_t>(seconds);
    time.tv_nsec = nanoseconds;
    return time;
}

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
    const std::optional<std::string_view> begun = field("begun ");
    const std::optional<std::string_view> mark = field("mark ");
    if (!file || !target || text.substr(0, 5) != "path " || text.size() == 5 || (mark && mark->empty()))
        return std::nullopt;
    WriteFileNote note;
    if (mark)
        note.mark = std::string(*mark);
    if (begun) {
        note.begun = parseTime(*begun);
        if (!note.begun)
            return std::nullopt;
    }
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

void forgetNotesOfFilesGone(const WriteFileNames& names, WriteFileKind kind);

} // namespace

bool noteFile(const WriteFileNames& names, WriteFileKind kind, const std::filesystem::path& path, int descriptor,
              const std::optional<LastingIdentity>& target, const std::optional<struct timespec>& begun,
              const std::string& mark) noexcept
{
    try {
        const std::optional<LastingIdentity> file = lastingIdentityOf(descriptor);
        if (!file)
            return false;
        const std::string text = std::string(noteHeading) + "file " + file->text() + "\ntarget "
                                 + (target ? target->text() : std::string("none"))
                                 + (begun ? "\nbegun " + timeText(*begun) : std::string())
                                 + (mark.empty() ? std::string() : "\nmark " + mark) + "\npath "
                                 + std::filesystem::absolute(path).native();
        std::error_code error;
        const int aside = openAsideFolder(true, error);
        if (aside < 0)
            return false;
        bool noted = false;
        bool full = true;
        for (unsigned round = 0; round < 2 && !noted && full; ++round) {
            // Every name taken: notes of files gone for good are let go
            // before the file is left without one.
            if (round == 1)
                forgetNotesOfFilesGone(names, kind);
            for (unsigned number = 0; number < WriteFileNames::notes && !noted; ++number) {
                if (::symlinkat(text.c_str(), aside, names.note(number, kind).c_str()) == 0)
                    noted = true;
                else if (errno != EEXIST) {
                    full = false;
                    break;
                }
            }
        }
        // On the disk before the file is relied on.
        noted = noted && ::fsync(aside) == 0;
        ::close(aside);
        return noted;
    } catch (...) {
        return false;
    }
}

namespace {

// Removes `candidate`, in the folder open at `folder`, if it is a file of the
// process's user that no process holds: a writer locks its files until it is
// done with them, so one without the lock was left by a process that died.
// One that cannot be opened to check is left alone.
void removeIfLeft(int folder, const std::filesystem::path& candidate)
{
    std::error_code error;
    const FileDescriptor file
        = openRegularFileAt(folder, candidate.filename(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
    if (!file)
        return;
    struct stat held {};
    // The lock, held until the file is gone, keeps a writer from taking the
    // file meanwhile; the name must still lead to what was checked.
    const bool removed = ::fstat(file.get(), &held) == 0 && held.st_uid == ::geteuid()
                         && lockOpenFile(file.get(), F_RDLCK) == 0
                         && removeIfSameFile(candidate, file.get(), folder) == 0;
    const RemovedTemporaryFileReport report = removedFileReport.load();
    if (removed && report)
        report(candidate);
}

} // namespace

namespace {

// Removes the file under `candidate`, in the folder open at `folder`, if it
// may be a leftover.
void removeIfOwn(int folder, const std::filesystem::path& candidate)
{
    struct stat status {};
    if (::fstatat(folder, candidate.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        removeIfLeft(folder, candidate);
}

// Calls visit(descriptor, path) once for each folder a target's writes may
// have made their files in: each of `homes`, opened once, and each of the
// user's own aside folders, through the descriptor it was checked by.
void forEachHome(const std::vector<std::filesystem::path>& homes, const FolderVisit& visit)
{
    VisitOnce once(visit);
    for (const std::filesystem::path& home : homes)
        once(home);
    forEachOwnAsideFolder(std::ref(once));
}

// The same for the folders earlier versions made those files in: the
// target's folder, the first of `homes`, and the shared aside folder itself.
void forEachEarlierHome(const std::vector<std::filesystem::path>& homes, const FolderVisit& visit)
{
    VisitOnce once(visit);
    if (!homes.empty())
        once(homes.front());
    once(sharedAsideFolder());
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

// The file a note records, opened in its folder as the note names it, which
// `folder` gets: the file is removed in the folder it was checked in.
FileDescriptor openNotedFile(const std::filesystem::path& path, FileDescriptor& folder, std::error_code& opened)
{
    folder = FileDescriptor(::open(folderOf(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder) {
        opened = std::error_code(errno, std::generic_category());
        return FileDescriptor();
    }
    return openRegularFileAt(folder.get(), path.filename(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, opened);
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
// in each of the user's aside folders, open at `aside`.
template <class Visit>
void forEachOwnNote(const WriteFileNames& names, WriteFileKind kind, Visit&& visit)
{
    const uid_t user = ::geteuid();
    forEachOwnAsideFolder([&](int aside, const std::filesystem::path&) {
        for (unsigned number = 0; number < WriteFileNames::notes; ++number) {
            const std::string name = names.note(number, kind);
            if (const std::optional<std::string> read = readOwnNote(aside, name, user))
                visit(aside, name, *read);
        }
    });
}

// Whether the file system `recorded` names takes its files with it when it
// is unmounted, so that they are gone for good once its path leads
// elsewhere: a tmpfs, whose identity is made anew at each mount. One without
// a lasting identity (ramfs, an older kernel's tmpfs, but also vfat, network
// shares) cannot be told from a disk that may come back.
bool diesWithItsMount(const LastingIdentity& recorded)
{
    constexpr std::string_view tmpfs = "1021994:";
    return std::string_view(recorded.fileSystem).substr(0, tmpfs.size()) == tmpfs;
}

// Whether the file a note records is gone for good. `file` is what its path
// leads to now, of identity `atPath`, or none, for the reason `opened`.
// Another file under the path: gone where that is on the file system the
// note names. No file: gone where its folder is gone (removed, or on a disk
// taken out with the folders below its top), or is on the file system the
// note names. Not gone where the folder or file there is on another file
// system and the note's may come back, its copy whole: a disk taken out whose
// mount point stays, another disk in its slot, another mount namespace's
// view. Except where the note's file system takes its files with it when
// unmounted.
bool noteOfAFileGone(const WriteFileNote& note, const FileDescriptor& file,
                     const std::optional<LastingIdentity>& atPath, const std::error_code& opened)
{
    if (file)
        return atPath && !sameFile(note.file, *atPath, true)
               && (sameFileSystem(note.file, *atPath, true) || diesWithItsMount(note.file));
    if (opened != std::errc::no_such_file_or_directory && opened != std::errc::not_a_directory)
        return false;
    const std::filesystem::path folder = folderOf(note.path);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return errno == ENOENT || errno == ENOTDIR;
    const std::optional<LastingIdentity> there = fileSystemAt(folder);
    return there && (sameFileSystem(note.file, *there, true) || diesWithItsMount(note.file));
}

// Goes through the notes of `kind` in the user's aside folders. A note of a
// file gone for good (noteOfAFileGone) is removed. A file
// no process holds goes, with its note: a new file always, a kept copy only
// where its note records the `completed` file. The kept copies met are added
// to `met`.
void sweepNotes(const WriteFileNames& names, WriteFileKind kind, const std::optional<CompletedFile>& completed,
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
        FileDescriptor folder;
        const FileDescriptor file = openNotedFile(note->path, folder, opened);
        const std::optional<LastingIdentity> now
            = file ? lastingIdentityOf(file.get()) : std::optional<LastingIdentity>();
        struct stat held {};
        if (!file || !now || !sameFile(note->file, *now, true) || ::fstat(file.get(), &held) != 0) {
            if (noteOfAFileGone(*note, file, now, opened))
                forget();
            return;
        }
        if (held.st_uid != user) {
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
            // A file without the copy's mark is not the one the copy went
            // over, but a byte copy of the disk made before the mark; where
            // the copy could not mark the file, nor is one that did not
            // change since the copy began. A note without the time cannot
            // tell the two apart.
            if (!note->target || !note->begun || !completed
                || !sameFile(*note->target, completed->identity, held.st_dev == completed->identity.device)
                || (note->mark ? !completed->marks || !bearsCopyMark(*completed->marks, *note->mark)
                               : !changedSince(completed->changed, *note->begun))) {
                reportLeft(note->path, note->target && note->begun ? KeptCopyLeft::keptForAnotherFile
                                                                   : KeptCopyLeft::keptForAnUnknownFile);
                return;
            }
        }
        if (removeIfSameFile(note->path, file.get(), folder.get()) == 0)
            if (const RemovedTemporaryFileReport report = removedFileReport.load())
                report(note->path);
        forget();
    });
}

// Forgets the notes of `kind` whose files are gone, as sweepNotes does,
// removing no file.
void forgetNotesOfFilesGone(const WriteFileNames& names, WriteFileKind kind)
{
    const uid_t user = ::geteuid();
    forEachOwnNote(names, kind, [&](int aside, const std::string& name, const std::string& read) {
        const std::optional<WriteFileNote> note = parseNote(read);
        if (!note)
            return;
        std::error_code opened;
        FileDescriptor folder;
        const FileDescriptor file = openNotedFile(note->path, folder, opened);
        const std::optional<LastingIdentity> now
            = file ? lastingIdentityOf(file.get()) : std::optional<LastingIdentity>();
        if (noteOfAFileGone(*note, file, now, opened) && readOwnNote(aside, name, user) == read)
            (void)::unlinkat(aside, name.c_str(), 0);
    });
}

bool amongMet(const struct stat& status, const std::vector<FileNumber>& met)
{
    return std::any_of(met.begin(), met.end(), [&](const FileNumber& number) {
        return number.device == status.st_dev && number.inode == status.st_ino;
    });
}

// Names a kept copy under `candidate`, in the folder open at `folder`, that no
// note records and no live writer holds: it stays.
void reportUnnoted(int folder, const std::filesystem::path& candidate, const std::vector<FileNumber>& met)
{
    struct stat status {};
    if (::fstatat(folder, candidate.filename().c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0
        || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || amongMet(status, met))
        return;
    std::error_code error;
    const FileDescriptor file
        = openRegularFileAt(folder, candidate.filename(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, error);
    if (file && lockOpenFile(file.get(), F_RDLCK) == 0)
        reportLeft(candidate, KeptCopyLeft::keptForAnUnknownFile);
}

} // namespace

void removeLeftFiles(const WriteFileNames& names, const std::vector<std::filesystem::path>& homes)
{
    forEachHome(homes, [&](int folder, const std::filesystem::path& home) {
        for (unsigned number = 0; number < WriteFileNames::slots; ++number)
            removeIfOwn(folder, names.slot(home, number, WriteFileKind::newContent));
    });
    forEachEarlierHome(homes, [&](int folder, const std::filesystem::path& home) {
        for (unsigned number = 0; number < WriteFileNames::slots; ++number) {
            removeIfOwn(folder, names.previousSlot(home, number, WriteFileKind::newContent));
            removeIfOwn(folder, names.earlierSlot(home, number, WriteFileKind::newContent));
        }
    });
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
                      const std::optional<CompletedFile>& completed)
{
    std::vector<FileNumber> met;
    sweepNotes(names, WriteFileKind::keptContent, completed, met);
    // The notes of this write's own new files, gone by now.
    std::vector<FileNumber> ignored;
    sweepNotes(names, WriteFileKind::newContent, std::nullopt, ignored);
    forEachHome(homes, [&](int folder, const std::filesystem::path& home) {
        for (unsigned number = 0; number < WriteFileNames::slots; ++number)
            reportUnnoted(folder, names.slot(home, number, WriteFileKind::keptContent), met);
    });
    forEachEarlierHome(homes, [&](int folder, const std::filesystem::path& home) {
        for (unsigned number = 0; number < WriteFileNames::slots; ++number) {
            reportUnnoted(folder, names.previousSlot(home, number, WriteFileKind::keptContent), met);
            reportUnnoted(folder, names.earlierSlot(home, number, WriteFileKind::keptContent), met);
        }
    });
}

} // namespace detail

void reportRemovedTemporaryFilesTo(RemovedTemporaryFileReport report) noexcept
{
    detail::removedFileReport.store(report);
}

void reportKeptCopiesLeftTo(KeptCopyLeftReport report) noexcept
{
    detail::keptCopyLeftReport.store(report);
}
} // namespace vk
