#pragma once

#include "import/MaterialSource.h"

namespace Libraries::Devices::Postprocessing {

// The source of an appearance-import step until its payload is read: no
// name, no settings, accepts nothing and makes no importer.
class EmptyMaterialSourceForUnarchiving : public KELMIRO::import::MaterialSource
{
public:
    EmptyMaterialSourceForUnarchiving();
    ~EmptyMaterialSourceForUnarchiving() override;

    bool accepts(const KELMIRO::import::ImporterSettings& settings) const override;
    std::shared_ptr<KELMIRO::import::MaterialImporter> createImporter() override;
};

} // namespace Libraries::Devices::Postprocessing
