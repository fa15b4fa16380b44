/*
 * Turns a measured sample and its instrument into CxF 3 elements: a colour specification for the
 * conditions, and colour values or gloss elements for the results. findOrAdd fills a detached
 * specification in steps (device, geometry, measurement type, wavelengths), then searches the
 * document's collection for an equal one before adding it. The Id it returns is what addColorValue
 * takes as the spectrum's reference. Conditions that cannot be written end in std::runtime_error,
 * while the add functions return false for a sample of the wrong kind. The two predicates at the
 * end let a caller sort samples beforehand, but they do not look at wavelength spacing or at the
 * instrument.
 */
#include "measurement/ColorSpecificationWriter.h"

#include "cxf/CxF3.h"
#include "measurement/CxFCommon.h"
#include "measurement/CxFLogger.h"
#include "utils/NumberFormatting.h"
#include "vk/base/NumberParsing.h"
#include "vk/base/StringConversions.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossGeometry.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <locale>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::cxf {
namespace {

using namespace vk::measurement;

// Makes a rejected value end the whole write instead of leaving a half-filled element. The
// setenum_ functions report through a bool, so their callers test them directly.
void check(int code)
{
    if (code != cxfrt::Success)
        throw std::runtime_error("CxF error: " + cxfrt::describeError(code));
}

void writeDevice(cc::MeasurementSpec& spec, const DeviceDescription& instrument)
{
    cc::Device& device = spec.get_Device();
    check(device.set_Manufacturer(instrument.getManufacturer()));
    check(device.set_Model(instrument.getModel()));
    check(device.set_SerialNumber(instrument.getSerialNumber()));
    if (!device.setenum_DeviceClass(1))
        throw std::runtime_error("failed to set device class to spot");
    // An instrument without a calibration standard gets no such element, rather than one with
    // empty text.
    if (!instrument.getCalibrationStandard().empty())
        check(spec.set_CalibrationStandard(instrument.getCalibrationStandard()));
}

// fmod keeps the sign of its first argument, so the result lies strictly between -360 and 360 and
// a negative angle stays negative. π/4 gives 45; 2.5π gives 450 and then 90.
double degrees(double radians)
{
    return std::fmod(radians * 180.0 / std::numbers::pi, 360.0);
}

// writeGeometry passes 1 for annular and 2 for bidirectional geometry.
void writeSingleAngleConfiguration(cc::SingleAngle& single, int configuration)
{
    if (!single.setenum_SingleAngleConfiguration(configuration))
        throw std::runtime_error("failed to set single device angle configuration");
}

// Gives 1 for specular included, 2 for specular excluded and 3 for transmission. Transmission is
// tested first, so a transmission sphere gets 3 whatever its specular setting is.
int sphereGeometryValue(const Geometry& geometry)
{
    if (const auto sphere = sharedGeometryCast<SphereGeometry>(geometry)) {
        if (sphere->isForTransmission())
            return 3;
        if (sphere->isSpecularIncluded())
            return 1;
        if (sphere->isSpecularExcluded())
            return 2;
        throw std::runtime_error("unsupported sphere geometry");
    }
    // Direct transmission on a sphere instrument is described by a parallel bidirectional
    // geometry, not by a SphereGeometry. It shares the value 3 with the transmission sphere; the
    // measurement type can still tell the two apart.
    if (const auto bidirectional = sharedGeometryCast<BidirectionalSpotGeometry>(geometry))
        if (bidirectional->isForTransmission() && bidirectional->isParallel())
            return 3;
    throw std::runtime_error("unsupported sphere geometry");
}

// A name that parses as a number gives way to the aperture's actual diameter, and any other name
// is kept. An aperture named "4" of diameter 4.0 is written as "4", one named "MAV" of diameter
// 8.0 stays "MAV".
std::wstring apertureText(const geometry::Aperture* aperture)
{
    if (aperture == nullptr)
        return {};
    double number = 0.0;
    if (vk::tryFromString<double>(aperture->getName(), number).second == std::errc{})
        return vk::latin1_to_wstring(utils::toStringChecked<double>(aperture->getDiameter()));
    return aperture->getName();
}

// The instrument's class is tested before the geometry's, so a bidirectional geometry ends up
// under MultiAngle or SingleAngle depending on the device. A geometry that fits no branch, such as
// a sphere geometry on a single angle device, leaves the geometry choice untouched without an
// error; illumination and aperture are still written.
void writeGeometry(cc::MeasurementSpec& spec, const Geometry& geometry, const DeviceDescription& instrument)
{
    if (dynamic_cast<const MultiAngleDeviceDescription*>(&instrument) != nullptr) {
        const auto bidirectional = sharedGeometryCast<BidirectionalSpotGeometry>(geometry);
        if (!bidirectional)
            throw std::runtime_error("non bidirectional geometries are not supported for multi angle devices");
        const ThetaAspecularCoordinates coordinates
            = bidirectional->getThetaAspecularCoordinates(ThetaAspecularConvention::Standard);
        cc::MultiAngle& multiAngle = spec.get_GeometryChoice().get_MultiAngle();
        // The angle sits two levels down: one group is appended and fetched, then one BRDF angle
        // inside it. Each specification describes a single geometry, so there is one of each.
        check(multiAngle.append_inner_MultiAngleType());
        cc::inner_MultiAngleType& group = multiAngle.back_inner_MultiAngleType();
        check(group.append_BRDFAngle());
        cc::BRDFAngle& angle = group.back_BRDFAngle();
        check(angle.set_Notation(geometry.getName()));
        check(angle.set_IlluminationAngle(coordinates.illuminationAngle));
        check(angle.set_Aspecular(coordinates.aspecular));
        if (coordinates.azimuth)
            check(angle.set_Azimuth(*coordinates.azimuth));
    } else if (dynamic_cast<const SphereDeviceDescription*>(&instrument) != nullptr) {
        if (!spec.get_GeometryChoice().setenum_SphereGeometry(sphereGeometryValue(geometry)))
            throw std::runtime_error("failed to set sphere geometry choice");
    } else if (const auto bidirectional = sharedGeometryCast<BidirectionalSpotGeometry>(geometry)) {
        // The single angle element receives only an illumination and a measurement angle below, so
        // an azimuth out of the common plane would be lost.
        if (!bidirectional->isCoplanar())
            throw std::runtime_error(
                "non-coplanar bidirectional geometries are not supported for single angle devices");
        const auto polar = bidirectional->getPolarCoordinates();
        cc::SingleAngle& single = spec.get_GeometryChoice().get_SingleAngle();
        writeSingleAngleConfiguration(single, 2);
        // The polar coordinates are in radians, the viewing angle at index 0 and the lighting
        // angle at index 2. A geometry viewed at 0 and lit at π/4 is written as measurement 0 and
        // illumination 45.
        check(single.set_IlluminationAngle(degrees(polar[2])));
        check(single.set_MeasurementAngle(degrees(polar[0])));
    } else if (const auto annular = sharedGeometryCast<AnnularSpotGeometry>(geometry)) {
        cc::SingleAngle& single = spec.get_GeometryChoice().get_SingleAngle();
        writeSingleAngleConfiguration(single, 1);
        // Unlike the polar coordinates above, the annular angles are written without conversion.
        check(single.set_IlluminationAngle(annular->getLightAngle()));
        check(single.set_MeasurementAngle(annular->getViewAngle()));
    }

    const Illumination& illumination = geometry.getIllumination();
    // A default illumination is skipped, which leaves DeviceIllumination unset. Anything else must
    // be one of the eight standard values or the write is refused.
    if (illumination != Illumination{}) {
        if (std::holds_alternative<vk::Spectrum>(illumination))
            throw std::runtime_error("custom illumination spectra are not supported");
        const StandardIllumination& standard = std::get<StandardIllumination>(illumination);
        const int index = standard.empty() ? -1 : standard.entry()->index;
        if (index < 0 || index > 7)
            throw std::runtime_error("unsupported standard illumination value");
        // The CxF enumeration is numbered one above the index: M1 has index 1 and is written as 2.
        if (!spec.get_Device().setenum_DeviceIllumination(index + 1))
            throw std::runtime_error("failed to set device illumination value");
    }

    check(spec.set_Aperture(apertureText(geometry.getAperture().get())));
}

// The type depends on the sample's class and on whether it is spectral or trichromatic; a sample
// that fits no case keeps 0.
void writeMeasurementType(cc::MeasurementSpec& spec, const Sample& sample)
{
    const bool reflectance = dynamic_cast<const ReflectanceSample*>(&sample) != nullptr;
    const bool transmittance = dynamic_cast<const TransmittanceSample*>(&sample) != nullptr;
    int type = 0;
    if (sample.isSpectral() && reflectance) {
        type = 1;
    } else if (sample.isSpectral() && transmittance) {
        const auto source = sample.getGeometry()->getSampleSource();
        // Ideal diffuse illumination gives 3. Every other source gives 2, a null one included,
        // since the cast of a null pointer is null.
        type = dynamic_cast<const geometry::IdealDiffuseIllumination*>(source.get()) != nullptr ? 3 : 2;
    } else if (sample.isTrichromatic() && reflectance) {
        type = 5;
    } else if (sample.isTrichromatic() && transmittance) {
        type = 6;
    }
    if (!spec.setenum_MeasurementType(type))
        throw std::runtime_error("failed to set sample measurement type");
    // Only spectral reflectance carries a luminance unit; for the other types the element is
    // explicitly removed.
    if (type == 1) {
        if (!spec.setenum_LuminanceUnitsType(1))
            throw std::runtime_error("failed to set sample luminance unit type");
    } else {
        spec.unset_LuminanceUnitsType();
    }
}

// A whole number of nanometres within a tolerance for single precision.
std::optional<long> wholeNanometres(double value)
{
    const double rounded = std::round(value);
    // NaN and infinity need the test of their own: their difference is NaN, which compares false
    // with the tolerance, and the cast to long would then be undefined. 400.0005 passes as 400,
    // 400.5 does not.
    if (!std::isfinite(value) || std::abs(value - rounded) > 1e-3)
        return std::nullopt;
    return static_cast<long>(rounded);
}

// The range a reader rebuilds from StartWL and Increment alone, so anything
// else would read back on other wavelengths.
void writeWavelengthRange(cc::MeasurementSpec& spec, const Sample& sample)
{
    const auto* wavelengths = std::get_if<Eigen::VectorXf>(&sample.getColorSpecification());
    if (wavelengths == nullptr)
        throw std::runtime_error("only spectral sample values supported");
    const auto refuse = [] {
        throw std::runtime_error("only wavelengths evenly spaced in whole nanometres, at least two, can be written");
    };
    if (wavelengths->size() < 2)
        refuse();
    const auto start = wholeNanometres((*wavelengths)[0]);
    const auto next = wholeNanometres((*wavelengths)[1]);
    if (!start || !next)
        refuse();
    // The first two wavelengths fix the step. It may be negative, so a descending list such as
    // 700, 690, 680 is written with -10; two equal wavelengths give 0 and are refused.
    const long increment = *next - *start;
    // These limits are those of the two integer types written below, so the casts there lose
    // nothing.
    if (*start < 0 || *start > std::numeric_limits<std::uint16_t>::max() || increment == 0
        || increment < std::numeric_limits<std::int16_t>::min() || increment > std::numeric_limits<std::int16_t>::max())
        refuse();
    // Each wavelength is compared with its place counted from the start, not with its neighbour,
    // so small deviations cannot add up. For 400, 410, 425 the step is 10, index 2 expects 420,
    // and 425 is refused.
    for (Eigen::Index i = 2; i < wavelengths->size(); ++i) {
        const auto wavelength = wholeNanometres((*wavelengths)[i]);
        if (!wavelength || *wavelength != *start + increment * static_cast<long>(i))
            refuse();
    }
    cc::WavelengthRange& range = spec.get_WavelengthRange();
    check(range.set_StartWL(static_cast<std::uint16_t>(*start)));
    check(range.set_Increment(static_cast<std::int16_t>(increment)));
}

// The classic locale fixes the decimal point whatever the global locale is, so 60 degrees gives
// "60.0_Degrees". A standard geometry, if named, follows after a dash.
std::wstring glossMethodText(const GlossGeometry& geometry)
{
    std::wstring text = (boost::wformat(L"%.1f_Degrees", std::locale::classic()) % geometry.getGlossAngle()).str();
    if (!geometry.getStandardGeometry().empty())
        text += L"-" + geometry.getStandardGeometry().wstring();
    return text;
}

} // namespace

// The array is in index order, the same index that writeGeometry raises by one. This function does
// not throw, so an Id can be built for an illumination that writeGeometry then refuses.
std::wstring illuminationName(const Illumination& illumination)
{
    static const wchar_t* const names[8] = {L"M0", L"M1", L"M2", L"M3", L"Flash", L"LED", L"Ambient", L"Custom"};
    if (std::holds_alternative<vk::Spectrum>(illumination))
        return L"Custom";
    const StandardIllumination& standard = std::get<StandardIllumination>(illumination);
    if (!standard.empty() && standard.entry()->index >= 0 && standard.entry()->index < 8)
        return names[standard.entry()->index];
    return L"Other";
}

// Different names can lead to the same Id, as "A 1" and "A_1" both become "A-1"; findOrAdd tells
// such cases apart by suffix. A missing aperture adds an empty part, which leaves two separators
// side by side.
std::wstring colorSpecificationId(const DeviceDescription& instrument, const Geometry& geometry)
{
    std::wstring id = instrument.getName() + L"_" + geometry.getName() + L"_"
        + (geometry.getAperture() ? geometry.getAperture()->getName() : std::wstring()) + L"_"
        + illuminationName(geometry.getIllumination());
    const std::locale& classic = std::locale::classic();
    for (wchar_t& c : id)
        if (!std::isalnum(c, classic))
            c = L'-';
    // The Id is an xs:ID, which must start with a letter: a digit or a dash
    // (an unnamed instrument) in front gets a letter before it.
    if (id.empty() || !std::isalpha(id.front(), classic))
        id.insert(0, 1, L'C');
    return id;
}

// Tries the base Id, then "-2", "-3" and so on, until one holds an equal specification or is free.
// The sample must have a geometry, as it is dereferenced at once; hasWritableGeometry is false for
// one without.
std::wstring ColorSpecificationWriter::findOrAdd(const DeviceDescription& instrument, const Sample& sample) const
{
    const Geometry& geometry = *sample.getGeometry();
    const std::wstring baseId = colorSpecificationId(instrument, geometry);

    // Built aside: a failure leaves the document as it was, and the result
    // can be compared with a specification of the same Id.
    cc::ColorSpecification candidate;
    cc::MeasurementSpec& spec = candidate.get_MeasurementSpec();
    writeDevice(spec, instrument);
    writeGeometry(spec, geometry, instrument);
    writeMeasurementType(spec, sample);
    writeWavelengthRange(spec, sample);

    cc::ColorSpecificationCollection& collection = document->get_Resources().get_ColorSpecificationCollection();
    for (std::size_t suffix = 1;; ++suffix) {
        const std::wstring id = suffix == 1 ? baseId : baseId + L"-" + std::to_wstring(suffix);
        const cc::ColorSpecification* existing = nullptr;
        for (std::size_t i = 0; i < collection.size_ColorSpecification() && existing == nullptr; ++i)
            if (collection.get_ColorSpecification(i).get_Id() == id)
                existing = &collection.get_ColorSpecification(i);
        // Only the measurement specs are compared, as the candidate has no Id yet. An Id taken by
        // other conditions moves the search to the next suffix.
        if (existing != nullptr && existing->get_MeasurementSpec() == spec)
            return id;
        if (existing == nullptr) {
            // The Id is set before the append, so a rejected Id leaves no empty element in the
            // collection.
            check(candidate.set_Id(id));
            check(collection.append_ColorSpecification());
            collection.back_ColorSpecification() = std::move(candidate);
            return id;
        }
    }
}

// The spectrum is completed before anything is appended, so a value that fails to be set throws
// while `values` is still as it was.
bool addColorValue(cc::ColorValues& values, const Sample& sample, const std::wstring& id)
{
    const auto* reflectance = dynamic_cast<const ReflectanceSample*>(&sample);
    const bool transmittance = dynamic_cast<const TransmittanceSample*>(&sample) != nullptr;
    const Eigen::VectorXf wavelengths = sample.getWavelengths();
    if (!sample.isUniform() || wavelengths.size() == 0 || (reflectance == nullptr && !transmittance))
        return false;

    // The sample is uniform here, so position (0, 0) stands for the whole of it.
    const Eigen::VectorXf channelValues
        = reflectance != nullptr ? reflectance->getValueAsReflectanceFactor(0, 0) : sample.getValue(0, 0);
    cc::SpectrumType spectrum;
    // An out-of-range start is clamped here, not refused as in writeWavelengthRange: 399.6 becomes
    // 400 and 70000 becomes 65535. std::clamp needs one common type, hence the long literals
    // beside lround.
    check(spectrum.set_StartWL(static_cast<std::uint16_t>(std::clamp(std::lround(wavelengths[0]), 0L, 65535L))));
    if (sample.hasExplicitName())
        check(spectrum.set_Name(sample.getName()));
    check(spectrum.set_ColorSpecification(id));
    for (float value : channelValues)
        check(spectrum.append_Value(value));

    check(values.append_ColorValue());
    if (reflectance != nullptr)
        check(values.back_ColorValue().assign_ReflectanceSpectrum(spectrum));
    else
        check(values.back_ColorValue().assign_TransmittanceSpectrum(spectrum));
    return true;
}

// As with colour values, the element is filled first and appended only once both setters have
// succeeded.
bool addGlossValue(cc::PhysicalAttributes& attributes, const Sample& sample)
{
    const auto* gloss = dynamic_cast<const GlossSample*>(&sample);
    if (gloss == nullptr)
        return false;
    cc::Gloss element;
    check(element.set_Value(gloss->getGlossValue()));
    check(element.set_Method(glossMethodText(gloss->getGlossGeometry())));
    check(attributes.append_Gloss());
    attributes.back_Gloss() = std::move(element);
    return true;
}

bool hasWritableGeometry(const Sample& sample)
{
    // A missing geometry needs no test of its own: dynamic_cast of a null pointer gives null, so
    // the result is false.
    const Geometry* geometry = sample.getGeometry().get();
    const bool writableKind = dynamic_cast<const BidirectionalSpotGeometry*>(geometry) != nullptr
        || dynamic_cast<const SphereGeometry*>(geometry) != nullptr
        || dynamic_cast<const AnnularSpotGeometry*>(geometry) != nullptr;
    return writableKind && sample.getColorSpecification().index() == 0;
}

// The two kinds are held to different conditions: transmittance must be uniform, reflectance must
// be spectral. A non-uniform reflectance sample therefore passes here, yet addColorValue returns
// false for it.
bool isWritableSpectralSample(const Sample& sample)
{
    if (dynamic_cast<const TransmittanceSample*>(&sample) != nullptr)
        return sample.isUniform();
    return dynamic_cast<const ReflectanceSample*>(&sample) != nullptr && sample.isSpectral();
}

} // namespace KELMIRO::cxf
