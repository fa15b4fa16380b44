#include "import/ImporterRegistration.h"

#include "import/TelAppDirectoryImporter.h"

#include <mutex>

namespace KELMIRO::import {

std::vector<ImporterEntry> builtInImporters()
{
    std::vector<ImporterEntry> entries;
    entries.push_back({"Tel App", [] { return std::make_unique<TelAppDirectoryImporter>(); }});
    entries.push_back({"CxF+EXR", [] { return std::make_unique<CxFAndExrDirectoryImporter>(); }});
    return entries;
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
