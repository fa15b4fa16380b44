#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fitting/carpaint/SamplePreparation.h"

namespace vk::measurement {
class DeviceDescription;
class FixedGeometryDeviceDescription;
class Measurement;
} // namespace vk::measurement

namespace KELMIRO::fitting::carpaint::v2 {

using DeviceOptions = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
using FixedGeometryDevicePtr = std::shared_ptr<vk::measurement::FixedGeometryDeviceDescription>;

// A device a measurement can be reduced to, as if that device had taken it.
class SupportedDeviceInterface
{
public:
    virtual ~SupportedDeviceInterface();

    // The model name as the measuring library spells it; what users give as
    // the target device.
    virtual std::wstring name() const = 0;
    // A new description of the model; options are what the model needs
    // beyond a serial number (the Orvanox's image width and height).
    virtual FixedGeometryDevicePtr createDescription(const std::wstring& serialNumber,
                                                     const DeviceOptions& options) const = 0;
    // The description is of this model's class, or a plain multi-angle
    // description carrying this model's name (any letter case).
    virtual bool matches(const std::shared_ptr<const vk::measurement::DeviceDescription>& description) const = 0;
};

// The seven supported devices, in a fixed order; built once and only read.
const std::vector<std::shared_ptr<const SupportedDeviceInterface>>& supportedVirtualDevices();

// The description of the first supported device whose name equals `name`
// ignoring case; empty when there is none.
FixedGeometryDevicePtr findVirtualDevice(const std::wstring& name, const std::wstring& serialNumber,
                                         const DeviceOptions& options);

// Drops highlight samples (removeHighlightSamples), then keeps only the
// samples of the target device's geometries. An unknown target device throws
// std::runtime_error "Unsupported target constraint device".
void downstripMeasurement(vk::measurement::Measurement& measurement, SamplePreparationOptions options);

// Keeps the samples of a bidirectional geometry more than maxAspecularDegrees
// away from the specular direction, in order; returns how many went.
std::size_t dropHighlightSamples(vk::measurement::Measurement& measurement, double maxAspecularDegrees);

// Keeps the samples that one of the device's geometries matches by kind
// (image or spot) and exact name; returns how many went.
std::size_t keepSamplesOfDevice(vk::measurement::Measurement& measurement,
                                const vk::measurement::FixedGeometryDeviceDescription& description);

} // namespace KELMIRO::fitting::carpaint::v2
