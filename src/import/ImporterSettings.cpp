#include "import/ImporterSettings.h"

#include "vk/measurement/Measurement.h"
#include "vk/measurement/Sample.h"
#include "vk/serialization/Values.h"

namespace KELMIRO::import {

void ImporterSettings::setObject(const std::string& key, SharedInput input)
{
    inputs.insert_or_assign(key, std::move(input));
}

std::shared_ptr<const vk::measurement::Sample> ImporterSettings::getSample(const std::string& key) const
{
    const auto found = inputs.find(key);
    if (found == inputs.end())
        return nullptr;
    if (const auto* sample = std::get_if<std::shared_ptr<const vk::measurement::Sample>>(&found->second))
        return *sample;
    return nullptr;
}

void ImporterSettings::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const utils::DynamicSettings<std::string>&>(*this));
    vk::serialization::write(archiver, inputs);
}

} // namespace KELMIRO::import
