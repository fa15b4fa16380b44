/*
 * Offers a measurement for import as one representation type and creates the matching importer. A
 * source acts as the settings object as well: its constructor fills in the choices and defaults
 * that suit the measurement, and the importer later reads the same object through a shared
 * pointer. Callers get a source from makeDizaravMaterialSource, may test settings against it with
 * accepts and then call createImporter. toMeasurement comes before that and turns what a reader
 * returned into a usable measurement or an exception.
 */
#include "import/DizaravMaterialSource.h"

#include "import/DizaravBRDFImporter.h"
#include "import/DizaravCPA2Importer.h"
#include "import/DizaravVolumetricImporter.h"
#include "import/MeasurementKinds.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <stdexcept>
#include <variant>

namespace KELMIRO::import {

// The representation is both the one choice added here and the current value, so a new source
// accepts its own settings as far as the type is concerned. The body uses the member because the
// parameter has been moved from.
DizaravMaterialSource::DizaravMaterialSource(std::wstring materialName,
                                             std::shared_ptr<const vk::measurement::Measurement> measurement,
                                             ymf::RepresentationType representationType)
    : MaterialSource(std::move(materialName)), type(std::move(representationType)), source(std::move(measurement))
{
    choices(keyRepresentation()).push_back(type.wstring());
    setValue(keyRepresentation(), type.wstring());
}

DizaravMaterialSource::~DizaravMaterialSource() = default;

bool DizaravMaterialSource::accepts(const ImporterSettings& settings) const
{
    utils::SettingValue value;
    ymf::RepresentationType requested;
    // Without the setting, requested keeps its default-constructed value, and the source accepts
    // only if its own type equals that default.
    if (settings.tryGetValue(keyRepresentation(), value))
        requested = ymf::RepresentationType(std::get<std::wstring>(value));
    return requested == type;
}

DizaravCPA2MaterialSource::DizaravCPA2MaterialSource(std::wstring materialName,
                                                     std::shared_ptr<const vk::measurement::Measurement> measurement)
    : DizaravMaterialSource(std::move(materialName), std::move(measurement), ymf::RepresentationTypeBase::VudUrira2)
{
    // The constructor's parameter hides the method measurement() and has already been moved from;
    // this-> reaches the pointer now held by the base.
    if (hasSpectralSample(*this->measurement()))
        setValue(keyEncodeRGB(), true);
    auto& clearCoat = choices(keyClearCoat());
    clearCoat.push_back(false);
    clearCoat.push_back(true);
    // Car paint starts with a clear coat, whereas DizaravBRDFMaterialSource offers the same two
    // choices but starts without one.
    setValue(keyClearCoat(), true);
    auto& ior = choices(keyIOR());
    ior.push_back(1.4f);
    ior.push_back(1.5f);
    setValue(keyIOR(), 1.5f);
}

DizaravCPA2MaterialSource::~DizaravCPA2MaterialSource() = default;

bool DizaravCPA2MaterialSource::accepts(const ImporterSettings& settings) const
{
    if (!DizaravMaterialSource::accepts(settings))
        return false;
    // Unset or true passes for every measurement of the right type; false passes only if there is
    // a spectral sample to encode, because RGB data cannot supply the spectra.
    return settings.getBool(keyEncodeRGB()).value_or(true) || hasSpectralSample(*measurement());
}

std::shared_ptr<MaterialImporter> DizaravCPA2MaterialSource::createImporter()
{
    // Nothing here stores the importer in the source. Doing so would close an ownership cycle,
    // since the importer holds the source through its settings pointer, and neither would be
    // freed.
    const std::shared_ptr<DizaravCPA2MaterialSource> self = shared_from_this();
    // Aliasing: the importer keeps the whole source alive and reads its
    // settings as they are when it runs.
    std::shared_ptr<const ImporterSettings> settings(self, static_cast<const ImporterSettings*>(self.get()));
    return std::make_shared<DizaravCPA2Importer>(name(), std::move(settings), measurement());
}

DizaravBRDFMaterialSource::DizaravBRDFMaterialSource(std::wstring materialName,
                                                     std::shared_ptr<const vk::measurement::Measurement> measurement)
    : DizaravMaterialSource(std::move(materialName), std::move(measurement), ymf::RepresentationTypeBase::SVBRDF)
{
    const vk::measurement::Measurement& measured = *this->measurement();
    if (hasSpectralSample(measured))
        setValue(keyEncodeRGB(), true);
    auto& clearCoat = choices(keyClearCoat());
    clearCoat.push_back(false);
    clearCoat.push_back(true);
    setValue(keyClearCoat(), false);
    auto& ior = choices(keyIOR());
    ior.push_back(1.4f);
    ior.push_back(1.5f);
    setValue(keyIOR(), 1.5f);
    // For other measurements this constructor gives the key neither choices nor a value, so code
    // that reads it has to cope with an unset key.
    if (isSpatialMultiAngleMeasurement(measured)) {
        auto& spatial = choices(keySpatialFitExperimental());
        spatial.push_back(false);
        spatial.push_back(true);
        setValue(keySpatialFitExperimental(), false);
    }
    // Gets a starting value but no list of choices, unlike the clear coat and the IOR above.
    if (isSphereSpecularPairMeasurement(measured))
        setValue(keyRoughness(), 0.04f);
}

DizaravBRDFMaterialSource::~DizaravBRDFMaterialSource() = default;

bool DizaravBRDFMaterialSource::accepts(const ImporterSettings& settings) const
{
    if (!DizaravMaterialSource::accepts(settings))
        return false;
    return settings.getBool(keyEncodeRGB()).value_or(true) || hasSpectralSample(*measurement());
}

std::shared_ptr<MaterialImporter> DizaravBRDFMaterialSource::createImporter()
{
    const std::shared_ptr<DizaravBRDFMaterialSource> self = shared_from_this();
    std::shared_ptr<const ImporterSettings> settings(self, static_cast<const ImporterSettings*>(self.get()));
    return std::make_shared<DizaravBRDFImporter>(name(), std::move(settings), measurement());
}

// This source does not override accepts, so the representation type alone decides and "EncodeRGB"
// plays no part.
DizaravVolumetricMaterialSource::DizaravVolumetricMaterialSource(
    std::wstring materialName, std::shared_ptr<const vk::measurement::Measurement> measurement)
    : DizaravMaterialSource(std::move(materialName), std::move(measurement), ymf::RepresentationTypeBase::Volumetric)
{
    auto& ior = choices(keyIOR());
    ior.push_back(1.4f);
    ior.push_back(1.5f);
    setValue(keyIOR(), 1.5f);
    // A null sample reserves the key until a backing is chosen. The importer's fit returns false
    // as long as no reflectance sample is stored there.
    setObject(keyWhiteBacking(), std::shared_ptr<const vk::measurement::Sample>());
    // The float type matters: readChipThicknesses chooses by the stored type and takes a float as
    // the thickness of a single piece.
    setValue(keyTranslucentThickness(), 1.0f);
    // The same test decides in the importer's fit whether a black backing is required, so the key
    // is set up here exactly for the measurements that need it. Keep the two conditions alike.
    if (isSphereTwoBackingMeasurement(*this->measurement()))
        setObject(keyBlackBacking(), std::shared_ptr<const vk::measurement::Sample>());
    setValue(keyConfigDir(), std::wstring());
}

DizaravVolumetricMaterialSource::~DizaravVolumetricMaterialSource() = default;

std::shared_ptr<MaterialImporter> DizaravVolumetricMaterialSource::createImporter()
{
    const std::shared_ptr<DizaravVolumetricMaterialSource> self = shared_from_this();
    std::shared_ptr<const ImporterSettings> settings(self, static_cast<const ImporterSettings*>(self.get()));
    return std::make_shared<DizaravVolumetricImporter>(name(), std::move(settings), measurement());
}

std::shared_ptr<MaterialSource> makeDizaravMaterialSource(
    const ymf::RepresentationType& type, const std::wstring& materialName,
    std::shared_ptr<const vk::measurement::Measurement> measurement)
{
    // Each branch returns, so measurement is moved from at most once. Creating the source with
    // make_shared also provides the shared ownership that its createImporter depends on.
    if (type == ymf::RepresentationTypeBase::VudUrira2)
        return std::make_shared<DizaravCPA2MaterialSource>(materialName, std::move(measurement));
    if (type == ymf::RepresentationTypeBase::SVBRDF)
        return std::make_shared<DizaravBRDFMaterialSource>(materialName, std::move(measurement));
    if (type == ymf::RepresentationTypeBase::Volumetric)
        return std::make_shared<DizaravVolumetricMaterialSource>(materialName, std::move(measurement));
    return nullptr;
}

std::shared_ptr<const vk::measurement::Measurement> toMeasurement(
    const std::shared_ptr<const vk::measurement::AnyMeasurement>& measurement)
{
    // The result shares ownership with the argument, so the measurement stays alive after the
    // caller drops its own pointer.
    if (auto read = std::dynamic_pointer_cast<const vk::measurement::Measurement>(measurement))
        return read;
    // Rethrowing keeps the reader's original exception type for the caller's handlers. A null
    // argument fails both casts and ends in the std::runtime_error below.
    if (const auto* unsupported = dynamic_cast<const vk::measurement::UnsupportedMeasurement*>(measurement.get()))
        std::rethrow_exception(unsupported->getException());
    throw std::runtime_error("measurement has an unexpected type");
}

} // namespace KELMIRO::import
