#pragma once

#include "vk/base/FileIo.h"
#include "vk/base/testing/TestFileSystem.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vk::testing {

// Disks used one after the other in one slot, as a USB port or a loop device
// sees them: ext4 (or btrfs) disks made alike, each put in turn on the slot's
// own loop device and mounted on the same folder. They get the same device
// number (st_dev), and the same inodes for files made in the same order (the
// root folder is inode 2 on each ext4 disk); only their UUIDs and the files'
// generations differ. A disk can also be put on another loop device, as one that comes
// back under another number. Like TestFileSystem it lives in the test
// process's private mount namespace and needs CAP_SYS_ADMIN; ready() says
// whether it could be made and whyNot() why not, for a GTEST_SKIP. The
// images are unlinked at once: only this object's descriptors hold them.
class DiskSlot
{
public:
    explicit DiskSlot(unsigned disks, std::uint64_t bytes = 16 << 20,
                      FileSystemKind fileSystem = FileSystemKind::ext4)
        : kind(fileSystem)
    {
        whyNot_ = detail::whyNoPrivateMounts();
        if (whyNot_.empty() && !detail::kernelHas(nameOf(kind)))
            whyNot_ = std::string("the kernel has no ") + nameOf(kind) + " file system";
        for (unsigned disk = 0; disk < disks && whyNot_.empty(); ++disk)
            whyNot_ = makeDisk(bytes);
        if (whyNot_.empty())
            whyNot_ = addSlotDevice();
    }

    ~DiskSlot()
    {
        eject();
        if (slotNumber >= 0) {
            const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
            if (control >= 0) {
                ::ioctl(control, LOOP_CTL_REMOVE, slotNumber);
                ::close(control);
            }
        }
        for (const int image : images)
            ::close(image);
    }

    DiskSlot(const DiskSlot&) = delete;
    DiskSlot& operator=(const DiskSlot&) = delete;

    bool ready() const { return whyNot_.empty(); }
    const std::string& whyNot() const { return whyNot_; }
    // Where the disk in the slot is mounted.
    std::filesystem::path path() const { return std::filesystem::path(folder.path().native()); }

    // Puts disk `disk` in the slot, or where `elsewhere` on another loop
    // device, and mounts it. Empty, or why it could not.
    std::string insert(unsigned disk, bool elsewhere = false)
    {
        eject();
        std::string bound;
        // Held until the mount holds the device, which clears itself then.
        const detail::OwnedDescriptor loop(
            detail::bindLoopDevice(images.at(disk), "slot disk " + std::to_string(disk), bound,
                                   elsewhere ? -1 : slotNumber));
        if (loop.get() < 0)
            return bound;
        device = bound;
        if (::mount(device.c_str(), folder.path().c_str(), nameOf(kind), 0, nullptr) != 0) {
            const int failed = errno;
            unbind();
            return "cannot mount " + device + ": " + detail::errorText(failed);
        }
        mounted = true;
        return {};
    }

    // Adds a byte copy of disk `disk` (its UUID, inodes and generations
    // alike), as a disk cloned with dd is; `disk` must not be in the slot.
    // The new disk's number, or -1 with why not in `failed`.
    int addCopyOf(unsigned disk, std::string& failed)
    {
        const int from = images.at(disk);
        const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::temp_directory_path());
        std::string image = (parent / "kelmiro-slot-disk-XXXXXX").string();
        const int descriptor = ::mkostemp(image.data(), O_CLOEXEC);
        if (descriptor < 0) {
            failed = "cannot make a disk image in " + parent.string() + ": " + detail::errorText(errno);
            return -1;
        }
        ::unlink(image.c_str());
        images.push_back(descriptor);
        if (const int error = vk::copyWhole(from, descriptor); error != 0) {
            failed = "cannot copy the disk image: " + detail::errorText(error);
            return -1;
        }
        return static_cast<int>(images.size() - 1);
    }

    // Unmounts the disk in the slot and frees its loop device.
    void eject()
    {
        if (mounted)
            ::umount2(folder.path().c_str(), 0);
        mounted = false;
        unbind();
    }

private:
    std::string makeDisk(std::uint64_t bytes)
    {
        const std::filesystem::path parent = std::filesystem::canonical(std::filesystem::temp_directory_path());
        std::string image = (parent / "kelmiro-slot-disk-XXXXXX").string();
        const int descriptor = ::mkostemp(image.data(), O_CLOEXEC);
        if (descriptor < 0)
            return "cannot make a disk image in " + parent.string() + ": " + detail::errorText(errno);
        images.push_back(descriptor);
        std::string failed;
        if (::ftruncate(descriptor, static_cast<off_t>(bytes)) != 0)
            failed = "cannot size the disk image: " + detail::errorText(errno);
        if (failed.empty())
            failed = kind == FileSystemKind::btrfs
                         ? detail::runProgram({"mkfs.btrfs", "-q", "-f", "--mixed", image}, {})
                         : detail::makeExtFileSystem("ext4", image);
        ::unlink(image.c_str());
        return failed;
    }

    // A loop device of the slot's own, numbered far above those others
    // take first, so that no other test takes it while the slot is empty.
    std::string addSlotDevice()
    {
        const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
        if (control < 0)
            return "no loop devices: /dev/loop-control: " + detail::errorText(errno);
        for (int number = 4000 + static_cast<int>(::getpid() % 1000); number < 6000 && slotNumber < 0; ++number)
            if (::ioctl(control, LOOP_CTL_ADD, number) >= 0)
                slotNumber = number;
        const int error = errno;
        ::close(control);
        if (slotNumber < 0)
            return "cannot add a loop device: " + detail::errorText(error);
        return {};
    }

    void unbind()
    {
        if (device.empty())
            return;
        const int loop = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
        if (loop >= 0) {
            ::ioctl(loop, LOOP_CLR_FD, 0);
            ::close(loop);
        }
        device.clear();
    }

    FileSystemKind kind;
    TemporaryFolder folder;
    std::vector<int> images;
    int slotNumber = -1;
    std::string device;
    bool mounted = false;
    std::string whyNot_;
};

} // namespace vk::testing
