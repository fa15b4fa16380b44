/*
 * Feeds sphere measurements of a chip with pieces of several thicknesses into the fit of a
 * translucent material. The caller sets the measurements and the backing first, then calls process
 * with an index into that list. process settles the chip thicknesses, checks that instrument and
 * sample count fit the chip, takes the aperture from the measurement and hands everything to a
 * SphereMeasurementProcessor, whose material it returns. Input that does not fit ends in
 * std::runtime_error before the processor is built.
 */
#include "translucency/MeasurementInputSource.h"

#include "translucency/AutoThickness.h"
#include "translucency/BackingDefinition.h"
#include "translucency/ParameterInitializer.h"
#include "translucency/ParameterOptimizer.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/SphereMeasurementProcessor.h"
#include "translucency/TranslucentMaterial.h"
#include "translucency/detail/RefinementText.h"
#include "utils/ProgressListener.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "ymf/core/NodeNames.h"

#include <boost/format.hpp>

#include <cwchar>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

std::wstring thicknessList(const MultiThicknessChipDefinition& chip)
{
    std::wstring text;
    for (std::size_t i = 0; i < chip.pieceCount(); ++i) {
        wchar_t number[64];
        // The limit counts wide characters, not bytes, hence the division. %f writes six decimals,
        // so pieces of 1 and 2.5 mm give 1.000000 mm; 2.500000 mm in the usual C locale.
        std::swprintf(number, sizeof number / sizeof number[0], L"%f", chip.pieceThickness(i));
        if (i > 0)
            text += L"; ";
        text += number;
        text += L" mm";
    }
    return text;
}

} // namespace

MeasurementInputSource::MeasurementInputSource(const InstrumentOptions& options)
    : apertureDiameter(options.apertureDiameter)
    , autoThicknessExpression(options.autoThicknessExpression)
{
}

void MeasurementInputSource::setMeasurements(const std::vector<MeasurementPointer>& list)
{
    measurements = list;
}

void MeasurementInputSource::setBackingDefinition(std::shared_ptr<BackingDefinition> backing)
{
    backingDefinition = std::move(backing);
}

void MeasurementInputSource::logSourceInfo(utils::ProgressListener& listener) const
{
    // The call to front below needs an element; without measurements nothing is logged.
    if (measurements.empty())
        return;
    const vk::measurement::DeviceDescription& instrument = measurements.front()->getInstrument();
    listener.log(L"Instrument:   " + instrument.getModel() + L"\n");
    listener.log(L"Manufacturer: " + instrument.getManufacturer() + L"\n");
    listener.log(L"Serial no.:   " + instrument.getSerialNumber() + L"\n");
}

std::string MeasurementInputSource::sourceName(std::size_t index) const
{
    // An index past the end throws std::out_of_range.
    return ymf::escapeNodeName(measurements.at(index)->getName());
}

// The material is both input and result. It is assigned in the last step, so the checks that throw
// ahead of the processor leave it as it was. A null listener turns off the messages logged here.
void MeasurementInputSource::process(std::size_t index, std::shared_ptr<SampleGeometryDefinition> sampleGeometry,
                                     std::shared_ptr<ParameterInitializer> initializer,
                                     std::shared_ptr<ParameterOptimizer> optimizer, TranslucentMaterial& material,
                                     utils::ProgressListener* listener)
{
    const MeasurementPointer measurement = measurements.at(index);

    // A null geometry gives a null chip too and ends in the same error.
    auto chip = std::dynamic_pointer_cast<MultiThicknessChipDefinition>(sampleGeometry);
    if (!chip)
        throw std::runtime_error("Unsupported sample geometry");

    if (!autoThicknessExpression.empty()) {
        // From here on the checks and the processor use the returned chip in place of the one
        // passed in.
        chip = applyAutoThickness(*chip, *measurement, autoThicknessExpression);
        if (listener != nullptr)
            listener->log(detail::classicWformat(L"Automatic chip thickness from name: %s\n") % thicknessList(*chip));
    }

    const vk::measurement::DeviceDescription& instrument = measurement->getInstrument();
    if (listener != nullptr)
        listener->log(detail::classicWformat(L"Found instrument type '%s' in CxF\n") % instrument.getName());
    const auto* sphere = dynamic_cast<const vk::measurement::SphereDeviceDescription*>(&instrument);
    // Two samples per piece: three pieces need six. No pieces with no samples also pass this test,
    // which is why the empty chip is checked separately.
    if (sphere == nullptr || measurement->getSampleCount() != 2 * chip->pieceCount())
        throw std::runtime_error("Unsupported instrument type");

    // Without pieces there is no first sample to take the aperture from.
    if (chip->pieceCount() == 0)
        throw std::runtime_error("Chip definition needs to be non-empty");
    // The aperture of the first sample is used for the whole measurement.
    const auto& aperture = measurement->getSamples().front()->getGeometry()->getAperture();
    if (!aperture)
        throw std::runtime_error("Measurement geometry has no aperture");
    const double diameter = aperture->getDiameter();
    if (listener != nullptr)
        listener->log(detail::classicWformat(L"Using aperture diameter %.1f mm from CxF\n") % diameter);

    SphereMeasurementProcessor processor(material);
    if (isDebugEnabled())
        processor.setDebugOutput(getDebugFolder(), getDebugLevel());
    processor.setMeasurement(measurement);
    processor.setChipDefinition(chip);
    processor.sphereRadius = sphere->getSphereRadiusMM();
    processor.sphereOpeningRadius = sphere->getSphereOpeningRadiusMM();
    // The processor takes a radius: a diameter of 8 mm becomes 4.
    processor.apertureRadius = 0.5 * diameter;
    processor.setBackingDefinition(backingDefinition);
    processor.setInitializer(std::move(initializer));
    processor.setOptimizer(std::move(optimizer));
    processor.process(listener);
    material = processor.getMaterial();
}

} // namespace KELMIRO::translucency
