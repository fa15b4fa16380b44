/*
 * Deletes configured files and the filtered contents of configured directories, and stores that
 * configuration in an archive. execute() takes the directories first and the files second; for a
 * directory, clearDirectory() deletes the matching files and removePath() then tries the directory
 * itself unless it is to be kept. Filesystem errors end in handleRemovalError(), where failOnError
 * decides between a log line and an exception. archive() and unarchive() must keep the same field
 * order, since the stream is read back by position.
 */
#include "postprocessing/scanner/ClearIntermediateDataStep.h"

#include "basics/FilesystemException.h"
#include "utils/Progress.h"
#include "utils/ProxyProgress.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/base/Utf8.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/directory.hpp>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>
#include <boost/regex.hpp>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

namespace fs = boost::filesystem;
using KELMIRO::utils::Progress;
using SubProgress = KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, Progress>;

// Flags travel as enumeration values: int32 0, then the value.
void writeFlag(vk::serialization::Archiver& archiver, std::int32_t value)
{
    // The enumeration is borrowed for its archive form only. Its underlying type is std::int32_t,
    // so every flag value survives the cast.
    vk::serialization::write(archiver, static_cast<ClearedDataKind>(value));
}

std::int32_t readFlag(vk::serialization::Unarchiver& unarchiver)
{
    return static_cast<std::int32_t>(vk::serialization::read<ClearedDataKind>(unarchiver));
}

bool isMissing(const fs::path& path)
{
    // Links are followed, so a link whose target is gone counts as missing. A status that cannot
    // be determined throws filesystem_error, which is why the callers ask inside their try blocks.
    return fs::status(path).type() == fs::file_not_found;
}

} // namespace

vk::LocalizableString ClearIntermediateDataStep::name() const
{
    const char* const context = "Fenwold::Devices::ZYP4::Postprocessing::ClearIntermediateDataStep";
    switch (dataKind) {
    case ClearedDataKind::PrescanImages:
        return vk::LocalizableString("Delete previous prescan images", context);
    case ClearedDataKind::ChipHolderData:
        return vk::LocalizableString("Delete previous chip holder data", context);
    case ClearedDataKind::PreviousIntermediateData:
        return vk::LocalizableString("Delete previous intermediate processing data", context);
    case ClearedDataKind::IntermediateData:
        return vk::LocalizableString("Remove intermediate processing data", context);
    // Also taken by numbers without an enumerator, such as 7, which the fixed underlying type lets
    // dataKind hold.
    default:
        return vk::LocalizableString("Clear intermediate data", context);
    }
}

std::uint64_t ClearIntermediateDataStep::progressWeight() const
{
    // Nothing is looked up here, so missing entries count too: two directories and two files give
    // 4.
    return directories.size() + files.size();
}

void ClearIntermediateDataStep::checkPreconditions() const {}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> ClearIntermediateDataStep::clone() const
{
    return std::make_shared<ClearIntermediateDataStep>(*this);
}

void ClearIntermediateDataStep::execute(const Progress& progress) const
{
    progress.setActionText(std::wstring(L"Deleting intermediate data..."));
    // Returning here also keeps the divisions by total below away from zero.
    if (directories.empty() && files.empty())
        return;

    const std::size_t total = directories.size() + files.size();
    std::size_t done = 0;
    // Runs once per entry, skipped and logged failures included, so four entries give 0.25, 0.5,
    // 0.75 and 1.0.
    const auto advance = [&] {
        done = std::min(total, done + 1);
        progress.setProgress(static_cast<double>(done) / static_cast<double>(total));
    };

    for (const DirectoryClearing& entry : directories) {
        try {
            if (isMissing(entry.directory)) {
                progress.log(L"Skipping directory \"" + vk::displayPath(entry.directory) + L"\": does not exist.");
            } else {
                // Gives the clearing the stretch of progress that belongs to this entry: 0.25 to
                // 0.5 for the second of four.
                const SubProgress part(progress, static_cast<double>(done) / static_cast<double>(total),
                                       static_cast<double>(done + 1) / static_cast<double>(total));
                clearDirectory(entry.directory, entry.fileFilter, part);
                // remove() does not descend, so a subdirectory or an unmatched file still inside
                // makes this fail and go through handleRemovalError().
                if (entry.keepDirectory == 0)
                    removePath(entry.directory, part);
            }
        } catch (const fs::filesystem_error& error) {
            // Reached when the status query fails or the directory cannot be listed, for example
            // because it is a plain file. Failed deletions were already handled closer to where
            // they happened.
            handleRemovalError(error, entry.directory, progress);
        }
        advance();
    }

    // A file inside a directory cleared above may be gone by now; it is then logged as skipped.
    for (const fs::path& file : files) {
        try {
            if (isMissing(file))
                progress.log(L"Skipping file \"" + vk::displayPath(file) + L"\": does not exist.");
            else
                removePath(file, progress);
        } catch (const fs::filesystem_error& error) {
            handleRemovalError(error, file, progress);
        }
        advance();
    }
    progress.setProgress(1.0);
}

void ClearIntermediateDataStep::clearDirectory(const fs::path& directory, const std::wstring& filter,
                                               const Progress& progress) const
{
    // Compiled before the directory is listed, so an invalid filter throws with none of its files
    // touched. boost::regex_error is not a filesystem_error and passes the catch in execute(),
    // whatever failOnError says.
    const boost::wregex expression(filter, boost::regex::perl | boost::regex::icase);
    progress.log((boost::wformat(L"Clearing directory \"%s\" with file filter \"%s\"") % vk::displayPath(directory)
                  % filter)
                     .str());

    // A first pass only counts the entries, subdirectories included, to give the progress its
    // scale.
    const auto count = static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
    std::size_t visited = 0;
    std::size_t removed = 0;
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
        // The count can be zero here if an entry appeared between the two passes.
        if (count > 0)
            progress.setProgress(static_cast<double>(visited) / static_cast<double>(count));
        const fs::path path = it->path();
        try {
            // A subdirectory fails this test whatever its name. A link to a regular file passes
            // it, and remove() then deletes the link, not the target.
            if (fs::is_regular_file(fs::status(path))) {
                // A name that is not UTF-8 has no text to match the filter
                // against: the file is kept and named, the rest is cleared.
                const std::optional<std::wstring> name = vk::tryFromUtf8(path.filename().native());
                if (!name) {
                    progress.log(vk::InvalidPathName(path.native()).message());
                } else if (boost::regex_match(*name, expression)) {
                    fs::remove(path);
                    // Counted after remove() has returned, so a deletion that threw is not in the
                    // total.
                    ++removed;
                }
            }
        } catch (const fs::filesystem_error& error) {
            // Caught per entry, so with failOnError at 0 one stubborn file does not keep the
            // others from being deleted.
            handleRemovalError(error, path, progress);
        }
        ++visited;
    }
    progress.log(std::to_wstring(removed) + L" files removed.");
}

void ClearIntermediateDataStep::removePath(const fs::path& path, const Progress& progress) const
{
    try {
        // A path that vanished after the isMissing() check is no error: remove() returns false and
        // does not throw.
        fs::remove(path);
    } catch (const fs::filesystem_error& error) {
        handleRemovalError(error, path, progress);
    }
}

void ClearIntermediateDataStep::handleRemovalError(const fs::filesystem_error& error, const fs::path& path,
                                                   const Progress& progress) const
{
    // Built in both cases, so the log line carries the same message as the exception would.
    Libraries::Basics::Exceptions::FilesystemException failure(
        Libraries::Basics::Exceptions::FilesystemExceptionCode::FileOrFolderNotDeleted, path, &error);
    if (failOnError != 0)
        throw failure;
    progress.log(failure.message());
}

void ClearIntermediateDataStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    if (directories.empty() && files.empty())
        return;
    std::wstring items;
    const auto add = [&items](const std::wstring& item) {
        if (!items.empty())
            items += L", ";
        items += item;
    };
    // Files are listed first although execute() clears the directories first, so the line does not
    // show the order of work.
    for (const fs::path& file : files)
        add(vk::displayPath(file));
    for (const DirectoryClearing& entry : directories)
        add(vk::displayPath(entry.directory) + L"/[" + entry.fileFilter + L"]");
    handler.log(name().untranslated() + L": clear " + items);
}

void ClearIntermediateDataStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const ProcessingStep&>(*this));
    vk::serialization::write(archiver, dataKind);
    writeFlag(archiver, failOnError);
    // Cast to 64 bits so that the archive does not depend on the width of size_t; unarchive()
    // reads it with readUInt64().
    vk::serialization::write(archiver, static_cast<std::uint64_t>(directories.size()));
    for (const DirectoryClearing& entry : directories) {
        // Directory, filter, flag is the stored order, not the order of the struct's members.
        vk::serialization::write(archiver, entry.directory);
        vk::serialization::write(archiver, entry.fileFilter);
        writeFlag(archiver, entry.keepDirectory);
    }
    vk::serialization::write(archiver, files);
}

void ClearIntermediateDataStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<ProcessingStep&>(*this));
    // A version 1 stream holds no kind, so dataKind keeps its value, Unspecified in a new step.
    // The name is read only to move past it.
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the display name of older writers
    else
        vk::serialization::read(unarchiver, dataKind);
    failOnError = readFlag(unarchiver);
    // Each entry takes at least 28 bytes: path object, filter count, flag.
    const std::uint64_t count = unarchiver.readUInt64();
    // The product is capped because it could wrap: a count of 2^62 times 28 would come out as 0
    // and hide its size. Ten entries ask for 280 bytes.
    unarchiver.checkLimit(count > UINT64_MAX / 28 ? UINT64_MAX : count * 28);
    // Emptied first, so that reading into a step already in use replaces its entries.
    directories.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
        DirectoryClearing entry;
        vk::serialization::read(unarchiver, entry.directory);
        vk::serialization::read(unarchiver, entry.fileFilter);
        entry.keepDirectory = readFlag(unarchiver);
        directories.push_back(std::move(entry));
    }
    vk::serialization::read(unarchiver, files);
}

} // namespace Fenwold::Devices::ZYP4::Postprocessing
