#pragma once

#include "import/Importer.h"
#include "import/MaterialSource.h"
#include "import/VeduMaterialGroups.h"

#include <memory>
#include <string>

namespace KELMIRO::import {

// The customer's material directories: one directory per material, laid out
// as VeduMaterialImporter::checkMaterialDirectory accepts. Carries the
// customer's material-code list for the sources and importers it makes.
class VEDU_DataSource : public Importer
{
public:
    VEDU_DataSource();
    ~VEDU_DataSource() override;

    std::wstring name() const override;
    // One source for an importable directory, none otherwise (the reason
    // logged). The source keeps the directory made absolute, so its importer
    // reads the same directory whatever the current directory is then.
    SourceList import(const boost::filesystem::path& input, std::uint64_t* count) override;
    bool takesDirectory() const override;
    bool adaptsInput() const override;
    std::wstring fileExtension() const override;

    const MaterialCodeMap& materialCodes() const noexcept { return *codes; }

private:
    std::shared_ptr<const MaterialCodeMap> codes;
};

class VeduMaterialSource : public MaterialSource
{
public:
    VeduMaterialSource(const std::wstring& materialName, std::wstring directory,
                       std::shared_ptr<const MaterialCodeMap> codes);

    bool accepts(const ImporterSettings& settings) const override;
    // Scans and checks the directory anew: empty when it is no longer
    // importable.
    std::shared_ptr<MaterialImporter> createImporter() override;

    const std::wstring& directory() const noexcept { return sourceDirectory; }

private:
    std::wstring sourceDirectory;
    std::shared_ptr<const MaterialCodeMap> materialCodes;
};

} // namespace KELMIRO::import
