#include "import/ImporterRegistration.h"

#include <mutex>

namespace KELMIRO::import {

std::vector<ImporterEntry> builtInImporters()
{
    return {};
}

void registerImporters()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ImporterRegistry& registry = ImporterRegistry::instance();
        for (ImporterEntry& entry : builtInImporters())
            registry.registerImporter(entry.name, std::move(entry.factory));
    });
}

} // namespace KELMIRO::import
