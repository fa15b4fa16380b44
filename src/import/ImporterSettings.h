#pragma once

#include "utils/DynamicSettings.h"
#include "vk/serialization/Forward.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

namespace vk::measurement {
class Measurement;
class Sample;
} // namespace vk::measurement

namespace KELMIRO::import {

// The settings of a material source and its importer: the values and
// choices of the dynamic settings, and shared inputs by key (a measurement
// or a sample, such as a backing sample). An input may be an empty pointer.
class ImporterSettings : public utils::DynamicSettings<std::string>
{
public:
    using SharedInput =
        std::variant<std::shared_ptr<const vk::measurement::Measurement>, std::shared_ptr<const vk::measurement::Sample>>;
    using InputMap = std::map<std::string, SharedInput>;

    // The keys every source and importer use.
    static const std::string& keyRepresentation();
    static const std::string& keyClearCoat();
    static const std::string& keyIOR();
    static const std::string& keyEncodeRGB();
    static const std::string& keyF0();
    static const std::string& keyFlakeTextureSize();
    static const std::string& keyFlakeTextureAL();
    static const std::string& keyFlakeTextureThetaIComp();
    static const std::string& keyRoughness();
    static const std::string& keySpecularCoefficient();
    static const std::string& keySpatialFitExperimental();
    static const std::string& keySpatialFitPreferLegacyFitter();
    static const std::string& keySpatialFitPreferClusterFitter();
    static const std::string& keyTranslucentThickness();
    static const std::string& keyWhiteBacking();
    static const std::string& keyBlackBacking();
    static const std::string& keyConfigDir();

    // A setting of either table.
    using ValueOrObject = std::variant<utils::SettingValue, SharedInput>;

    // Inserts the key or replaces its input.
    void setObject(const std::string& key, SharedInput input);
    // setValue or setObject, by the kind held.
    void set(const std::string& key, const ValueOrObject& entry);
    // The key's input when it has one, else its value; false when neither.
    bool get(const std::string& key, ValueOrObject& entry) const;
    // The sample stored under the key; empty when the key holds none.
    std::shared_ptr<const vk::measurement::Sample> getSample(const std::string& key) const;

    // In key order.
    const InputMap& objects() const noexcept { return inputs; }

    // Version 1: the dynamic settings, then the inputs (count, then key,
    // alternative index and pointer per entry in key order). Only written.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;

private:
    InputMap inputs;
};

} // namespace KELMIRO::import
