#include "import/ImporterRegistration.h"

#include "import/BTFImporter.h"
#include "import/CPAImporter.h"
#include "import/TTAImporter.h"

#include <mutex>

namespace KELMIRO::import {

std::vector<ImporterEntry> builtInImporters()
{
    return {
        {"CPA", [] { return std::make_unique<CPAImporter>(); }},
        {"BTF", [] { return std::make_unique<BTFImporter>(); }},
        {"TTA_CSV", [] { return std::make_unique<TTA_CSV>(); }},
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
