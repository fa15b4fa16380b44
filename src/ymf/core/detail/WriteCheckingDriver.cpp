#include "ymf/core/detail/WriteCheckingDriver.h"

#include "vk/base/RegularFileReading.h"
#include "vk/base/TestingHook.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "ymf/core/detail/DescriptorFileDriver.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/StableFileImage.h"
#include "ymf/core/detail/WritableOpens.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>

namespace ymf::detail {

namespace {

struct FileParts
{
    // The descriptor file the library's calls go to: of the file's own
    // descriptor, or of the writer's for a file written whole.
    H5FD_t* inner = nullptr;
    std::shared_ptr<DriverWriteState> state;
    // What the library reads of a file opened read-only; the inner file
    // then only locks and identifies the file.
    std::unique_ptr<StableFileImage> image;
    // A file opened for writing, whose lock is no other program's.
    std::unique_ptr<WritableOpen> writable;

    // A file written whole, through the writer's descriptor, which changes
    // where the file moves on to another place for room. The writer holds
    // its own lock on it, and closes it.
    std::shared_ptr<vk::NewWholeFile> whole;
    // The name the library was given, the target's, for the errors.
    std::string name;
};

// What setNewWholeFile gives the driver, in a file access list.
struct NewFileInfo
{
    std::shared_ptr<vk::NewWholeFile> file;
};

void* copyNewFileInfo(const void* info) noexcept
{
    try {
        return new NewFileInfo(*static_cast<const NewFileInfo*>(info));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

herr_t freeNewFileInfo(void* info) noexcept
{
    delete static_cast<NewFileInfo*>(info);
    return 0;
}

// The writer's new file that `access` carries; null for a file opened by
// its name.
std::shared_ptr<vk::NewWholeFile> newFileOf(hid_t access) noexcept
{
    // The library puts an error on the stack for a list without driver
    // information, and that stack may hold the opener's own.
    const hid_t before = H5Eget_current_stack();
    const auto* info = static_cast<const NewFileInfo*>(H5Pget_driver_info(access));
    std::shared_ptr<vk::NewWholeFile> file = info != nullptr ? info->file : nullptr;
    if (before >= 0)
        H5Eset_current_stack(before);
    else
        H5Eclear2(H5E_DEFAULT);
    return file;
}

// The library fills `base` after open returns. Every file of the driver is
// one of these, so the callbacks convert back; the C++ parts sit behind a
// pointer, so the layout stays standard whatever the library's types are.
struct CheckedFile
{
    H5FD_t base;
    FileParts* parts;
};
static_assert(std::is_standard_layout_v<CheckedFile> && offsetof(CheckedFile, base) == 0);

FileParts& checked(const H5FD_t* file)
{
    return *reinterpret_cast<const CheckedFile*>(file)->parts;
}

// Takes the reason off the error stack, which the library must not see: the
// call that failed is reported as done.
void recordFailure(DriverWriteState& state) noexcept
{
    if (!state.failed) {
        state.failed = true;
        try {
            const FailureReason reason = lastFailureReason();
            state.error = reason.error;
            state.text = reason.text;
        } catch (...) {
        }
    }
    H5Eclear2(H5E_DEFAULT);
}

// Writes stop at the first failure: what the library writes afterwards
// describes data that is not in the file.
bool passesWrites(const DriverWriteState& state)
{
    return !state.failed && !state.discarding;
}

// A write or extension of a file written whole that failed, said as the
// writer says it: the system's reason is taken off the error stack, which the
// library must not see, and the details name the target, the file the
// library was given, never a descriptor.
void recordWholeFailure(const FileParts& self, const std::string& what) noexcept
{
    DriverWriteState& state = *self.state;
    int error = EIO;
    try {
        if (const int given = lastFailureReason().error; given != 0)
            error = given;
    } catch (...) {
    }
    H5Eclear2(H5E_DEFAULT);
    if (state.failed)
        return;
    state.failed = true;
    state.error = error;
    try {
        const vk::FileWriteError failure = self.whole->writeError(error);
        state.writerText = failure.message();
        state.text = failure.placesLookedIn().empty() ? what + " of \"" + self.name + "\" failed" : failure.what();
    } catch (...) {
    }
}

// The writer's new file as the descriptor driver reaches it: each write and
// extension takes its room as the writer takes it, and follows the file
// where it moves on to another place.
class WholeFileDescriptor final : public HeldDescriptor
{
public:
    explicit WholeFileDescriptor(std::shared_ptr<vk::NewWholeFile> file) : file(std::move(file)) {}

    int descriptor() const noexcept override { return file->descriptor(); }

    int write(haddr_t address, size_t size, const std::function<int(int descriptor)>& write) noexcept override
    {
        return file->writeWithRoomKept(address, size, write);
    }

    int keepRoomFor(haddr_t end, haddr_t bytes) noexcept override { return file->keepRoomFor(end, bytes); }

private:
    std::shared_ptr<vk::NewWholeFile> file;
};

void pushOpenError(const char* name, int error) noexcept
{
    H5Epush2(H5E_DEFAULT, __FILE__, "openFile", __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_CANTOPENFILE,
             "cannot open the new file of \"%s\", errno = %d", name, error);
}

// The library opens a file it creates twice, first without truncating it:
// each open is the writer's file, which the writer alone closes.
H5FD_t* openNewWholeFile(const char* name, unsigned flags, haddr_t maxaddr,
                         std::shared_ptr<vk::NewWholeFile> file) noexcept
{
    if (file->descriptor() < 0) {
        pushOpenError(name, EBADF);
        return nullptr;
    }
    H5FD_t* inner = nullptr;
    try {
        inner = openHeldDescriptorFile(std::make_shared<WholeFileDescriptor>(file), name, flags, maxaddr);
        if (inner == nullptr)
            return nullptr;
        auto parts = std::make_unique<FileParts>();
        parts->inner = inner;
        parts->state = std::make_shared<DriverWriteState>();
        parts->whole = std::move(file);
        parts->name = name;
        auto* opened = new CheckedFile{{}, parts.get()};
        parts.release();
        return &opened->base;
    } catch (const std::bad_alloc&) {
        if (inner != nullptr)
            H5FDclose(inner);
        return nullptr;
    }
}

thread_local std::optional<ImageFailure> lastImageFailure;
thread_local int lastFailedRead = 0;

vk::TestingHook<> readHook;
vk::TestingHook<int()> readFailureHook;

// The inner file is closed with the reason on the error stack, where the
// library's opener finds it.
void reportNoImage(H5FD_t* inner, ImageFailure failure) noexcept
{
    H5FDclose(inner);
    H5Eclear2(H5E_DEFAULT);
    try {
        const std::string text =
            failure.error != 0 ? failure.text + ", errno = " + std::to_string(failure.error) : failure.text;
        H5Epush2(H5E_DEFAULT, __FILE__, "openFile", __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_CANTOPENFILE, "%s",
                 text.c_str());
        lastImageFailure = std::move(failure);
    } catch (...) {
        lastImageFailure.reset();
    }
}

int openFlagsFor(unsigned flags) noexcept
{
    return ((flags & H5F_ACC_RDWR) != 0 ? O_RDWR : O_RDONLY) | ((flags & H5F_ACC_CREAT) != 0 ? O_CREAT : 0)
        | ((flags & H5F_ACC_TRUNC) != 0 ? O_TRUNC : 0) | ((flags & H5F_ACC_EXCL) != 0 ? O_EXCL : 0);
}

// A FIFO, a device, a socket or a folder at the path is refused by kind, as
// the image's own failures are; the system's reasons go on the error stack,
// as the library's open would put them there.
void reportNoFile(const char* name, const std::error_code& error) noexcept
{
    H5Eclear2(H5E_DEFAULT);
    try {
        if (error.category() == vk::notARegularFileCategory()) {
            const int code = static_cast<vk::NotARegularFile>(error.value()) == vk::NotARegularFile::directory
                ? EISDIR
                : ENOTSUP;
            lastImageFailure = ImageFailure{false, code, vk::openFailureText(name, error)};
            return;
        }
    } catch (...) {
    }
    H5Epush2(H5E_DEFAULT, __FILE__, "openFile", __LINE__, H5E_ERR_CLS, H5E_FILE, H5E_CANTOPENFILE,
             "unable to open file: name = '%s', errno = %d, error message = '%s'", name, error.value(),
             std::strerror(error.value()));
}

H5FD_t* openFile(const char* name, unsigned flags, hid_t givenAccess, haddr_t maxaddr) noexcept
{
    if (std::shared_ptr<vk::NewWholeFile> file = newFileOf(givenAccess))
        return openNewWholeFile(name, flags, maxaddr, std::move(file));
    // Nothing here truncates a file by its name: the name of a file written
    // whole is its target's, which such an open would empty.
    if ((flags & H5F_ACC_TRUNC) != 0) {
        H5Epush2(H5E_DEFAULT, __FILE__, "openFile", __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_CANTOPENFILE,
                 "a file written whole is written through the writer's own file");
        return nullptr;
    }
    // Opened without waiting, so that a FIFO or a device at the path cannot
    // hold the open, and closed on exec from the start: a program the
    // process starts must not keep the file, its lock or its lease.
    std::error_code openError;
    vk::FileDescriptor own = vk::openWithoutWaiting(AT_FDCWD, name, openFlagsFor(flags), openError);
    if (!own) {
        reportNoFile(name, openError);
        return nullptr;
    }
    const int descriptor = own.get();
    H5FD_t* inner = openDescriptorFile(own, name, flags, maxaddr);
    if (inner == nullptr)
        return nullptr;
    std::unique_ptr<StableFileImage> image;
    if ((flags & H5F_ACC_RDWR) == 0) {
        ImageFailure failure;
        image = StableFileImage::take(descriptor, name, failure);
        if (!image) {
            reportNoImage(inner, std::move(failure));
            return nullptr;
        }
    }
    try {
        auto state = std::make_shared<DriverWriteState>();
        std::unique_ptr<WritableOpen> writable;
        if ((flags & H5F_ACC_RDWR) != 0)
            writable = std::make_unique<WritableOpen>(descriptor);
        auto parts = std::make_unique<FileParts>();
        parts->inner = inner;
        parts->state = std::move(state);
        parts->image = std::move(image);
        parts->writable = std::move(writable);
        auto* file = new CheckedFile{{}, parts.get()};
        parts.release();
        return &file->base;
    } catch (const std::bad_alloc&) {
        image.reset();
        H5FDclose(inner);
        return nullptr;
    }
}

herr_t closeFile(H5FD_t* file) noexcept
{
    // The library closes a file it could not lock with the reason on the
    // error stack, which H5FDclose, an API call, would clear.
    const hid_t reason = H5Eget_num(H5E_DEFAULT) > 0 ? H5Eget_current_stack() : H5I_INVALID_HID;
    auto* self = reinterpret_cast<CheckedFile*>(file);
    const std::unique_ptr<FileParts> parts(self->parts);
    delete self;
    // The image may hold a lease on the inner file's descriptor: it lets go
    // before the number can be another file's.
    parts->image.reset();
    const herr_t status = H5FDclose(parts->inner);
    if (reason >= 0) {
        if (status >= 0)
            H5Eset_current_stack(reason);
        else
            H5Eclose_stack(reason);
    }
    return status;
}

int compareFiles(const H5FD_t* a, const H5FD_t* b) noexcept
{
    return H5FDcmp(checked(a).inner, checked(b).inner);
}

// Those of sec2, less the POSIX handle (ours is the state) and SWMR. The
// library also asks before any file is open, with no file.
herr_t queryFeatures(const H5FD_t*, unsigned long* flags) noexcept
{
    *flags = H5FD_FEAT_AGGREGATE_METADATA | H5FD_FEAT_ACCUMULATE_METADATA | H5FD_FEAT_DATA_SIEVE
        | H5FD_FEAT_AGGREGATE_SMALLDATA | H5FD_FEAT_DEFAULT_VFD_COMPATIBLE;
    return 0;
}

haddr_t endOfAddressSpace(const H5FD_t* file, H5FD_mem_t type) noexcept
{
    return H5FDget_eoa(checked(file).inner, type);
}

herr_t setEndOfAddressSpace(H5FD_t* file, H5FD_mem_t type, haddr_t address) noexcept
{
    return H5FDset_eoa(checked(file).inner, type, address);
}

haddr_t endOfFile(const H5FD_t* file, H5FD_mem_t type) noexcept
{
    const FileParts& self = checked(file);
    return self.image ? self.image->size() : H5FDget_eof(self.inner, type);
}

herr_t handleOf(H5FD_t* file, hid_t, void** handle) noexcept
{
    *handle = &checked(file).state;
    return 0;
}

// The library has checked the range against the end of the address space;
// what lies past the image reads as zeros, as past the end of a file.
herr_t readFile(H5FD_t* file, H5FD_mem_t type, hid_t transfer, haddr_t address, size_t size, void* buffer) noexcept
{
    readHook();
    const FileParts& self = checked(file);
    int error = readFailureHook();
    if (error == 0 && !self.image) {
        if (H5FDread(self.inner, type, transfer, address, size, buffer) >= 0)
            return 0;
        error = lastFailureReason().error;
        if (error == 0)
            error = EIO;
        self.state->readFailed(error);
        lastFailedRead = error;
        return -1;
    }
    if (error == 0)
        error = self.image->read(address, size, buffer);
    if (error == 0)
        return 0;
    // The owner names the file and the reason: the library's own error
    // names neither.
    self.state->readFailed(error);
    lastFailedRead = error;
    H5Epush2(H5E_DEFAULT, __FILE__, "readFile", __LINE__, H5E_ERR_CLS, H5E_IO, H5E_READERROR,
             "cannot read the file, errno = %d", error);
    return -1;
}

herr_t writeFile(H5FD_t* file, H5FD_mem_t type, hid_t transfer, haddr_t address, size_t size,
                 const void* buffer) noexcept
{
    FileParts& self = checked(file);
    if (!passesWrites(*self.state))
        return 0;
    if (H5FDwrite(self.inner, type, transfer, address, size, buffer) >= 0)
        return 0;
    if (self.whole)
        recordWholeFailure(self, "the write of " + std::to_string(size) + " bytes at " + std::to_string(address));
    else
        recordFailure(*self.state);
    return 0;
}

herr_t flushFile(H5FD_t* file, hid_t transfer, hbool_t closing) noexcept
{
    const FileParts& self = checked(file);
    // A file written whole is synced by its commit.
    if (self.whole)
        return 0;
    if (passesWrites(*self.state) && H5FDflush(self.inner, transfer, closing) < 0)
        recordFailure(*self.state);
    return 0;
}

// Sets the file's length to the end of its address space: this extends the
// file, and fails as a write does.
herr_t truncateFile(H5FD_t* file, hid_t transfer, hbool_t closing) noexcept
{
    FileParts& self = checked(file);
    if (!passesWrites(*self.state) || H5FDtruncate(self.inner, transfer, closing) >= 0)
        return 0;
    if (self.whole)
        recordWholeFailure(self, "the extension to " + std::to_string(H5FDget_eoa(self.inner, H5FD_MEM_DEFAULT))
                                     + " bytes");
    else
        recordFailure(*self.state);
    return 0;
}

// The writer's own lock guards a file written whole: its inner file takes
// none.
herr_t lockFile(H5FD_t* file, hbool_t readWrite) noexcept
{
    return H5FDlock(checked(file).inner, readWrite);
}

herr_t unlockFile(H5FD_t* file) noexcept
{
    return H5FDunlock(checked(file).inner);
}

// sec2's largest address: the largest file offset.
constexpr haddr_t largestAddress = (haddr_t(1) << (8 * sizeof(off_t) - 1)) - 1;

const H5FD_class_t driverClass = {
    "ymf_write_checking",
    largestAddress,
    H5F_CLOSE_WEAK,
    nullptr, // terminate
    nullptr, // sb_size
    nullptr, // sb_encode
    nullptr, // sb_decode
    sizeof(NewFileInfo),
    nullptr, // fapl_get
    copyNewFileInfo,
    freeNewFileInfo,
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
    flushFile,
    truncateFile,
    lockFile,
    unlockFile,
    H5FD_FLMAP_DICHOTOMY,
};

} // namespace

hid_t writeCheckingDriver()
{
    static std::atomic<hid_t> registered{-1};
    return registeredDriver(driverClass, registered);
}

bool setNewWholeFile(hid_t access, std::shared_ptr<vk::NewWholeFile> file)
{
    const NewFileInfo info{std::move(file)};
    return H5Pset_driver(access, writeCheckingDriver(), &info) >= 0;
}

std::optional<ImageFailure> takeLastImageFailure() noexcept
{
    return std::exchange(lastImageFailure, std::nullopt);
}

int takeLastFailedRead() noexcept
{
    return std::exchange(lastFailedRead, 0);
}

void setReadHookForTesting(std::function<void()> hook)
{
    readHook.set(std::move(hook));
}

void setReadFailureForTesting(std::function<int()> hook)
{
    readFailureHook.set(std::move(hook));
}

std::shared_ptr<DriverWriteState> driverWriteState(hid_t file)
{
    ErrorStackSilencer silence;
    const PropertyList access(H5Fget_access_plist(file));
    if (!access || H5Pget_driver(access.get()) != writeCheckingDriver())
        return nullptr;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file, access.get(), &handle) < 0 || handle == nullptr)
        return nullptr;
    return *static_cast<std::shared_ptr<DriverWriteState>*>(handle);
}

} // namespace ymf::detail
