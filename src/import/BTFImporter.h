#pragma once

#include "import/Importer.h"
#include "import/MaterialImporter.h"
#include "import/MaterialSource.h"

#include <memory>
#include <string>

namespace KELMIRO::legacy::btfdecode {
class BtfInterfaceSimple;
} // namespace KELMIRO::legacy::btfdecode

namespace KELMIRO::import {

// Reads legacy BTF-family files (DFMF, DPVF, legacy SVBRDF); registry name
// "BTF".
class BTFImporter : public Importer
{
public:
    std::wstring name() const override;
    // One source, named by the file's stem, for a regular file; the
    // extension is not checked.
    SourceList import(const boost::filesystem::path& input, std::uint64_t* count) override;
    bool takesDirectory() const override;
    bool adaptsInput() const override;
    std::wstring fileExtension() const override;
};

class BTFMaterialSource : public MaterialSource
{
public:
    // The path is kept as given.
    BTFMaterialSource(std::wstring name, std::wstring path);

    bool accepts(const ImporterSettings& settings) const override;
    // A loaded importer; empty when the file cannot be loaded.
    std::shared_ptr<MaterialImporter> createImporter() override;

    const std::wstring& path() const noexcept { return filePath; }

private:
    std::wstring filePath;
};

// Keeps the file open from load until it is destroyed. A factorised BTF
// becomes a chunked representation, a legacy SVBRDF an SVBRDF one; the XML
// header becomes metadata, device and processing information and the colour
// specification.
class BTFMaterialImporter : public MaterialImporter
{
public:
    explicit BTFMaterialImporter(const std::wstring& name);
    ~BTFMaterialImporter() override;

    // False for a missing file (silently), an unreadable one or a kind that
    // cannot be imported (both logged).
    bool load(const std::wstring& path);

    bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) override;
    bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;
    // Replaces an earlier import into the material. Errors are logged and
    // give false; nodes written before a failure stay.
    bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) override;

private:
    bool writeAll(ymf::YmfMaterialNode& material, utils::ProgressListener* progress);

    std::wstring filePath;
    std::shared_ptr<legacy::btfdecode::BtfInterfaceSimple> btf;
};

} // namespace KELMIRO::import
