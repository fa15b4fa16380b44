/*
 * Opens one appearance file, selects one material and one representation in it, and reads or edits
 * what lies below that selection. open() sets file and materials; selectMaterial() then sets
 * material, representation and the thumbnail handler together, and the editing methods do nothing
 * or return an empty result while no material is selected. The selected nodes are raw pointers
 * into the tree that file owns, so they must be dropped before the file closes. Renaming a
 * material or storing its metadata also refreshes the default material's copied lists when that
 * material layers all the others.
 */
#include "materials/YmfMaterialHandler.h"

#include "basics/FilesystemException.h"
#include "basics/InternalException.h"
#include "basics/YmfException.h"
#include "measurement/YmfMeasurementWriting.h"
#include "metadata/YmfDocument.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfMeasurementNodes.h"
#include "ymf/nodes/YmfRepresentationNode.h"
#include "ymf/resource/TreeViewItems.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <atomic>
#include <cerrno>

namespace Libraries::Materials::Files {

namespace fs = boost::filesystem;
using Basics::Exceptions::FilesystemException;
using Basics::Exceptions::FilesystemExceptionCode;
using Basics::Exceptions::YmfException;
using Basics::Exceptions::YmfExceptionCode;

namespace {

std::wstring wideName(const std::string& nodeName)
{
    return vk::fromUtf8Replacing(nodeName);
}

// Shared by all handlers of the process; atomic because a test may set it while another thread is
// opening a file.
std::atomic<OpenedFileHook> openedFileHook{nullptr};

} // namespace

std::string readDefaultItemName(const ymf::YmfBaseNode& node, const std::string& fallback)
{
    // Asked first, so that a missing dataset, which is a normal case, does not lead to a read
    // attempt.
    if (!node.hasDataset("DefaultItemName"))
        return fallback;
    return node.readStringOr("DefaultItemName", fallback);
}

void setOpenedFileHookForTesting(OpenedFileHook hook) noexcept
{
    openedFileHook = hook;
}

YmfMaterialHandler::YmfMaterialHandler(const fs::path& path, bool readOnly, bool skipVersionCheck)
{
    open(path, readOnly, skipVersionCheck);
}

// Drops only this handler's share of the file; a copy taken through getFile() keeps it alive.
YmfMaterialHandler::~YmfMaterialHandler() = default;

// ---- file access -------------------------------------------------------------

void YmfMaterialHandler::open(const fs::path& filePath, bool readOnly, bool skipVersionCheck)
{
    // Stored before anything can fail, because the exceptions below and the later methods name the
    // file through this member.
    path = filePath;
    boost::system::error_code error;
    // The form with an error code does not throw: a path that cannot be examined has no existing
    // status and is reported as not found, like a missing one.
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status))
        throw FilesystemException(FilesystemExceptionCode::FileNotFound, path);
    // The permission bits, not access(): a root process may write anything,
    // and a file its owner protected must still count as protected.
    if (!readOnly && (status.permissions() & fs::owner_write) == 0)
        throw FilesystemException(FilesystemExceptionCode::FileWriteProtected, path);

    // A refused open does not throw here. It shows as isOpen() false with the reason in
    // openFailure(), which the second half of this method sorts into exceptions.
    file = std::make_shared<ymf::YmfFile>(vk::widePath(path), false, readOnly, true);
    if (file->isOpen()) {
        try {
            if (!skipVersionCheck) {
                const std::int32_t major = file->readVersionMajor();
                const std::int32_t minor = file->readVersionMinor();
                // The narrower test has to come first, since the next one matches these versions
                // too. Version 0.5 stops here, 0.6 or 0.9 stops at the next test, and 1.0 passes
                // both.
                if (major < 1 && minor < 6)
                    throw YmfException(YmfExceptionCode::FormatNotSupported, path, {}, {}, {});
                if (major < 1)
                    throwUnsupportedVersion();
            }
            // An empty file counts as opened; materials is then not looked up, and the other
            // methods treat a null collection as a file without materials.
            if (!file->isEmpty()) {
                // Loaded once into a local, so that the pointer tested is the pointer called even
                // if another thread resets the hook in between.
                if (const OpenedFileHook hook = openedFileHook.load())
                    hook(path);
                materials = file->getMaterials(false);
            }
            // Last step before success: a read that failed without throwing could otherwise pass
            // for a file that simply has no materials.
            file->throwIfReadFailed();
        } catch (const ymf::YmfReadError& failure) {
            // Only the changed file gets a code of its own; other read errors leave as
            // YmfReadError with their own details.
            if (failure.changedWhileRead())
                throw FilesystemException(FilesystemExceptionCode::FileChangedWhileRead, path);
            throw;
        }
        return;
    }

    // HDF5 locks a file while it is open: a refused lock means that another
    // program has it open, not that the file is broken.
    const auto& failure = file->openFailure();
    // The answers are copied into plain flags before file.reset() below, because failure may refer
    // into the file object.
    const bool inUse = failure && failure->error == EWOULDBLOCK;
    const bool changing = failure && failure->changedWhileRead;
    // These two error numbers only raise the suspicion; the second open below has to confirm it.
    const bool maybeNoFile = failure && (failure->error == ENOTSUP || failure->error == EISDIR);
    // Releases the failed file before the path is opened again, and leaves the handler without a
    // file when the method throws.
    file.reset();
    if (maybeNoFile) {
        // A FIFO, a device, a socket or a folder in the file's place, which
        // the open refused at once: the job's error says what it is.
        std::error_code kind;
        // Only the error code matters, the opened result is dropped. An error of another category
        // falls through to the general checks.
        vk::openFileForReading(path.native(), kind);
        if (kind.category() == vk::notARegularFileCategory()) {
            const fs::filesystem_error reason("open", path, boost::system::error_code(kind));
            throw FilesystemException(FilesystemExceptionCode::FileNotReadable, path, &reason);
        }
    }
    if (!readOnly) {
        // A file that reads but does not open for writing is protected in
        // some other way (held by another process, read-only medium).
        const bool readable = ymf::YmfFile(vk::widePath(path), false, true, true).isOpen();
        // This comes before the in-use test on purpose. A file that another program is reading can
        // refuse the writable open and still open here, and is then reported as write protected;
        // for a writable open, the in-use case is reached only when reading is refused as well.
        if (readable)
            throw FilesystemException(FilesystemExceptionCode::FileWriteProtected, path);
    }
    if (inUse)
        throw FilesystemException(FilesystemExceptionCode::FileInUse, path);
    if (changing)
        throw FilesystemException(FilesystemExceptionCode::FileChangedWhileRead, path);
    // What remains is an existing path with none of the recognised causes, so the content itself
    // is taken to be invalid.
    throw YmfException(YmfExceptionCode::InvalidFile, path, {}, {}, {});
}

void YmfMaterialHandler::close()
{
    // The selection goes first, since its pointers lead into the tree that the close ends. If the
    // close throws, no old node is left selected.
    thumbnailHandler.setRepresentation(nullptr);
    representation = nullptr;
    material = nullptr;
    materials = nullptr;
    representationOrder.clear();
    if (file)
        file->close();
}

ymf::YmfVersion YmfMaterialHandler::getFileVersion() const
{
    // close() keeps the file object, so a non-null pointer alone does not mean that a version can
    // be read.
    if (!file || !file->isOpen())
        return {-1, -1, -1};
    return file->readVersion();
}

bool YmfMaterialHandler::hasDeprecatedFileVersion() const
{
    return file && file->readVersionMajor() < 1;
}

bool YmfMaterialHandler::hasUnsupportedFileVersion() const
{
    // A subset of the deprecated versions: 0.5 is both, 0.6 and 0.9 are only deprecated.
    return file && file->readVersionMajor() < 1 && file->readVersionMinor() < 6;
}

void YmfMaterialHandler::throwUnsupportedVersion() const
{
    // Has to run while the file is open; after close() the text would be built from -1.-1.-1.
    throw YmfException(YmfExceptionCode::VersionNotEditable, path, {}, {}, getFileVersion().toShortWString());
}

boost::posix_time::ptime YmfMaterialHandler::getFileTime() const
{
    // The seconds since 1970 are added to that date, so 86400 gives 1970-01-02 00:00:00 in UTC.
    const std::time_t seconds = fs::last_write_time(path);
    return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1)) + boost::posix_time::seconds(seconds);
}

// ---- materials and representations ---------------------------------------------

std::string YmfMaterialHandler::defaultMaterialName() const
{
    // The fallback below is an argument and is worked out even when the dataset exists, so index 0
    // must be valid. The stored name is not compared with the children: a caller that looks it up
    // has to expect null.
    if (!materials || materials->numChildren() == 0)
        return {};
    return readDefaultItemName(*materials, materials->childNameAt(0, false));
}

std::string YmfMaterialHandler::catalogMaterialName() const
{
    // A single material cannot be a catalog of others, so it yields no name. Without the dataset,
    // the fallback differs from defaultMaterialName(): for materials created as "b", then "a",
    // this returns "b" and the other "a".
    if (!materials || materials->numChildren() <= 1)
        return {};
    return readDefaultItemName(*materials, materials->childNameAt(0, true));
}

ymf::YmfMaterialNode* YmfMaterialHandler::findMaterial(const std::string& name) const
{
    return materials ? materials->get(name) : nullptr;
}

std::wstring YmfMaterialHandler::nodeNameW(const ymf::YmfBaseNode* node)
{
    return node ? wideName(node->getName()) : std::wstring();
}

std::vector<std::string> YmfMaterialHandler::listMaterialChildren() const
{
    return materials ? materials->childNames({}, true) : std::vector<std::string>();
}

std::uint64_t YmfMaterialHandler::materialChildCount() const
{
    return materials ? materials->numChildren() : 0;
}

ymf::YmfRepresentationNode* YmfMaterialHandler::getRepresentation(const std::string& materialName,
                                                                  std::int32_t index) const
{
    ymf::YmfMaterialNode* found = findMaterial(materialName);
    ymf::MaterialRepresentations* representations = found ? found->getRepresentations() : nullptr;
    // Neither uses nor changes the selection. The count itself is already out of range: with two
    // representations only 0 and 1 pass.
    if (!representations || index < 0 || static_cast<std::uint64_t>(index) >= representations->numChildren())
        return nullptr;
    return ymf::getRepresentationAt(representations, static_cast<std::uint64_t>(index));
}

// ---- selection and editing -------------------------------------------------------

bool YmfMaterialHandler::selectFirstMaterial(bool throwIfNone)
{
    const std::vector<std::string> names = listMaterialChildren();
    if (names.empty()) {
        if (throwIfNone)
            throw YmfException(YmfExceptionCode::MaterialNotFound, path, {}, {}, {});
        return false;
    }
    // The name is passed explicitly because an empty one would select by name order instead of
    // creation order. Only this child is tried; if it is not a material, the next one is not
    // looked at.
    return selectMaterial(names.front(), throwIfNone);
}

bool YmfMaterialHandler::selectMaterial(const std::string& name, bool throwIfMissing)
{
    // Cleared first, so that a failed lookup does not leave the previous material selected.
    material = nullptr;
    if (materials) {
        ymf::YmfBaseNode* child = name.empty() ? materials->firstChild(false) : materials->getChild(name);
        // The cast also turns a child of another class into null, which then counts as a missing
        // material.
        material = dynamic_cast<ymf::YmfMaterialNode*>(child);
    }

    ymf::YmfRepresentationNode* preferred = nullptr;
    if (material) {
        representationOrder = material->getRepresentationOrder();
        preferred = material->getPreferredRepresentation();
    }
    if (preferred) {
        representation = preferred;
    } else if (material && !representationOrder.empty()) {
        // A representation outside the supported versions is still better
        // than none for renaming and storing metadata.
        const auto first = static_cast<std::int32_t>(representationOrder.front());
        // The entry is checked against the number of representations before use: with three of
        // them, 2 is taken and 3 gives null.
        representation = first >= 0 && static_cast<std::uint64_t>(first) < material->numRepresentations()
            ? material->getRepresentation(static_cast<std::uint64_t>(first))
            : nullptr;
    } else {
        representation = nullptr;
    }
    // Called with null as well, so that the thumbnails cannot come from the material selected
    // before.
    thumbnailHandler.setRepresentation(representation);

    // The checks follow the assignments, so after a throw or a false result the material may still
    // be selected without a representation. Renaming and storing metadata need only the material.
    if (throwIfMissing) {
        if (!material)
            throw YmfException(YmfExceptionCode::MaterialNotFound, path, wideName(name), {}, {});
        if (!representation)
            throw YmfException(YmfExceptionCode::NoRepresentation, path, wideName(name), {}, {});
    }
    return material && representation;
}

std::string YmfMaterialHandler::setMaterialName(const std::wstring& newName)
{
    if (!material)
        return {};
    // A copy, because it is needed for the way back and for the message after the node's name has
    // changed.
    const std::string oldNodeName = material->getName();
    const std::string newNodeName = ymf::escapeNodeName(newName);
    // Must precede the search for a name conflict, which would otherwise find the material itself
    // and report its own name as taken.
    if (newNodeName == oldNodeName)
        return oldNodeName;
    if (materials && dynamic_cast<ymf::YmfMaterialNode*>(materials->getChild(newNodeName)))
        throw YmfException(YmfExceptionCode::MaterialNameExists, path, newName, {}, {});

    // Asked before the rename, because the layer lookups hold paths and may no longer reach the
    // material under its new name.
    const bool catalog = referencesAllOtherMaterials();
    if (!material->rename(newNodeName, false) || material->getName() != newNodeName) {
        // A rename that reports success but leaves a different name counts as failed too. The old
        // name is tried again before the exception goes out.
        material->rename(oldNodeName, false);
        throw YmfException(YmfExceptionCode::MaterialNotRenamed, path, wideName(oldNodeName), newName, {});
    }
    // Renaming the default material itself updates "DefaultItemName" with it;
    // renaming one of its layers leaves the catalog's lookups and lists stale.
    if (catalog && materials && readDefaultItemName(*materials, {}) != newNodeName) {
        // Example: default "Car" layers "Red" and "Blue". Renaming "Red" to "Green" leaves the
        // stored default "Car", which differs from "Green", so links and lists are rebuilt.
        // Renaming "Car" itself makes both names equal and skips this.
        rebuildMaterialLookups();
        saveMetaData();
    }
    return newNodeName;
}

void YmfMaterialHandler::writeMetaData(std::shared_ptr<ymf::YmfDocument> document)
{
    if (!material || !document || !document->getRoot())
        return;
    // Matters for handlers opened with skipVersionCheck; otherwise open() has already refused such
    // a file.
    if (hasDeprecatedFileVersion())
        throwUnsupportedVersion();
    // A step must not report metadata as stored that is not in the file.
    ymf::YmfBaseNode* collection = ymf::getMetaDataCollection(material, true);
    if (!collection || !document->saveToNode(collection, true))
        throw Basics::Exceptions::InternalException(L"Could not write the metadata of material \"" + nodeNameW(material)
                                                    + L"\" into \"" + vk::displayPath(path) + L"\"");
    // The default material's list holds copies of the other materials' values, so storing metadata
    // in one of those makes the copies stale. The default material's own metadata is not in that
    // list and needs no refresh.
    if (referencesAllOtherMaterials() && materials && readDefaultItemName(*materials, {}) != material->getName())
        saveMetaData();
}

void YmfMaterialHandler::addMeasurement(const std::shared_ptr<const vk::measurement::Measurement>& measurement)
{
    if (!material || !measurement)
        return;
    if (hasDeprecatedFileVersion())
        throwUnsupportedVersion();
    // Built in one place so that a missing enumeration and a failed write look the same to the
    // caller.
    const auto notAdded = [&] {
        return YmfException(YmfExceptionCode::MeasurementNotAdded, path, nodeNameW(material), {}, {});
    };
    // Without the enumeration the measurement would silently not be stored.
    ymf::YmfBaseNode* measurements = material->getMeasurements(true);
    if (!measurements)
        throw notAdded();
    try {
        ymf::MeasurementWriter writer;
        ymf::YmfMeasurementNode* written = nullptr;
        ymf::writeMeasurement(writer, written, measurements, *measurement);
    } catch (const std::exception& error) {
        // The reason is logged here because the exception that replaces it carries only the path
        // and the material name.
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::error) << error.what();
        throw notAdded();
    }
}

std::shared_ptr<ymf::resource::TreeViewMaterialItem> YmfMaterialHandler::createMaterialItem(bool useEditState) const
{
    if (!material)
        return nullptr;
    return std::make_shared<ymf::resource::TreeViewMaterialItem>(material, useEditState);
}

Thumbnails::ThumbnailListPtr YmfMaterialHandler::loadThumbnails(std::uint32_t minimumSize,
                                                                std::uint32_t maximumSize) const
{
    // The order of the handlers matters: the read error must be caught before the general ones, or
    // it would be turned into InvalidFile.
    try {
        return thumbnailHandler.loadAllThumbnailTypes(minimumSize, maximumSize);
    } catch (const ymf::YmfReadError&) {
        // The file's own error: what was found is no sign of a broken file.
        throw;
    } catch (const std::exception& error) {
        BOOST_LOG_SEV(ymf::logger(), base::logging::ESeverity::error) << error.what();
        throw YmfException(YmfExceptionCode::InvalidFile, path, {}, {}, {});
    } catch (...) {
        throw YmfException(YmfExceptionCode::InvalidFile, path, {}, {}, {});
    }
}

std::shared_ptr<ymf::YmfDocument> YmfMaterialHandler::readMetaData() const
{
    if (!material)
        return nullptr;
    // No array is worth reading in full here: the steps edit scalar values.
    ymf::YmfDocLoadFilter filter;
    filter.predicate = [](ymf::YmfBaseNode*) { return false; };
    // Looks the collection up without creating it, so reading metadata also works on a file opened
    // read-only.
    auto document = std::make_shared<ymf::YmfDocument>(ymf::findMetaDataCollection(material), &filter, false);
    // writeMetaData() ignores a document without a root, so such a document is exchanged for a new
    // one before the caller gets it.
    if (!document->getRoot())
        document = std::make_shared<ymf::YmfDocument>(std::string(), std::string());
    return document;
}

} // namespace Libraries::Materials::Files
