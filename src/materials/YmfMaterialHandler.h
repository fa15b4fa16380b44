#pragma once

#include "materials/YmfRepresentationThumbnailHandler.h"
#include "metadata/YmfDocValue.h"
#include "ymf/core/YmfVersion.h"

#include "materials/MaterialDescriptorPtr.h"

#include <boost/date_time/posix_time/ptime.hpp>
#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vk::measurement {
class Measurement;
} // namespace vk::measurement

namespace ymf {
class YmfBaseNode;
class YmfDocument;
class YmfFile;
class YmfLayeredNode;
class YmfMaterialNode;
class YmfRepresentationNode;
template <class T, class Base> class YmfCollectionNode;
} // namespace ymf

namespace ymf::resource {
class TreeViewMaterialItem;
} // namespace ymf::resource

namespace Libraries::Materials::MetaData {
class YmfMetaDataDefinitions;
class YmfPropertyDefinition;
}

namespace Libraries::Materials::Files {

using MaterialCollection = ymf::YmfCollectionNode<ymf::YmfMaterialNode, ymf::YmfBaseNode>;

// One caller's access to one material of one appearance file: the steps build
// a handler on the stack, select a material, rename it or store metadata in
// it, and drop the handler. A writable handler is the file's one writer in
// the process until it is gone. Used by one thread at a time; it keeps no
// cache, every operation reads the file anew. Node pointers point into the
// tree the file owns.
class YmfMaterialHandler
{
public:
    // Opens the file (see open); every failure leaves the constructor.
    YmfMaterialHandler(const boost::filesystem::path& path, bool readOnly, bool skipVersionCheck);
    ~YmfMaterialHandler();
    YmfMaterialHandler(const YmfMaterialHandler&) = delete;
    YmfMaterialHandler& operator=(const YmfMaterialHandler&) = delete;

    // ---- file access -------------------------------------------------------
    // Throws FilesystemException code 1 for a missing path, code 4 for a
    // writable open of a file without the owner's write permission, or of a
    // file that opens only read-only, and code 13 for a file another program
    // has open for writing; YmfException code 0 for a file that is no Ymf file;
    // without skipVersionCheck code 2 below version 0.6 and code 3 (with the
    // short version text) below 1.0.
    void open(const boost::filesystem::path& path, bool readOnly, bool skipVersionCheck);
    // Writes what is pending and closes the file (YmfFile::close): a writer
    // calls it once its changes are made, and learns whether they reached
    // the file. Throws what that throws, naming the file and the system's
    // reason. Afterwards nothing is selected and the file is not open.
    void close();
    // -1.-1.-1 without an open file.
    ymf::YmfVersion getFileVersion() const;
    bool hasDeprecatedFileVersion() const;
    bool hasUnsupportedFileVersion() const;
    [[noreturn]] void throwUnsupportedVersion() const;
    // The last-write time, as the file system tells it (no time-zone
    // conversion); file-system errors are thrown as they come.
    boost::posix_time::ptime getFileTime() const;

    // ---- materials and representations -------------------------------------
    // The collection's "DefaultItemName", else its first child in name order;
    // empty without materials.
    std::string defaultMaterialName() const;
    // With more than one material, the collection's "DefaultItemName", else
    // its first child in creation order; empty otherwise.
    std::string catalogMaterialName() const;
    ymf::YmfMaterialNode* findMaterial(const std::string& name) const;
    static std::wstring nodeNameW(const ymf::YmfBaseNode* node);
    // Every child of the collection, in creation order.
    std::vector<std::string> listMaterialChildren() const;
    std::uint64_t materialChildCount() const;
    // Null without such a material or representation, and for a negative index.
    ymf::YmfRepresentationNode* getRepresentation(const std::string& materialName, std::int32_t index) const;

    // ---- selection and editing ---------------------------------------------
    // The first material in creation order. Without materials: YmfException
    // code 4 with throwIfNone, else false with the selection unchanged.
    bool selectFirstMaterial(bool throwIfNone);
    // The named material (the first in name order for an empty name) and its
    // preferred representation. True when both are selected; with
    // throwIfMissing a missing material throws code 4, a material without a
    // usable representation code 5.
    bool selectMaterial(const std::string& name, bool throwIfMissing);
    // Renames the selected material; the node name it has afterwards, or an
    // empty string without a selection. YmfException code 6 when another
    // material has the name, code 8 when the rename fails.
    std::string setMaterialName(const std::wstring& newName);
    // Saves the whole document into the selected material's metadata; files
    // below version 1.0 throw YmfException code 3.
    void writeMetaData(std::shared_ptr<ymf::YmfDocument> document);
    // The selected material's metadata (an empty document when it has none);
    // null without a selection.
    std::shared_ptr<ymf::YmfDocument> readMetaData() const;
    // Stores the measurement under the selected material (nothing without a
    // selection). Files below version 1.0 throw YmfException code 3; a
    // measurement that cannot be stored, code 11, after the write removed
    // what it had created.
    void addMeasurement(const std::shared_ptr<const vk::measurement::Measurement>& measurement);
    // A new editable item of the selected material (the flag goes to the
    // item: the edit tool's in-progress representations); null without a
    // selection. Throws what loading the material throws.
    std::shared_ptr<ymf::resource::TreeViewMaterialItem> createMaterialItem(bool useEditState) const;
    // The thumbnails of the selected representation whose sizes lie in
    // [minimumSize, maximumSize] (see YmfRepresentationThumbnailHandler);
    // null without a representation. Any failure while reading them is
    // YmfException code 0 with the file path.
    Thumbnails::ThumbnailListPtr loadThumbnails(std::uint32_t minimumSize, std::uint32_t maximumSize) const;

    ymf::YmfMaterialNode* selectedMaterial() const noexcept { return material; }
    ymf::YmfRepresentationNode* selectedRepresentation() const noexcept { return representation; }
    const std::shared_ptr<ymf::YmfFile>& getFile() const noexcept { return file; }
    const boost::filesystem::path& getPath() const noexcept { return path; }

    // ---- catalog files -------------------------------------------------------
    // Rewrites the sub-materials lists of the default material.
    void saveMetaData();
    // Rebuilds, for every definition set that dedicates a list to
    // "SubMaterialsList", that list in the material's metadata from the other
    // materials' linked values.
    void writeSubMaterialsList(ymf::YmfMaterialNode* targetMaterial);
    // The value that the material's metadata nodes hold for the definition.
    std::optional<ymf::YmfDocValue> readLinkedValue(ymf::YmfMaterialNode* source,
                                                    const MetaData::YmfPropertyDefinition* definition) const;
    // The metadata node at the definition's node path, or null.
    ymf::YmfBaseNode* findPropertyNode(ymf::YmfMaterialNode* source,
                                       const MetaData::YmfPropertyDefinition* definition) const;
    // Writes the value below the node at the definition's node path (the
    // nodes are made also without a value); a value whose kind does not fit
    // the data type writes nothing.
    void writePropertyDataset(ymf::YmfBaseNode* node, const MetaData::YmfPropertyDefinition* definition,
                              const std::optional<ymf::YmfDocValue>& value);
    // Points the operands of the default material's first (layered)
    // representation at the first representation of every other material.
    void rebuildMaterialLookups();
    // The default material's representation at the index when it is layered.
    ymf::YmfLayeredNode* defaultLayeredRepresentation(std::int32_t index) const;
    // Whether the catalog material's layered representations reach every
    // other material of the file.
    bool referencesAllOtherMaterials() const;

    // ---- material descriptors ----------------------------------------------
    // The selected material's descriptor, filled completely; null without a
    // selected material and representation.
    Descriptor::MaterialDescriptorPtr createDescriptor();
    // Selects the material (without throwing) and describes it; null when it
    // cannot be selected.
    Descriptor::MaterialDescriptorPtr createDescriptorForMaterial(const std::string& name);
    // The whole file, with the thumbnails of its first material in creation
    // order (which it leaves selected).
    Descriptor::MaterialDescriptorPtr createCatalogDescriptor();
    // The default material with the materials used as its layers; null when
    // the default material cannot be selected. Leaves the last layer selected.
    Descriptor::MaterialDescriptorPtr createMultiLayeredDescriptor();
    // Name, approval, representations, origin, catalog flag and measurements
    // of the selected material (the empty forms without one).
    void fillDescriptor(const std::shared_ptr<Descriptor::SingleMaterialDescriptor>& descriptor);
    // The material's "Approved" as one definition set places it.
    std::optional<bool> readApproved(ymf::YmfMaterialNode* source,
                                     const std::shared_ptr<MetaData::YmfMetaDataDefinitions>& definitions) const;

private:
    std::shared_ptr<ymf::YmfFile> file;
    boost::filesystem::path path;
    MaterialCollection* materials = nullptr;
    ymf::YmfMaterialNode* material = nullptr;
    ymf::YmfRepresentationNode* representation = nullptr;
    std::vector<std::uint64_t> representationOrder;
    YmfRepresentationThumbnailHandler thumbnailHandler;
};

// The node's string dataset "DefaultItemName" (also when empty), else the
// fallback.
std::string readDefaultItemName(const ymf::YmfBaseNode& node, const std::string& fallback);

// Called with the path once a handler has opened the file, before it looks
// up the file's materials, in the opening thread; tests change the file
// there, as a program saving it would in the middle of a read. None by
// default.
using OpenedFileHook = void (*)(const boost::filesystem::path& path);
void setOpenedFileHookForTesting(OpenedFileHook hook) noexcept;

} // namespace Libraries::Materials::Files
