/*
 * Acts as a material source with nothing to offer: it refuses all settings and returns a null
 * importer, so a caller must not use createImporter()'s result unchecked.
 */
#include "postprocessing/EmptyMaterialSourceForUnarchiving.h"

namespace Libraries::Devices::Postprocessing {

EmptyMaterialSourceForUnarchiving::EmptyMaterialSourceForUnarchiving() : MaterialSource(std::wstring()) {}

EmptyMaterialSourceForUnarchiving::~EmptyMaterialSourceForUnarchiving() = default;

bool EmptyMaterialSourceForUnarchiving::accepts(const KELMIRO::import::ImporterSettings&) const
{
    return false;
}

std::shared_ptr<KELMIRO::import::MaterialImporter> EmptyMaterialSourceForUnarchiving::createImporter()
{
    return nullptr;
}

} // namespace Libraries::Devices::Postprocessing
