/*
 * Fills a CxF 3 writer from the step's description, tags and measurements, then has it write the
 * file in one call. The writer learns the path only in that last call, so an exception during
 * assembly ends the step before the target is touched. archive and unarchive handle the same
 * fields in the same order, which is what keeps stored steps readable.
 */
#include "postprocessing/WriteMeasurementsToCxFFileStep.h"

#include "basics/InstallationFolders.h"
#include "measurement/CxFAdaptors.h"
#include "postprocessing/detail/MeasurementList.h"
#include "utils/Progress.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <locale>
#include <stdexcept>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* cxfStepContext = "Libraries::Devices::Postprocessing::WriteMeasurementsToCxFFileStep";

} // namespace

vk::LocalizableString WriteMeasurementsToCxFFileStep::name() const
{
    return vk::LocalizableString("Save measurements", cxfStepContext);
}

std::uint64_t WriteMeasurementsToCxFFileStep::progressWeight() const
{
    return 1;
}

void WriteMeasurementsToCxFFileStep::execute(const KELMIRO::utils::Progress& progress) const
{
    vk::LocalizableString action("Writing \"%1%\"", cxfStepContext);
    // Only the file name is filled in, not the folder: /out/batch.cxf gives Writing "batch.cxf".
    action % vk::displayPath(cxfFilePath.filename());
    progress.setActionText(action);
    progress.log(L"Assembling CxF data");

    const auto writer = KELMIRO::cxf::CxFWriteAdaptor::create(KELMIRO::cxf::CxF3);
    // Everything below dereferences the writer, so a null result has to end the step here.
    if (!writer)
        throw std::runtime_error("no CxF 3 writer");
    writer->setCreator(Basics::applicationName());
    writer->setCreatorVersion(Basics::applicationVersion());
    writer->setName(description);
    // Names are widened from Latin-1, so the byte E9 becomes U+00E9; values are wide already.
    for (const auto& [name, value] : tags)
        writer->addComment(vk::latin1_to_wstring(name), value);
    // Each pointer is dereferenced, so the list must not hold null entries.
    for (const auto& measurement : measurements)
        writer->addMeasurement(*measurement);

    // A fixed mark between assembling and writing; it does not depend on the number of
    // measurements.
    progress.setProgress(0.5);
    progress.log(L"Writing CxF file to disk");
    writer->writeFile(vk::widePath(cxfFilePath));
    // Reached only when writeFile has returned, so a failed write never reports completion.
    progress.setProgress(1.0);
}

void WriteMeasurementsToCxFFileStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    // The classic locale prints the count without digit grouping: 1200 stays 1200 under any global
    // locale.
    handler.log((boost::wformat(L"%s: save \"%s\" with %d measurements to \"%s\"", std::locale::classic())
                 % name().untranslated() % description % measurements.size() % vk::displayPath(cxfFilePath))
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> WriteMeasurementsToCxFFileStep::clone() const
{
    return std::make_shared<WriteMeasurementsToCxFFileStep>(*this);
}

void WriteMeasurementsToCxFFileStep::archive(vk::serialization::Archiver& archiver) const
{
    // This order is the stored layout. A change here needs the same change in unarchive and a new
    // archiveVersion, so that older data can still be told apart.
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, description);
    vk::serialization::write(archiver, cxfFilePath);
    detail::writeMeasurements(archiver, measurements);
    vk::serialization::write(archiver, tags);
}

void WriteMeasurementsToCxFFileStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    // The extra string sits between the base part and the description. It is read and dropped,
    // because otherwise every later field would be read from the wrong position.
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, description);
    vk::serialization::read(unarchiver, cxfFilePath);
    detail::readMeasurements(unarchiver, measurements);
    vk::serialization::read(unarchiver, tags);
}

} // namespace Libraries::Devices::Postprocessing
