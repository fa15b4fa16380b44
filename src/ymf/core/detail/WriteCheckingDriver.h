#pragma once

#include "ymf/core/detail/StableFileImage.h"

#include <hdf5.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The HDF5 file driver under every Ymf file: sec2's work on a descriptor of
// our own (DescriptorFileDriver) behind a layer that keeps write failures away
// from the library. The descriptor is opened without waiting, so a FIFO, a
// device, a socket or a folder at the path is refused at once, named.
//
// HDF5 1.10 cannot release a file whose flush fails: H5Fclose then frees the
// file but keeps its identifier, and the library crashes or loops when it
// shuts down at exit. So a write or extension of the file that fails (a full
// disk, a file-size limit) is recorded here and reported to the library as
// done, and every write after it is dropped: the library goes on, and closes
// and releases the file. The owner of the file reads the record after its
// writes and when it closes the file, and reports the failure. A file opened
// read-only is read from a stable image of it (StableFileImage), so another
// program that changes the file meanwhile changes nothing the library reads,
// and makes no read fail midway. A file written whole is written through the
// whole-file writer's own descriptor (setNewWholeFile), never opened by a
// name, by the same descriptor driver, which the writer's descriptor is
// handed to. Every descriptor of the file is close-on-exec.
namespace vk {
class NewWholeFile;
}

namespace ymf::detail {

// What the driver saw of the reads and writes of one open file.
struct DriverWriteState
{
    // The system's error number of the first read that failed (ESTALE where
    // a leased file changed before its copy was taken); 0 while none did.
    // The library's own error for it names neither the file nor the reason.
    std::atomic<int> readError{0};
    void readFailed(int error) noexcept
    {
        int none = 0;
        readError.compare_exchange_strong(none, error, std::memory_order_relaxed);
    }

    // The first write or extension that failed: the system's error number
    // (0 when the library gave none) and the library's description.
    bool failed = false;
    int error = 0;
    std::string text;
    // For a file written whole: that failure as the writer reports it (the
    // target, and where no place aside had room, the places looked in).
    std::wstring writerText;
    // Set by the owner when nothing more is to reach the file (a temporary
    // file that is removed after closing): writes are then dropped.
    bool discarding = false;
};

// The driver's identifier, registered on first use (again after the library
// was shut down and started anew).
hid_t writeCheckingDriver();

// Makes the file that `access` creates the new file of a whole-file write:
// the driver writes it through `file`'s descriptor, taking room as the writer
// does (vk::NewWholeFile::writeWithRoomKept), and follows it where it moves on to
// another place. No name is opened: the name given to H5Fcreate is only the
// one the library's errors and the driver's give, the target's. False where
// the list takes no such file.
bool setNewWholeFile(hid_t access, std::shared_ptr<vk::NewWholeFile> file);

// Why the last read-only open of this thread took no image of its file, once;
// empty when the open failed otherwise.
std::optional<ImageFailure> takeLastImageFailure() noexcept;

// The errno of the last read this thread asked of the driver that failed,
// once; 0 where none failed since it was last asked. HDF5's own error for a
// read that fails while it opens a file names neither the file nor the
// reason.
int takeLastFailedRead() noexcept;

// Called before every read the library asks of the driver, so a test can
// change a file at a chosen moment of a read.
void setReadHookForTesting(std::function<void()> hook);

// Called before every read the library asks of the driver: an errno value
// it gives fails that read with it; 0 lets the read go on.
void setReadFailureForTesting(std::function<int()> hook);

// The state of an open file that uses the driver; null for a file on
// another driver and for an identifier that is no open file.
std::shared_ptr<DriverWriteState> driverWriteState(hid_t file);

} // namespace ymf::detail
