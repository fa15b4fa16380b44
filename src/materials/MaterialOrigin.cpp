/*
 * Copies origins and decides when two of them name the same entry. Each clone override builds its
 * own class from *this, so a copy made through a MaterialOriginPtr keeps its concrete type.
 * Comparison goes from operator== to the left operand's virtual isEqual and, unless a material
 * name check fails first, on to FileOrigin::isEqual.
 */
#include "materials/MaterialOrigin.h"

#include "utils/Paths.h"

namespace Libraries::Materials::Descriptor {

bool MaterialOrigin::operator==(const MaterialOriginPtr& other) const
{
    return isEqual(other.get());
}

MaterialOriginPtr FileOrigin::clone() const
{
    // Only the concrete classes are built; an intermediate one clones as such.
    return std::make_shared<FileOrigin>(*this);
}

bool FileOrigin::isEqual(const MaterialOrigin* other) const
{
    // A null argument gives a null cast and so false. The type check is still needed: a folder and
    // a catalog with equal paths both pass the cast.
    const auto* file = dynamic_cast<const FileOrigin*>(other);
    return file && file->originType == originType && KELMIRO::utils::equalPathsIgnoringCase(path, file->path);
}

MaterialOriginPtr YmfFileOrigin::clone() const
{
    return std::make_shared<YmfFileOrigin>(*this);
}

YmfCatalogFileOrigin::YmfCatalogFileOrigin(const boost::filesystem::path& filePath)
    : YmfFileOrigin(YmfCatalogFile)
{
    // path is a member of FileOrigin, so this constructor's initializer list cannot set it.
    path = filePath;
}

MaterialOriginPtr YmfCatalogFileOrigin::clone() const
{
    return std::make_shared<YmfCatalogFileOrigin>(*this);
}

YmfFileMaterialOrigin::YmfFileMaterialOrigin(const boost::filesystem::path& filePath, const std::string& name)
    : YmfFileOrigin(YmfFileMaterial)
    , materialName(name)
{
    path = filePath;
}

MaterialOriginPtr YmfFileMaterialOrigin::clone() const
{
    return std::make_shared<YmfFileMaterialOrigin>(*this);
}

bool YmfFileMaterialOrigin::isEqual(const MaterialOrigin* other) const
{
    // The multi-layered class is a sibling, so it fails this cast even with equal path and name.
    const auto* named = dynamic_cast<const YmfFileMaterialOrigin*>(other);
    return named && named->materialName == materialName && FileOrigin::isEqual(other);
}

YmfMultiLayeredFileOrigin::YmfMultiLayeredFileOrigin(const boost::filesystem::path& filePath, const std::string& name)
    : YmfFileOrigin(YmfMultiLayeredFile)
    , materialName(name)
{
    path = filePath;
}

MaterialOriginPtr YmfMultiLayeredFileOrigin::clone() const
{
    return std::make_shared<YmfMultiLayeredFileOrigin>(*this);
}

bool YmfMultiLayeredFileOrigin::isEqual(const MaterialOrigin* other) const
{
    const auto* named = dynamic_cast<const YmfMultiLayeredFileOrigin*>(other);
    return named && named->materialName == materialName && FileOrigin::isEqual(other);
}

FolderOrigin::FolderOrigin(const boost::filesystem::path& folderPath)
    : FileOrigin(Folder)
{
    path = folderPath;
}

MaterialOriginPtr FolderOrigin::clone() const
{
    return std::make_shared<FolderOrigin>(*this);
}

} // namespace Libraries::Materials::Descriptor
