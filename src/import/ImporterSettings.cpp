/*
 * Keeps the shared inputs of an import beside the plain values of the base class and gives access
 * to both by key. The two tables are separate, so one key can be present in each. Reads through
 * get look at the inputs first and fall back to the values, and archive writes the tables one
 * after the other.
 */
#include "import/ImporterSettings.h"

#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/serialization/Values.h"

namespace KELMIRO::import {

// Like the other keys, a function-local static: it is built on first use, so static initialisers
// elsewhere can call it, and the returned reference stays valid afterwards.
const std::string& ImporterSettings::keyRepresentation()
{
    static const std::string key = "Representation";
    return key;
}

const std::string& ImporterSettings::keyClearCoat()
{
    static const std::string key = "ClearCoat";
    return key;
}

const std::string& ImporterSettings::keyIOR()
{
    static const std::string key = "IOR";
    return key;
}

const std::string& ImporterSettings::keyEncodeRGB()
{
    static const std::string key = "EncodeRGB";
    return key;
}

const std::string& ImporterSettings::keyF0()
{
    static const std::string key = "F0";
    return key;
}

const std::string& ImporterSettings::keyFlakeTextureSize()
{
    static const std::string key = "FlakeTextureSize";
    return key;
}

const std::string& ImporterSettings::keyFlakeTextureAL()
{
    static const std::string key = "FlakeTextureAL";
    return key;
}

const std::string& ImporterSettings::keyFlakeTextureThetaIComp()
{
    static const std::string key = "FlakeTextureThetaIComp";
    return key;
}

const std::string& ImporterSettings::keyRoughness()
{
    static const std::string key = "Roughness";
    return key;
}

const std::string& ImporterSettings::keySpecularCoefficient()
{
    static const std::string key = "SpecularCoefficient";
    return key;
}

const std::string& ImporterSettings::keySpatialFitExperimental()
{
    static const std::string key = "SpatialFitExperimental";
    return key;
}

const std::string& ImporterSettings::keySpatialFitPreferLegacyFitter()
{
    static const std::string key = "SpatialFitPreferLegacyFitter";
    return key;
}

const std::string& ImporterSettings::keySpatialFitPreferClusterFitter()
{
    static const std::string key = "SpatialFitPreferClusterFitter";
    return key;
}

const std::string& ImporterSettings::keyTranslucentThickness()
{
    static const std::string key = "TranslucentThickness";
    return key;
}

const std::string& ImporterSettings::keyWhiteBacking()
{
    static const std::string key = "WhiteBacking";
    return key;
}

const std::string& ImporterSettings::keyBlackBacking()
{
    static const std::string key = "BlackBacking";
    return key;
}

const std::string& ImporterSettings::keyConfigDir()
{
    static const std::string key = "ConfigDir";
    return key;
}

void ImporterSettings::setObject(const std::string& key, SharedInput input)
{
    // Replaces an existing input, where emplace would keep the old one. A plain value under the
    // same key is left alone, but get then returns the input.
    inputs.insert_or_assign(key, std::move(input));
}

void ImporterSettings::set(const std::string& key, const ValueOrObject& entry)
{
    // Only the table matching the held kind changes. Setting a value does not remove an input
    // stored under the same key, and that input still wins in get.
    if (const auto* value = std::get_if<utils::SettingValue>(&entry))
        setValue(key, *value);
    else
        setObject(key, std::get<SharedInput>(entry));
}

bool ImporterSettings::get(const std::string& key, ValueOrObject& entry) const
{
    // Presence of the key decides, not the pointer: a backing stored as an empty pointer returns
    // true with a null input, and a value of the same key is not consulted.
    if (const auto found = inputs.find(key); found != inputs.end()) {
        entry = found->second;
        return true;
    }
    utils::SettingValue value;
    // The entry is left untouched when neither table has the key.
    if (!tryGetValue(key, value))
        return false;
    entry = std::move(value);
    return true;
}

std::shared_ptr<const vk::measurement::Sample> ImporterSettings::getSample(const std::string& key) const
{
    const auto found = inputs.find(key);
    if (found == inputs.end())
        return nullptr;
    // A measurement stored under the key also gives null, so a null result does not prove that the
    // key is absent.
    if (const auto* sample = std::get_if<std::shared_ptr<const vk::measurement::Sample>>(&found->second))
        return *sample;
    return nullptr;
}

void ImporterSettings::archive(vk::serialization::Archiver& archiver) const
{
    // The cast selects the base class part, so the inputs have to be written separately. Their
    // place after it is part of the archive format.
    vk::serialization::write(archiver, static_cast<const utils::DynamicSettings<std::string>&>(*this));
    vk::serialization::write(archiver, inputs);
}

} // namespace KELMIRO::import
