/*
 * Implements the descriptors for materials, catalogs and folders: their copying, the questions
 * about their origin and their storage in a QDataStream. A descriptor has a type number fixed at
 * construction and an origin, whose dynamic class decides what the file queries answer. Each
 * concrete class hands its type up through the constructors and clones itself as its own class.
 * The stream operators keep only type and origin, so a restored descriptor otherwise has the
 * content of a new one, apart from its mark. Writer and reader must agree on field order and
 * version numbers.
 */
#include "materials/MaterialDescriptor.h"

#include "utils/Paths.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/YmfText.h"

#include <boost/filesystem/operations.hpp>

#include <QDataStream>
#include <QString>

#include <stdexcept>

namespace Libraries::Materials::Descriptor {

MaterialDescriptor::MaterialDescriptor(std::int32_t type)
    : descriptorType(type)
{
}

MaterialDescriptor::~MaterialDescriptor() = default;

// The base and the type are copied here because the assignment leaves both alone. The rest goes
// through operator=, which keeps the rules for deep and shared members in one place.
MaterialDescriptor::MaterialDescriptor(const MaterialDescriptor& other)
    : MonitorableDescriptor(other)
    , descriptorType(other.descriptorType)
{
    *this = other;
}

MaterialDescriptor& MaterialDescriptor::operator=(const MaterialDescriptor& other)
{
    if (this == &other)
        return *this;
    // The type stays the constructor's; copies are only made within a class.
    name = other.name;
    // The copied map points to the same lists as the source. setThumbnails builds new lists, so a
    // later call on one descriptor leaves the other's thumbnails as they were.
    thumbnails = other.thumbnails;
    // Origin and sync parameters are duplicated, so changing them in the copy does not reach the
    // source.
    origin = other.origin ? other.origin->clone() : nullptr;
    syncParameters = other.syncParameters ? std::make_shared<MaterialSyncParameters>(*other.syncParameters) : nullptr;
    value = other.value;
    mark = other.mark;
    return *this;
}

bool MaterialDescriptor::isEqual(const MaterialDescriptor* other) const
{
    // An origin is required on both sides: two descriptors without one are not equal, and such a
    // descriptor does not even equal itself.
    return other && other->descriptorType == descriptorType && origin && other->origin
        && origin->isEqual(other->origin.get());
}

bool MaterialDescriptor::belongsToCatalog() const
{
    return false;
}

boost::filesystem::path MaterialDescriptor::getFileName() const
{
    // The cast gives null both for a missing origin and for one that is not a file; either way the
    // result is an empty path.
    const auto* file = dynamic_cast<const FileOrigin*>(origin.get());
    return file ? file->path.filename() : boost::filesystem::path();
}

bool MaterialDescriptor::hasOriginType(std::int32_t type) const
{
    return origin && origin->originType == type;
}

bool MaterialDescriptor::isInFolder(const boost::filesystem::path& folder) const
{
    const auto* file = dynamic_cast<const FileOrigin*>(origin.get());
    if (!file)
        return false;
    const boost::filesystem::path container = file->path.parent_path();
    auto inner = container.begin();
    // Compares whole path elements, so /m/ab/x.ymf is not in /m/a, as a plain string prefix would
    // claim, while /m/a/b/x.ymf is, at any depth. The match is exact, unlike the one in
    // refersToFile, which ignores case. The end test must come before inner is read, for a folder
    // deeper than the file's. An empty folder path matches any file.
    for (auto element = folder.begin(); element != folder.end(); ++element, ++inner) {
        if (inner == container.end() || *element != *inner)
            return false;
    }
    return true;
}

bool MaterialDescriptor::refersToFile(const boost::filesystem::path& filePath) const
{
    const auto* file = dynamic_cast<const FileOrigin*>(origin.get());
    return file && KELMIRO::utils::equalPathsIgnoringCase(file->path, filePath);
}

bool MaterialDescriptor::fileExists() const
{
    const auto* file = dynamic_cast<const FileOrigin*>(origin.get());
    // Passing the error code makes exists report a failed lookup there instead of throwing.
    boost::system::error_code error;
    return file && boost::filesystem::exists(file->path, error);
}

void MaterialDescriptor::setThumbnails(const Thumbnails::ThumbnailListPtr& list)
{
    // Null keeps the present thumbnails; an empty list, by contrast, clears them.
    if (!list)
        return;
    thumbnails.clear();
    for (const Thumbnails::ThumbnailPtr& thumbnail : *list) {
        // Sorts into two groups only: any type other than Default is filed under Custom, in the
        // order of the list.
        const auto key = thumbnail->type == Thumbnails::EThumbnailTypeBase::Default
            ? Thumbnails::EThumbnailTypeBase::Default
            : Thumbnails::EThumbnailTypeBase::Custom;
        Thumbnails::ThumbnailListPtr& group = thumbnails[key];
        if (!group)
            group = std::make_shared<Thumbnails::ThumbnailList>();
        group->push_back(thumbnail);
    }
}

SingleMaterialDescriptor::SingleMaterialDescriptor()
    : SingleMaterialDescriptor(Single)
{
}

// Lets derived classes pass their own type number through to the base.
SingleMaterialDescriptor::SingleMaterialDescriptor(std::int32_t type)
    : MaterialDescriptor(type)
{
}

MaterialDescriptorPtr SingleMaterialDescriptor::clone() const
{
    // Derived classes have to override this. Inherited, it would return a plain
    // SingleMaterialDescriptor that still carries the derived type number.
    return std::make_shared<SingleMaterialDescriptor>(*this);
}

bool SingleMaterialDescriptor::belongsToCatalog() const
{
    return inCatalog;
}

void SingleMaterialDescriptor::setApproved(std::optional<bool> newValue)
{
    approved = newValue;
}

void SingleMaterialDescriptor::setSelectedRepresentation(std::int32_t index)
{
    // An index outside the list selects the first entry: with three representations 2 is kept,
    // while 3 and -1 become 0. The check uses the list as it is now, so setRepresentations has to
    // be called first.
    selectedRepresentation = index >= 0 && static_cast<std::size_t>(index) < representations.size() ? index : 0;
}

void SingleMaterialDescriptor::setInCatalog(bool newValue)
{
    inCatalog = newValue;
}

void SingleMaterialDescriptor::setRepresentations(
    std::pair<std::string, std::vector<ymf::resource::RootRepresentationDescription>> summary)
{
    materialNodeName = std::move(summary.first);
    representations = std::move(summary.second);
}

void SingleMaterialDescriptor::setMeasurements(std::vector<MaterialMeasurementInfo> list)
{
    measurements = std::move(list);
}

void SingleMaterialDescriptor::setMetadata(std::shared_ptr<ymf::YmfDocument> document)
{
    metadata = std::move(document);
}

LayeredCombinedMaterialDescriptor::LayeredCombinedMaterialDescriptor()
    : LayeredCombinedMaterialDescriptor(LayeredCombined)
{
}

LayeredCombinedMaterialDescriptor::LayeredCombinedMaterialDescriptor(std::int32_t type)
    : SingleMaterialDescriptor(type)
{
}

MaterialDescriptorPtr LayeredCombinedMaterialDescriptor::clone() const
{
    return std::make_shared<LayeredCombinedMaterialDescriptor>(*this);
}

LayeredPartialMaterialDescriptor::LayeredPartialMaterialDescriptor()
    : SingleMaterialDescriptor(LayeredPartial)
{
}

MaterialDescriptorPtr LayeredPartialMaterialDescriptor::clone() const
{
    return std::make_shared<LayeredPartialMaterialDescriptor>(*this);
}

MultiLayeredMaterialDescriptor::MultiLayeredMaterialDescriptor()
    : LayeredCombinedMaterialDescriptor(MultiLayered)
{
}

MaterialDescriptorPtr MultiLayeredMaterialDescriptor::clone() const
{
    return std::make_shared<MultiLayeredMaterialDescriptor>(*this);
}

void MultiLayeredMaterialDescriptor::setLayers(MaterialDescriptorListPtr list)
{
    layers = std::move(list);
}

MaterialCatalogDescriptor::MaterialCatalogDescriptor()
    : MaterialDescriptor(MaterialCatalog)
{
}

MaterialDescriptorPtr MaterialCatalogDescriptor::clone() const
{
    return std::make_shared<MaterialCatalogDescriptor>(*this);
}

FileSystemFolderDescriptor::FileSystemFolderDescriptor()
    : MaterialDescriptor(FileSystemFolder)
{
}

MaterialDescriptorPtr FileSystemFolderDescriptor::clone() const
{
    return std::make_shared<FileSystemFolderDescriptor>(*this);
}

namespace {

// Each number is written ahead of its data and must match exactly on reading, so a change to a
// layout needs a new number.
constexpr qint32 kListVersion = 1;
constexpr qint32 kDescriptorVersion = 3;

MaterialDescriptorPtr makeDescriptor(qint32 type)
{
    switch (type) {
    case Single:
        return std::make_shared<SingleMaterialDescriptor>();
    case MaterialCatalog:
        return std::make_shared<MaterialCatalogDescriptor>();
    case MultiLayered:
        return std::make_shared<MultiLayeredMaterialDescriptor>();
    case LayeredCombined:
        return std::make_shared<LayeredCombinedMaterialDescriptor>();
    case LayeredPartial:
        return std::make_shared<LayeredPartialMaterialDescriptor>();
    // Folder descriptors are not among the cases, so a stored folder type restores to null.
    default:
        return nullptr;
    }
}

MaterialOriginPtr makeOrigin(qint32 type, const QString& path, const QString& materialName)
{
    boost::filesystem::path filePath;
    try {
        filePath = vk::utf8BoostPath(path.toStdWString());
    } catch (const std::range_error&) {
        // A lone surrogate names no file.
        return nullptr;
    }
    // Decided before the name is converted, because a catalog origin has no material name.
    if (type == YmfCatalogFile)
        return std::make_shared<YmfCatalogFileOrigin>(filePath);
    if (type != YmfFileMaterial && type != YmfMultiLayeredFile)
        return nullptr;
    // Node names are held as Windows-1252 bytes; a name that cannot be converted leaves the
    // descriptor without an origin.
    const std::optional<std::string> nodeName = ymf::tryToWindows1252(materialName.toStdWString());
    if (!nodeName)
        return nullptr;
    if (type == YmfFileMaterial)
        return std::make_shared<YmfFileMaterialOrigin>(filePath, *nodeName);
    return std::make_shared<YmfMultiLayeredFileOrigin>(filePath, *nodeName);
}

bool readFailed(const QDataStream& stream)
{
    return stream.status() != QDataStream::Ok;
}

} // namespace

QDataStream& operator<<(QDataStream& stream, const MaterialDescriptorPtr& descriptor)
{
    // The descriptor must not be null, as it is dereferenced unchecked.
    stream << kDescriptorVersion << qint32(descriptor->descriptorType);
    const MaterialOrigin* origin = descriptor->origin.get();
    // -1 stands for a missing origin. No path or name follows it, and the reader stops at a
    // negative type, which keeps the next record aligned.
    stream << qint32(origin ? origin->originType : -1);
    if (const auto* file = dynamic_cast<const FileOrigin*>(origin))
        stream << QString::fromStdWString(vk::widePath(file->path));
    // The writer picks these two kinds by class and the reader by origin type; both must name the
    // same kinds, or the name would be read as part of the next record.
    if (const auto* material = dynamic_cast<const YmfFileMaterialOrigin*>(origin))
        stream << QString::fromLatin1(material->materialName.data(), qsizetype(material->materialName.size()));
    else if (const auto* layered = dynamic_cast<const YmfMultiLayeredFileOrigin*>(origin))
        stream << QString::fromLatin1(layered->materialName.data(), qsizetype(layered->materialName.size()));
    return stream;
}

QDataStream& operator>>(QDataStream& stream, MaterialDescriptorPtr& descriptor)
{
    qint32 version = 0;
    stream >> version;
    // The caller's pointer is left unchanged here, whereas the failures further down reset it.
    if (readFailed(stream) || version != kDescriptorVersion)
        return stream;
    qint32 type = 0;
    qint32 originType = -1;
    stream >> type >> originType;
    if (readFailed(stream)) {
        descriptor.reset();
        return stream;
    }
    // A record without an origin is complete at this point and yields null, so such a descriptor
    // does not come back.
    if (originType < 0) {
        descriptor.reset();
        return stream;
    }
    QString path;
    QString materialName;
    stream >> path;
    if (originType == YmfFileMaterial || originType == YmfMultiLayeredFile)
        stream >> materialName;
    // Path and name have been consumed before the type is judged, so an unknown type gives null
    // but leaves the stream at the next record.
    MaterialDescriptorPtr restored = readFailed(stream) ? nullptr : makeDescriptor(type);
    if (restored) {
        // The origin may be null for a path or name that cannot be converted; the descriptor is
        // returned all the same.
        restored->origin = makeOrigin(originType, path, materialName);
        restored->mark = true;
    }
    descriptor = std::move(restored);
    return stream;
}

QDataStream& operator<<(QDataStream& stream, const MaterialDescriptorListPtr& list)
{
    stream << kListVersion << qint32(list->size());
    for (const MaterialDescriptorPtr& descriptor : *list)
        stream << descriptor;
    return stream;
}

QDataStream& operator>>(QDataStream& stream, MaterialDescriptorListPtr& list)
{
    qint32 version = 0;
    stream >> version;
    if (readFailed(stream) || version != kListVersion)
        return stream;
    // Replaces the caller's list only once the version fits. A count of zero or below then leaves
    // it empty.
    list = std::make_shared<MaterialDescriptorList>();
    qint32 count = 0;
    stream >> count;
    // The count is not trusted: nothing is reserved for it, and reading stops
    // at the first record that runs past the end of the stream.
    for (qint32 i = 0; i < count && !readFailed(stream); ++i) {
        // A new null pointer for each record, so one that leaves its argument unchanged adds
        // nothing.
        MaterialDescriptorPtr descriptor;
        stream >> descriptor;
        // Records that restore to null are dropped, so the list can be shorter than count: three
        // records, one of them without an origin, give two entries.
        if (descriptor && !readFailed(stream))
            list->push_back(std::move(descriptor));
    }
    return stream;
}

} // namespace Libraries::Materials::Descriptor
