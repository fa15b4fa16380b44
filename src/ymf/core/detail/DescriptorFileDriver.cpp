#include "ymf/core/detail/DescriptorFileDriver.h"

#include "ymf/core/detail/Hdf5.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace ymf::detail {

// Named apart from the other drivers' callbacks, which share unity builds.
namespace descriptorfile {
namespace {

// What the caller hands the driver's open through the access list.
// Either a descriptor of the driver's own, or one held by another owner.
struct HandOver
{
    vk::FileDescriptor* file;
    const std::shared_ptr<HeldDescriptor>* held;
};

// The library fills `base` after open returns.
struct DescriptorFile
{
    H5FD_t base;
    int descriptor;
    haddr_t endOfAddressSpace;
    haddr_t endOfFile;
    dev_t device;
    ino_t inode;
    // A file system without flock is no failure where the user asked for
    // locks at best effort, as sec2 has it.
    bool ignoreDisabledLocks;
    // Owned; behind a pointer, so the layout stays standard.
    std::string* name;
    // Where the descriptor is another owner's: `descriptor` is then unused,
    // and the identity is looked up anew, as the file may move.
    std::shared_ptr<HeldDescriptor>* held;
};
static_assert(std::is_standard_layout_v<DescriptorFile> && offsetof(DescriptorFile, base) == 0);

DescriptorFile& fileOf(H5FD_t* file)
{
    return *reinterpret_cast<DescriptorFile*>(file);
}

const DescriptorFile& fileOf(const H5FD_t* file)
{
    return *reinterpret_cast<const DescriptorFile*>(file);
}

int descriptorOf(const DescriptorFile& file) noexcept
{
    return file.held != nullptr ? (*file.held)->descriptor() : file.descriptor;
}

// sec2's limits: the largest file offset.
constexpr haddr_t largestAddress = (haddr_t(1) << (8 * sizeof(off_t) - 1)) - 1;

bool outOfRange(haddr_t address, size_t size)
{
    return address == HADDR_UNDEF || (address & ~largestAddress) != 0 || (haddr_t(size) & ~largestAddress) != 0
        || address + size < address || ((address + size) & ~largestAddress) != 0;
}

// The library's callers find the system's reason in "errno = N".
void pushSystemError(const char* function, int line, hid_t major, hid_t minor, const char* what,
                     const DescriptorFile& file, int error) noexcept
{
    H5Epush2(H5E_DEFAULT, __FILE__, function, line, H5E_ERR_CLS, major, minor,
             "%s: filename = '%s', errno = %d, error message = '%s'", what, file.name->c_str(), error,
             std::strerror(error));
}

bool ignoresDisabledLocks(hid_t access)
{
    // The variable overrides the list, as for HDF5's own drivers.
    if (const char* setting = std::getenv("HDF5_USE_FILE_LOCKING")) {
        if (std::strcmp(setting, "BEST_EFFORT") == 0)
            return true;
        if (std::strcmp(setting, "TRUE") == 0 || std::strcmp(setting, "1") == 0)
            return false;
    }
    hbool_t use = true;
    hbool_t ignore = false;
    return H5Pget_file_locking(access, &use, &ignore) >= 0 && ignore;
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t access, haddr_t maxaddr) noexcept
{
    const auto* handOver = static_cast<const HandOver*>(H5Pget_driver_info(access));
    if (handOver == nullptr || maxaddr == 0 || (maxaddr != HADDR_UNDEF && (maxaddr & ~largestAddress) != 0))
        return nullptr;
    const bool held = handOver->held != nullptr && *handOver->held;
    if (!held && (handOver->file == nullptr || !*handOver->file))
        return nullptr;
    const int descriptor = held ? (*handOver->held)->descriptor() : handOver->file->get();
    struct stat status {};
    const auto failed = [name](const char* what, int error) {
        H5Epush2(H5E_DEFAULT, __FILE__, "openFile", __LINE__, H5E_ERR_CLS, H5E_FILE, H5E_BADFILE,
                 "%s: name = '%s', errno = %d, error message = '%s'", what, name, error, std::strerror(error));
        return nullptr;
    };
    if (descriptor < 0)
        return failed("no file to open", EBADF);
    if (::fstat(descriptor, &status) != 0)
        return failed("unable to fstat file", errno);
    // A descriptor of the driver's own was opened with O_TRUNC already.
    if (held && (flags & H5F_ACC_TRUNC) != 0 && status.st_size != 0) {
        while (::ftruncate(descriptor, 0) != 0)
            if (errno != EINTR)
                return failed("unable to truncate file", errno);
        status.st_size = 0;
    }
    try {
        auto owned = std::make_unique<std::string>(name);
        auto holder = held ? std::make_unique<std::shared_ptr<HeldDescriptor>>(*handOver->held) : nullptr;
        auto* file = new DescriptorFile{{},
                                        held ? -1 : descriptor,
                                        0,
                                        static_cast<haddr_t>(status.st_size),
                                        status.st_dev,
                                        status.st_ino,
                                        ignoresDisabledLocks(access),
                                        owned.get(),
                                        holder.get()};
        owned.release();
        holder.release();
        if (!held)
            handOver->file->release();
        return &file->base;
    } catch (...) {
        return nullptr;
    }
}

herr_t closeFile(H5FD_t* base) noexcept
{
    DescriptorFile* file = &fileOf(base);
    const int closed = file->held != nullptr ? 0 : ::close(file->descriptor);
    const int error = errno;
    // Retrying a failed close could close a descriptor another thread got.
    if (closed != 0)
        pushSystemError("closeFile", __LINE__, H5E_IO, H5E_CANTCLOSEFILE, "unable to close file", *file, error);
    delete file->held;
    delete file->name;
    delete file;
    return closed == 0 ? 0 : -1;
}

// By device and inode, as sec2 compares; a held descriptor's as it is now.
std::pair<dev_t, ino_t> identityOf(const DescriptorFile& file) noexcept
{
    if (file.held == nullptr)
        return {file.device, file.inode};
    struct stat status {};
    if (::fstat(descriptorOf(file), &status) != 0)
        return {0, 0};
    return {status.st_dev, status.st_ino};
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) noexcept
{
    const auto first = identityOf(fileOf(a));
    const auto second = identityOf(fileOf(b));
    return first < second ? -1 : first == second ? 0 : 1;
}

herr_t queryFeatures(const H5FD_t*, unsigned long* flags) noexcept
{
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE
        | H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_POSIX_COMPAT_HANDLE | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    return 0;
}

haddr_t endOfAddressSpace(const H5FD_t* file, H5FD_mem_t) noexcept
{
    return fileOf(file).endOfAddressSpace;
}

herr_t setEndOfAddressSpace(H5FD_t* file, H5FD_mem_t, haddr_t address) noexcept
{
    fileOf(file).endOfAddressSpace = address;
    return 0;
}

haddr_t endOfFile(const H5FD_t* file, H5FD_mem_t) noexcept
{
    return fileOf(file).endOfFile;
}

// A held descriptor may be replaced under a caller that kept it.
herr_t handleOf(H5FD_t* file, hid_t, void** handle) noexcept
{
    if (fileOf(file).held != nullptr)
        return -1;
    *handle = &fileOf(file).descriptor;
    return 0;
}

// What lies past the end of the file reads as zeros.
herr_t readFile(H5FD_t* base, H5FD_mem_t, hid_t, haddr_t address, size_t size, void* buffer) noexcept
{
    const DescriptorFile& file = fileOf(base);
    if (outOfRange(address, size)) {
        H5Epush2(H5E_DEFAULT, __FILE__, "readFile", __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW,
                 "address overflow, address = %llu", static_cast<unsigned long long>(address));
        return -1;
    }
    const int descriptor = descriptorOf(file);
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(descriptor, bytes, std::min<size_t>(size, SSIZE_MAX),
                                    static_cast<off_t>(address));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            pushSystemError("readFile", __LINE__, H5E_IO, H5E_READERROR, "file read failed", file, errno);
            return -1;
        }
        if (got == 0) {
            std::memset(bytes, 0, size);
            break;
        }
        size -= static_cast<size_t>(got);
        address += static_cast<haddr_t>(got);
        bytes += got;
    }
    return 0;
}

herr_t writeFile(H5FD_t* base, H5FD_mem_t, hid_t, haddr_t address, size_t size, const void* buffer) noexcept
{
    DescriptorFile& file = fileOf(base);
    if (outOfRange(address, size)) {
        H5Epush2(H5E_DEFAULT, __FILE__, "writeFile", __LINE__, H5E_ERR_CLS, H5E_ARGS, H5E_OVERFLOW,
                 "address overflow, address = %llu", static_cast<unsigned long long>(address));
        return -1;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    const haddr_t end = address + size;
    haddr_t at = address;
    size_t left = size;
    // Goes on from where it stopped when run again on another descriptor.
    const auto writeRest = [&](int descriptor) {
        while (left > 0) {
            const ssize_t wrote =
                ::pwrite(descriptor, bytes, std::min<size_t>(left, SSIZE_MAX), static_cast<off_t>(at));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote <= 0)
                return wrote < 0 ? errno : EIO;
            left -= static_cast<size_t>(wrote);
            at += static_cast<haddr_t>(wrote);
            bytes += wrote;
        }
        return 0;
    };
    const int error = file.held != nullptr ? (*file.held)->write(address, size, writeRest) : writeRest(file.descriptor);
    if (error != 0) {
        pushSystemError("writeFile", __LINE__, H5E_IO, H5E_WRITEERROR, "file write failed", file, error);
        return -1;
    }
    file.endOfFile = std::max(file.endOfFile, end);
    return 0;
}

// Sets the file's length to the end of its address space, as sec2 does;
// what that adds to a held file takes its room as a write does.
herr_t truncateFile(H5FD_t* base, hid_t, hbool_t) noexcept
{
    DescriptorFile& file = fileOf(base);
    if (file.endOfAddressSpace == file.endOfFile)
        return 0;
    int error = 0;
    if (file.held != nullptr && file.endOfAddressSpace > file.endOfFile)
        error = (*file.held)->keepRoomFor(file.endOfFile, file.endOfAddressSpace - file.endOfFile);
    while (error == 0 && ::ftruncate(descriptorOf(file), static_cast<off_t>(file.endOfAddressSpace)) != 0)
        if (errno != EINTR)
            error = errno;
    if (error != 0) {
        pushSystemError("truncateFile", __LINE__, H5E_IO, H5E_SEEKERROR, "unable to extend file properly", file,
                        error);
        return -1;
    }
    file.endOfFile = file.endOfAddressSpace;
    return 0;
}

herr_t lockFile(H5FD_t* base, hbool_t readWrite) noexcept
{
    const DescriptorFile& file = fileOf(base);
    if (file.held != nullptr)
        return 0;
    if (::flock(file.descriptor, (readWrite ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0
        || (file.ignoreDisabledLocks && errno == ENOSYS))
        return 0;
    pushSystemError("lockFile", __LINE__, H5E_VFL, H5E_CANTLOCKFILE, "unable to lock file", file, errno);
    return -1;
}

herr_t unlockFile(H5FD_t* base) noexcept
{
    const DescriptorFile& file = fileOf(base);
    if (file.held != nullptr)
        return 0;
    if (::flock(file.descriptor, LOCK_UN) == 0 || (file.ignoreDisabledLocks && errno == ENOSYS))
        return 0;
    pushSystemError("unlockFile", __LINE__, H5E_VFL, H5E_CANTUNLOCKFILE, "unable to unlock file", file, errno);
    return -1;
}

const H5FD_class_t driverClass = {
    "ymf_descriptor",
    largestAddress,
    H5F_CLOSE_WEAK,
    nullptr, // terminate
    nullptr, // sb_size
    nullptr, // sb_encode
    nullptr, // sb_decode
    sizeof(HandOver),
    nullptr, // fapl_get
    nullptr, // fapl_copy
    nullptr, // fapl_free
    0,       // dxpl_size
    nullptr, // dxpl_copy
    nullptr, // dxpl_free
    openFile,
    closeFile,
    compareFiles,
    queryFeatures,
    nullptr, // get_type_map
    nullptr, // alloc
    nullptr, // free
    endOfAddressSpace,
    setEndOfAddressSpace,
    endOfFile,
    handleOf,
    readFile,
    writeFile,
    nullptr, // flush: writes go straight to the file
    truncateFile,
    lockFile,
    unlockFile,
    H5FD_FLMAP_DICHOTOMY,
};

hid_t descriptorDriver()
{
    static std::atomic<hid_t> registered{-1};
    return registeredDriver(driverClass, registered);
}

} // namespace
} // namespace descriptorfile

namespace {

H5FD_t* openHandedOver(const descriptorfile::HandOver& handOver, const char* name, unsigned flags, haddr_t maxaddr)
{
    PropertyList access(H5Pcreate(H5P_FILE_ACCESS));
    const hid_t driver = descriptorfile::descriptorDriver();
    if (!access || driver < 0 || H5Pset_driver(access.get(), driver, &handOver) < 0)
        return nullptr;
    H5FD_t* opened = H5FDopen(name, flags, access.get(), maxaddr);
    if (opened == nullptr) {
        // Closing the list clears the error stack, which holds the reason.
        const hid_t reason = H5Eget_current_stack();
        access.reset();
        if (reason >= 0)
            H5Eset_current_stack(reason);
    }
    return opened;
}

} // namespace

H5FD_t* openDescriptorFile(vk::FileDescriptor& file, const char* name, unsigned flags, haddr_t maxaddr)
{
    return openHandedOver({&file, nullptr}, name, flags, maxaddr);
}

H5FD_t* openHeldDescriptorFile(std::shared_ptr<HeldDescriptor> held, const char* name, unsigned flags,
                               haddr_t maxaddr)
{
    return openHandedOver({nullptr, &held}, name, flags, maxaddr);
}

} // namespace ymf::detail
