/*
 * Builds measurements, finds their samples and carries them through the archive. The two
 * constructors that take a name share one path that stamps the current time, while the unarchiving
 * one starts from placeholders that unarchive fills. The archive and unarchive methods walk the
 * same fields in the same order, so a change to one needs the matching change to the other and a
 * new archiveVersion.
 */
#include "vk/measurement/Measurement.h"

#include "vk/measurement/DeviceDescription.h"
#include "vk/measurement/Geometry.h"
#include "vk/measurement/Sample.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/serialization/Values.h"

#include <chrono>
#include <stdexcept>

namespace vk::measurement {

// The metadata copies this->name because the parameter of the same name has already been moved
// from. That works as long as name is declared before principalMetadata in the class.
Measurement::Measurement(InstrumentPointer instrument, std::wstring name)
    : name(std::move(name)), instrument(std::move(instrument)),
      principalMetadata{this->name, std::chrono::floor<DateTime::duration>(std::chrono::system_clock::now()), {}}
{
}

Measurement::Measurement(InstrumentPointer instrument, std::wstring identifier, std::wstring name)
    : Measurement(std::move(instrument), std::move(name))
{
    principalMetadata.name = std::move(identifier);
}

// The instrument is a not_null pointer, so a default description has to hold the place until the
// payload is read.
Measurement::Measurement(vk::serialization::unarchiving_t)
    : instrument(std::make_shared<const DeviceDescription>())
{
}

Measurement::~Measurement() = default;

const Measurement::SamplePointer& Measurement::getSample(std::size_t index) const
{
    if (index >= samples.size())
        throw std::out_of_range("invalid sample index");
    return samples[index];
}

Measurement::SampleList Measurement::getSamplesByGeometryName(const std::wstring& geometryName) const
{
    SampleList found;
    for (const auto& sample : samples) {
        if (sample->getGeometry()->getName() == geometryName)
            found.push_back(sample);
    }
    return found;
}

void Measurement::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const AnyMeasurement&>(*this));
    archiver.writeWString(name);
    vk::serialization::write(archiver, instrument);
    vk::serialization::write(archiver, principalMetadata);
    vk::serialization::write(archiver, samples);
}

void Measurement::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<AnyMeasurement&>(*this));
    name = unarchiver.readWString();
    vk::serialization::read(unarchiver, instrument);
    if (version >= 2) {
        vk::serialization::read(unarchiver, principalMetadata);
    } else {
        // Before the principal metadata the measurement kept only its time;
        // its name served as the identifying name.
        principalMetadata.dateTime = metadata::PrincipalMetadata::readDateTime(unarchiver);
        principalMetadata.name = name;
    }
    vk::serialization::read(unarchiver, samples);
}

Eigen::VectorXf getCommonWavelengths(const Measurement::SampleList& samples, bool requireAllSpectral)
{
    Eigen::VectorXf common;
    bool first = true;
    for (const auto& sample : samples) {
        if (!sample->isSpectral()) {
            if (requireAllSpectral)
                return {};
            continue;
        }
        const Eigen::VectorXf wavelengths = sample->getWavelengths();
        // Sizes are compared first because Eigen expects equal sizes when it compares
        // coefficients. Equal grids need no intersection.
        if (first)
            common = wavelengths;
        else if (common.size() != wavelengths.size() || common != wavelengths)
            common = vk::getCommonWavelengths(common, wavelengths);
        first = false;
        // Once nothing is shared, no later sample can bring a wavelength back.
        if (common.size() == 0)
            return {};
    }
    return common;
}

} // namespace vk::measurement
