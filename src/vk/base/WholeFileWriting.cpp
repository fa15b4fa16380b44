#include "vk/base/WholeFileWriting.h"

#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

namespace vk {
namespace {

std::wstring fileWriteErrorText(const std::filesystem::path& target, const std::error_code& reason)
{
    return L"The file \"" + displayPath(target) + L"\" could not be written. " + fromUtf8OrLatin1(reason.message())
        + L".";
}

// A buffered output stream over a descriptor that keeps the errno of the
// first failed call; after it every write fails.
class WholeFileBuffer : public std::streambuf
{
public:
    explicit WholeFileBuffer(int descriptor) : descriptor(descriptor), buffer(1 << 16)
    {
        setp(buffer.data(), buffer.data() + buffer.size());
    }

    int error() const noexcept { return firstError; }

protected:
    int_type overflow(int_type c) override
    {
        if (!flushBuffer())
            return traits_type::eof();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    std::streamsize xsputn(const char* data, std::streamsize count) override
    {
        if (count <= epptr() - pptr()) {
            std::memcpy(pptr(), data, static_cast<std::size_t>(count));
            pbump(static_cast<int>(count));
            return count;
        }
        if (!flushBuffer())
            return 0;
        if (count >= static_cast<std::streamsize>(buffer.size()))
            return writeAll(data, static_cast<std::size_t>(count)) ? count : 0;
        std::memcpy(pptr(), data, static_cast<std::size_t>(count));
        pbump(static_cast<int>(count));
        return count;
    }

    int sync() override { return flushBuffer() ? 0 : -1; }

    // Writers such as OpenEXR's go back to fill in offsets.
    pos_type seekoff(off_type offset, std::ios_base::seekdir direction, std::ios_base::openmode which) override
    {
        const pos_type failed(off_type(-1));
        if ((which & std::ios_base::out) == 0 || !flushBuffer())
            return failed;
        const int whence = direction == std::ios_base::beg ? SEEK_SET
                           : direction == std::ios_base::cur ? SEEK_CUR
                                                             : SEEK_END;
        const off_t at = ::lseek(descriptor, static_cast<off_t>(offset), whence);
        if (at < 0) {
            record(errno);
            return failed;
        }
        return pos_type(off_type(at));
    }

    pos_type seekpos(pos_type position, std::ios_base::openmode which) override
    {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }

private:
    void record(int error) noexcept
    {
        if (firstError == 0)
            firstError = error != 0 ? error : EIO;
    }

    bool writeAll(const char* data, std::size_t size)
    {
        while (size > 0 && firstError == 0) {
            const ssize_t written = ::write(descriptor, data, size);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0) {
                record(written < 0 ? errno : EIO);
                break;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
        return firstError == 0;
    }

    bool flushBuffer()
    {
        const bool written = writeAll(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        setp(buffer.data(), buffer.data() + buffer.size());
        return written;
    }

    int descriptor;
    std::vector<char> buffer;
    int firstError = 0;
};

// Room for the marks around the target's name within the 255 bytes a name
// may have.
constexpr std::size_t temporaryNameBytes = 200;

std::string temporaryName(const std::filesystem::path& targetName, unsigned number)
{
    std::string name = targetName.native();
    if (name.size() > temporaryNameBytes) {
        std::size_t cut = temporaryNameBytes;
        // Keeps the temporary's name UTF-8 where the target's is.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
            --cut;
        name.resize(cut);
    }
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", number);
    return "." + name + suffix;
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

// The new file until it is renamed: closed and removed when it is not.
class TemporaryWholeFile
{
public:
    explicit TemporaryWholeFile(NewWholeFile& created)
        : descriptor(created.descriptor)
        , path(created.path)
    {
        created.descriptor = -1;
    }
    TemporaryWholeFile(const TemporaryWholeFile&) = delete;
    TemporaryWholeFile& operator=(const TemporaryWholeFile&) = delete;

    ~TemporaryWholeFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
        if (!path.empty())
            ::unlink(path.c_str());
    }

    int fileDescriptor() const noexcept { return descriptor; }

    // 0 or the errno of the failed close.
    int close() noexcept
    {
        const int result = ::close(descriptor);
        descriptor = -1;
        // Linux releases the descriptor even when close reports an error.
        return result == 0 || errno == EINTR ? 0 : errno;
    }

    int renameOver(const std::filesystem::path& replaced) noexcept
    {
        if (::rename(path.c_str(), replaced.c_str()) != 0)
            return errno;
        path.clear();
        return 0;
    }

private:
    int descriptor = -1;
    std::filesystem::path path;
};

[[noreturn]] void throwFileWriteError(const std::filesystem::path& target, int error)
{
    throw FileWriteError(target, std::error_code(error, std::generic_category()));
}

// The descriptor of the created file, or -1 with errno set.
int createHiddenFile(const std::filesystem::path& folder, const std::filesystem::path& targetName, mode_t mode,
                     std::filesystem::path& created)
{
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::filesystem::path candidate = folder / temporaryName(targetName, random());
        const int descriptor = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (descriptor >= 0) {
            created = candidate;
            return descriptor;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason)
    : std::runtime_error(toUtf8Replacing(fileWriteErrorText(target, reason)))
    , targetPath(target)
    , why(reason)
    , text(fileWriteErrorText(target, reason))
{
}

NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options)
{
    NewWholeFile created;
    created.replaced = replacedFile(target);
    const std::filesystem::path folder = created.replaced.has_parent_path() ? created.replaced.parent_path() : ".";

    // A write in place honoured the target's write protection; the rename
    // must not replace what the process could not have written.
    std::optional<mode_t> mode;
    struct stat existing {};
    if (::stat(created.replaced.c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode))
            throwFileWriteError(target, EISDIR);
        // A device or a pipe is never replaced by a file.
        if (!S_ISREG(existing.st_mode))
            throwFileWriteError(target, ENOTSUP);
        if (::faccessat(AT_FDCWD, created.replaced.c_str(), W_OK, AT_EACCESS) != 0)
            throwFileWriteError(target, errno);
        mode = existing.st_mode & 07777;
    }
    if (options.permissions)
        mode = static_cast<mode_t>(*options.permissions & std::filesystem::perms::mask);
    if (mode)
        created.permissions = std::filesystem::perms(*mode);

    // A new file without a given mode gets the umask's share; one whose mode
    // is set when written stays private until then.
    created.descriptor = createHiddenFile(folder, created.replaced.filename(), mode ? 0600 : 0666, created.path);
    if (created.descriptor < 0)
        throwFileWriteError(target, errno);
    return created;
}

void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options)
{
    NewWholeFile created = createNewWholeFile(target, options);
    TemporaryWholeFile file(created);

    WholeFileBuffer buffer(file.fileDescriptor());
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
    if (created.permissions && ::fchmod(file.fileDescriptor(), static_cast<mode_t>(*created.permissions)) != 0)
        throwFileWriteError(target, errno);
    if (::fsync(file.fileDescriptor()) != 0)
        throwFileWriteError(target, errno);
    if (const int error = file.close())
        throwFileWriteError(target, error);
    if (const int error = file.renameOver(created.replaced))
        throwFileWriteError(target, error);
}

void writeWholeFile(const std::filesystem::path& target, std::string_view bytes, const WholeFileOptions& options)
{
    writeWholeFile(
        target, [bytes](std::ostream& stream) { stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size())); },
        options);
}

} // namespace vk
