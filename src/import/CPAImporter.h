#pragma once

#include "import/Importer.h"
#include "import/MaterialImporter.h"
#include "import/MaterialSource.h"

#include <memory>
#include <string>

namespace KELMIRO::legacy::btfdecode {
class cpa;
template <class T> class DecoderT;
} // namespace KELMIRO::legacy::btfdecode

namespace KELMIRO::import {

// Reads first-generation car-paint files ("cpa"); registry name "CPA".
class CPAImporter : public Importer
{
public:
    std::wstring name() const override;
    // One source, named by the file's stem, for a regular file.
    SourceList import(const boost::filesystem::path& input, std::uint64_t* count) override;
    bool takesDirectory() const override;
    std::wstring fileExtension() const override;
};

class CPAMaterialSource : public MaterialSource
{
public:
    // The path is kept as given, also when it is relative.
    CPAMaterialSource(std::wstring name, std::wstring path);

    bool accepts(const ImporterSettings& settings) const override;
    std::shared_ptr<MaterialImporter> createImporter() override;

    const std::wstring& path() const noexcept { return filePath; }

private:
    std::wstring filePath;
};

// Loads the file while collecting resources and writes it as a CPA1 car-paint
// representation.
class CPAMaterialImporter : public MaterialImporter
{
public:
    CPAMaterialImporter(const std::wstring& name, std::wstring path);
    ~CPAMaterialImporter() override;

    // Nothing is migrated yet; always true.
    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;
    // False without a loaded file or when the car paint cannot be written.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

private:
    using Decoder = legacy::btfdecode::DecoderT<legacy::btfdecode::cpa>;

    std::wstring filePath;
    std::shared_ptr<Decoder> decoder;
};

} // namespace KELMIRO::import
