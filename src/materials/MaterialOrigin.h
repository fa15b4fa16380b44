#pragma once

#include "ymf/core/YmfVersion.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Libraries::Materials::Descriptor {

// Written into descriptor streams: the values are part of the stored format.
enum MaterialOriginType : std::int32_t {
    YmfCatalogFile = 0,
    YmfFileMaterial = 1,
    YmfMultiLayeredFile = 2,
    Folder = 4,
};

class MaterialOrigin;
using MaterialOriginPtr = std::shared_ptr<MaterialOrigin>;

// Where the entry a descriptor describes lives; decides descriptor equality.
// Plain records: readers and lists assign the members directly.
class MaterialOrigin
{
public:
    virtual ~MaterialOrigin() = default;

    virtual MaterialOriginPtr clone() const = 0;
    // isEqual of the pointed-to origin; false for an empty pointer.
    virtual bool operator==(const MaterialOriginPtr& other) const;
    virtual bool isEqual(const MaterialOrigin* other) const = 0;

    std::int32_t originType;

protected:
    explicit MaterialOrigin(std::int32_t type)
        : originType(type)
    {
    }
    MaterialOrigin(const MaterialOrigin&) = default;
    MaterialOrigin& operator=(const MaterialOrigin&) = default;
};

class FileOrigin : public MaterialOrigin
{
public:
    MaterialOriginPtr clone() const override;
    // Same origin type and the same path element by element ignoring case
    // (also on Linux: the library treats paths as the file system of its
    // users does). Time and version are never compared.
    bool isEqual(const MaterialOrigin* other) const override;

    boost::filesystem::path path;
    boost::posix_time::ptime lastWriteTime;

protected:
    explicit FileOrigin(std::int32_t type)
        : MaterialOrigin(type)
    {
    }
};

class YmfFileOrigin : public FileOrigin
{
public:
    MaterialOriginPtr clone() const override;

    ymf::YmfVersion fileVersion{-1, -1, -1};

protected:
    explicit YmfFileOrigin(std::int32_t type)
        : FileOrigin(type)
    {
    }
};

class YmfCatalogFileOrigin : public YmfFileOrigin
{
public:
    explicit YmfCatalogFileOrigin(const boost::filesystem::path& path);
    MaterialOriginPtr clone() const override;
};

class YmfFileMaterialOrigin : public YmfFileOrigin
{
public:
    YmfFileMaterialOrigin(const boost::filesystem::path& path, const std::string& materialName);
    MaterialOriginPtr clone() const override;
    // Same class, the same node name byte for byte, then the path rule.
    bool isEqual(const MaterialOrigin* other) const override;

    std::string materialName;
};

class YmfMultiLayeredFileOrigin : public YmfFileOrigin
{
public:
    YmfMultiLayeredFileOrigin(const boost::filesystem::path& path, const std::string& materialName);
    MaterialOriginPtr clone() const override;
    bool isEqual(const MaterialOrigin* other) const override;

    std::string materialName;
};

class FolderOrigin : public FileOrigin
{
public:
    explicit FolderOrigin(const boost::filesystem::path& path);
    MaterialOriginPtr clone() const override;
};

} // namespace Libraries::Materials::Descriptor
