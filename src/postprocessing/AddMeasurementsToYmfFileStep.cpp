/*
 * Adds a list of measurements to one material of an existing YMF file, as a processing step that
 * can be cloned, logged and stored. Running it opens the file, selects the material, adds the
 * measurements one by one while reporting progress, and closes the file. Archiving and unarchiving
 * handle the same fields in the same order, so a change to one needs the matching change in the
 * other.
 */
#include "postprocessing/AddMeasurementsToYmfFileStep.h"

#include "basics/YmfException.h"
#include "materials/YmfMaterialHandler.h"
#include "postprocessing/detail/MeasurementList.h"
#include "utils/Progress.h"
#include "vk/measurement/Measurement.h"
#include "ymf/core/NodeNames.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <algorithm>
#include <locale>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* addMeasurementsContext = "Libraries::Devices::Postprocessing::AddMeasurementsToYmfFileStep";

} // namespace

vk::LocalizableString AddMeasurementsToYmfFileStep::name() const
{
    return vk::LocalizableString("Store measurement data", addMeasurementsContext);
}

// One unit for each measurement, so a step with an empty list weighs nothing.
std::uint64_t AddMeasurementsToYmfFileStep::progressWeight() const
{
    return measurements.size();
}

void AddMeasurementsToYmfFileStep::execute(const KELMIRO::utils::Progress& progress) const
{
    vk::LocalizableString action("Adding measurement data to \"%1%\"", addMeasurementsContext);
    action % vk::displayPath(ymfFilePath.filename());
    progress.setActionText(action);

    Materials::Files::YmfMaterialHandler handler(ymfFilePath, false, false);
    // The lookup takes the escaped node name, while the exception below carries the name as it was
    // given. A missing material is an error only if there is something to add; with an empty list
    // the step goes on and completes.
    handler.selectMaterial(ymf::escapeNodeName(materialName), false);
    if (!handler.selectedMaterial() && !measurements.empty())
        throw Basics::Exceptions::YmfException(Basics::Exceptions::YmfExceptionCode::MaterialNotFound, ymfFilePath,
                                               materialName, {}, {});

    const std::size_t count = measurements.size();
    for (std::size_t i = 0; i < count; ++i) {
        progress.log((boost::wformat(L"adding measurement %s", std::locale::classic()) % measurements[i]->getName())
                         .str());
        handler.addMeasurement(measurements[i]);
        // Counts the measurement just added: the first of four reports 0.25, the last 1.0. With an
        // empty list the loop body never runs, so nothing is divided by zero.
        progress.setProgress(static_cast<double>(std::min(count, i + 1)) / static_cast<double>(count));
    }
    handler.close();
    // For an empty list this is the only progress reported.
    progress.setProgress(1.0);
}

void AddMeasurementsToYmfFileStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    // The classic locale keeps digit grouping out of the count: 1234 is logged as "1234" whatever
    // the global locale is.
    handler.log((boost::wformat(L"%s: adding %d measurements for material \"%s\" to \"%s\"", std::locale::classic())
                 % name().untranslated() % measurements.size() % materialName % vk::displayPath(ymfFilePath))
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> AddMeasurementsToYmfFileStep::clone() const
{
    return std::make_shared<AddMeasurementsToYmfFileStep>(*this);
}

// Writes the base class part first, then material name, path and measurements; unarchive depends
// on this order.
void AddMeasurementsToYmfFileStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, materialName);
    vk::serialization::write(archiver, ymfFilePath);
    detail::writeMeasurements(archiver, measurements);
}

void AddMeasurementsToYmfFileStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    // Version 1 data holds one more string between the base class part and the material name. It
    // has to be read, though its value is dropped, or each later field would be read from the
    // wrong place.
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, materialName);
    vk::serialization::read(unarchiver, ymfFilePath);
    detail::readMeasurements(unarchiver, measurements);
}

} // namespace Libraries::Devices::Postprocessing
