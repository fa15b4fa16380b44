#pragma once

#include "vk/filewriting/WholeFileWriting.h"
#include "ymf/core/YmfVersion.h"

#include <H5Ipublic.h>
#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace ymf {

namespace resource {
class ColorSpec;
}

namespace detail {
struct DriverWriteState;
}

class YmfBaseNode;
class YmfRegularNode;
class YmfMaterialNode;
class YmfColorSpecNode;
class YmfDeviceSpecNode;
class YmfResourceCollectionNode;
template <class T, class Base>
class YmfCollectionNode;

// Orders open HDF5 identifiers by the object they open, so that two
// identifiers of one group (reached through two hard links) are one key.
struct HdfObjectLess
{
    bool operator()(hid_t a, hid_t b) const;
};

// The groups loaded so far by one tree load, and their nodes.
using VisitedGroups = std::map<hid_t, YmfBaseNode*, HdfObjectLess>;

// Why a YmfFile's constructor left the file not open: the system's error
// number where there is one (0 otherwise) and the text it logged. Outside the
// class, so that std::optional sees it complete with its initializers.
struct YmfFileOpenFailure
{
    int error = 0;
    std::string text;
    // A file opened read-only that changed during every copy taken of it.
    bool changedWhileRead = false;
    // Where the whole-file writer refused the file and its text says more
    // than the system's reason (the places it looked in for room): that
    // text, which `text` is then too. Empty otherwise.
    std::wstring writerText;
};

// One opened appearance file: an HDF5 file whose root group is the root of
// a tree of typed nodes. The constructor claims the file in the process-wide
// open-file registry (one writer or many readers; a conflicting open waits),
// checks the format version and loads the tree (the whole tree, or only the
// root when lazy). It does not throw for file or format problems: it logs
// them and leaves the object not open; callers test isOpen. A file and its
// nodes are used by one thread at a time, and nodes must not outlive it.
//
// A file opened with overwrite is written whole, as vk::createNewWholeFile
// makes it: under a hidden temporary name (".<name>.<number>.tmp"), which
// closing puts in place of the file at the path once everything is written.
// Until then the old file stays as it was, also when the process dies. Any
// other writable file is changed in place.
//
// Destroying the object closes the file as close does, and so completes a
// file written whole; only an object destroyed by a propagating exception
// (one thrown after it was made) discards its temporary file and leaves the
// old file as it was. The destructor can only log a failure, naming the
// file and the system's reason; writers that must report it call close.
class YmfFile
{
public:
    YmfFile(const std::wstring& path, bool overwrite, bool readOnly, bool lazy);
    ~YmfFile();
    YmfFile(const YmfFile&) = delete;
    YmfFile& operator=(const YmfFile&) = delete;

    // Writes what is pending, closes the file and, when it was opened with
    // overwrite, puts it in place of the file at the path (vk::commitWholeFile).
    // When a write to the file failed since it was opened, or the flush, the
    // close or putting it in place failed, throws
    // Libraries::Basics::Exceptions::FilesystemException (code
    // FileNotWritable) naming the path, with the system's reason ("File too
    // large", "No space left on device") where there is one; for a file
    // written whole, the message is the whole-file writer's own (the places
    // it looked in for room, the program that holds the file, where the file
    // stands and where the new content is kept). A temporary
    // file is then removed and the old file kept, unless the failure came
    // while it was copied over the old file in place. The nodes are gone and the
    // file is not open afterwards, whatever the outcome. Does nothing for a
    // file that is not open.
    void close();
    // Whether a write to the file failed since it was opened. A failed write
    // cannot be undone: what the file holds is then unknown.
    bool hasWriteFailure() const noexcept;
    // For the nodes, after an HDF5 call that writes `name` of `node` and
    // returned `status`: true when it was written. A failure of the call, or
    // one the file saw while it ran, is kept for close and logged (the first
    // one of the file). After a write to the file failed nothing more reaches
    // it, and every check is false; after a call that failed otherwise, later
    // calls are checked on their own.
    bool checkWrite(herr_t status, const YmfBaseNode* node, const std::string& name) noexcept;

    bool isOpen() const noexcept;
    bool isEmpty() const;

    using OpenFailure = YmfFileOpenFailure;
    // Empty when the file opened.
    const std::optional<OpenFailure>& openFailure() const noexcept { return failedOpen; }

    // The path as given; empty after a failed open.
    const std::wstring& getPath() const noexcept { return path; }
    bool isLazy() const noexcept { return lazy; }
    bool isReadOnly() const noexcept { return readOnly; }
    // Throws YmfReadError when a read of the file failed since it was opened.
    // Many HDF5 calls take a failed read for an absent or malformed object:
    // the nodes' reads check this before they answer so, and code that reads
    // the file by other means calls it before it trusts what it found.
    void throwIfReadFailed() const;
    hid_t getFileId() const noexcept { return fileId; }
    YmfRegularNode* getRoot() const noexcept { return root; }
    hid_t getDatasetCreationList() const noexcept { return datasetCreationList; }
    hid_t getGroupCreationList() const noexcept { return groupCreationList; }

    // The root attributes "ymf.version.*"; 0 for a missing attribute and for
    // one that is not a single 32-bit integer (which opening refuses), or
    // YmfReadError where a read of the file failed.
    std::int32_t readVersionMajor() const;
    std::int32_t readVersionMinor() const;
    std::int32_t readVersionRevision() const;
    YmfVersion readVersion() const;
    void writeVersion(const YmfVersion& version);
    // Sets the root version from what the stored materials need.
    void updateFileVersion();

    // The deflate level of new large datasets (shuffle goes with it); 0 for none.
    int getCompressionLevel() const;
    bool setCompressionLevel(int level);

    // "/" joined names from the root; empty for the root and for null.
    std::string pathOf(const YmfBaseNode* node) const;

    // The four top-level nodes. The get forms create a missing node (and
    // replace a child of that name of another class) when asked to.
    YmfCollectionNode<YmfMaterialNode, YmfBaseNode>* getMaterials(bool create);
    YmfCollectionNode<YmfMaterialNode, YmfBaseNode>* findMaterials() const;
    YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>* getColorSpecs(bool create);
    YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>* findColorSpecs() const;
    YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>* getDeviceSpecs(bool create);
    YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>* findDeviceSpecs() const;
    YmfResourceCollectionNode* getResources(bool create);
    YmfResourceCollectionNode* findResources() const;

    YmfMaterialNode* getMaterial(const std::string& name) const;
    YmfMaterialNode* getMaterialByIndex(std::uint64_t index, bool creationOrder) const;
    std::uint64_t numMaterials() const;

    // A path from the root; null without a root.
    YmfBaseNode* getNodeAtPath(std::string_view nodePath) const;
    YmfBaseNode* findNodeAtPath(std::string_view nodePath) const;

    // Binds `node` to the open group and, unless the file is lazy, loads its
    // subtree: every child group becomes a node of its stored type, groups
    // reached through several hard links are loaded once and shared.
    // Throws std::runtime_error when a group cannot be described.
    void readTree(hid_t group, YmfBaseNode* node, VisitedGroups& visited, int depth);

    // The colour specifications read from or written to this file, by the
    // path of their colour-spec node. Caching links the specification to
    // this file and path; a specification cached before under the path is
    // unlinked first. A null specification only removes the entry.
    void cacheColorSpec(const std::string& nodePath, boost::shared_ptr<const resource::ColorSpec> colorSpec);
    // Empty when nothing is cached for the path.
    boost::shared_ptr<const resource::ColorSpec> findCachedColorSpec(const std::string& nodePath) const;
    // Unlinks and forgets the specification of the path, if any.
    void uncacheColorSpec(const std::string& nodePath);

    // The representations that layered representations of the materials of a
    // collection use as layers, as YmfMaterialNode finds them. Kept only for
    // a read-only file, whose tree cannot change while it is open: for a
    // writable one keeping does nothing and nothing is found.
    using NodeSet = std::set<const YmfBaseNode*>;
    std::shared_ptr<const NodeSet> findKeptLayerTargets(const YmfBaseNode* materials) const;
    void keepLayerTargets(const YmfBaseNode* materials, std::shared_ptr<const NodeSet> targets);

private:
    struct WriteFailure
    {
        int error = 0;
        std::string text;
        // The whole-file writer's own text, where the writer failed.
        std::wstring writerText;
    };

    void open(bool overwrite);
    hid_t createTemporaryFile(const std::string& target, hid_t access);
    void checkVersionOfExistingFile();
    void failed() noexcept;
    void giveBackClaim() noexcept;
    void closeFile() noexcept;
    void removeTemporaryFile() noexcept;
    std::optional<WriteFailure> replaceTarget() noexcept;
    std::optional<WriteFailure> firstWriteFailure() const;
    void logWriteFailure(const WriteFailure& failure, const std::string& what) noexcept;
    void detachCachedColorSpecs() noexcept;

    std::wstring path;
    YmfRegularNode* root = nullptr;
    bool lazy = false;
    bool readOnly = false;
    hid_t fileId = -1;
    hid_t datasetCreationList = -1;
    hid_t groupCreationList = -1;
    std::wstring claimedPath;
    bool holdsClaim = false;
    // The file HDF5 writes for an overwrite; empty otherwise.
    std::string temporaryPath;
    // Shared with the file driver, which writes it through its descriptor
    // for as long as HDF5 has the file open.
    std::shared_ptr<vk::NewWholeFile> temporaryFile;
    // Where the last failed attempt to put the written file in place left
    // the target, as the messages about it say.
    std::string targetStateAfterFailure = "it is left as it was";
    std::shared_ptr<detail::DriverWriteState> driverState;
    std::optional<WriteFailure> notedFailure;
    bool failureLogged = false;
    bool closed = false;
    std::optional<OpenFailure> failedOpen;
    // The system's error number of a failed create or open, for failedOpen.
    int openError = 0;
    bool openedChanging = false;
    // The writer's text of a refused create, for failedOpen.
    std::wstring openRefusal;
    // std::uncaught_exceptions() when the object was made: more at its
    // destruction mean an exception is abandoning the work that wrote it.
    int uncaughtExceptionsWhenMade = 0;
    // Unlinked and emptied when the file is destroyed, so that no
    // specification goes on naming it.
    std::map<std::string, boost::shared_ptr<const resource::ColorSpec>> colorSpecCache;
    std::map<const YmfBaseNode*, std::shared_ptr<const NodeSet>> keptLayerTargets;
};

} // namespace ymf
