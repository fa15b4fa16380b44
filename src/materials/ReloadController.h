#pragma once

#include "materials/ControlClock.h"
#include "materials/MaterialDescriptorPtr.h"
#include "vk/backgroundtasks/Controller.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Libraries::Materials::Control {

// Progress of a reload: state 0 when the run starts, 1 per item (with the
// item's file path, its index and the count), 3 when it ends.
struct ReloadStatus
{
    std::int32_t state = 0;
    std::wstring path;
    std::int32_t index = 0;
    std::int32_t count = 0;
};

using ReloadStatusPtr = std::shared_ptr<ReloadStatus>;

// (requester, previous descriptors, reloaded descriptors); the lists pair by
// position, an empty reloaded entry where the file or its material is gone,
// and the previous descriptor itself where the file is there but could not be
// read (it may be in the middle of being written) or changed while it was
// read.
using MaterialsReloadedSignal = boost::signals2::signal<void(const void*, Descriptor::MaterialDescriptorListPtr,
                                                             Descriptor::MaterialDescriptorListPtr)>;
using ReloadStatusSignal = boost::signals2::signal<void(ReloadStatusPtr)>;

// Re-reads descriptors from their files or folders on a control thread and
// hands old and new to the listeners in batches, at most every 500 ms.
class ReloadController : public vk::backgroundtasks::Controller
{
public:
    // The batch timer starts here, so time spent queued counts towards the
    // first batch. The signals belong to the owner and outlive the run.
    ReloadController(const void* requester, Descriptor::MaterialDescriptorListPtr materialsToReload,
                     bool reloadAsCatalog, MaterialsReloadedSignal& resultSignal, ReloadStatusSignal& statusSignal,
                     ControlClockPtr clock = steadyControlClock());

    void run() override;

private:
    // A fresh descriptor of the old one's kind; the old one when its file
    // exists but cannot be read, or changed (size, modification time, inode)
    // between the look before the read and the one after it; null when the
    // file is gone, when the unchanged file no longer holds the material,
    // and on any other failure.
    Descriptor::MaterialDescriptorPtr reload(const Descriptor::MaterialDescriptorPtr& old) const;
    // Reads the descriptor from its file or folder; throws what reading throws.
    Descriptor::MaterialDescriptorPtr readAnew(const Descriptor::MaterialDescriptor& old) const;
    void sendBatch();

    const void* requester;
    Descriptor::MaterialDescriptorListPtr materialsToReload;
    bool reloadAsCatalog;
    MaterialsReloadedSignal& resultSignal;
    ReloadStatusSignal& statusSignal;
    Descriptor::MaterialDescriptorListPtr pendingResults;
    std::size_t pendingFirstIndex = 0;
    BatchTimer batchTimer;
};

} // namespace Libraries::Materials::Control
