#pragma once

#include "materials/MaterialDescriptorPtr.h"
#include "materials/MaterialOrigin.h"
#include "materials/MonitorableDescriptor.h"
#include "materials/Thumbnail.h"
#include "measurement/YmfMeasurementReading.h"
#include "ymf/resource/RepresentationDescription.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QDataStream;

namespace ymf {
class YmfDocument;
}

namespace Libraries::Materials::Descriptor {

// Written into descriptor streams: the values are part of the stored format.
enum MaterialDescriptorType : std::int32_t {
    Single = 0,
    MaterialCatalog = 2,
    MultiLayered = 3,
    LayeredCombined = 4,
    LayeredPartial = 5,
    FileSystemFolder = 7,
};

// Carried from a descriptor to the one that replaces it on a reload.
struct MaterialSyncParameters
{
    boost::filesystem::path path;
    std::uint64_t value = 0;
};

// One measurement node of a material.
using MaterialMeasurementInfo = ymf::MeasurementInfo;

// "Default" before "Custom".
using ThumbnailMap = std::map<Thumbnails::EThumbnailTypeBase::value_type, Thumbnails::ThumbnailListPtr>;

// One entry of a material browser. Filled once by a reader, then treated as
// a value: controllers build new descriptors instead of changing published
// ones, so other threads read them without locks.
class MaterialDescriptor : public Monitoring::Descriptor::MonitorableDescriptor
{
public:
    ~MaterialDescriptor() override;

    virtual MaterialDescriptorPtr clone() const = 0;
    // Same type and equal origins (Libraries::Materials::Descriptor::
    // MaterialOrigin::isEqual); nothing else counts. Without an origin a
    // descriptor equals none, itself included.
    virtual bool isEqual(const MaterialDescriptor* other) const;
    virtual bool belongsToCatalog() const;

    // The last element of a file origin's path, else empty.
    boost::filesystem::path getFileName() const;
    bool hasOriginType(std::int32_t type) const;
    // The folder is the one holding the origin's file or an ancestor of it
    // (elements compared as the path compares them, with case).
    bool isInFolder(const boost::filesystem::path& folder) const;
    // A file origin whose path equals the argument ignoring case.
    bool refersToFile(const boost::filesystem::path& file) const;
    // A file origin whose file exists now.
    bool fileExists() const;
    // Groups the list under "Default" and "Custom"; an empty pointer keeps
    // the thumbnails held.
    void setThumbnails(const Thumbnails::ThumbnailListPtr& list);

    std::int32_t descriptorType;
    std::wstring name;
    ThumbnailMap thumbnails;
    MaterialOriginPtr origin;
    std::shared_ptr<MaterialSyncParameters> syncParameters;
    std::uint64_t value = 0;
    // Set on descriptors restored from a stream and on layer descriptors.
    bool mark = false;

protected:
    explicit MaterialDescriptor(std::int32_t type);
    // Deep: the origin and the sync parameters are copied, thumbnail lists
    // shared.
    MaterialDescriptor(const MaterialDescriptor& other);
    MaterialDescriptor& operator=(const MaterialDescriptor& other);
};

class SingleMaterialDescriptor : public MaterialDescriptor
{
public:
    SingleMaterialDescriptor();
    SingleMaterialDescriptor(const SingleMaterialDescriptor&) = default;
    SingleMaterialDescriptor& operator=(const SingleMaterialDescriptor&) = default;

    MaterialDescriptorPtr clone() const override;
    bool belongsToCatalog() const override;

    void setApproved(std::optional<bool> value);
    // Negative or not below the number of representations: 0.
    void setSelectedRepresentation(std::int32_t index);
    void setInCatalog(bool value);
    void setRepresentations(std::pair<std::string, std::vector<ymf::resource::RootRepresentationDescription>> summary);
    void setMeasurements(std::vector<MaterialMeasurementInfo> list);
    void setMetadata(std::shared_ptr<ymf::YmfDocument> document);

    std::shared_ptr<ymf::YmfDocument> metadata;
    std::string materialNodeName;
    std::vector<ymf::resource::RootRepresentationDescription> representations;
    std::vector<MaterialMeasurementInfo> measurements;
    std::int32_t selectedRepresentation = 0;
    std::optional<bool> approved;
    bool inCatalog = false;

protected:
    explicit SingleMaterialDescriptor(std::int32_t type);
};

class LayeredCombinedMaterialDescriptor : public SingleMaterialDescriptor
{
public:
    LayeredCombinedMaterialDescriptor();
    MaterialDescriptorPtr clone() const override;

protected:
    explicit LayeredCombinedMaterialDescriptor(std::int32_t type);
};

class LayeredPartialMaterialDescriptor : public SingleMaterialDescriptor
{
public:
    LayeredPartialMaterialDescriptor();
    MaterialDescriptorPtr clone() const override;
};

class MultiLayeredMaterialDescriptor : public LayeredCombinedMaterialDescriptor
{
public:
    MultiLayeredMaterialDescriptor();
    MaterialDescriptorPtr clone() const override;

    void setLayers(MaterialDescriptorListPtr list);

    // One layer-partial descriptor per layer material; shared by copies.
    MaterialDescriptorListPtr layers;
};

class MaterialCatalogDescriptor : public MaterialDescriptor
{
public:
    MaterialCatalogDescriptor();
    MaterialCatalogDescriptor(const MaterialCatalogDescriptor&) = default;
    MaterialCatalogDescriptor& operator=(const MaterialCatalogDescriptor&) = default;
    MaterialDescriptorPtr clone() const override;

    std::int32_t materialCount = 0;
};

class FileSystemFolderDescriptor : public MaterialDescriptor
{
public:
    FileSystemFolderDescriptor();
    FileSystemFolderDescriptor(const FileSystemFolderDescriptor&) = default;
    FileSystemFolderDescriptor& operator=(const FileSystemFolderDescriptor&) = default;
    MaterialDescriptorPtr clone() const override;
};

// The stream form carries a descriptor's type and origin only (folder
// entries are skipped on reading); a reload restores the rest. A stream
// that ends early leaves QDataStream's status at ReadPastEnd and reading
// stops there.
QDataStream& operator<<(QDataStream& stream, const MaterialDescriptorPtr& descriptor);
QDataStream& operator>>(QDataStream& stream, MaterialDescriptorPtr& descriptor);
QDataStream& operator<<(QDataStream& stream, const MaterialDescriptorListPtr& list);
QDataStream& operator>>(QDataStream& stream, MaterialDescriptorListPtr& list);

} // namespace Libraries::Materials::Descriptor
