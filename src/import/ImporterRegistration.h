#pragma once

#include "import/Importer.h"

#include <string>
#include <vector>

namespace KELMIRO::import {

struct ImporterEntry
{
    std::string name;
    ImporterRegistry::Factory factory;
};

// The importers of this build, in registry order; each importer's name()
// is its entry's name.
std::vector<ImporterEntry> builtInImporters();

// Fills the process-wide registry with the built-in importers and hands the
// translucent preview renderer to the decoders. Self-registering objects
// would be dropped from the static library by the linker, so the program's
// start-up (and a test that needs the registry) calls this; only the first
// call registers.
void registerImporters();

} // namespace KELMIRO::import
