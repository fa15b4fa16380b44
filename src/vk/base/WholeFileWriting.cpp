#include "vk/base/WholeFileWriting.h"

#include "vk/base/RegularFileOpening.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"
#include "vk/base/detail/CarriedAttributes.h"
#include "vk/base/detail/FileLocks.h"
#include "vk/base/detail/InPlaceCopy.h"
#include "vk/base/detail/NewFileNames.h"
#include "vk/base/detail/ReplacementWay.h"
#include "vk/base/detail/WholeFileBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ostream>
#include <utility>

namespace vk {
namespace {

std::atomic<RenamedHook> renamedHook{nullptr};

std::wstring fileWriteErrorText(const std::filesystem::path& target, const std::error_code& reason,
                                TargetState state, const std::filesystem::path& kept)
{
    const std::wstring why = fromUtf8OrLatin1(reason.message());
    const std::wstring file = L"The file \"" + displayPath(target) + L"\"";
    switch (state) {
    case TargetState::replaced:
        return file + L" was replaced, but its folder could not be synced to the disk. " + why + L".";
    case TargetState::replacedWithoutPermissions:
        return file + L" was replaced, but its permissions could not be set. " + why + L".";
    case TargetState::incomplete:
        return file + L" could not be written. " + why + L". The copy over it stopped midway: it holds part of "
               + L"its new content, and the whole new content is kept in \"" + displayPath(kept) + L"\".";
    case TargetState::unchanged:
        break;
    }
    return file + L" could not be written. " + why + L".";
}

std::wstring heldText(const std::filesystem::path& target, const std::wstring& holder)
{
    return L"The file \"" + displayPath(target) + L"\" could not be written. Another program holds it locked"
           + (holder.empty() ? std::wstring() : L" (" + holder + L")") + L".";
}

// The file a write replaces: the one the target's links lead to, if it is
// one; such a file may be missing.
std::filesystem::path replacedFile(const std::filesystem::path& target)
{
    // Where the system gives up following links.
    constexpr int linkLimit = 40;
    std::filesystem::path replaced = target;
    for (int links = 0; links < linkLimit; ++links) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(replaced, error)))
            return replaced;
        const std::filesystem::path next = std::filesystem::read_symlink(replaced, error);
        if (error)
            throw FileWriteError(target, error);
        replaced = next.is_absolute() ? next : replaced.parent_path() / next;
    }
    throw FileWriteError(target, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::filesystem::path folderOf(const std::filesystem::path& file)
{
    return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

std::error_code genericError(int error)
{
    return std::error_code(error, std::generic_category());
}

[[noreturn]] void throwFileWriteError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, genericError(error));
}

} // namespace

void setRenamedHookForTesting(RenamedHook hook) noexcept
{
    renamedHook.store(hook);
}

FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason, TargetState state,
                               std::filesystem::path kept)
    : std::runtime_error(toUtf8Replacing(fileWriteErrorText(target, reason, state, kept)))
    , targetPath(target)
    , why(reason)
    , state(state)
    , keptPath(std::move(kept))
    , text(fileWriteErrorText(target, reason, state, keptPath))
{
}

FileWriteError::FileWriteError(const std::filesystem::path& target, const std::wstring& holder)
    : std::runtime_error(toUtf8Replacing(heldText(target, holder)))
    , targetPath(target)
    , why(std::make_error_code(std::errc::resource_unavailable_try_again))
    , state(TargetState::unchanged)
    , held(true)
    , text(heldText(target, holder))
{
}

FileWriteError FileWriteError::heldByAnotherProgram(const std::filesystem::path& target, const std::wstring& holder)
{
    return FileWriteError(target, holder);
}

NewWholeFile::NewWholeFile(NewWholeFile&& other) noexcept
    : target(std::move(other.target))
    , newPath(std::exchange(other.newPath, {}))
    , replacedPath(std::move(other.replacedPath))
    , fileDescriptor(std::exchange(other.fileDescriptor, -1))
    , inPlace(other.inPlace)
    , permissions(other.permissions)
    , setIdOwner(other.setIdOwner)
    , lockWait(other.lockWait)
    , stopRequested(std::move(other.stopRequested))
    , replacedOwner(other.replacedOwner)
    , folderDevice(other.folderDevice)
    , folderInode(other.folderInode)
{
}

NewWholeFile& NewWholeFile::operator=(NewWholeFile&& other) noexcept
{
    if (this != &other) {
        discard();
        target = std::move(other.target);
        newPath = std::exchange(other.newPath, {});
        replacedPath = std::move(other.replacedPath);
        fileDescriptor = std::exchange(other.fileDescriptor, -1);
        inPlace = other.inPlace;
        permissions = other.permissions;
        setIdOwner = other.setIdOwner;
        lockWait = other.lockWait;
        stopRequested = std::move(other.stopRequested);
        replacedOwner = other.replacedOwner;
        folderDevice = other.folderDevice;
        folderInode = other.folderInode;
    }
    return *this;
}

void NewWholeFile::discard() noexcept
{
    // Removed while still locked, so no clean-up finds it meanwhile; and only
    // if the name still leads to it, not to another writer's file.
    if (!newPath.empty() && fileDescriptor >= 0)
        (void)detail::removeIfSameFile(newPath, fileDescriptor);
    newPath.clear();
    if (fileDescriptor >= 0)
        ::close(fileDescriptor);
    fileDescriptor = -1;
}

namespace {

detail::WriteFileNames namesOf(dev_t device, ino_t inode, const std::filesystem::path& replaced)
{
    struct stat folder {};
    folder.st_dev = device;
    folder.st_ino = inode;
    return detail::WriteFileNames(folder, replaced.filename());
}

} // namespace

NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options)
{
    NewWholeFile created;
    created.target = target;
    created.replacedPath = replacedFile(target);
    created.setIdOwner = options.setIdOwner;
    created.lockWait = options.lockWait;
    created.stopRequested = options.stopRequested;
    const std::filesystem::path folder = folderOf(created.replacedPath);
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0)
        throwFileWriteError(target, errno);
    created.folderDevice = folderStatus.st_dev;
    created.folderInode = folderStatus.st_ino;
    const detail::WriteFileNames names(folderStatus, created.replacedPath.filename());

    // A write in place honoured the target's write protection; the rename
    // must not replace what the process could not have written.
    std::optional<mode_t> mode;
    struct stat existing {};
    const bool present = ::stat(created.replacedPath.c_str(), &existing) == 0;
    if (present) {
        if (S_ISDIR(existing.st_mode))
            throwFileWriteError(target, EISDIR);
        // A device or a pipe is never replaced by a file.
        if (!S_ISREG(existing.st_mode))
            throwFileWriteError(target, ENOTSUP);
        if (::faccessat(AT_FDCWD, created.replacedPath.c_str(), W_OK, AT_EACCESS) != 0)
            throwFileWriteError(target, errno);
        mode = existing.st_mode & 07777;
        created.replacedOwner = WholeFileOptions::Owner{existing.st_uid, existing.st_gid};
    }
    if (options.permissions)
        mode = static_cast<mode_t>(*options.permissions & std::filesystem::perms::mask);
    if (mode)
        created.permissions = std::filesystem::perms(*mode);

    const detail::ReplacementWay way = detail::chooseWay(present ? &existing : nullptr, folder);
    created.inPlace = way.inPlace;
    detail::removeLeftFiles(names, detail::homesOf(folder), detail::WriteFileKind::newContent);

    // A new file without a given mode gets the umask's share; one whose mode
    // is set when written stays private until then. It stays the process's
    // own until complete: a writer such as HDF5 opens it again by name with
    // O_CREAT, which the kernel refuses for another user's file in a shared
    // sticky folder (fs.protected_regular).
    created.fileDescriptor = detail::createNewFile(names, way.home, mode ? 0600 : 0666, created.newPath);
    if (created.fileDescriptor < 0)
        throwFileWriteError(target, errno);
    return created;
}

namespace {

// Gives the new file what the replaced one has and renames it over it, once
// no program writes the old file. Returns true once renamed, false where only
// a copy in place keeps what the file had (the new file is the process's own
// again then); throws FileWriteError.
bool renameOver(const NewWholeFile& file, const std::filesystem::path& target, int descriptor,
                const detail::CarriedAttributes& attributes, std::chrono::milliseconds lockWait,
                const std::function<bool()>& stopRequested)
{
    // A program that has the file open for writing (HDF5 holds its flock
    // exclusively) would go on writing the old file and lose its edits.
    FileDescriptor old;
    if (attributes.replacedOwner) {
        std::error_code opened;
        // A lease held elsewhere (a file server's oplock) is waited for, as
        // any open waits for it.
        old = openRegularFile(file.replaced(), O_RDONLY | O_NOFOLLOW, opened);
        if (!old && opened == std::errc::permission_denied)
            old = openRegularFile(file.replaced(), O_WRONLY | O_NOFOLLOW, opened);
        if (old) {
            const int error = detail::waitForFileLock(old.get(), false, lockWait, stopRequested);
            if (error == EWOULDBLOCK)
                throw FileWriteError::heldByAnotherProgram(target, detail::lockHolderOf(old.get()));
            if (error != 0)
                throwFileWriteError(target, error);
        } else if (opened != std::errc::no_such_file_or_directory) {
            throw FileWriteError(target, opened);
        }
    }

    struct stat made {};
    if (::fstat(descriptor, &made) != 0)
        throwFileWriteError(target, errno);
    const auto giveBack = [&] {
        // The process must still be able to remove its file, also in a
        // sticky folder it may not otherwise remove others' files from.
        struct stat now {};
        if (::fstat(descriptor, &now) == 0 && (now.st_uid != made.st_uid || now.st_gid != made.st_gid))
            (void)::fchown(descriptor, made.st_uid, made.st_gid);
    };
    const int given = detail::giveCarriedAttributes(file.replaced(), descriptor, attributes);
    if (given < 0)
        return false;
    if (given > 0)
        throwFileWriteError(target, given);
    const auto fail = [&](std::error_code error) {
        giveBack();
        throw FileWriteError(target, error);
    };
    // The data must be on the disk before the name leads to it.
    if (::fsync(descriptor) != 0)
        fail(genericError(errno));
    // Only the writer's own file is published.
    if (!detail::namesSameFile(file.path(), descriptor))
        fail(detail::newFileTakenError());
    if (::rename(file.path().c_str(), file.replaced().c_str()) != 0) {
        const int error = errno;
        // A sticky folder lets only the owners replace a file.
        if (attributes.replacedOwner && (error == EPERM || error == EACCES)) {
            giveBack();
            return false;
        }
        fail(genericError(error));
    }
    return true;
}

} // namespace

void commitWholeFile(NewWholeFile& file)
{
    if (file.empty())
        return;
    const int descriptor = file.fileDescriptor;
    const std::filesystem::path folder = folderOf(file.replacedPath);
    const detail::WriteFileNames names = namesOf(file.folderDevice, file.folderInode, file.replacedPath);
    detail::CarriedAttributes attributes;
    if (file.permissions)
        attributes.mode = static_cast<mode_t>(*file.permissions);
    attributes.setIdOwner = file.setIdOwner;
    attributes.replacedOwner = file.replacedOwner;

    if (!file.inPlace) {
        if (renameOver(file, file.target, descriptor, attributes, file.lockWait, file.stopRequested)) {
            file.newPath.clear();
            // The sync above has reported any failed write.
            file.discard();
            // The target is complete: the copies earlier writes kept are not
            // needed any more.
            detail::removeLeftFiles(names, detail::homesOf(folder), detail::WriteFileKind::keptContent);
            if (const RenamedHook hook = renamedHook.load())
                hook(file.replacedPath);
            if (const int error = detail::syncFolder(folder); error != 0)
                throw FileWriteError(file.target, genericError(error), TargetState::replaced);
            return;
        }
        file.inPlace = true;
    }

    detail::InPlaceCopy copy;
    copy.target = file.target;
    copy.replaced = file.replacedPath;
    copy.content = descriptor;
    copy.contentPath = &file.newPath;
    copy.names = names;
    // A copy in place sets the permissions only: owner and attributes are the
    // file's own.
    copy.attributes.mode = attributes.mode;
    copy.attributes.setIdOwner = attributes.setIdOwner;
    copy.lockWait = file.lockWait;
    copy.stopRequested = file.stopRequested;
    try {
        detail::copyInPlace(copy);
    } catch (const FileWriteError& error) {
        if (error.targetState() == TargetState::replacedWithoutPermissions)
            file.discard();
        throw;
    }
    file.discard();
    detail::removeLeftFiles(names, detail::homesOf(folder), detail::WriteFileKind::keptContent);
}

void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options)
{
    NewWholeFile created = createNewWholeFile(target, options);
    detail::WholeFileBuffer buffer(created.descriptor());
    std::ostream stream(&buffer);
    try {
        write(stream);
        stream.flush();
    } catch (...) {
        // The writer's error is most often its reaction to the failed call.
        if (buffer.error() != 0)
            throwFileWriteError(target, buffer.error());
        throw;
    }
    if (buffer.error() != 0)
        throwFileWriteError(target, buffer.error());
    if (!stream)
        throwFileWriteError(target, EIO);
    commitWholeFile(created);
}

void writeWholeFile(const std::filesystem::path& target, std::string_view bytes, const WholeFileOptions& options)
{
    writeWholeFile(
        target, [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        options);
}

} // namespace vk
