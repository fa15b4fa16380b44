#include "materials/ReloadController.h"

#include "materials/FolderScan.h"
#include "materials/MaterialDescriptor.h"
#include "materials/YmfMaterialHandler.h"
#include "vk/base/Utf8BoostPath.h"

namespace Libraries::Materials::Control {

using namespace Descriptor;

namespace {

std::wstring originPath(const MaterialDescriptorPtr& descriptor)
{
    const auto* file = descriptor ? dynamic_cast<const FileOrigin*>(descriptor->origin.get()) : nullptr;
    return file ? vk::displayPath(file->path) : std::wstring();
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
    // A file that vanished, or a material it no longer holds, leaves an empty
    // entry; the run goes on with the next item.
    try {
        switch (old->descriptorType) {
        case Single:
        case LayeredCombined:
        case LayeredPartial: {
            const auto* origin = dynamic_cast<const YmfFileMaterialOrigin*>(old->origin.get());
            if (!origin)
                return nullptr;
            Files::YmfMaterialHandler handler(origin->path, true, true);
            if (reloadAsCatalog && handler.materialChildCount() > 1)
                return handler.createCatalogDescriptor();
            return handler.createDescriptorForMaterial(origin->materialName);
        }
        case MaterialCatalog: {
            const auto* origin = dynamic_cast<const YmfCatalogFileOrigin*>(old->origin.get());
            if (!origin)
                return nullptr;
            Files::YmfMaterialHandler handler(origin->path, true, true);
            if (handler.materialChildCount() < 2)
                return handler.createDescriptorForMaterial({});
            return handler.referencesAllOtherMaterials() ? handler.createMultiLayeredDescriptor()
                                                         : handler.createCatalogDescriptor();
        }
        case MultiLayered: {
            const auto* origin = dynamic_cast<const YmfMultiLayeredFileOrigin*>(old->origin.get());
            if (!origin)
                return nullptr;
            Files::YmfMaterialHandler handler(origin->path, true, true);
            return handler.referencesAllOtherMaterials() ? handler.createMultiLayeredDescriptor()
                                                         : handler.createCatalogDescriptor();
        }
        case FileSystemFolder: {
            const auto* origin = dynamic_cast<const FileOrigin*>(old->origin.get());
            return origin ? createFolderDescriptor(origin->path) : nullptr;
        }
        default:
            return nullptr;
        }
    } catch (...) {
        // A file that is still there may be caught half written by a program
        // that saves it slowly: its entry keeps what it showed, and the
        // change that completes the file brings another reload.
        return old->fileExists() ? old : nullptr;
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
