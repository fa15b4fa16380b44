/*
 * Lists the built-in importers as pairs of name and factory and moves them into the process-wide
 * registry, once per process. The translucent preview renderer is registered in the same step.
 */
#include "import/ImporterRegistration.h"

#include "import/BTFImporter.h"
#include "import/CPAImporter.h"
#include "import/CSVImporter.h"
#include "import/CxFImporter.h"
#include "import/TTAImporter.h"
#include "import/TelAppDirectoryImporter.h"
#include "import/VeduDataSource.h"
#include "translucency/TranslucentPreviews.h"

#include <mutex>

namespace KELMIRO::import {

std::vector<ImporterEntry> builtInImporters()
{
    // The lambdas only describe how to build an importer; none is constructed until its factory is
    // called. The names must differ, since the registry throws on a repeated one.
    std::vector<ImporterEntry> entries;
    entries.push_back({"CxF", [] { return std::make_unique<CxF_importer>(); }});
    entries.push_back({"CSV", [] { return std::make_unique<CSV_importer>(); }});
    entries.push_back({"Tel App", [] { return std::make_unique<TelAppDirectoryImporter>(); }});
    entries.push_back({"CxF+EXR", [] { return std::make_unique<CxFAndExrDirectoryImporter>(); }});
    entries.push_back({"CPA", [] { return std::make_unique<CPAImporter>(); }});
    entries.push_back({"BTF", [] { return std::make_unique<BTFImporter>(); }});
    entries.push_back({"TTA_CSV", [] { return std::make_unique<TTA_CSV>(); }});
    entries.push_back({"QZ_Group_Konzernprozess", [] { return std::make_unique<VEDU_DataSource>(); }});
    return entries;
}

void registerImporters()
{
    static std::once_flag once;
    // Callers that arrive during the first call wait for it, so the registry is filled when they
    // return.
    std::call_once(once, [] {
        ImporterRegistry& registry = ImporterRegistry::instance();
        for (ImporterEntry& entry : builtInImporters())
            registry.registerImporter(entry.name, std::move(entry.factory));
        // Imports make preview images, volumetric ones through the path tracer.
        translucency::registerTranslucentPreviews();
    });
}

} // namespace KELMIRO::import
