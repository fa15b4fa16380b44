/*
 * Turns the colour specifications of a CxF document into shared device descriptions, spot
 * geometries and wavelength ranges, and reads gloss values on such instruments. The constructor
 * passes each specification to identify, which settles the instrument, then the aperture, then the
 * geometry, each step needing the one before. Range, instrument and geometry go into separate maps
 * under the Id, and a failing step leaves the earlier entries in place. The lookups read these
 * maps and throw when the Id has no entry. readGlossSample works without the index, on an
 * instrument handed to it, and adds a gloss geometry there.
 */
#include "measurement/ColorSpecificationIndex.h"

#include "cxf/CxF3.h"
#include "measurement/CxFCommon.h"
#include "measurement/CxFLogger.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/StringConversions.h"
#include "vk/color/Resampling.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"

#include <boost/log/sources/record_ostream.hpp>

#include <locale>
#include <stdexcept>

namespace KELMIRO::cxf {
namespace {

using vk::measurement::FixedGeometryDeviceDescription;
using vk::measurement::Geometry;
using vk::measurement::Illumination;
using vk::measurement::StandardIllumination;
using AperturePointer = std::shared_ptr<const vk::measurement::geometry::Aperture>;
using InstrumentPointer = ColorSpecificationIndex::InstrumentPointer;

// Texts of the file go into messages in Latin-1; one without a Latin-1 form
// must not make its colour specification unreadable, so it is shown in
// plain ASCII then.
std::string quoted(const std::wstring& id)
{
    try {
        return "\"" + vk::wstring_to_latin1_strict(id) + "\"";
    } catch (const std::range_error&) {
        return "\"" + vk::to_plain_ascii_string(id, '?') + "\"";
    }
}

void warn(const char* text, const std::wstring& id)
{
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning) << text << quoted(id);
}

void warn(const char* text)
{
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning) << text;
}

// The same text in upper case, character by character, by the global locale.
bool equalsIgnoringCase(const std::wstring& left, const std::wstring& right)
{
    // Upper-casing maps one character to one character, so texts of different length cannot match:
    // "mav" equals "MAV", but a sharp s does not equal "SS".
    if (left.size() != right.size())
        return false;
    // A default-constructed locale is a copy of the current global one, taken once for the whole
    // comparison.
    const std::locale locale;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (std::toupper(left[i], locale) != std::toupper(right[i], locale))
            return false;
    return true;
}

// The leading number of an aperture text or gloss method; `whole` tells
// whether nothing follows it.
std::optional<double> leadingNumber(const std::wstring& text, bool& whole)
{
    double value = 0.0;
    const auto [consumedAll, error] = vk::finiteFromString(text, value);
    if (error != std::errc{})
        return std::nullopt;
    // Written only on success, so callers must initialise it. "4" gives 4 with whole true, "4mm"
    // gives 4 with whole false, and "+-4" gives no number at all.
    whole = consumedAll;
    return value;
}

// Tries the most specific reading first: the name of an aperture the instrument already has, then
// a diameter, then the instrument's own default for the text, and last the one aperture that its
// geometries have in common. The name must come before the number, or an aperture whose name
// starts with a digit would be taken for a plain diameter. Returns null when nothing fits.
AperturePointer findAperture(const FixedGeometryDeviceDescription& instrument, const std::wstring& text)
{
    for (const auto& geometry : instrument.getGeometries())
        if (geometry->getAperture() && equalsIgnoringCase(geometry->getAperture()->getName(), text))
            return geometry->getAperture();

    // The number is a diameter, while the disc takes a radius: "8" becomes a disc of radius 4
    // without a name. If text follows the number, the whole text is kept as the name, so "4mm"
    // becomes radius 2 with the name "4mm".
    bool whole = false;
    if (const auto diameter = leadingNumber(text, whole))
        return std::make_shared<const vk::measurement::geometry::DiscAperture>(*diameter * 0.5,
                                                                               whole ? std::wstring() : text);
    // An empty text means that the specification has no aperture, which is no reason for a
    // message.
    if (!text.empty())
        BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::debug)
            << "Cannot interpret " << quoted(text) << " as aperture diameter";

    if (auto aperture = instrument.createDefaultAperture(text))
        return aperture;

    // An aperture may be assumed only if the geometries leave no choice. One geometry without an
    // aperture, or with a different one, makes the answer ambiguous and gives null.
    const auto& geometries = instrument.getGeometries();
    if (geometries.empty())
        return nullptr;
    const AperturePointer& first = geometries.front()->getAperture();
    if (!first)
        return nullptr;
    for (const auto& geometry : geometries)
        if (!geometry->getAperture() || !geometry->getAperture()->isEqual(*first))
            return nullptr;
    return first;
}

// Returns null after a warning that does not name the specification; identify then logs a second
// one with the Id. Angles are read through the binding, which throws on a value it cannot read,
// and that exception passes through to the constructor.
std::shared_ptr<Geometry> makeGeometry(const cc::MeasurementSpec& spec, const AperturePointer& aperture)
{
    using namespace vk::measurement;
    const cc::GeometryChoice& choice = spec.get_GeometryChoice();
    switch (choice.choice()) {
    case cc::GeometryChoice::MultiAngleChoice: {
        // One specification stands for one geometry, so the first angle of the first group that
        // has one is taken and further angles are ignored. Empty groups are skipped.
        const cc::MultiAngle& multiAngle = choice.get_MultiAngle();
        for (std::size_t i = 0; i < multiAngle.size_inner_MultiAngleType(); ++i) {
            const cc::inner_MultiAngleType& group = multiAngle.get_inner_MultiAngleType(i);
            if (group.size_BRDFAngle() == 0)
                continue;
            const cc::BRDFAngle& angle = group.get_BRDFAngle(0);
            ThetaAspecularCoordinates coordinates;
            coordinates.illuminationAngle = angle.get_IlluminationAngle();
            coordinates.aspecular = angle.get_Aspecular();
            // Without an azimuth in the file the coordinates keep their initial value.
            if (angle.isset_Azimuth())
                coordinates.azimuth = angle.get_Azimuth();
            return BidirectionalSpotGeometry::fromThetaAspecularCoordinates(coordinates, aperture,
                                                                            angle.get_Notation());
        }
        warn("no suitable multi angle geometry found.");
        return nullptr;
    }
    case cc::GeometryChoice::SingleAngleChoice: {
        const cc::SingleAngle& single = choice.get_SingleAngle();
        switch (single.getenum_SingleAngleConfiguration()) {
        case 1:
            return AnnularSpotGeometry::fromAngles(single.get_IlluminationAngle(), single.get_MeasurementAngle(),
                                                   aperture);
        // Mind the order of the angles: here the measurement direction comes first and the
        // illumination second, each with azimuth 0, whereas fromAngles above takes the
        // illumination first.
        case 2:
            return BidirectionalSpotGeometry::fromPolarCoordinates(single.get_MeasurementAngle(), 0.0,
                                                                   single.get_IlluminationAngle(), 0.0, aperture);
        default:
            warn("unknown single angle geometry type.");
            return nullptr;
        }
    }
    case cc::GeometryChoice::SphereGeometryChoice:
        switch (choice.getenum_SphereGeometry()) {
        case 1:
            return SphereDeviceDescription::createD8Spin(aperture);
        case 2:
            return SphereDeviceDescription::createD8Spex(aperture);
        case 3:
            // Transmission is split by measurement type: type 2 is direct transmission, and any
            // other type gets the sphere geometry T0.
            if (spec.getenum_MeasurementType() == 2)
                return SphereDeviceDescription::createDirectTransmissionGeometry(aperture);
            return SphereDeviceDescription::createT0(aperture);
        default:
            warn("unknown sphere geometry type.");
            return nullptr;
        }
    default:
        warn("unknown geometry type.");
        return nullptr;
    }
}

// The sources are asked in order of precedence: the stated illumination, then polarization, then
// the filter. A source that is absent or has no usable value passes the question on to the next.
Illumination illuminationOf(const cc::Device& device)
{
    if (device.isset_DeviceIllumination()) {
        const int value = device.getenum_DeviceIllumination();
        // The file's values start at 1 and the enumerators at 0, so 1 to 8 become 0 to 7. The
        // range check keeps other values out of the cast and lets the device's further fields
        // decide.
        if (value >= 1 && value <= 8)
            return StandardIllumination(static_cast<StandardIllumination::value_type>(value - 1));
    }
    if (device.isset_DevicePolarization() && device.get_DevicePolarization())
        return StandardIllumination(StandardIllumination::M3);
    if (device.isset_DeviceFilter()) {
        // The filter values do not follow the order of the M conditions: 2 is M2 and 3 is M1.
        switch (device.getenum_DeviceFilter()) {
        case 1:
            return StandardIllumination(StandardIllumination::M0);
        case 2:
            return StandardIllumination(StandardIllumination::M2);
        case 3:
            return StandardIllumination(StandardIllumination::M1);
        case 4:
        case 5:
            return StandardIllumination(StandardIllumination::Custom);
        default:
            break;
        }
    }
    // The default value means that nothing is known; readGlossSample skips geometries that carry
    // it.
    return Illumination{};
}

// Makes a fresh description whose class follows the kind of geometry the specification asks for,
// with the names as the Device gives them. Null for a choice that is none of the three.
InstrumentPointer genericInstrument(const cc::Device& device, int geometryChoice)
{
    using namespace vk::measurement;
    switch (geometryChoice) {
    case cc::GeometryChoice::SphereGeometryChoice:
        return std::make_shared<SphereDeviceDescription>(device.get_Manufacturer(), device.get_Model(),
                                                         device.get_SerialNumber());
    case cc::GeometryChoice::SingleAngleChoice:
        return std::make_shared<SingleAngleDeviceDescription>(device.get_Manufacturer(), device.get_Model(),
                                                              device.get_SerialNumber());
    case cc::GeometryChoice::MultiAngleChoice:
        return std::make_shared<MultiAngleDeviceDescription>(device.get_Manufacturer(), device.get_Model(),
                                                             device.get_SerialNumber());
    default:
        return nullptr;
    }
}

} // namespace

ColorSpecificationIndex::ColorSpecificationIndex(const cc::CxF& document)
{
    // Without a collection the maps stay empty and each lookup throws.
    if (!document.isset_Resources() || !document.get_Resources().isset_ColorSpecificationCollection())
        return;
    const cc::ColorSpecificationCollection& collection = document.get_Resources().get_ColorSpecificationCollection();
    for (std::size_t i = 0; i < collection.size_ColorSpecification(); ++i) {
        const cc::ColorSpecification& specification = collection.get_ColorSpecification(i);
        // A value the binding cannot read, or one the measurement model
        // refuses, costs this specification only.
        try {
            // Entries that identify stored before it threw stay. If only the angle is unreadable,
            // the instrument and the wavelength range can still be looked up.
            identify(specification);
        } catch (const std::exception& error) {
            BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning)
                << "Failed to read color specification " << quoted(specification.get_Id()) << ": " << error.what();
        }
    }
}

// Stores each result as soon as it is known and returns at the first step that fails, so an Id can
// have a range but no instrument, or an instrument but no geometry. For a repeated Id the first
// range stays, while instrument and geometry are replaced by later ones.
void ColorSpecificationIndex::identify(const cc::ColorSpecification& specification)
{
    const std::wstring& id = specification.get_Id();
    const cc::MeasurementSpec& spec = specification.get_MeasurementSpec();

    // Done before the device is looked at, because spectra need only the range and must stay
    // readable without a Device.
    if (spec.isset_WavelengthRange() && !wavelengthRanges.contains(id)) {
        const cc::WavelengthRange& range = spec.get_WavelengthRange();
        wavelengthRanges.emplace(id, WavelengthRange{range.get_StartWL(), range.get_Increment()});
    }
    if (!spec.isset_Device()) {
        warn("No device for color specification ", id);
        return;
    }
    const cc::Device& device = spec.get_Device();

    InstrumentPointer instrument;
    // Only the fields that the Device sets are compared, so one with just the model "MA-1" joins a
    // known instrument of that model whatever its serial number. The search runs in the order of
    // the Ids in the map, not in document order, and the first match wins.
    for (const auto& [key, known] : instruments) {
        if ((!device.isset_Manufacturer() || device.get_Manufacturer() == known->getManufacturer())
            && (!device.isset_Model() || device.get_Model() == known->getModel())
            && (!device.isset_SerialNumber() || device.get_SerialNumber() == known->getSerialNumber())) {
            instrument = known;
            break;
        }
    }
    // The cast gives null for a description of another kind, which is then handled like an unknown
    // instrument.
    if (!instrument)
        instrument = std::dynamic_pointer_cast<FixedGeometryDeviceDescription>(
            identifyInstrument(device.get_Model(), device.get_SerialNumber(), std::nullopt));
    if (!instrument)
        instrument = genericInstrument(device, spec.get_GeometryChoice().choice());
    if (!instrument) {
        warn("Failed to identify instrument for color specification ", id);
        return;
    }
    // The description may be shared, so the standard applies to the other specifications of this
    // instrument as well.
    if (spec.isset_CalibrationStandard())
        instrument->setCalibrationStandard(spec.get_CalibrationStandard());
    // Stored before the aperture and the geometry are tried, so that the instrument can be looked
    // up even if those fail.
    instruments.insert_or_assign(id, instrument);

    const AperturePointer aperture = findAperture(*instrument, spec.isset_Aperture() ? spec.get_Aperture() : L"");
    if (!aperture) {
        warn("Failed to identify the aperture for color specification ", id);
        return;
    }
    const std::shared_ptr<Geometry> geometry = makeGeometry(spec, aperture);
    if (!geometry) {
        warn("Failed to identify geometry for color specification ", id);
        return;
    }
    // The illumination has to be set before the instrument receives the geometry, which may then
    // be shared with other specifications.
    geometry->setIllumination(illuminationOf(device));

    // The instrument may answer with an equal geometry it already has. The index must store that
    // one and not the new object, so that specifications with equal geometries share a pointer.
    const auto kept = instrument->emplaceGeometry(geometry);
    auto spot = sharedGeometryCast<vk::measurement::SpotGeometry>(*kept);
    if (!spot) {
        BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning)
            << "Identified geometry for color specification " << quoted(id) << " is not a single spot geometry";
        return;
    }
    geometries.insert_or_assign(id, std::move(spot));
}

// The reference points into the map and is valid as long as the index lives.
const ColorSpecificationIndex::InstrumentPointer& ColorSpecificationIndex::instrumentOf(const std::wstring& id) const
{
    const auto found = instruments.find(id);
    if (found == instruments.end())
        throw std::runtime_error("No instrument for " + quoted(id));
    return found->second;
}

std::shared_ptr<const vk::measurement::SpotGeometry> ColorSpecificationIndex::geometryOf(const std::wstring& id) const
{
    const auto found = geometries.find(id);
    if (found == geometries.end())
        throw std::runtime_error("No geometry for " + quoted(id));
    return found->second;
}

vk::Spectrum ColorSpecificationIndex::spectrumOf(const std::wstring& id, const std::vector<float>& values) const
{
    const auto found = wavelengthRanges.find(id);
    if (found == wavelengthRanges.end())
        throw std::runtime_error("No wavelength range information for " + quoted(id));
    // Computed in 64 bits from the narrow range fields. Start 400, increment 10 and three values
    // give 400 + 10 * 2 = 420 as the last wavelength. Without values the last equals the first,
    // since count - 1 would otherwise step back to 390.
    const auto count = static_cast<std::int64_t>(values.size());
    const std::int64_t first = found->second.startWL;
    const std::int64_t last = count > 0 ? first + std::int64_t{found->second.increment} * (count - 1) : first;
    const Eigen::VectorXf wavelengths
        = vk::getRegularWavelengthsByCount(static_cast<float>(first), static_cast<float>(last), values.size());
    return vk::Spectrum(wavelengths, Eigen::Map<const Eigen::VectorXf>(values.data(), count));
}

std::shared_ptr<vk::measurement::GlossSample>
readGlossSample(const cc::Gloss& gloss, FixedGeometryDeviceDescription& instrument, const AperturePointer& aperture)
{
    using namespace vk::measurement;
    const auto& geometries = instrument.getGeometries();
    const auto isDefault = [](const Illumination& illumination) { return illumination == Illumination{}; };

    // The aperture given by the caller wins. Otherwise the first one found on a gloss geometry is
    // taken, then one on a spot geometry, then the instrument's default, and finally a disc of
    // radius 2. A geometry without an aperture leaves used null, so the search goes on.
    AperturePointer used = aperture;
    for (const auto& geometry : geometries)
        if (!used && dynamic_cast<const GlossGeometry*>(geometry.get()) != nullptr)
            used = geometry->getAperture();
    for (const auto& geometry : geometries)
        if (!used && dynamic_cast<const SpotGeometry*>(geometry.get()) != nullptr)
            used = geometry->getAperture();
    if (!used)
        used = instrument.createDefaultAperture(L"");
    if (!used)
        used = createDiscAperture(2.0);

    // Gloss geometries again come before spot geometries, and those with the default illumination
    // are passed over. If none is left, the gloss geometry gets the default illumination.
    Illumination illumination;
    bool found = false;
    for (const auto& geometry : geometries)
        if (!found && dynamic_cast<const GlossGeometry*>(geometry.get()) != nullptr
            && !isDefault(geometry->getIllumination())) {
            illumination = geometry->getIllumination();
            found = true;
        }
    for (const auto& geometry : geometries)
        if (!found && dynamic_cast<const SpotGeometry*>(geometry.get()) != nullptr
            && !isDefault(geometry->getIllumination())) {
            illumination = geometry->getIllumination();
            found = true;
        }

    // Text after the number is allowed, so whole is not looked at: "60.0_Degrees" gives 60. A
    // missing method or one like "Degrees" throws here, before the instrument is changed.
    bool whole = false;
    const std::optional<double> angle = gloss.isset_Method() ? leadingNumber(gloss.get_Method(), whole) : std::nullopt;
    if (!angle)
        throw std::runtime_error("gloss value does not have geometry information");
    const auto kept = instrument.emplaceGeometry(GlossGeometry::fromGlossAngle(*angle, used, L"", illumination));
    auto glossGeometry = sharedGeometryCast<GlossGeometry>(*kept);
    return GlossSample::fromGlossValue(static_cast<float>(gloss.get_Value()), glossGeometry,
                                       getASTM_D523SystemResponse());
}

} // namespace KELMIRO::cxf
