/*
 * Opens, creates, checks and closes a Ymf file, which is an HDF5 file, and keeps the tree of nodes
 * that mirrors its groups. The constructor claims the path in a registry, opens or creates the
 * file, checks its version and reads the tree; a failure on the way is recorded in the object and
 * leaves it not open. An overwritten file is written to a temporary file that replaces the target
 * in close(), so a failed write leaves the old content where that is possible. Failed writes are
 * noted by checkWrite or by the file driver, and close() throws the first of them. Closing goes in
 * a fixed order: cached color specs, nodes, HDF5 handle, temporary file and last the claim.
 */
#include "ymf/core/YmfFile.h"

#include "basics/FilesystemException.h"
#include "utils/QuotedPathForLog.h"
#include "utils/StringEncoding.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/core/NodeNames.h"
#include "ymf/core/YmfFileRegistry.h"
#include "ymf/core/YmfLogger.h"
#include "ymf/core/YmfReadError.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfText.h"
#include "ymf/core/detail/Hdf5.h"
#include "ymf/core/detail/NodeTyping.h"
#include "ymf/core/detail/WriteCheckingDriver.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfColorSpecNode.h"
#include "ymf/nodes/YmfDeviceSpecNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfResourceContainerNodes.h"

#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

namespace ymf {

namespace {

using namespace detail;
using Severity = base::logging::ESeverity;

using MaterialCollection = YmfCollectionNode<YmfMaterialNode, YmfBaseNode>;
using ColorSpecCollection = YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>;
using DeviceSpecCollection = YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>;

const char* const materialsName = "com.vemko.Materials";
const char* const colorSpecsName = "com.vemko.ColorSpecs";
const char* const deviceSpecsName = "com.vemko.DeviceSpecs";
const char* const resourcesName = "com.vemko.Resources";
// In the order major, minor, revision; the readVersion functions pick their attribute by this
// index.
const char* const versionAttributes[] = {"ymf.version.major", "ymf.version.minor", "ymf.version.revision"};

std::string narrowForLog(const std::wstring& text)
{
    return vk::toUtf8Replacing(text);
}

// A reason for a failed open that does not name the file, with the file.
std::string namingTheFile(const std::string& reason, const std::string& path)
{
    const std::string file = "\"" + path + "\"";
    return reason.empty() ? file : reason + " (" + file + ")";
}

// Whether the writer's text holds more than the file and the system's
// reason: the places it looked in for room, the program that holds the
// file, where the file stands.
bool saysMoreThanItsReason(const vk::FileWriteError& error)
{
    // Builds the plain message from the same target and reason and compares: a difference means
    // that the writer added something of its own.
    return error.message() != vk::FileWriteError(error.target(), error.reason()).message();
}

// Missing version attributes read as 0, so a file without a version comes out as 0.0.0 and is not
// positive.
bool isPositive(const YmfVersion& version)
{
    return version > YmfVersion{0, 0, 0};
}

// Gives null when the file is not open, when there is no such child, and when the child has
// another type than T.
template <class T>
T* topLevelNode(YmfRegularNode* root, const char* name)
{
    if (!root || root->getGroupId() <= 0)
        return nullptr;
    return dynamic_cast<T*>(root->getChild(name));
}

template <class T>
T* topLevelNode(YmfRegularNode* root, const char* name, bool create)
{
    T* node = topLevelNode<T>(root, name);
    if (node || !create || !root || root->getGroupId() <= 0)
        return node;
    // Overwrite is on: a child of this name but of another type was not found above, and is
    // replaced here.
    return dynamic_cast<T*>(root->createChild(name, T::typeName(), true));
}

} // namespace

// Orders handles by the object behind them, first by file number and then by address. Two handles
// of one group are thus equal although their numbers differ, and a map ordered this way finds a
// group by any open handle of it. When an object cannot be queried, the handle numbers decide.
bool HdfObjectLess::operator()(hid_t a, hid_t b) const
{
    ErrorStackSilencer silence;
    H5O_info_t infoA;
    H5O_info_t infoB;
    if (H5Oget_info2(a, &infoA, H5O_INFO_BASIC) < 0 || H5Oget_info2(b, &infoB, H5O_INFO_BASIC) < 0)
        return a < b;
    if (infoA.fileno != infoB.fileno)
        return infoA.fileno < infoB.fileno;
    return infoA.addr < infoB.addr;
}

// Does not report a failed open by an exception: the reason goes to failedOpen and the log, and
// isOpen() is false. The number of exceptions in flight is kept so that the destructor can tell
// whether a new one is unwinding the stack.
YmfFile::YmfFile(const std::wstring& filePath, bool overwrite, bool readOnlyFile, bool lazyFile)
    : uncaughtExceptionsWhenMade(std::uncaught_exceptions())
{
    try {
        BOOST_LOG_SEV(logger(), Severity::info)
            << "Opening Ymf file" << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(filePath), false));
    } catch (...) {
    }
    lazy = lazyFile;
    readOnly = readOnlyFile;
    // Claimed before anything else, so every failure below gives it back.
    // A path that cannot be claimed (it has no UTF-8 form) leaves the file
    // not open, as every other failure does.
    try {
        YmfFileRegistry::instance().acquire(filePath, readOnlyFile);
    } catch (const std::exception& e) {
        try {
            failedOpen.emplace();
            failedOpen->text = e.what();
            BOOST_LOG_SEV(logger(), Severity::error)
                << "Ymf file \"" << vk::toUtf8Replacing(filePath) << "\": " << e.what();
        } catch (...) {
        }
        return;
    }
    // Set only once the claim is held. The destructor takes an empty claimedPath to mean that
    // nothing was opened.
    claimedPath = filePath;
    holdsClaim = true;
    datasetCreationList = H5Pcreate(H5P_DATASET_CREATE);
    // HDF5 then writes no fill values into new storage. Elements of a dataset that are not written
    // have no defined content, so a dataset made with this list must be written in full.
    H5Pset_fill_time(datasetCreationList, H5D_FILL_TIME_NEVER);
    groupCreationList = H5Pcreate(H5P_GROUP_CREATE);
    // Lets children be listed in the order they were created as well as by name. HDF5 accepts the
    // index only together with the tracking.
    H5Pset_link_creation_order(groupCreationList, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED);

    try {
        open(overwrite);
    } catch (const std::exception& e) {
        // A read error brings its own number. For other exceptions openError keeps what open()
        // stored before it threw.
        if (const auto* read = dynamic_cast<const YmfReadError*>(&e)) {
            openError = read->error();
            openedChanging = read->changedWhileRead();
        }
        // Filling the record and logging can themselves throw. That must not keep failed() from
        // closing the file and giving back the claim.
        try {
            failedOpen.emplace();
            failedOpen->error = openError;
            failedOpen->changedWhileRead = openedChanging;
            failedOpen->writerText = openRefusal;
            failedOpen->text = e.what();
            BOOST_LOG_SEV(logger(), Severity::error)
                << "Ymf file" << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(filePath), true))
                << ": " << e.what();
        } catch (...) {
        }
        failed();
    } catch (...) {
        failedOpen.emplace();
        failed();
    }
}

void YmfFile::failed() noexcept
{
    // The nodes go first, because they hold handles of groups in the file that is closed below.
    delete root;
    root = nullptr;
    if (driverState && !temporaryPath.empty())
        driverState->discarding = true;
    // The claim goes only with the HDF5 handle: another holder must not
    // open the file while this object still has it open.
    closeFile();
    removeTemporaryFile();
    giveBackClaim();
}

// Expects the claim to be held and throws on failure; the constructor catches that and cleans up
// through failed(). On success fileId, driverState, path and root are set.
void YmfFile::open(bool overwrite)
{
    // The library in use must match the headers this code was built with.
    H5check();
    const std::string nativePath = vk::toUtf8(claimedPath);
    boost::system::error_code error;
    const boost::filesystem::file_status status = boost::filesystem::status(nativePath, error);
    // A path that does not exist is not an error here: it comes back as file_not_found and leads
    // to a new file.
    if (status.type() == boost::filesystem::status_error) {
        openError = error.value();
        throw std::runtime_error(namingTheFile(error.message(), nativePath));
    }
    const bool present = status.type() != boost::filesystem::file_not_found;

    // A read-only file has to exist already, and overwriting it would contradict the flag.
    if (readOnly && (!present || overwrite))
        throw std::runtime_error("Tried to create new read-only file.");
    PropertyList access(H5Pcreate(H5P_FILE_ACCESS));
    // With both bounds at 1.8, new objects are stored in formats that HDF5 1.8 can read.
    H5Pset_libver_bounds(access.get(), H5F_LIBVER_V18, H5F_LIBVER_V18);
    // Closing releases every object of the file, so the library keeps none.
    H5Pset_fclose_degree(access.get(), H5F_CLOSE_STRONG);
    if (H5Pset_driver(access.get(), writeCheckingDriver(), nullptr) < 0)
        throw std::runtime_error("The file driver could not be set up");
    const bool created = !present || overwrite;
    std::string reason;
    {
        ErrorStackSilencer silence;
        try {
            // A read that failed before this open is no concern of it.
            takeLastFailedRead();
            // Overwriting writes a new file beside the claim on the old one and leaves the target
            // alone until close(). An absent file is created with H5F_ACC_EXCL, which fails if
            // someone else has made it since the status check, instead of emptying it.
            if (overwrite)
                fileId = createTemporaryFile(nativePath, access.get());
            else if (!present)
                fileId = H5Fcreate(nativePath.c_str(), H5F_ACC_EXCL, H5P_DEFAULT, access.get());
            else
                fileId = H5Fopen(nativePath.c_str(), readOnly ? H5F_ACC_RDONLY : H5F_ACC_RDWR, access.get());
            // The image's own text names the file and the cause.
            const std::optional<ImageFailure> noImage = takeLastImageFailure();
            const int failedRead = takeLastFailedRead();
            // The most specific cause wins: first the failed image, then a failed read noted by
            // the driver, and last what HDF5 itself reports. The two records are taken before the
            // checks, so that neither is left over for a later open.
            if (fileId <= 0 && noImage) {
                openError = noImage->error;
                openedChanging = noImage->changed;
                reason = noImage->text;
            } else if (fileId <= 0 && failedRead != 0) {
                // Said as a failed read of the open file is: a read in place
                // of a file saved meanwhile, or of a leased file whose lease
                // lapsed before its copy, fails with ESTALE.
                openError = failedRead;
                openedChanging = failedRead == ESTALE;
                reason = YmfReadError(nativePath, failedRead).what();
            } else if (fileId <= 0) {
                const FailureReason failure = lastFailureReason();
                openError = failure.error;
                openedChanging = failure.error == ESTALE;
                reason = namingTheFile(
                    failure.error != 0 ? std::system_category().message(failure.error) : failure.text, nativePath);
            }
        } catch (const vk::FileWriteError& error) {
            // createTemporaryFile can throw this when no new file can be made. Either openRefusal
            // or reason is filled, not both, and openRefusal is thrown below without a prefix,
            // since it is a full message.
            openError = error.reason().value();
            if (saysMoreThanItsReason(error))
                openRefusal = error.message();
            else
                reason = namingTheFile(error.reason().message(), nativePath);
        }
    }
    access.reset();
    if (!openRefusal.empty())
        throw std::runtime_error(vk::toUtf8Replacing(openRefusal));
    if (fileId <= 0)
        throw std::runtime_error("File could not be opened" + (reason.empty() ? std::string() : ": " + reason));
    // From here on failed reads and writes are looked up in this state. Before the open succeeded
    // there was none, which is why the open above has its own way to find the cause.
    driverState = driverWriteState(fileId);
    if (!driverState)
        throw std::runtime_error("The file driver could not be set up");
    path = claimedPath;

    root = new YmfRegularNode();
    std::string rootName = "root";
    try {
        // For a file "steel.ymf" the name is "root (steel)". It is a label: pathOf() leaves the
        // root out, so it does not appear in node paths.
        rootName = "root (" + escapeNodeName(vk::widePath(vk::utf8BoostPath(claimedPath).stem())) + ")";
    } catch (...) {
        rootName = "root";
    }
    root->init(this, rootName);
    // The file itself holds this reference. It ends the root with delete rather than release().
    root->addRef();
    if (!readOnly)
        setCompressionLevel(1);

    Group rootGroup;
    {
        ErrorStackSilencer silence;
        rootGroup.reset(H5Gopen2(fileId, "/", H5P_DEFAULT));
    }
    // The read error is checked first, since it carries the system's reason; the general text is
    // for all other causes.
    if (!rootGroup) {
        throwIfReadFailed();
        throw std::runtime_error("Cannot open the root group");
    }
    // The root node owns the group from here on and closes it.
    root->setGroupId(rootGroup.release());
    VisitedGroups visited;
    // A new file has no version to check. It starts at 1.0.0 and not at the current version;
    // updateFileVersion() raises that if the materials call for it.
    if (created) {
        readTree(root->getGroupId(), root, visited, 0);
        writeVersion(YmfVersion{1, 0, 0});
        return;
    }
    // Checked before the tree is read, so a file that is too new is refused without interpreting
    // its groups.
    checkVersionOfExistingFile();
    readTree(root->getGroupId(), root, visited, 0);
    // A read that failed where a failure reads as an absent attribute or
    // link left the tree incomplete.
    throwIfReadFailed();
}

// Returns the HDF5 handle, negative on failure; throws vk::FileWriteError or runtime_error when
// the new file or the driver cannot be set up.
hid_t YmfFile::createTemporaryFile(const std::string& target, hid_t access)
{
    temporaryFile = std::make_shared<vk::NewWholeFile>(vk::createNewWholeFile(target));
    // A filled temporaryPath is the mark, used throughout the class, of a file written whole that
    // is not yet in place. It is cleared when the new file is put in place, kept or discarded.
    temporaryPath = temporaryFile->path().native();
    // The writer's own lock guards the new file. HDF5's flock is done as a
    // byte-range lock on NFS, which would collide with it there.
    H5Pset_file_locking(access, false, true);
    // HDF5 writes the new file through the writer's descriptor and opens no
    // name: the target's is only what its errors say.
    if (!setNewWholeFile(access, temporaryFile))
        throw std::runtime_error("The file driver could not be set up");
    return H5Fcreate(target.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, access);
}

// Throws for a file that cannot be used and returns for one that can, with a log entry if its
// version is below 1. An empty file without a version is taken as new and gets 1.0.0, provided it
// is writable.
void YmfFile::checkVersionOfExistingFile()
{
    // A malformed version would read as 0, and so as an unversioned file.
    for (const char* name : versionAttributes) {
        std::int32_t value = 0;
        // A missing attribute passes here and counts as 0. If a failed read lies behind the
        // malformed value, that is reported instead, as the attribute may be fine.
        if (readInt32Attribute(root->getGroupId(), name, value) == AttributeRead::malformed) {
            throwIfReadFailed();
            throw std::runtime_error(std::string("The version attribute \"") + name +
                                     "\" of the root group does not hold one 32-bit integer");
        }
    }
    const YmfVersion stored = readVersion();
    const YmfVersion current = YmfVersion::current();
    if (!isPositive(stored)) {
        H5G_info_t info;
        ErrorStackSilencer silence;
        // If the group cannot be queried it counts as filled, so that a file with unknown content
        // is refused rather than stamped with a version. Datasets are links too and count here.
        const bool hasLinks = H5Gget_info(root->getGroupId(), &info) < 0 || info.nlinks > 0;
        if (hasLinks || readOnly)
            throw std::runtime_error("Unversioned Ymf files are not supported anymore!");
        writeVersion(YmfVersion{1, 0, 0});
        return;
    }
    if (stored > current) {
        const std::wstring message = L"File has unsupported Ymf version " + stored.toWString(true) +
                                     L"! (The highest fully-supported Ymf version is " + current.toWString(true) +
                                     L")";
        throw std::runtime_error(KELMIRO::utils::toPlainAscii(message));
    }
    // These files are still opened. For example 0.5.2 logs an error and 0.6.0 a warning, and then
    // the tree is read in both cases.
    if (stored.major < 1) {
        const std::string storedText = narrowForLog(stored.toWString(false));
        const std::string currentMajor = std::to_string(current.major);
        // Minor 5 and below predate what this code still reads fully.
        if (stored.minor <= 5)
            BOOST_LOG_SEV(logger(), Severity::error) << "File has unsupported Ymf version " << storedText
                                                     << "! (The current Ymf version is " << currentMajor << ".x)";
        else
            BOOST_LOG_SEV(logger(), Severity::warning) << "File has deprecated Ymf version " << storedText
                                                       << " (The current Ymf version is " << currentMajor << ".x)";
    }
}

// Completes a file that close() was not called for, and frees whatever is left. After a successful
// close() the steps further down find nothing to do: the root is null, fileId is -1, temporaryPath
// is empty and the claim is returned.
YmfFile::~YmfFile()
{
    // A file written whole is completed unless the work that wrote it was
    // abandoned by an exception; a file changed in place is closed anyway.
    const bool abandoned = std::uncaught_exceptions() > uncaughtExceptionsWhenMade;
    // The comparison is with the count at construction and not with 0: an object made while one
    // exception was already in flight compares 1 > 1, is not abandoned, and is completed normally.
    // An abandoned temporary file skips close(), so its partial content does not replace the
    // target.
    if (fileId > 0 && !(abandoned && !temporaryPath.empty())) {
        // Noted beforehand, because close() clears temporaryPath.
        const bool whole = !temporaryPath.empty();
        try {
            close();
        } catch (...) {
            // close has logged the failure with the file and the reason, and
            // removed the temporary file; one it left is handled below.
            if (whole && temporaryPath.empty()) {
                // targetStateAfterFailure was filled by replaceTarget() and tells what the target
                // holds now. The exception itself stops here, since it must not leave a
                // destructor.
                try {
                    BOOST_LOG_SEV(logger(), Severity::error)
                        << "Ymf file"
                        << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(claimedPath), true))
                        << " was not completed: " << targetStateAfterFailure;
                } catch (...) {
                }
            }
        }
    }
    // A file whose path could not be claimed was never opened.
    if (!claimedPath.empty() && !closed) {
        try {
            BOOST_LOG_SEV(logger(), Severity::info)
                << "Closing Ymf file"
                << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(claimedPath), false));
        } catch (...) {
        }
    }
    detachCachedColorSpecs();
    delete root;
    root = nullptr;
    const bool temporary = !temporaryPath.empty();
    // What is not complete is not kept: nothing more needs to reach it.
    if (temporary && driverState)
        driverState->discarding = true;
    closeFile();
    if (temporary) {
        // Reached only when the new file was not put in place, so the target still has its old
        // content.
        removeTemporaryFile();
        try {
            BOOST_LOG_SEV(logger(), Severity::warning)
                << "Ymf file" << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(claimedPath), true))
                << " was not completed: it is left as it was";
        } catch (...) {
        }
    } else {
        try {
            // The final H5Fclose may have been the first write to fail. logWriteFailure() does
            // nothing if this file has already logged a failure.
            if (const auto failure = firstWriteFailure())
                logWriteFailure(*failure, {});
        } catch (...) {
        }
    }
    // The constructor returns before it makes these lists when the path cannot be claimed.
    if (datasetCreationList >= 0)
        H5Pclose(datasetCreationList);
    if (groupCreationList >= 0)
        H5Pclose(groupCreationList);
    giveBackClaim();
}

// Throws a FilesystemException with the first write failure of the file's whole life, not just one
// of closing. By then everything is released, so a second call finds no open handle and returns at
// once.
void YmfFile::close()
{
    if (fileId <= 0)
        return;
    try {
        BOOST_LOG_SEV(logger(), Severity::info)
            << "Closing Ymf file"
            << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(claimedPath), false));
    } catch (...) {
    }
    closed = true;
    // Done while this object is still whole, because a color spec can be shared by others and live
    // on after the file.
    detachCachedColorSpecs();
    keptLayerTargets.clear();
    delete root;
    root = nullptr;
    if (!readOnly) {
        ErrorStackSilencer silence;
        // The result is not looked at here: checkWrite notes a failure, and firstWriteFailure()
        // picks it up below.
        checkWrite(H5Fflush(fileId, H5F_SCOPE_LOCAL), nullptr, {});
    }
    closeFile();
    // Asked only after the handle is closed, since H5Fclose can still write and so can still fail.
    std::optional<WriteFailure> failure = firstWriteFailure();
    if (!temporaryPath.empty()) {
        // Only a file without a failure replaces the target. After a failure the temporary file is
        // thrown away and the target keeps its old content.
        if (!failure)
            failure = replaceTarget();
        // Does nothing when replaceTarget() cleared the path, as it does once the new file is in
        // place or its content is to be kept.
        removeTemporaryFile();
    }
    // Comes before the throw, so a caller that catches the error can open the path again.
    giveBackClaim();
    if (!failure)
        return;
    logWriteFailure(*failure, {});
    namespace Exceptions = Libraries::Basics::Exceptions;
    const boost::filesystem::path file = vk::utf8BoostPath(claimedPath);
    // The message gives the system's reason; the library's text, long and
    // technical, goes to the details.
    std::optional<boost::filesystem::filesystem_error> systemError;
    // Without a system error number no inner error is passed, and the library's text in the
    // details is the reason given.
    if (failure->error != 0)
        systemError.emplace(failure->text, file,
                            boost::system::error_code(failure->error, boost::system::system_category()));
    Exceptions::FilesystemException error(Exceptions::FilesystemExceptionCode::FileNotWritable, file,
                                          systemError ? &*systemError : nullptr);
    error.setDetails(failure->text);
    // The whole-file writer's own text says what the system's reason does
    // not: where it looked for room, the program that holds the file, where
    // the file stands and where its new content is kept.
    if (!failure->writerText.empty())
        error.setMessage(failure->writerText);
    throw error;
}

// The handle is forgotten even if closing fails, so it is not closed twice. A failure goes through
// checkWrite and is logged there.
void YmfFile::closeFile() noexcept
{
    if (fileId > 0) {
        ErrorStackSilencer silence;
        checkWrite(H5Fclose(fileId), nullptr, {});
    }
    fileId = -1;
}

// Can be called at any time and more than once: an empty temporaryPath makes it return, which also
// protects a file that has been put in place from being discarded.
void YmfFile::removeTemporaryFile() noexcept
{
    if (temporaryPath.empty())
        return;
    if (temporaryFile)
        temporaryFile->discard();
    temporaryPath.clear();
}

// Returns nothing on success, otherwise the failure. Clearing temporaryPath decides what happens
// next: in the state unchanged it stays set and close() removes the new file, while in the other
// states it is cleared, because the new content is in place or must be kept.
std::optional<YmfFile::WriteFailure> YmfFile::replaceTarget() noexcept
{
    WriteFailure failed;
    try {
        vk::commitWholeFile(*temporaryFile);
        temporaryPath.clear();
        return std::nullopt;
    } catch (const vk::FileWriteError& error) {
        // Stored before any text is built, so the number survives if the texts run out of memory.
        failed.error = error.reason().value();
        try {
            failed.writerText = error.message();
            switch (error.targetState()) {
            case vk::TargetState::unchanged:
                targetStateAfterFailure = error.heldElsewhere()
                                              ? "another program holds it locked; it is left as it was"
                                              : "it is left as it was";
                break;
            case vk::TargetState::eitherVersion:
                // The new file went in place: nothing of it is to be removed.
                temporaryPath.clear();
                targetStateAfterFailure = "its folder could not be synced to the disk: until it is, it holds its old "
                                          "or its new content, and the new content is kept nowhere else";
                break;
            case vk::TargetState::replacedWithoutPermissions:
                temporaryPath.clear();
                targetStateAfterFailure = "it was replaced, but its permissions could not be set";
                break;
            case vk::TargetState::writtenNameUnchecked:
                temporaryPath.clear();
                targetStateAfterFailure = "it was written whole, but whether its name still leads to the file "
                                          "written could not be checked; the whole new content is also kept in"
                                          + narrowForLog(KELMIRO::utils::quotedPathForLog(
                                              boost::filesystem::path(error.keptContent().native()), true));
                break;
            // Clearing the path matters most here: the target is damaged, and the kept content
            // named in the text is the whole copy.
            case vk::TargetState::incomplete:
                temporaryPath.clear();
                targetStateAfterFailure = "it holds part of its new content, and the whole new content is kept in"
                                          + narrowForLog(KELMIRO::utils::quotedPathForLog(
                                              boost::filesystem::path(error.keptContent().native()), true));
                break;
            }
        } catch (...) {
        }
    } catch (...) {
    }
    try {
        failed.text = "putting the written file in place (" + targetStateAfterFailure + ")";
    } catch (...) {
    }
    return failed;
}

// Either source is enough: a failed HDF5 call noted by checkWrite, or a failure the driver met on
// its own, perhaps during a call that reported success.
bool YmfFile::hasWriteFailure() const noexcept
{
    return notedFailure || (driverState && driverState->failed);
}

std::optional<YmfFile::WriteFailure> YmfFile::firstWriteFailure() const
{
    // The driver's failure is the one with the system's reason; a failed
    // call on top of it only reports it again.
    if (driverState && driverState->failed)
        return WriteFailure{driverState->error, driverState->text, driverState->writerText};
    return notedFailure;
}

// Takes the status of an HDF5 call and returns whether writing is still in order. Once the driver
// has failed, this returns false for every later call, even one with a good status, because the
// data may not have reached the disk. A failed call without a driver failure affects only its own
// result, but it stays noted for close().
bool YmfFile::checkWrite(herr_t status, const YmfBaseNode* node, const std::string& name) noexcept
{
    const bool driverFailed = driverState && driverState->failed;
    if (status >= 0 && !driverFailed)
        return true;
    try {
        // Only the first failure is kept, as later ones tend to follow from it. The reason is
        // fetched right away, because the next HDF5 call can clear the library's error stack.
        if (status < 0 && !driverFailed && !notedFailure) {
            const FailureReason reason = lastFailureReason();
            notedFailure = WriteFailure{reason.error, reason.text.empty() ? "HDF5 call failed" : reason.text, {}};
        }
        if (!failureLogged) {
            // For a dataset d in the node /a this gives "/a/d"; directly below the root, where
            // pathOf() is empty, "/d".
            const std::string what = node ? pathOf(node) + "/" + name : name;
            if (const auto failure = firstWriteFailure())
                logWriteFailure(*failure, what);
        }
    } catch (...) {
    }
    return false;
}

void YmfFile::logWriteFailure(const WriteFailure& failure, const std::string& what) noexcept
{
    if (failureLogged)
        return;
    // Set before the logging, so one file logs one failure, and a log that throws is not tried
    // again at every following write.
    failureLogged = true;
    try {
        BOOST_LOG_SEV(logger(), Severity::error)
            << "Writing" << (what.empty() ? std::string() : " \"" + what + "\" into") << " Ymf file"
            << narrowForLog(KELMIRO::utils::quotedPathForLog(vk::utf8BoostPath(claimedPath), true))
            << " failed: " << (failure.error != 0 ? std::system_category().message(failure.error) + ". " : "")
            << failure.text;
    } catch (...) {
    }
}

void YmfFile::detachCachedColorSpecs() noexcept
{
    for (const auto& [nodePath, colorSpec] : colorSpecCache)
        colorSpec->detachFile(this);
    colorSpecCache.clear();
}

// holdsClaim is cleared first, so the claim goes back at most once even if the release throws. It
// must be called after closeFile(), or another holder could open a file that is still open here.
void YmfFile::giveBackClaim() noexcept
{
    if (!holdsClaim)
        return;
    holdsClaim = false;
    try {
        YmfFileRegistry::instance().release(claimedPath, readOnly);
    } catch (...) {
        try {
            BOOST_LOG_SEV(logger(), Severity::error) << "Releasing the claim on a Ymf file failed";
        } catch (...) {
        }
    }
}

bool YmfFile::isOpen() const noexcept
{
    return root != nullptr && root->getGroupId() > 0;
}

// A file that is not open counts as empty. Datasets at the root are not children and do not make
// it filled.
bool YmfFile::isEmpty() const
{
    return !isOpen() || root->numChildren() == 0;
}

namespace {

// 0 for a missing or malformed attribute.
std::int32_t readRootInteger(const YmfRegularNode* root, const char* name)
{
    if (!root || root->getGroupId() <= 0)
        return 0;
    std::int32_t value = 0;
    readInt32Attribute(root->getGroupId(), name, value);
    return value;
}

} // namespace

// 0 can be a real value, as the minor in 1.0.0, but it also stands for a missing attribute and a
// failed read. So the driver is asked only when the value is 0, and a failed read throws instead
// of passing as a version. The other two readers work the same way.
std::int32_t YmfFile::readVersionMajor() const
{
    const std::int32_t value = readRootInteger(root, versionAttributes[0]);
    if (value == 0)
        throwIfReadFailed();
    return value;
}

std::int32_t YmfFile::readVersionMinor() const
{
    const std::int32_t value = readRootInteger(root, versionAttributes[1]);
    if (value == 0)
        throwIfReadFailed();
    return value;
}

std::int32_t YmfFile::readVersionRevision() const
{
    const std::int32_t value = readRootInteger(root, versionAttributes[2]);
    if (value == 0)
        throwIfReadFailed();
    return value;
}

YmfVersion YmfFile::readVersion() const
{
    return {readVersionMajor(), readVersionMinor(), readVersionRevision()};
}

// Does nothing when the file is not open. Failed writes do not show here but come out at close().
void YmfFile::writeVersion(const YmfVersion& version)
{
    if (!root || root->getGroupId() <= 0)
        return;
    root->writeAttribute("ymf.version.major", &version.major, H5T_NATIVE_INT32);
    root->writeAttribute("ymf.version.minor", &version.minor, H5T_NATIVE_INT32);
    root->writeAttribute("ymf.version.revision", &version.revision, H5T_NATIVE_INT32);
}

void YmfFile::updateFileVersion()
{
    MaterialCollection* materials = findMaterials();
    std::optional<YmfVersion> minimum;
    bool needsNewerBase = false;
    if (materials) {
        for (const std::string& name : materials->childNames()) {
            auto* material = dynamic_cast<YmfMaterialNode*>(materials->getChild(name));
            if (!material)
                continue;
            const std::uint64_t count = material->numRepresentations();
            std::optional<YmfVersion> materialVersion;
            for (std::uint64_t i = 0; i < count; ++i) {
                const YmfVersion version = material->getRepresentationVersion(i);
                // Versions below 0.1.0, among them 0.0.0, are left out, or one of them would pull
                // the minimum down for the whole file.
                if (version < YmfVersion{0, 1, 0})
                    continue;
                if (!materialVersion || version < *materialVersion)
                    materialVersion = version;
            }
            if (materialVersion && (!minimum || *minimum > *materialVersion))
                minimum = materialVersion;
            // Only the first representation of a material can raise the base, and one such
            // material is enough.
            if (!needsNewerBase && material->getRepresentationVersion(0) > YmfVersion{1, 0, 0})
                needsNewerBase = true;
        }
    }
    const YmfVersion base = needsNewerBase ? YmfVersion{1, 1, 0} : YmfVersion{1, 0, 0};
    writeVersion(minimum && *minimum > base ? *minimum : base);
}

// Reads the level back from the dataset creation list, so there is no second copy of it to keep in
// step. Without a deflate filter it is 0.
int YmfFile::getCompressionLevel() const
{
    ErrorStackSilencer silence;
    if (H5Pget_nfilters(datasetCreationList) <= 0)
        return 0;
    unsigned flags = 0;
    // On entry the room in values, on return the number of parameters the filter has. Deflate has
    // one, its level.
    std::size_t count = 1;
    unsigned values[1] = {0};
    if (H5Pget_filter_by_id2(datasetCreationList, H5Z_FILTER_DEFLATE, &flags, &count, values, 0, nullptr, nullptr) <
        0)
        return 0;
    return count > 0 ? static_cast<int>(values[0]) : 0;
}

// Affects datasets created from now on; existing ones keep the filters they were made with. A
// level of 0 or less turns compression off.
bool YmfFile::setCompressionLevel(int level)
{
    if (getCompressionLevel() == level)
        return true;
    ErrorStackSilencer silence;
    // Tested before the filters are removed, so a refused level leaves the old setting in force.
    if (level > 9) {
        BOOST_LOG_SEV(logger(), Severity::warning) << "Compression level must be <= 9.";
        return false;
    }
    // Both filters are taken out first, because setting them again would otherwise add to the
    // existing chain.
    const bool shuffleRemoved = H5Premove_filter(datasetCreationList, H5Z_FILTER_SHUFFLE) >= 0;
    const bool deflateRemoved = H5Premove_filter(datasetCreationList, H5Z_FILTER_DEFLATE) >= 0;
    if (level <= 0)
        return shuffleRemoved && deflateRemoved;
    // Filters run in the order they are added. Shuffle has to come before deflate, since it
    // regroups the bytes so that they compress better.
    if (H5Pset_shuffle(datasetCreationList) < 0)
        return false;
    return H5Pset_deflate(datasetCreationList, static_cast<unsigned>(level)) >= 0;
}

// Collects names from the node upwards and joins them backwards: for x in a it gathers x, a and
// returns "/a/x". The root gives an empty string.
std::string YmfFile::pathOf(const YmfBaseNode* node) const
{
    std::vector<const std::string*> names;
    for (; node != nullptr && node != root; node = node->getParent())
        names.push_back(&node->getName());
    std::string result;
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        result += "/" + **name;
    return result;
}

// With create set, an absent collection is made in the file. The result can still be null, for
// instance when the file is not open or is read-only, so callers must check it.
YmfCollectionNode<YmfMaterialNode, YmfBaseNode>* YmfFile::getMaterials(bool create)
{
    return topLevelNode<MaterialCollection>(root, materialsName, create);
}

// Looks without creating, and so can be used on a const file.
YmfCollectionNode<YmfMaterialNode, YmfBaseNode>* YmfFile::findMaterials() const
{
    return topLevelNode<MaterialCollection>(root, materialsName);
}

YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>* YmfFile::getColorSpecs(bool create)
{
    return topLevelNode<ColorSpecCollection>(root, colorSpecsName, create);
}

YmfCollectionNode<YmfColorSpecNode, YmfBaseNode>* YmfFile::findColorSpecs() const
{
    return topLevelNode<ColorSpecCollection>(root, colorSpecsName);
}

YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>* YmfFile::getDeviceSpecs(bool create)
{
    return topLevelNode<DeviceSpecCollection>(root, deviceSpecsName, create);
}

YmfCollectionNode<YmfDeviceSpecNode, YmfBaseNode>* YmfFile::findDeviceSpecs() const
{
    return topLevelNode<DeviceSpecCollection>(root, deviceSpecsName);
}

YmfResourceCollectionNode* YmfFile::getResources(bool create)
{
    return topLevelNode<YmfResourceCollectionNode>(root, resourcesName, create);
}

YmfResourceCollectionNode* YmfFile::findResources() const
{
    return topLevelNode<YmfResourceCollectionNode>(root, resourcesName);
}

// Null stands for no collection, no child of that name and a child that is not a material alike.
YmfMaterialNode* YmfFile::getMaterial(const std::string& name) const
{
    MaterialCollection* materials = findMaterials();
    return materials ? dynamic_cast<YmfMaterialNode*>(materials->getChild(name)) : nullptr;
}

// The flag chooses what the index counts by: creation order if true, name order otherwise.
YmfMaterialNode* YmfFile::getMaterialByIndex(std::uint64_t index, bool creationOrder) const
{
    MaterialCollection* materials = findMaterials();
    return materials ? dynamic_cast<YmfMaterialNode*>(materials->getChildByIndex(index, creationOrder)) : nullptr;
}

std::uint64_t YmfFile::numMaterials() const
{
    MaterialCollection* materials = findMaterials();
    return materials ? materials->numChildren() : 0;
}

YmfBaseNode* YmfFile::getNodeAtPath(std::string_view nodePath) const
{
    return root ? root->nodeAtPath(nodePath) : nullptr;
}

// Unlike getNodeAtPath() this also asks that the root has an open group, not just that a root node
// exists.
YmfBaseNode* YmfFile::findNodeAtPath(std::string_view nodePath) const
{
    return isOpen() ? root->nodeAtPath(nodePath) : nullptr;
}

// Replaces what was cached for the path, after detaching it from this file. A null colorSpec
// therefore just removes the entry.
void YmfFile::cacheColorSpec(const std::string& nodePath, boost::shared_ptr<const resource::ColorSpec> colorSpec)
{
    uncacheColorSpec(nodePath);
    if (!colorSpec)
        return;
    colorSpec->attachFile(this, nodePath);
    colorSpecCache.emplace(nodePath, std::move(colorSpec));
}

boost::shared_ptr<const resource::ColorSpec> YmfFile::findCachedColorSpec(const std::string& nodePath) const
{
    const auto cached = colorSpecCache.find(nodePath);
    return cached != colorSpecCache.end() ? cached->second : boost::shared_ptr<const resource::ColorSpec>();
}

void YmfFile::uncacheColorSpec(const std::string& nodePath)
{
    const auto cached = colorSpecCache.find(nodePath);
    if (cached == colorSpecCache.end())
        return;
    // Moved out of the map first: the cache may hold the last reference, and the object has to
    // live until detachFile() has run.
    const boost::shared_ptr<const resource::ColorSpec> colorSpec = std::move(cached->second);
    colorSpecCache.erase(cached);
    colorSpec->detachFile(this);
}

std::shared_ptr<const YmfFile::NodeSet> YmfFile::findKeptLayerTargets(const YmfBaseNode* materials) const
{
    const auto kept = keptLayerTargets.find(materials);
    return kept != keptLayerTargets.end() ? kept->second : nullptr;
}

// In a writable file nothing is kept, as a change to the nodes could make the set outdated; a
// lookup there gives null. The keys are node addresses, which is why close() clears the map before
// it deletes the tree.
void YmfFile::keepLayerTargets(const YmfBaseNode* materials, std::shared_ptr<const NodeSet> targets)
{
    if (readOnly)
        keptLayerTargets[materials] = std::move(targets);
}

// For places where a failed read looks like something absent: called after such a result, it tells
// the two apart. Without a driver state there is nothing to report. Relaxed order is enough, as
// only the number itself is read.
void YmfFile::throwIfReadFailed() const
{
    const int error = driverState ? driverState->readError.load(std::memory_order_relaxed) : 0;
    if (error != 0)
        throw YmfReadError(vk::toUtf8Replacing(path), error);
}

// Hands the group to the node and, unless the file is lazy, loads everything below it by
// recursion. In a lazy file the work ends with the handle, and children are opened when asked for.
void YmfFile::readTree(hid_t group, YmfBaseNode* node, VisitedGroups& visited, int depth)
{
    node->setGroupId(group);
    if (lazy)
        return;
    ErrorStackSilencer silence;
    H5O_info_t info;
    // A group with more than one link is recorded before its children are read. A link from below
    // that leads back to it is then found in visited, and the recursion ends instead of going
    // round in circles.
    if (H5Oget_info2(group, &info, H5O_INFO_BASIC) >= 0 && info.rc > 1)
        visited[group] = node;
    H5G_info_t groupInfo;
    const herr_t status = H5Gget_info(group, &groupInfo);
    if (status < 0) {
        throwIfReadFailed();
        throw std::runtime_error("Cannot read group info for " + pathOf(node) + ", status code " +
                                 std::to_string(status));
    }
    for (const std::string& name : linkNames(group, true)) {
        H5O_info_t childInfo;
        // Datasets are not nodes; a link that leads nowhere is not either,
        // but a link whose read failed may be anything.
        if (H5Oget_info_by_name2(group, name.c_str(), &childInfo, H5O_INFO_BASIC, H5P_DEFAULT) < 0) {
            throwIfReadFailed();
            continue;
        }
        if (childInfo.type != H5O_TYPE_GROUP)
            continue;
        Group childGroup(H5Gopen2(group, name.c_str(), H5P_DEFAULT));
        if (!childGroup) {
            throwIfReadFailed();
            continue;
        }
        if (childInfo.rc > 1) {
            BOOST_LOG_SEV(logger(), Severity::warning) << "Multiple-linked node found. Parent pointer will be invalid.\n";
            // Suppose one group is linked as /a and /b. At /a it is not known yet and is read in
            // full; at /b it is found, and the same node is added to the root's children as "b".
            // Its parent stays the node it was first read under.
            const auto known = visited.find(childGroup.get());
            if (known != visited.end()) {
                // A reference is counted only if the set took the node, since each set that holds
                // it releases it once.
                if (node->children().insert(known->second, name).second)
                    known->second->addRef();
                continue;
            }
        }
        std::string typeName = YmfRegularNode::typeName();
        const htri_t typed = H5Aexists(childGroup.get(), "ymf.type");
        if (typed < 0)
            throwIfReadFailed();
        // A group without a type is treated as a regular node. In a writable file the type is
        // stored at once, so merely opening such a file changes it. A stored type that cannot be
        // read falls back to the regular one too.
        if (typed > 0) {
            typeName = storedTypeName(childGroup.get()).value_or(typeName);
        } else if (!readOnly) {
            createTextAttribute(childGroup.get(), "ymf.type", YmfText{typeName, false});
        }
        typeName = mapContextualTypeName(typeName, node, true);
        std::unique_ptr<YmfBaseNode> child(createNodeForType(typeName));
        child->init(this, name);
        // init() has to come first, as the set compares by the name it gives. If the name is
        // taken, the earlier sibling stays, and the unique_ptr and childGroup free the new node
        // and its handle.
        if (!node->children().insert(child.get()).second)
            continue; // a '\' in the link name made the node name of a sibling
        YmfBaseNode* loaded = child.release();
        // The reference the parent's set holds; without it the release in the parent's destructor
        // would meet a count of 0.
        loaded->addRef();
        loaded->parent = node;
        // release() passes the handle on to the child node, which the call stores in it first of
        // all, so childGroup no longer closes it.
        readTree(childGroup.release(), loaded, visited, depth + 1);
    }
}

} // namespace ymf
