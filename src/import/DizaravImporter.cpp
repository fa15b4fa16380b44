/*
 * Turns one input path into a flat list of material sources. The import opens the input through a
 * hook of the derived class, converts each item to a measurement, splits it by illumination, picks
 * a name still free in this call and asks a second hook for a source per supported type. An input
 * that cannot be opened ends the call with an empty list, whereas a standard exception from one
 * measurement is logged and the loop goes on with the next. The set of used names lives for one
 * call, so two imports do not affect each other's names.
 */
#include "import/DizaravImporter.h"

#include "import/DizaravMaterialSource.h"
#include "import/MaterialSource.h"
#include "import/MeasurementKinds.h"
#include "utils/QuotedPathForLog.h"
#include "utils/logging/LoggingEnumerations.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"

#include <boost/log/sources/record_ostream.hpp>

#include <exception>
#include <map>
#include <set>
#include <tuple>

namespace KELMIRO::import {
namespace {

using vk::measurement::StandardIllumination;

// The enumeration's order: the default (empty) value first, then by index;
// names added at run time share an index and are told apart by name.
struct IlluminationLess
{
    bool operator()(const StandardIllumination& a, const StandardIllumination& b) const
    {
        const auto key = [](const StandardIllumination& value) {
            // entry() is dereferenced only for a value that is not empty.
            return std::make_tuple(value.empty() ? -1 : value.entry()->index, value.wstring());
        };
        return key(a) < key(b);
    }
};

StandardIllumination illuminationOf(const vk::measurement::Sample& sample)
{
    // get_if gives null when the variant holds something other than a standard illumination, such
    // as a spectrum.
    if (const auto* standard = std::get_if<StandardIllumination>(&sample.getGeometry()->getIllumination()))
        return *standard;
    // One shared key for these samples: two different spectra end up in the same group.
    return StandardIllumination(StandardIllumination::value_type(7));
}

// Counts up from 2 on the plain name until a candidate is free. After "M_2" and "M", another "M"
// finds both taken and becomes "M_3".
std::wstring uniqueName(const std::wstring& name, std::set<std::wstring>& given)
{
    std::wstring candidate = name;
    for (std::uint64_t number = 2; given.count(candidate) != 0; ++number)
        candidate = name + L"_" + std::to_wstring(number);
    given.insert(candidate);
    return candidate;
}

} // namespace

DizaravImporter::FileMeasurementSource::~FileMeasurementSource() = default;

DizaravImporter::~DizaravImporter() = default;

Importer::SourceList DizaravImporter::import(const boost::filesystem::path& input, std::uint64_t* count)
{
    using base::logging::ESeverity;
    SourceList sources;
    // Counts the parts after splitting, neither the items read nor the sources listed.
    std::uint64_t parts = 0;
    // Log records are narrow: wide text in them goes through the global
    // locale, which cannot encode names beyond ASCII.
    const std::string quotedInput = vk::toUtf8Replacing(utils::quotedPathForLog(input, true));
    // Names are UTF-8 on disk; other bytes have no wide form for the readers
    // and for the material names made from the file.
    if (!vk::tryFromUtf8(input.native())) {
        BOOST_LOG_SEV(log(), ESeverity::warning)
            << "Cannot read file" << quotedInput << ": the name is not valid UTF-8";
        // The count is optional, so it is tested before each write; a failed import sets it to 0.
        if (count)
            *count = 0;
        return sources;
    }
    const std::shared_ptr<FileMeasurementSource> source = openMeasurementSource(input);
    if (!source) {
        BOOST_LOG_SEV(log(), ESeverity::warning) << "Cannot read file" << quotedInput;
        if (count)
            *count = 0;
        return sources;
    }
    std::set<std::wstring> given;
    // This order is also the order of the sources of one part in the result.
    const ymf::RepresentationType types[]
        = {ymf::RepresentationTypeBase::SVBRDF, ymf::RepresentationTypeBase::VudUrira2,
           ymf::RepresentationTypeBase::Volumetric};
    const std::uint64_t measurements = source->measurementCount();
    for (std::uint64_t i = 0; i < measurements; ++i) {
        // Declared outside the try block so that the handler can log it; it is still empty if
        // reading the item itself throws.
        std::wstring name;
        try {
            const auto item = source->measurement(i);
            // Taken before the conversion, which throws for an unsupported measurement, so that
            // the warning can name it.
            name = item->getName();
            const MeasurementPointer measurement = toMeasurement(item);
            for (const MeasurementPointer& part : splitByIllumination(measurement)) {
                // Counted before the types are tried: a part that supports none of them still
                // counts.
                ++parts;
                name = uniqueName(part->getName(), given);
                for (const auto& type : types) {
                    if (!supportsRepresentation(type, *part))
                        continue;
                    // An empty source would be of no use to a caller.
                    if (auto made = makeMaterialSource(type, name, part))
                        sources.push_back(std::move(made));
                }
            }
        } catch (const std::exception& e) {
            // Sources already added from this measurement stay in the list.
            BOOST_LOG_SEV(log(), ESeverity::warning)
                << "Cannot read measurement #" << i << " '" << vk::toUtf8Replacing(name) << "' in file" << quotedInput
                << ": " << e.what();
        }
    }
    if (count)
        *count = parts;
    return sources;
}

std::shared_ptr<MaterialSource> DizaravImporter::makeMaterialSource(const ymf::RepresentationType& type,
                                                                    const std::wstring& materialName,
                                                                    MeasurementPointer measurement)
{
    return makeDizaravMaterialSource(type, materialName, std::move(measurement));
}

std::vector<DizaravImporter::MeasurementPointer> DizaravImporter::splitByIllumination(
    const MeasurementPointer& measurement)
{
    using vk::measurement::Measurement;
    // Gloss samples form no group of their own; they are kept aside and added to each part.
    Measurement::SampleList glossSamples;
    // The sorted map fixes the order of the parts, whatever order the samples come in.
    std::map<StandardIllumination, Measurement::SampleList, IlluminationLess> groups;
    for (const auto& sample : *measurement) {
        if (isGlossSample(*sample))
            glossSamples.push_back(sample);
        else
            groups[illuminationOf(*sample)].push_back(sample);
    }
    // Also taken with no group at all, when there are only gloss samples or none; the name then
    // gets no suffix.
    if (groups.size() < 2)
        return {measurement};
    std::vector<MeasurementPointer> parts;
    for (const auto& [illumination, samples] : groups) {
        // Copying and then clearing keeps the measurement's other data, and the input stays
        // unchanged.
        auto part = std::make_shared<Measurement>(*measurement);
        part->clearSamples();
        part->setName(measurement->getName() + L" " + illumination.wstring());
        for (const auto& sample : samples)
            part->addSample(sample);
        for (const auto& sample : glossSamples)
            part->addSample(sample);
        parts.push_back(std::move(part));
    }
    return parts;
}

} // namespace KELMIRO::import
