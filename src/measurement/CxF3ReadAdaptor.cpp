/*
 * Turns the objects of a CxF 3 document into measurements. The constructor builds an index over
 * the loaded document, and readMeasurement works from both: it groups an object's colour values,
 * resolves the single instrument behind them, picks one value per group and adds gloss samples
 * last. Access to an object goes through one bounds-checked helper. A bad index is reported by
 * exception, while content that can't be converted comes back as an unsupported measurement
 * carrying the error.
 */
#include "measurement/CxF3ReadAdaptor.h"

#include "cxf/CxF3.h"
#include "measurement/ColorSpecificationIndex.h"
#include "measurement/ColorValueView.h"
#include "measurement/CxFCommon.h"
#include "measurement/CxFLogger.h"
#include "measurement/detail/Utf16Order.h"
#include "vk/base/StringConversions.h"
#include "vk/base/Utf8.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/FixedGeometryDeviceDescription.h"
#include "vk/measurement/GlossSample.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SpotGeometry.h"
#include "vk/measurement/TransmittanceSample.h"
#include "vk/measurement/UnsupportedMeasurement.h"

#include <boost/log/sources/record_ostream.hpp>

#include <map>
#include <stdexcept>
#include <vector>

namespace KELMIRO::cxf {
namespace {

using vk::measurement::Sample;

// The colour values of one object with the same specification and name.
struct GroupKey
{
    std::wstring id;
    std::optional<std::wstring> name;
};

// Strict weak ordering by id, then by name, with an unnamed key before a named one of the same id.
// It decides which values share a group and also the order in which samples enter the measurement.
struct GroupKeyLess
{
    bool operator()(const GroupKey& left, const GroupKey& right) const noexcept
    {
        const detail::Utf16Less less;
        if (less(left.id, right.id))
            return true;
        if (less(right.id, left.id))
            return false;
        // At least one name is missing here. No name against "A" gives true and the reverse gives
        // false; two missing names give false both ways, so unnamed values of one id fall into the
        // same group.
        if (!left.name || !right.name)
            return !left.name && right.name;
        return less(*left.name, *right.name);
    }
};

using Groups = std::map<GroupKey, std::vector<ColorValueView>, GroupKeyLess>;

// Builds the sample for a chosen value, taking geometry and spectrum from the index by the value's
// specification id. A value without spectral data, or one that is neither reflectance nor
// transmittance, throws, which makes readMeasurement give up the whole object.
std::shared_ptr<Sample> sampleOf(const ColorValueView& value, const ColorSpecificationIndex& index)
{
    const std::wstring id = value.colorSpecificationId();
    const auto geometry = index.geometryOf(id);
    const auto values = value.spectralValues();
    std::shared_ptr<Sample> sample;
    if (values && value.isReflectance())
        sample = vk::measurement::ReflectanceSample::fromReflectanceFactor(index.spectrumOf(id, *values), geometry);
    else if (values && value.isTransmittance())
        sample = std::make_shared<vk::measurement::TransmittanceSample>(index.spectrumOf(id, *values), geometry);
    else
        throw std::runtime_error("unsupported sample type for color value \"" + vk::wstring_to_latin1_strict(id)
                                 + "\"");
    if (const auto name = value.name())
        sample->setName(*name);
    return sample;
}

// The aperture of the first sample when every sample has one equal to it.
std::shared_ptr<const vk::measurement::geometry::Aperture>
commonAperture(const vk::measurement::Measurement::SampleList& samples)
{
    if (samples.empty())
        return nullptr;
    // One missing aperture, here or in the loop, is enough for a null result: a partly known
    // aperture does not count as common.
    const auto& first = samples.front()->getGeometry()->getAperture();
    if (!first)
        return nullptr;
    for (const auto& sample : samples) {
        const auto& aperture = sample->getGeometry()->getAperture();
        if (!aperture || !aperture->isEqual(*first))
            return nullptr;
    }
    return first;
}

} // namespace

// A failed unmarshal yields null rather than an exception, so the caller must test the result
// before using it.
std::unique_ptr<CxFReadAdaptor> CxF3ReadAdaptor::open(const std::wstring& path)
{
    auto document = std::make_unique<cc::CxF>();
    if (document->unmarshal(path) != cxfrt::Success)
        return nullptr;
    return std::make_unique<CxF3ReadAdaptor>(std::move(document));
}

// The parameter hides the member of the same name and is already moved from when the index is
// built, hence this->document. The document member has to be initialised before the index, as the
// class declares them.
CxF3ReadAdaptor::CxF3ReadAdaptor(std::unique_ptr<cc::CxF> document)
    : document(std::move(document))
    , index(std::make_unique<ColorSpecificationIndex>(*this->document))
{
}

CxF3ReadAdaptor::~CxF3ReadAdaptor() = default;

const cc::Object& CxF3ReadAdaptor::object(std::size_t index) const
{
    // The const reference selects the const getters; the unique_ptr alone would hand out a mutable
    // document even in a const method.
    const cc::CxF& cxf = *document;
    if (!cxf.isset_Resources() || !cxf.get_Resources().isset_ObjectCollection())
        throw std::out_of_range("cxf has no objects");
    const cc::ObjectCollection& objects = cxf.get_Resources().get_ObjectCollection();
    // Indices are zero-based: with 3 objects, 0 to 2 pass and 3 throws.
    if (index >= objects.size_Object())
        throw std::out_of_range("invalid measurement index");
    return objects.get_Object(index);
}

// Makes the same checks as object() but reports a missing section as 0, since it must not throw.
std::size_t CxF3ReadAdaptor::getMeasurementCount() const noexcept
{
    const cc::CxF& cxf = *document;
    if (!cxf.isset_Resources() || !cxf.get_Resources().isset_ObjectCollection())
        return 0;
    return cxf.get_Resources().get_ObjectCollection().size_Object();
}

std::wstring CxF3ReadAdaptor::getMeasurementName(std::size_t index) const
{
    return object(index).get_Name();
}

std::shared_ptr<vk::measurement::AnyMeasurement> CxF3ReadAdaptor::readMeasurement(std::size_t index) const
{
    // Stays outside the try block so that std::out_of_range reaches the caller instead of becoming
    // an unsupported measurement.
    const cc::Object& source = object(index);
    try {
        Groups groups;
        if (source.isset_ColorValues()) {
            const cc::ColorValues& values = source.get_ColorValues();
            for (std::size_t i = 0; i < values.size_ColorValue(); ++i) {
                const ColorValueView value(values.get_ColorValue(i));
                groups[GroupKey{value.colorSpecificationId(), value.name()}].push_back(value);
            }
        }
        // Also reached by an object that has only Gloss elements, because those are not looked at
        // until colour samples exist.
        if (groups.empty())
            throw std::runtime_error("Measurement has no color samples");

        // All groups must resolve to one instrument before the measurement is created. The
        // comparison is by pointer, so two instruments with equal content still count as
        // different.
        ColorSpecificationIndex::InstrumentPointer instrument;
        for (const auto& [key, values] : groups) {
            const auto& candidate = this->index->instrumentOf(key.id);
            if (!instrument)
                instrument = candidate;
            else if (candidate != instrument)
                throw std::runtime_error("Measurement samples refer to different instruments");
        }
        if (!instrument)
            throw std::runtime_error("Color specs define ambiguous instruments");

        auto measurement = std::make_shared<vk::measurement::Measurement>(
            vk::measurement::Measurement::InstrumentPointer(
                std::shared_ptr<const vk::measurement::DeviceDescription>(instrument)),
            source.get_Id(), source.get_Name());
        measurement->setDateTime(fromCxFDateTime(source.get_CreationDate()));

        for (const auto& [key, values] : groups) {
            // Linear search for the best-ranked value; a tie keeps the one that comes first in the
            // object. With three values where the first ranks after the second and the second not
            // after the third, selected goes 0, 1, 1 and the log, counting from one, says 2.
            std::size_t selected = 0;
            for (std::size_t i = 1; i < values.size(); ++i)
                if (values[selected].ranksAfter(values[i]))
                    selected = i;
            if (values.size() > 1)
                BOOST_LOG_SEV(cxfLogger(), base::logging::ESeverity::debug)
                    << "found " << values.size() << " alternative values for color spec \"" << vk::toUtf8(key.id)
                    << "\" and name \"" << (key.name ? vk::toUtf8(*key.name) : std::string("[unnamed]"))
                    << "\".Selecting value " << selected + 1;
            measurement->addSample(std::shared_ptr<const Sample>(sampleOf(values[selected], *this->index)));
        }

        if (source.isset_PhysicalAttributes()) {
            // Has to be taken before gloss samples are added, so that only the colour samples
            // decide the aperture handed to each gloss sample.
            const auto aperture = commonAperture(measurement->getSamples());
            const cc::PhysicalAttributes& attributes = source.get_PhysicalAttributes();
            std::vector<std::shared_ptr<vk::measurement::GlossSample>> glossSamples;
            for (std::size_t i = 0; i < attributes.size_Gloss(); ++i)
                glossSamples.push_back(readGlossSample(attributes.get_Gloss(i), *instrument, aperture));
            for (auto& sample : glossSamples)
                measurement->addSample(std::shared_ptr<const Sample>(std::move(sample)));
        }
        return measurement;
    } catch (...) {
        // Whatever was thrown above, from a missing spectrum to a failed date conversion, ends
        // here. The partly filled measurement is dropped and the exception is kept with the
        // object's name, so one unreadable object does not stop a caller from reading the others.
        return createUnsupportedMeasurement(source.get_Name(), std::current_exception());
    }
}

} // namespace KELMIRO::cxf
