#include "materials/ReloadController.h"

#include "materials/FolderScan.h"
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "vk/base/Utf8BoostPath.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

namespace Libraries::Materials::Control {

using namespace Descriptor;

namespace {

std::wstring originPath(const MaterialDescriptorPtr& descriptor)
{
    const auto* file = descriptor ? dynamic_cast<const FileOrigin*>(descriptor->origin.get()) : nullptr;
    return file ? vk::displayPath(file->path) : std::wstring();
}

// What tells one content of a file from the next as the system sees it: a
// save in place changes the size or the modification time, a save through a
// new file the inode.
struct FileStamp
{
    // 0 when the file is there, else the system's error number.
    int error = 0;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;

    bool gone() const { return error == ENOENT || error == ENOTDIR; }
    bool operator==(const FileStamp&) const = default;
};

FileStamp stampOf(const boost::filesystem::path& path)
{
    FileStamp stamp;
    struct stat status;
    if (::stat(path.c_str(), &status) != 0) {
        stamp.error = errno;
        return stamp;
    }
    stamp.device = status.st_dev;
    stamp.inode = status.st_ino;
    stamp.size = status.st_size;
    stamp.modifiedSeconds = status.st_mtim.tv_sec;
    stamp.modifiedNanoseconds = status.st_mtim.tv_nsec;
    return stamp;
}

} // namespace

ReloadController::ReloadController(const void* requester, MaterialDescriptorListPtr materialsToReload,
                                   bool reloadAsCatalog, MaterialsReloadedSignal& resultSignal,
                                   ReloadStatusSignal& statusSignal, ControlClockPtr clock)
    : requester(requester)
    , materialsToReload(std::move(materialsToReload))
    , reloadAsCatalog(reloadAsCatalog)
    , resultSignal(resultSignal)
    , statusSignal(statusSignal)
    , batchTimer(std::move(clock))
{
}

void ReloadController::run()
{
    const std::size_t count = materialsToReload ? materialsToReload->size() : 0;
    for (std::size_t i = 0;; ++i) {
        if (isInterrupted() || i >= count) {
            sendBatch();
            return;
        }
        const MaterialDescriptorPtr& old = (*materialsToReload)[i];
        auto status = std::make_shared<ReloadStatus>();
        status->state = 1;
        status->path = originPath(old);
        status->index = static_cast<std::int32_t>(i);
        status->count = static_cast<std::int32_t>(count);
        statusSignal(status);

        MaterialDescriptorPtr fresh = reload(old);
        if (fresh && fresh != old && old->syncParameters)
            fresh->syncParameters = std::make_shared<MaterialSyncParameters>(*old->syncParameters);
        if (!pendingResults) {
            pendingResults = std::make_shared<MaterialDescriptorList>();
            pendingFirstIndex = i;
        }
        pendingResults->push_back(std::move(fresh));

        if (batchTimer.elapsedMilliseconds() >= batchPeriodMilliseconds) {
            sendBatch();
            batchTimer.restart();
        }
    }
}

MaterialDescriptorPtr ReloadController::reload(const MaterialDescriptorPtr& old) const
{
    if (!old)
        return nullptr;
    const auto* file = dynamic_cast<const FileOrigin*>(old->origin.get());
    if (!file || old->descriptorType == FileSystemFolder) {
        try {
            return readAnew(*old);
        } catch (...) {
            return old->fileExists() ? old : nullptr;
        }
    }
    // A program that saves the file in place while it is read (cuts it, then
    // writes it anew) leaves the read with part of either content: it may
    // find no material without any error. What such a read found is no
    // answer; the entry keeps what it showed, and the report of that save
    // brings the reload that reads the new content. A file that is there but
    // cannot be read may be half written by a program that saves it slowly:
    // the change that completes it brings another reload.
    const FileStamp before = stampOf(file->path);
    MaterialDescriptorPtr fresh;
    bool failed = false;
    try {
        fresh = readAnew(*old);
    } catch (...) {
        failed = true;
    }
    const FileStamp after = stampOf(file->path);
    // A file that vanished, or a quiet one that no longer holds the
    // material, leaves an empty entry; the run goes on with the next item.
    if (after.gone())
        return nullptr;
    if (failed || after != before)
        return old;
    return fresh;
}

MaterialDescriptorPtr ReloadController::readAnew(const MaterialDescriptor& old) const
{
    switch (old.descriptorType) {
    case Single:
    case LayeredCombined:
    case LayeredPartial: {
        const auto* origin = dynamic_cast<const YmfFileMaterialOrigin*>(old.origin.get());
        if (!origin)
            return nullptr;
        Files::YmfMaterialHandler handler(origin->path, true, true);
        if (reloadAsCatalog && handler.materialChildCount() > 1)
            return handler.createCatalogDescriptor();
        return handler.createDescriptorForMaterial(origin->materialName);
    }
    case MaterialCatalog: {
        const auto* origin = dynamic_cast<const YmfCatalogFileOrigin*>(old.origin.get());
        if (!origin)
            return nullptr;
        Files::YmfMaterialHandler handler(origin->path, true, true);
        if (handler.materialChildCount() < 2)
            return handler.createDescriptorForMaterial({});
        return handler.referencesAllOtherMaterials() ? handler.createMultiLayeredDescriptor()
                                                     : handler.createCatalogDescriptor();
    }
    case MultiLayered: {
        const auto* origin = dynamic_cast<const YmfMultiLayeredFileOrigin*>(old.origin.get());
        if (!origin)
            return nullptr;
        Files::YmfMaterialHandler handler(origin->path, true, true);
        return handler.referencesAllOtherMaterials() ? handler.createMultiLayeredDescriptor()
                                                     : handler.createCatalogDescriptor();
    }
    case FileSystemFolder: {
        const auto* origin = dynamic_cast<const FileOrigin*>(old.origin.get());
        return origin ? createFolderDescriptor(origin->path) : nullptr;
    }
    default:
        return nullptr;
    }
}

void ReloadController::sendBatch()
{
    if (pendingResults && !pendingResults->empty()) {
        auto previous = std::make_shared<MaterialDescriptorList>(
            materialsToReload->begin() + static_cast<std::ptrdiff_t>(pendingFirstIndex),
            materialsToReload->begin() + static_cast<std::ptrdiff_t>(pendingFirstIndex + pendingResults->size()));
        MaterialDescriptorListPtr reloaded = std::move(pendingResults);
        pendingResults.reset();
        resultSignal(requester, std::move(previous), std::move(reloaded));
    }
    pendingResults.reset();
}

} // namespace Libraries::Materials::Control
