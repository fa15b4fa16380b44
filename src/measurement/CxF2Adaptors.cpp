/*
 * Converts between CxF 2 documents and the program's measurements, in both directions. Reading
 * finds an entry by its running index, settles the instrument from the device data and the number
 * of colour spaces, then the aperture, and last one geometry and sample per colour space; a
 * failure in this conversion becomes an unsupported measurement. Writing appends one entry per
 * measurement to a document in memory, takes a partly filled entry back on failure, and reaches
 * the disk only in writeFile. Illuminations are coded as filter plus polarisation in
 * readIlluminationCxf2, filterOfCxf2 and writeGeometryCxf2, which must change together.
 */
#include "measurement/CxF2Adaptors.h"

#include "cxf/CxF2.h"
#include "measurement/CxFCommon.h"
#include "measurement/CxFLogger.h"
#include "vk/base/StringConversions.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <boost/log/sources/record_ostream.hpp>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace KELMIRO::cxf {
namespace {

using Cxf2Specification = cxf2::ColorSpaceSpecificationSpectrumSpectral;
using vk::measurement::Illumination;
using vk::measurement::StandardIllumination;

// Filter values of the binding, by meaning.
constexpr int filterUnknownCxf2 = Cxf2Specification::FilterUnknown;
constexpr int filterNoneCxf2 = Cxf2Specification::FilterNone;
constexpr int filterUVExcludedCxf2 = Cxf2Specification::FilterUVExcluded;
constexpr int filterD65Cxf2 = Cxf2Specification::FilterD65;
constexpr int filterCustomCxf2 = Cxf2Specification::FilterCustom;

// Maps the device filter to a standard illumination, with polarisation taking precedence: filter
// none is M3 with polarisation on and M0 without it. A nil or false polarisation leaves the choice
// to the filter.
Illumination readIlluminationCxf2(const Cxf2Specification& specification)
{
    if (!specification.isnil_DevicePolarization() && specification.get_DevicePolarization())
        return StandardIllumination(StandardIllumination::M3);
    switch (specification.getenum_DeviceFilter()) {
    // A nil filter also arrives here, since the binding returns the unknown value for it; that is
    // how a default illumination comes back after writing.
    case filterUnknownCxf2:
        return StandardIllumination();
    case filterNoneCxf2:
        return StandardIllumination(StandardIllumination::M0);
    case filterUVExcludedCxf2:
        return StandardIllumination(StandardIllumination::M2);
    case filterD65Cxf2:
        return StandardIllumination(StandardIllumination::M1);
    case filterCustomCxf2:
        return StandardIllumination(StandardIllumination::Custom);
    default:
        throw std::runtime_error("unsupported device filter type");
    }
}

// Builds a geometry from a single angle or from a direction string. The angle is the light's, with
// the view fixed at 0, so Angle 45 gives an annular 45/0 geometry. The illumination is read first,
// so an unsupported filter is reported before a bad geometry.
std::shared_ptr<const vk::measurement::Geometry> readGeometryCxf2(const Cxf2Specification& specification,
                                                              const vk::measurement::Geometry::AperturePointer& aperture)
{
    const Illumination illumination = readIlluminationCxf2(specification);
    const cxf2::GeometryChoice& choice = specification.get_GeometryChoice();
    switch (choice.choice()) {
    case cxf2::GeometryChoice::AngleChoice:
        return vk::measurement::AnnularSpotGeometry::fromAngles(choice.get_Angle(), 0.0, aperture, L"", illumination);
    case cxf2::GeometryChoice::UnknownGeometryChoice: {
        using vk::measurement::BidirectionalGeometry;
        const std::wstring& text = choice.get_UnknownGeometry();
        // The polar form, which writeGeometryCxf2 stores, is tried first and the theta and
        // aspecular form second. Text in neither form is an error.
        auto directions = BidirectionalGeometry::convertPolarCoordinateStringToCartesian(text);
        if (!directions)
            directions = BidirectionalGeometry::convertThetaAspecularStringToCartesian(text);
        if (!directions)
            throw std::runtime_error("Geometry string \"" + vk::wstring_to_latin1_strict(text)
                                     + "\" could not be interpreted as a bidirectional geometry");
        // The text also becomes the geometry's name, so a written polar string is found again as
        // the name after reading.
        return vk::measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
            directions->light, directions->view, aperture, text, illumination);
    }
    // Sphere geometries end here: writeGeometryCxf2 can store them, but this switch has no case
    // for them.
    default:
        throw std::runtime_error("Unsupported geometric choice");
    }
}

// Collects the points into two parallel arrays in document order, narrowed to float, then lets the
// spectrum type pick the sample class. Transmittance values come from the ReflectancePoint
// elements too.
std::shared_ptr<const vk::measurement::Sample> readSampleCxf2(const cxf2::ColorSpaceSpectral& spectral,
                                                          std::shared_ptr<const vk::measurement::SpotGeometry> spot)
{
    std::vector<float> wavelengths;
    std::vector<float> values;
    wavelengths.reserve(spectral.size_ReflectancePoint());
    values.reserve(spectral.size_ReflectancePoint());
    for (std::size_t i = 0; i < spectral.size_ReflectancePoint(); ++i) {
        const cxf2::ReflectancePoint& point = spectral.get_ReflectancePoint(i);
        wavelengths.push_back(static_cast<float>(point.get_Wavelength()));
        values.push_back(static_cast<float>(point.get_Value()));
    }
    const vk::Spectrum spectrum(wavelengths, values);
    // Not const until it is returned, because the name is set after construction.
    std::shared_ptr<vk::measurement::Sample> sample;
    switch (spectral.get_ColorSpaceSpecificationSpectrumSpectral().get_Spectrum().getenum_SpectrumType()) {
    case cxf2::Spectrum::Reflectance:
        sample = vk::measurement::ReflectanceSample::fromReflectanceFactor(spectrum, std::move(spot));
        break;
    case cxf2::Spectrum::Transmittance:
        sample = std::make_shared<vk::measurement::TransmittanceSample>(spectrum, std::move(spot));
        break;
    default:
        throw std::runtime_error("Unsupported spectrum type");
    }
    // An absent name stays unset, so hasExplicitName() is still false after a round trip.
    if (spectral.isset_Name())
        sample->setName(spectral.get_Name());
    return sample;
}

// Tries the known instruments first and falls back to a generic description by sample count: 1
// gives a single angle device, 2 or more a multi angle one. With 0 colour spaces and no recognised
// instrument there is no fallback and it throws.
std::shared_ptr<vk::measurement::DeviceDescription> readInstrumentCxf2(const cxf2::Device& device,
                                                                    std::size_t sampleCount)
{
    if (auto instrument = identifyInstrument(device.get_Model(), device.get_SerialNumber(), sampleCount))
        return instrument;
    if (sampleCount == 1)
        return std::make_shared<vk::measurement::SingleAngleDeviceDescription>(
            device.get_Manufacturer(), device.get_Model(), device.get_SerialNumber());
    if (sampleCount >= 2)
        return std::make_shared<vk::measurement::MultiAngleDeviceDescription>(
            device.get_Manufacturer(), device.get_Model(), device.get_SerialNumber());
    throw std::runtime_error("Failed to identify instrument");
}

// Prefers the aperture stored with the device and otherwise asks the instrument for its default,
// so the instrument must be settled first. Falling back is logged as a warning; having neither is
// an error.
vk::measurement::Geometry::AperturePointer readApertureCxf2(const cxf2::Device& device,
                                                        const vk::measurement::DeviceDescription& instrument)
{
    // The document holds a diameter and createDiscAperture takes a radius: 8 becomes 4.0.
    if (device.isset_DeviceSettings() && device.get_DeviceSettings().isset_Aperture())
        return createDiscAperture(device.get_DeviceSettings().get_Aperture() * 0.5);
    auto aperture = instrument.createDefaultAperture(L"");
    if (!aperture)
        throw std::runtime_error("No aperture specified for geometry and no default aperture for instrument "
                                 + vk::wstring_to_latin1_strict(instrument.getName()));
    BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::warning)
        << "No aperture diameter specified for geometry. Using default aperture.";
    return aperture;
}

// Reads one entry, Standard or Measurement alike, since both can be handled as a Standard. It may
// throw at any step; readMeasurement turns that into an unsupported measurement.
std::shared_ptr<vk::measurement::Measurement> readMeasurementOfCxf2(const cxf2::Standard& entry)
{
    const cxf2::Color& color = entry.get_Color();
    const cxf2::Device& device = entry.get_Device();
    const std::size_t count = color.size_ColorSpace();
    const auto instrument = readInstrumentCxf2(device, count);
    const auto aperture = readApertureCxf2(device, *instrument);

    // The measurement shares the instrument that the loop below adds geometries to, so they show
    // up in getInstrument() although they come later.
    auto measurement = std::make_shared<vk::measurement::Measurement>(
        vk::measurement::Measurement::InstrumentPointer(instrument), color.get_ColorName());
    // The first history entry is taken as the measurement time; without a history the time is not
    // set here.
    if (color.size_ChangeHistory() > 0)
        measurement->setDateTime(fromCxFDateTime(color.get_ChangeHistory(0)));

    for (std::size_t i = 0; i < count; ++i) {
        const cxf2::ColorSpace& space = color.get_ColorSpace(i);
        // One non-spectral colour space refuses the whole measurement, not just that sample.
        if (space.choice() != cxf2::ColorSpace::ColorSpaceSpectralChoice)
            throw std::runtime_error("Reading non-spectral data from CxF2 not supported!");
        const cxf2::ColorSpaceSpectral& spectral = space.get_ColorSpaceSpectral();
        // The sample takes the geometry kept by the instrument, not the one just read, so samples
        // with equal geometries share one object.
        const auto kept = instrument->emplaceGeometry(
            readGeometryCxf2(spectral.get_ColorSpaceSpecificationSpectrumSpectral(), aperture));
        auto spot = sharedGeometryCast<vk::measurement::SpotGeometry>(*kept);
        if (!spot)
            throw std::runtime_error("CxF2 reader supports only single spot geometries");
        measurement->addSample(vk::measurement::Measurement::SamplePointer(readSampleCxf2(spectral, std::move(spot))));
    }
    return measurement;
}

// The filter a standard illumination is written as.
int filterOfCxf2(const StandardIllumination& illumination)
{
    const vk::SmartEnumEntry* entry = illumination.entry();
    switch (entry->index) {
    case StandardIllumination::M0:
        return filterNoneCxf2;
    case StandardIllumination::M1:
        return filterD65Cxf2;
    case StandardIllumination::M2:
        return filterUVExcludedCxf2;
    // Same filter as M0; the polarisation flag set in writeGeometryCxf2 tells the two apart.
    case StandardIllumination::M3:
        return filterNoneCxf2;
    case StandardIllumination::Custom:
        return filterCustomCxf2;
    default:
        // Names the program does not know have the index after the last
        // value.
        if (entry->index == static_cast<std::int32_t>(std::size(vk::measurement::StandardIlluminationBase::names)))
            return filterUnknownCxf2;
        // Reached by a known illumination without a case above, such as Flash.
        throw std::runtime_error("unsupported standard illumination type");
    }
}

// Stores the geometry as the binding's choice, then the illumination as filter plus polarisation.
// Whatever CxF 2 has no place for throws and can leave the specification partly filled, which
// addMeasurement undoes by removing the entry.
void writeGeometryCxf2(const vk::measurement::Geometry& geometry, Cxf2Specification& specification)
{
    cxf2::GeometryChoice& choice = specification.get_GeometryChoice();
    if (const auto bidirectional = sharedGeometryCast<vk::measurement::BidirectionalSpotGeometry>(geometry)) {
        checkCxFResult(choice.set_UnknownGeometry(bidirectional->getPolarCoordinateString()));
    } else if (const auto annular = sharedGeometryCast<vk::measurement::AnnularSpotGeometry>(geometry)) {
        // Only the light angle is stored and the reader assumes a view angle of 0, so a 45/10
        // geometry would come back as 45/0.
        if (!annular->isRotationallySymmetric())
            throw std::runtime_error("annular geometry with slanted view not supported in CxF2");
        checkCxFResult(choice.set_Angle(annular->getLightAngle()));
    } else if (const auto sphere = sharedGeometryCast<vk::measurement::SphereGeometry>(geometry)) {
        if (sphere->isForTransmission())
            throw std::runtime_error("transmission sphere geometries are not supported in CxF2");
        const int value = sphere->isSpecularIncluded() ? cxf2::GeometryChoice::SpecularIncluded
                                                       : cxf2::GeometryChoice::SpecularExcluded;
        if (!choice.setenum_SphereGeometry(value))
            throw std::runtime_error("failed to set sphere geometry type");
    } else {
        throw std::runtime_error("unsupported sample geometry");
    }

    const Illumination& illumination = geometry.getIllumination();
    const auto* standard = std::get_if<StandardIllumination>(&illumination);
    // The default illumination is written as a nil filter, which keeps it apart in the document
    // from a filter stated as unknown. Both read back as the default.
    if (standard && *standard == StandardIllumination()) {
        specification.setnil_DeviceFilter();
    } else {
        if (!standard)
            throw std::runtime_error("custom illumination spectra are not supported");
        if (!specification.setenum_DeviceFilter(filterOfCxf2(*standard)))
            throw std::runtime_error("failed to set device filter");
    }
    // True for M3 alone and false otherwise; the reader looks at this flag before the filter.
    checkCxFResult(specification.set_DevicePolarization(standard && *standard == StandardIllumination::M3));
}

// Appends one point per wavelength. The sizes are compared before the first append because the
// loop runs over the wavelengths and indexes both vectors with the same i.
void writePointsCxf2(const Eigen::VectorXf& wavelengths, const Eigen::VectorXf& values, cxf2::ColorSpaceSpectral& spectral)
{
    if (values.size() != wavelengths.size())
        throw std::runtime_error("sample values do not match its wavelengths");
    for (Eigen::Index i = 0; i < wavelengths.size(); ++i) {
        checkCxFResult(spectral.append_ReflectancePoint());
        checkCxFResult(spectral.back_ReflectancePoint().set_Wavelength(wavelengths[i]));
        checkCxFResult(spectral.back_ReflectancePoint().set_Value(values[i]));
    }
}

// Finds the one aperture that the device element can hold for all samples; null means that no
// sample has one. Comparison is by isEqual, so separate objects of equal size pass, while radii 2
// and 3 in one measurement throw. The result is borrowed from the measurement, not owned.
const vk::measurement::Geometry::AperturePointer* commonApertureCxf2(const vk::measurement::Measurement& measurement)
{
    const vk::measurement::Geometry::AperturePointer* common = nullptr;
    for (const auto& sample : measurement) {
        const auto& aperture = sample->getGeometry()->getAperture();
        if (!common) {
            if (aperture)
                common = &aperture;
        } else if (!aperture || !aperture->isEqual(**common)) {
            throw std::runtime_error("CxF2 does not support different apertures per measurement sample");
        }
    }
    return common;
}

// Drops the fraction. The bound is 2 to the power 32, the first value a 32-bit unsigned integer
// cannot hold, and the test is negated so that a NaN is refused as well before the cast.
std::uint32_t wholeMillimetresCxf2(double diameter)
{
    if (!(diameter < 4294967296.0))
        throw std::runtime_error("aperture diameter too large for CxF2");
    return static_cast<std::uint32_t>(diameter);
}

} // namespace

CxF2ReadAdaptor::CxF2ReadAdaptor(std::unique_ptr<const cxf2::CxF> document) : document(std::move(document)) {}

// Defined here, where cxf2::CxF is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
CxF2ReadAdaptor::~CxF2ReadAdaptor() = default;

std::unique_ptr<CxFReadAdaptor> CxF2ReadAdaptor::open(const std::wstring& path)
{
    auto parsed = std::make_unique<cxf2::CxF>();
    if (parsed->unmarshal(path) != cxfrt::Success)
        return nullptr;
    return std::make_unique<CxF2ReadAdaptor>(std::move(parsed));
}

// Counts each entry's Measurements plus 1 for its Standard, so a Standard with two Measurements
// counts 3. It must cover the same entries as entry(), or an index below the count could fail
// there.
std::size_t CxF2ReadAdaptor::getMeasurementCount() const noexcept
{
    std::size_t count = 0;
    for (std::size_t c = 0; c < document->size_ColorQualityControl(); ++c) {
        const cxf2::ColorQualityControl& control = document->get_ColorQualityControl(c);
        for (std::size_t e = 0; e < control.size_StandardAndMeasurement(); ++e)
            count += control.get_StandardAndMeasurement(e).size_Measurement() + 1;
    }
    return count;
}

// Uses up the index while walking the entries. With two Measurements in the first entry, index 1
// is the second Measurement, index 2 drops to 0 and gives the Standard, and index 3 drops to 1,
// loses one more for the Standard and goes on as 0 in the next entry.
const cxf2::Standard& CxF2ReadAdaptor::entry(std::size_t index) const
{
    for (std::size_t c = 0; c < document->size_ColorQualityControl(); ++c) {
        const cxf2::ColorQualityControl& control = document->get_ColorQualityControl(c);
        for (std::size_t e = 0; e < control.size_StandardAndMeasurement(); ++e) {
            const cxf2::StandardAndMeasurement& both = control.get_StandardAndMeasurement(e);
            if (index < both.size_Measurement())
                return both.get_Measurement(index);
            index -= both.size_Measurement();
            if (index == 0)
                return both.get_Standard();
            --index;
        }
    }
    throw std::out_of_range("invalid measurement index");
}

std::wstring CxF2ReadAdaptor::getMeasurementName(std::size_t index) const
{
    return entry(index).get_Color().get_ColorName();
}

std::shared_ptr<vk::measurement::AnyMeasurement> CxF2ReadAdaptor::readMeasurement(std::size_t index) const
{
    // Looked up outside the try block, so a bad index still throws std::out_of_range to the
    // caller; only a failed conversion becomes an unsupported measurement.
    const cxf2::Standard& found = entry(index);
    try {
        return readMeasurementOfCxf2(found);
    } catch (...) {
        return createUnsupportedMeasurement(found.get_Color().get_ColorName(), std::current_exception());
    }
}

// Gives the document its header from the start, because the setters and addComment go straight to
// get_Preamble().get_Header().
CxF2WriteAdaptor::CxF2WriteAdaptor() : document(std::make_unique<cxf2::CxF>())
{
    cxf2::Header header;
    // Rounded down to the tick of DateTime, as the system clock may be finer.
    const auto now = std::chrono::floor<vk::measurement::DateTime::duration>(std::chrono::system_clock::now());
    checkCxFResult(header.append_ChangeHistory(toCxFDateTime(vk::measurement::DateTime(now))));
    cxf2::Preamble preamble;
    checkCxFResult(preamble.assign_Header(header));
    checkCxFResult(document->assign_Preamble(preamble));
    checkCxFResult(document->get_Preamble().get_Header().set_Creator(L"KELMIRO CxF2 Adaptor"));
    checkCxFResult(document->get_Preamble().get_Header().set_Name(L"KELMIRO CxF2 File"));
}

CxF2WriteAdaptor::~CxF2WriteAdaptor() = default;

void CxF2WriteAdaptor::setCreator(const std::wstring& creator)
{
    checkCxFResult(document->get_Preamble().get_Header().set_Creator(creator));
}

void CxF2WriteAdaptor::setCreatorVersion(const std::wstring& version)
{
    checkCxFResult(document->get_Preamble().get_Header().set_CreatorVersion(version));
}

void CxF2WriteAdaptor::setName(const std::wstring& name)
{
    checkCxFResult(document->get_Preamble().get_Header().set_Name(name));
}

void CxF2WriteAdaptor::addComment(const std::wstring& key, const std::wstring& text)
{
    // The header has a single comment string, so a further comment takes the old text and writes
    // it back extended.
    cxf2::Header& header = document->get_Preamble().get_Header();
    std::wstring comments = header.isset_Comments() ? header.get_Comments() + L"\n" : std::wstring();
    comments += key + L": " + text;
    checkCxFResult(header.set_Comments(comments));
}

// Refuses an empty measurement before touching the document, then hands over to appendMeasurement,
// which may throw at any stage. The count taken in between marks where the new entry starts, so
// the clean-up removes nothing older.
void CxF2WriteAdaptor::addMeasurement(const vk::measurement::Measurement& measurement)
{
    if (measurement.getSampleCount() == 0)
        throw std::runtime_error("measurement is empty");
    const std::size_t before = document->size_ColorQualityControl();
    try {
        appendMeasurement(measurement);
    } catch (...) {
        // A half-filled entry would be written as a measurement of its own.
        while (document->size_ColorQualityControl() > before)
            document->unset_ColorQualityControl(document->size_ColorQualityControl() - 1);
        throw;
    }
}

// Fills a new entry at the end of the document from the top down: name and time, device, then one
// colour space per sample. It can throw midway without tidying up, so it has to be called through
// addMeasurement.
void CxF2WriteAdaptor::appendMeasurement(const vk::measurement::Measurement& measurement)
{
    const std::wstring& name = measurement.getName();
    const cxfrt::DateTime dateTime = toCxFDateTime(measurement.getDateTime());

    checkCxFResult(document->append_ColorQualityControl());
    cxf2::ColorQualityControl& control = document->back_ColorQualityControl();
    checkCxFResult(control.set_Name(name));
    checkCxFResult(control.append_ChangeHistory(dateTime));
    checkCxFResult(control.append_StandardAndMeasurement());
    cxf2::Standard& standard = control.back_StandardAndMeasurement().get_Standard();

    // One Device serves all colour spaces of the entry, so the samples must agree on the aperture.
    const auto* aperture = commonApertureCxf2(measurement);

    cxf2::Device& device = standard.get_Device();
    const vk::measurement::DeviceDescription& instrument = measurement.getInstrument();
    // Empty texts are skipped, so the field stays unset instead of being set to an empty string.
    if (!instrument.getModel().empty())
        checkCxFResult(device.set_Model(instrument.getModel()));
    if (!instrument.getManufacturer().empty())
        checkCxFResult(device.set_Manufacturer(instrument.getManufacturer()));
    if (!instrument.getSerialNumber().empty())
        checkCxFResult(device.set_SerialNumber(instrument.getSerialNumber()));
    // CxF 2 keeps whole millimetres: 2.5 mm is stored as 2.
    if (aperture)
        checkCxFResult(device.get_DeviceSettings().set_Aperture(wholeMillimetresCxf2((*aperture)->getDiameter())));

    cxf2::Color& color = standard.get_Color();
    checkCxFResult(color.set_ColorName(name));
    checkCxFResult(color.append_ChangeHistory(dateTime));

    for (const auto& sample : measurement) {
        checkCxFResult(color.append_ColorSpace());
        const Eigen::VectorXf wavelengths = sample->getWavelengths();
        // Refuses samples without wavelengths and those that vary over their area. Because the
        // sample is uniform, the element (0, 0) used below stands for all of it.
        if (!sample->isUniform() || wavelengths.size() == 0)
            throw std::runtime_error("unsupported sample type (only uniform spectral samples)");
        cxf2::ColorSpaceSpectral& spectral = color.back_ColorSpace().get_ColorSpaceSpectral();
        Cxf2Specification& specification = spectral.get_ColorSpaceSpecificationSpectrumSpectral();
        if (sample->hasExplicitName())
            checkCxFResult(spectral.set_Name(sample->getName()));
        checkCxFResult(spectral.append_ChangeHistory(dateTime));
        checkCxFResult(specification.append_ChangeHistory(dateTime));
        // Written before the sample class is checked, so a sample that fails on both counts
        // reports its geometry.
        writeGeometryCxf2(*sample->getGeometry(), specification);

        if (const auto* reflectance = dynamic_cast<const vk::measurement::ReflectanceSample*>(sample.get())) {
            // Converted to a reflectance factor, the scale that readSampleCxf2 hands to
            // fromReflectanceFactor.
            writePointsCxf2(wavelengths, reflectance->getValueAsReflectanceFactor(0, 0), spectral);
            if (!specification.get_Spectrum().setenum_SpectrumType(cxf2::Spectrum::Reflectance))
                throw std::runtime_error("failed to set spectrum type");
        } else if (dynamic_cast<const vk::measurement::TransmittanceSample*>(sample.get())) {
            writePointsCxf2(wavelengths, sample->getValue(0, 0), spectral);
            if (!specification.get_Spectrum().setenum_SpectrumType(cxf2::Spectrum::Transmittance))
                throw std::runtime_error("failed to set spectrum type");
        } else {
            throw std::runtime_error("unsupported sample type (only reflectance or transmittance)");
        }
    }
}

// Judges a sample on its own. Rules that span a measurement, such as the common aperture, are
// checked only when the measurement is added.
bool CxF2WriteAdaptor::canWriteSample(const vk::measurement::Sample& sample) const
{
    if (!sample.isUniform() || !sample.isSpectral())
        return false;
    return !(dynamic_cast<const vk::measurement::TransmittanceSample*>(&sample)
             && dynamic_cast<const vk::measurement::SphereGeometry*>(sample.getGeometry().get()));
}

// Leaves the document unchanged, so more measurements can be added and the whole written again.
void CxF2WriteAdaptor::writeFile(const std::wstring& path) const
{
    const int result = document->writeFile(path);
    checkCxFWrite(result, document->lastErrorDetail());
}

} // namespace KELMIRO::cxf
