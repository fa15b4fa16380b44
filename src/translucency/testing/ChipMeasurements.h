#pragma once

#include "translucency/SampleGeometryDefinition.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <memory>
#include <string>
#include <vector>

namespace KELMIRO::translucency::testing {

// A measurement of flat grey d:8 samples with the given names, as the chip
// thickness and input source tests read them: only names and geometry count.
inline std::shared_ptr<vk::measurement::Measurement>
namedSampleMeasurement(std::shared_ptr<const vk::measurement::DeviceDescription> instrument, const std::wstring& name,
                       const std::vector<std::wstring>& sampleNames, double apertureRadiusMM)
{
    namespace measurement = vk::measurement;
    auto result = std::make_shared<measurement::Measurement>(
        measurement::Measurement::InstrumentPointer(std::move(instrument)), name);
    const auto aperture = std::make_shared<const measurement::geometry::DiscAperture>(apertureRadiusMM, L"LAV");
    const auto geometry = measurement::SphereDeviceDescription::createD8Spex(aperture);
    for (const std::wstring& sampleName : sampleNames) {
        auto sample = std::make_shared<measurement::Sample>(
            vk::Spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{0.5f, 0.5f}), geometry);
        sample->setName(sampleName);
        result->addSample(measurement::Measurement::SamplePointer(std::shared_ptr<const measurement::Sample>(sample)));
    }
    return result;
}

// A 20 mm chip of equal 4 mm pieces.
inline std::shared_ptr<MultiThicknessChipDefinition> chipOfPieces(std::size_t pieces)
{
    auto result = std::make_shared<MultiThicknessChipDefinition>(20.0);
    for (std::size_t i = 0; i < pieces; ++i)
        result->addPiece(4.0, 10.0);
    return result;
}

} // namespace KELMIRO::translucency::testing
