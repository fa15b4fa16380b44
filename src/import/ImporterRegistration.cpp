#include "import/ImporterRegistration.h"

#include "import/CSVImporter.h"
#include "import/CxFImporter.h"

#include <mutex>

namespace KELMIRO::import {

std::vector<ImporterEntry> builtInImporters()
{
    return {
        {"CxF", [] { return std::make_unique<CxF_importer>(); }},
        {"CSV", [] { return std::make_unique<CSV_importer>(); }},
    };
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
