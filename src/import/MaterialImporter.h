#pragma once

#include "utils/logging/Logger.h"
#include "ymf/core/NodeNames.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vk::measurement {
class Measurement;
} // namespace vk::measurement

namespace ymf {
class YmfDocEntry;
class YmfFile;
class YmfMaterialNode;
} // namespace ymf

namespace KELMIRO::utils {
class Progress;
class ProgressListener;
} // namespace KELMIRO::utils

namespace KELMIRO::import {

class MetaDataImportCallback;

// Writes one material into an open Ymf file. Derived importers gather what
// the material needs in collectResources and write it in writeRepresentation.
class MaterialImporter
{
public:
    using MeasurementList = std::vector<std::shared_ptr<const vk::measurement::Measurement>>;

    // An empty name becomes "NO NAME"; characters node names cannot hold
    // are escaped.
    explicit MaterialImporter(const std::wstring& materialName);
    virtual ~MaterialImporter();

    virtual std::optional<std::pair<std::int32_t, std::int32_t>> previewImageSize() const;
    virtual MeasurementList measurements() const;
    // Share of the progress range given to the preview images.
    virtual double previewWeight() const;
    virtual bool fillMetaData(ymf::YmfDocEntry& root, MetaDataImportCallback& callback) = 0;
    virtual bool collectResources(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) = 0;
    virtual bool writeRepresentation(ymf::YmfMaterialNode& material, utils::ProgressListener* progress) = 0;
    virtual std::wstring metaDataDefinitionsFileName() const;

    // Writes the material into the open, writable file: default collections,
    // material node, metadata, resources, representation and, when asked,
    // preview images. False, with the reason logged, when the material could
    // not be written; a material node created before a failure stays.
    // Exceptions of the file and of the importer's operations pass; memory
    // that runs out on any stage, previews included, throws
    // utils::OutOfMemoryError naming the texture file or the Ymf file.
    bool importIntoYmf(ymf::YmfFile& file, bool overwrite, bool computePreviews, const utils::Progress& progress);
    // Reads the definitions file anew, writes the standard values and the
    // importer's own into a new document and saves it in the material's
    // metadata collection. False, with the reason logged, when none was saved.
    bool importMetaData(ymf::YmfMaterialNode& material);

    const ymf::YmfNodeName& materialName() const noexcept { return nodeName; }
    void setMaterialName(const ymf::YmfNodeName& name) { nodeName = name; }

protected:
    base::logging::Logger& log() const noexcept { return logger; }

private:
    ymf::YmfNodeName nodeName;
    mutable base::logging::Logger logger;
};

} // namespace KELMIRO::import
