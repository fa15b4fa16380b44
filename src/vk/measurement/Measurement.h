#pragma once

#include "vk/base/not_null.h"
#include "vk/measurement/AnyMeasurement.h"
#include "vk/measurement/PrincipalMetadata.h"
#include "vk/serialization/ObjectArchiving.h"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vk::measurement {

class DeviceDescription;
class Sample;

// A measurement: the samples one instrument took of one specimen, in order.
class Measurement : public AnyMeasurement
{
public:
    using InstrumentPointer = vk::not_null<std::shared_ptr<const DeviceDescription>>;
    using SamplePointer = vk::not_null<std::shared_ptr<const Sample>>;
    using SampleList = std::vector<SamplePointer>;
    using const_iterator = SampleList::const_iterator;

    // The principal metadata takes the name and the current time.
    Measurement(InstrumentPointer instrument, std::wstring name);
    // The identifier (such as a file's object id) becomes the principal
    // metadata's identifying name.
    Measurement(InstrumentPointer instrument, std::wstring identifier, std::wstring name);
    // For reading: an empty instrument that the payload replaces.
    explicit Measurement(vk::serialization::unarchiving_t);
    Measurement(const Measurement&) = default;
    Measurement& operator=(const Measurement&) = default;
    ~Measurement() override;

    const std::wstring& getName() const override { return name; }
    void setName(std::wstring newName) { name = std::move(newName); }

    const DeviceDescription& getInstrument() const noexcept { return *instrument; }
    const InstrumentPointer& getSharedInstrumentPointer() const noexcept { return instrument; }

    const std::wstring& getIdentifier() const noexcept { return principalMetadata.name; }

    const metadata::PrincipalMetadata& getPrincipalMetadata() const noexcept { return principalMetadata; }
    void setPrincipalMetadata(metadata::PrincipalMetadata metadata) { principalMetadata = std::move(metadata); }
    DateTime getDateTime() const noexcept { return principalMetadata.dateTime; }
    void setDateTime(DateTime dateTime) noexcept { principalMetadata.dateTime = dateTime; }

    void addSample(SamplePointer sample) { samples.push_back(std::move(sample)); }
    void clearSamples() noexcept { samples.clear(); }
    virtual std::size_t getSampleCount() const noexcept { return samples.size(); }
    const SampleList& getSamples() const noexcept { return samples; }
    // Throws std::out_of_range for an index not below the count.
    const SamplePointer& getSample(std::size_t index) const;
    // The samples whose geometry has this name, in order.
    SampleList getSamplesByGeometryName(const std::wstring& geometryName) const;
    const_iterator begin() const noexcept { return samples.begin(); }
    const_iterator end() const noexcept { return samples.end(); }

    // Version 2: the measurement base; name; instrument; principal metadata;
    // samples. Version 1 carried the date and time instead of the principal
    // metadata.
    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

private:
    std::wstring name;
    InstrumentPointer instrument;
    metadata::PrincipalMetadata principalMetadata;
    SampleList samples;
};

// The wavelengths the spectral samples share: vk::getCommonWavelengths
// folded over them in order. Empty without a spectral sample; with
// requireAllSpectral also when any sample is not spectral (trichromatic
// images beside spectral spots are skipped otherwise).
Eigen::VectorXf getCommonWavelengths(const Measurement::SampleList& samples, bool requireAllSpectral);

} // namespace vk::measurement

template <>
struct vk::serialization::ObjectSize<vk::measurement::Measurement> : std::integral_constant<std::uint64_t, 152>
{
};
