/*
 * Supplies the defaults an importer keeps unless it overrides them, namely file input, an
 * adaptable layout and no extension, and the process-wide registry of importer factories.
 */
#include "import/Importer.h"

#include "utils/logging/LoggingSetup.h"

#include <stdexcept>

namespace KELMIRO::import {

Importer::Importer() : logger(boost::log::keywords::channel = base::logging::EChannel(L"import"))
{
    utils::loggingSetup();
}

Importer::~Importer() = default;

bool Importer::takesDirectory() const
{
    return false;
}

bool Importer::adaptsInput() const
{
    return true;
}

std::wstring Importer::fileExtension() const
{
    return {};
}

ImporterRegistry& ImporterRegistry::instance()
{
    static ImporterRegistry registry;
    return registry;
}

void ImporterRegistry::registerImporter(const std::string& name, Factory factory)
{
    // Checked first because emplace would silently keep the old factory for a name already
    // present.
    if (factories.count(name) != 0)
        throw std::invalid_argument("name already registered");
    factories.emplace(name, std::move(factory));
}

std::vector<std::string> ImporterRegistry::names() const
{
    // The map is sorted by key, so the names come out in order whatever the order of registration.
    std::vector<std::string> result;
    for (const auto& entry : factories)
        result.push_back(entry.first);
    return result;
}

} // namespace KELMIRO::import
