/*
 * Copies a file through the base class, then opens the target and renames its first material. The
 * copy has to come first, because the rename works on whatever lies at the target path. A stop
 * seen between the two ends the work early. The display name feeds both the log lines and name(),
 * and it is archived along with the material name.
 */
#include "postprocessing/CopyYmfSimulationDataStep.h"

#include "basics/YmfException.h"
#include "materials/YmfMaterialHandler.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Devices::Postprocessing {

vk::LocalizableString CopyYmfSimulationDataStep::name() const
{
    return vk::LocalizableString(displayName);
}

std::uint64_t CopyYmfSimulationDataStep::progressWeight() const
{
    return 2;
}

void CopyYmfSimulationDataStep::execute(const KELMIRO::utils::Progress& progress) const
{
    {
        // The copy's own end shows as 0.5 of the whole. The block ends this proxy before the code
        // below reports on the outer progress directly.
        const KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress> copy(
            progress, 0.0, 0.5);
        CopyFileStep::execute(copy);
    }
    // A stop leaves the target as the copy left it: the old file, which is not
    // ours to rename, or a copy completed before the stop, as the log says.
    if (progress.isCanceled()) {
        progress.log(L"The material name was not replaced: the job was stopped");
        return;
    }
    progress.log(L"Replacing the material name");

    // Opens the target, so the source keeps its name unless both paths are one file. An exception
    // from here on skips the final 1.0.
    Materials::Files::YmfMaterialHandler handler(targetPath, false, false);
    handler.selectFirstMaterial(true);
    handler.setMaterialName(materialName);
    handler.close();
    progress.setProgress(1.0);
}

void CopyYmfSimulationDataStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    CopyFileStep::logParameters(handler);
    // The classic locale keeps the line the same whatever global locale is set.
    handler.log(
        (boost::wformat(L"%s: set material name \"%s\"", std::locale::classic()) % name().untranslated() % materialName)
            .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> CopyYmfSimulationDataStep::clone() const
{
    return std::make_shared<CopyYmfSimulationDataStep>(*this);
}

void CopyYmfSimulationDataStep::archive(vk::serialization::Archiver& archiver) const
{
    // The order here must match unarchive: base part, display name, material name.
    vk::serialization::write(archiver, static_cast<const CopyFileStep&>(*this));
    vk::serialization::write(archiver, displayName);
    vk::serialization::write(archiver, materialName);
}

void CopyYmfSimulationDataStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<CopyFileStep&>(*this));
    // With any other version the display name keeps its present value, and the next string is
    // taken as the material name.
    if (version == 2)
        vk::serialization::read(unarchiver, displayName);
    vk::serialization::read(unarchiver, materialName);
}

} // namespace Libraries::Devices::Postprocessing
