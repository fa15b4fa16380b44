/*
 * Turns a device name into a description of that device and cuts a measurement down to the samples
 * such a device would have taken. A fixed table holds one adapter object per model;
 * findVirtualDevice walks it by name, and the adapter found builds the description.
 * downstripMeasurement drops highlight samples first, then looks up the target device and keeps
 * the samples whose geometry it lists. Both filters go through keepSamplesWhere, which changes the
 * caller's measurement in place. An exception from the device step therefore leaves the highlight
 * samples already removed.
 */
#include "fitting/carpaint/VirtualDevices.h"

#include <cmath>
#include <functional>
#include <locale>
#include <stdexcept>

#include <boost/log/sources/record_ostream.hpp>

#include "utils/StringEncoding.h"
#include "utils/logging/Logger.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/DV6xDeviceDescription.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/Sample.h"

namespace KELMIRO::fitting::carpaint::v2 {

namespace {

using base::logging::ESeverity;
using namespace vk::measurement;

// Compares character by character, so a case change that alters the length of a text is not seen
// as equal.
bool equalIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    // Must come first: the loop indexes b with positions of a.
    if (a.size() != b.size())
        return false;
    // A default-constructed locale is the current global one, which decides how letters outside
    // the basic set are folded.
    const std::locale locale;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(a[i], locale) != std::tolower(b[i], locale))
            return false;
    return true;
}

// A class derived from Description passes as well. A null description fails both casts and gives
// false, because the && stops before getName() is called.
template <class Description>
bool matchesDescription(const std::shared_ptr<const DeviceDescription>& description, const std::wstring& name)
{
    if (dynamic_cast<const Description*>(description.get()) != nullptr)
        return true;
    // Descriptions of the general class carry their model only in the name, so L"dvt44" on such an
    // object matches the DVT44 adapter.
    return dynamic_cast<const MultiAngleDeviceDescription*>(description.get()) != nullptr
        && equalIgnoringCase(description->getName(), name);
}

// Adapter for models whose name comes from a static getModelName. The index is a plain int so that
// enumerators of different families (DVTx and DV2C) can be arguments of the same template.
template <class Description, class InstrumentType, int index>
class SupportedGenericMultiAngleDevice final : public SupportedDeviceInterface
{
public:
    std::wstring name() const override
    {
        // Casts the int back to the family's own enumeration; no description has to be built to
        // get the name.
        return Description::getModelName(InstrumentType(typename InstrumentType::value_type(index)));
    }
    FixedGeometryDevicePtr createDescription(const std::wstring& serialNumber, const DeviceOptions&) const override
    {
        return std::make_shared<Description>(serialNumber);
    }
    bool matches(const std::shared_ptr<const DeviceDescription>& description) const override
    {
        return matchesDescription<Description>(description, name());
    }
};

// Adapter for descriptions that take only a serial number and give their name through the object.
template <class Description> class SupportedGenericDV61Device final : public SupportedDeviceInterface
{
public:
    // Builds a throwaway description on each call, and findVirtualDevice calls this for each entry
    // it passes.
    std::wstring name() const override { return Description(L"").getName(); }
    FixedGeometryDevicePtr createDescription(const std::wstring& serialNumber, const DeviceOptions&) const override
    {
        return std::make_shared<Description>(serialNumber);
    }
    bool matches(const std::shared_ptr<const DeviceDescription>& description) const override
    {
        return matchesDescription<Description>(description, name());
    }
};

// Written out by hand because the model is a constructor argument of DV2DeviceDescription, not a
// class of its own.
class SupportedDeviceQuikordGO final : public SupportedDeviceInterface
{
public:
    std::wstring name() const override
    {
        // The 5 ends up in the name: users have to give "Quikord GO 5", in any case, and the name
        // without the number is not found.
        return DV2DeviceDescription::getModelName(DV2DeviceDescription::quikordGO, 5);
    }
    FixedGeometryDevicePtr createDescription(const std::wstring& serialNumber, const DeviceOptions&) const override
    {
        return std::make_shared<DV2DeviceDescription>(DV2DeviceDescription::quikordGO, serialNumber);
    }
    bool matches(const std::shared_ptr<const DeviceDescription>& description) const override
    {
        return matchesDescription<DV2DeviceDescription>(description, name());
    }
};

// The one adapter that reads DeviceOptions; the others ignore them.
class SupportedDeviceOrvanox final : public SupportedDeviceInterface
{
public:
    // The resolution of the Orvanox flake camera that measurements come with
    // unless the caller knows better.
    static constexpr std::uint64_t defaultWidth = 478;
    static constexpr std::uint64_t defaultHeight = 371;

    std::wstring name() const override { return createDescription(L"(unknown)", std::nullopt)->getName(); }
    FixedGeometryDevicePtr createDescription(const std::wstring& serialNumber,
                                             const DeviceOptions& options) const override
    {
        // The pair is replaced as a whole, width first: without options it is 478 by 371, and a
        // caller cannot override just one of the two.
        const auto [width, height] = options.value_or(std::make_pair(defaultWidth, defaultHeight));
        return std::make_shared<HGTOrvanoxDeviceDescription>(serialNumber, width, height);
    }
    bool matches(const std::shared_ptr<const DeviceDescription>& description) const override
    {
        return matchesDescription<HGTOrvanoxDeviceDescription>(description, name());
    }
};

// Exact and case-sensitive, unlike the comparison of device names.
bool sameName(const Geometry& a, const Geometry& b)
{
    return a.getName() == b.getName();
}

// Sorts the sample's geometry into image or spot once, then looks for a candidate of the same kind
// and name. A geometry of neither kind gives false, and so does an empty geometry list.
bool deviceHasGeometryOf(const FixedGeometryDeviceDescription& description, const Geometry& geometry)
{
    const bool image = dynamic_cast<const ImageGeometry*>(&geometry) != nullptr;
    const bool spot = dynamic_cast<const BidirectionalSpotGeometry*>(&geometry) != nullptr;
    for (const auto& candidate : description.getGeometries()) {
        // The kind has to agree because an image and a spot can share a name such as r45as25,
        // while a device may offer just one of them.
        if (image) {
            if (dynamic_cast<const ImageGeometry*>(candidate.get()) != nullptr && sameName(*candidate, geometry))
                return true;
        } else if (spot && dynamic_cast<const BidirectionalSpotGeometry*>(candidate.get()) != nullptr
                   && sameName(*candidate, geometry)) {
            return true;
        }
    }
    return false;
}

// Rebuilds the sample list only when something goes, so an untouched
// measurement keeps its list as it was.
std::size_t keepSamplesWhere(Measurement& measurement, const std::function<bool(const Sample&)>& keep)
{
    // The survivors are gathered before the measurement is touched, so the loop never runs over a
    // list that is being changed.
    Measurement::SampleList kept;
    kept.reserve(measurement.getSampleCount());
    for (const auto& sample : measurement)
        if (keep(*sample))
            kept.push_back(sample);
    // kept is a subset of the samples, so this unsigned difference cannot wrap.
    const std::size_t removed = measurement.getSampleCount() - kept.size();
    // kept still holds the surviving samples when the list is cleared, and adding them back front
    // to back preserves their order.
    if (removed > 0) {
        measurement.clearSamples();
        for (auto& sample : kept)
            measurement.addSample(std::move(sample));
    }
    return removed;
}

std::string utf8(const std::wstring& text)
{
    return KELMIRO::utils::toNarrowString(text, KELMIRO::utils::StringEncoding::AnsiCodePage);
}

} // namespace

SupportedDeviceInterface::~SupportedDeviceInterface() = default;

const std::vector<std::shared_ptr<const SupportedDeviceInterface>>& supportedVirtualDevices()
{
    // Filled on the first call; C++ makes the initialisation of a local static thread-safe. The
    // order counts: findVirtualDevice takes the first match, and the unit test checks names by
    // index.
    static const std::vector<std::shared_ptr<const SupportedDeviceInterface>> devices = {
        std::make_shared<SupportedGenericMultiAngleDevice<DVT44DeviceDescription, DVTxDeviceDescription::InstrumentType,
                                                          DVTxInstrumentTypeBase::DVT44>>(),
        std::make_shared<SupportedGenericDV61Device<DV61DeviceDescription>>(),
        std::make_shared<SupportedGenericDV61Device<DV61UnofficialGeometriesDeviceDescription>>(),
        std::make_shared<SupportedGenericMultiAngleDevice<
            QuikordXIDeviceDescription, DVTxDeviceDescription::InstrumentType, DVTxInstrumentTypeBase::QuikordXI>>(),
        std::make_shared<SupportedDeviceQuikordGO>(),
        std::make_shared<SupportedGenericMultiAngleDevice<
            HGTColvaneDeviceDescription, DV2CDeviceDescription::InstrumentType, DV2CInstrumentTypeBase::HGTColvane>>(),
        std::make_shared<SupportedDeviceOrvanox>(),
    };
    return devices;
}

FixedGeometryDevicePtr findVirtualDevice(const std::wstring& name, const std::wstring& serialNumber,
                                         const DeviceOptions& options)
{
    for (const auto& device : supportedVirtualDevices())
        if (equalIgnoringCase(device->name(), name))
            return device->createDescription(serialNumber, options);
    // Not an error at this level; downstripMeasurement turns the null into an exception.
    return nullptr;
}

void downstripMeasurement(Measurement& measurement, SamplePreparationOptions options)
{
    // Samples up to and including 10 degrees from the specular direction go, and with them those
    // without a bidirectional geometry.
    if (options.removeHighlightSamples) {
        const std::size_t n = dropHighlightSamples(measurement, 10.0);
        if (n > 0)
            BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
                << "Removed " << n << " highlight samples from measurement.";
    }
    // No target device means that only the highlight step was wanted.
    if (options.targetDevice.empty())
        return;
    // Serial number and options are placeholders, since only the geometry list of this description
    // is used.
    const auto description = findVirtualDevice(options.targetDevice, L"(unknown)", std::nullopt);
    // The log entry names the device; the exception text is fixed and does not.
    if (!description) {
        BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::error)
            << "Could not downstrip measurement to match geometries. Unsupported virtual device '"
            << utf8(options.targetDevice) << "'";
        throw std::runtime_error("Unsupported target constraint device");
    }
    // A device that makes its geometries on demand (the DV61) has no list
    // to keep samples by: every sample would go and the fit fail later.
    if (description->getGeometries().empty())
        throw std::runtime_error("Target constraint device '" + utf8(options.targetDevice)
                                 + "' has no known geometry list to match the measurement against");
    // Logged below even when n is 0, unlike the highlight count.
    const std::size_t n = keepSamplesOfDevice(measurement, *description);
    BOOST_LOG_SEV(KELMIRO::logger(), ESeverity::debug)
        << "Removed " << n << " samples in order to match geometries of virtual device '" << utf8(options.targetDevice)
        << "'";
}

std::size_t dropHighlightSamples(Measurement& measurement, double maxAspecularDegrees)
{
    return keepSamplesWhere(measurement, [maxAspecularDegrees](const Sample& sample) {
        // The cast gives null for other kinds of geometry, which have no aspecular angle to judge
        // by, so those samples are dropped.
        const auto* geometry = dynamic_cast<const BidirectionalGeometry*>(sample.getGeometry().get());
        if (geometry == nullptr)
            return false;
        const double aspecular = geometry->getThetaAspecularCoordinates(ThetaAspecularConvention::Standard).aspecular;
        // The sign only tells the side of the specular direction: -25 counts as 25 and stays,
        // -9.99 counts as 9.99 and goes.
        return std::abs(aspecular) > maxAspecularDegrees;
    });
}

std::size_t keepSamplesOfDevice(Measurement& measurement, const FixedGeometryDeviceDescription& description)
{
    // Capturing by reference is enough, as keepSamplesWhere finishes with the predicate before it
    // returns.
    return keepSamplesWhere(measurement, [&description](const Sample& sample) {
        return deviceHasGeometryOf(description, *sample.getGeometry());
    });
}

} // namespace KELMIRO::fitting::carpaint::v2
