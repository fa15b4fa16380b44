#include "postprocessing/CopyFileStep.h"

#include "basics/FilesystemException.h"
#include "postprocessing/ReadPieceSizing.h"
#include "utils/logging/DisplayText.h"
#include "utils/Progress.h"
#include "vk/base/RegularFileReading.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <locale>
#include <ostream>
#include <system_error>
#include <vector>

namespace Libraries::Devices::Postprocessing {
namespace {

constexpr const char* copyFileContext = "Libraries::Devices::Postprocessing::CopyFileStep";

// The form in which the file-system library streams a path: in double
// quotes, with '&' escaping the quote and itself.
std::wstring quotedPath(const std::wstring& text)
{
    std::wstring quoted = L"\"";
    for (const wchar_t c : text) {
        if (c == L'"' || c == L'&')
            quoted += L'&';
        quoted += c;
    }
    return quoted + L"\"";
}

// The reason of a copy whose source did not keep the size it had when it was
// opened: what was read is not the file as it is, nor as it was.
class SourceChangedCategory : public boost::system::error_category
{
public:
    const char* name() const noexcept override { return "copy source"; }
    std::string message(int) const override { return "The source file changed while it was copied"; }
};

const boost::system::error_category& sourceChangedCategory()
{
    static const SourceChangedCategory category;
    return category;
}

// Leaves the write of a stopped copy, which discards the new file.
struct CopyStopped
{
};

std::atomic<CopySourceRead> sourceRead{&::read};
// Zero for the writer's own.
std::atomic<std::chrono::milliseconds> lockWait{std::chrono::milliseconds(0)};

} // namespace

vk::LocalizableString CopyFileStep::name() const
{
    vk::LocalizableString text("Copy file %1%", copyFileContext);
    text % quotedPath(vk::displayPath(sourcePath.filename()));
    return text;
}

std::uint64_t CopyFileStep::progressWeight() const
{
    return 1;
}

void CopyFileStep::execute(const KELMIRO::utils::Progress& progress) const
{
    using Basics::Exceptions::FilesystemException;
    using Basics::Exceptions::FilesystemExceptionCode;

    // A target that does not exist is never the source; both missing throws.
    if (boost::filesystem::equivalent(sourcePath, targetPath)) {
        progress.log(L"Skip file copy, as source and target file are identical");
        progress.setProgress(1.0);
        return;
    }

    vk::LocalizableString action("Copying \"%1%\" to \"%2%\"...", copyFileContext);
    action % vk::displayPath(sourcePath) % vk::displayPath(targetPath);
    progress.setActionText(action);

    const boost::filesystem::path folder = targetPath.parent_path();
    try {
        if (!folder.empty())
            boost::filesystem::create_directories(folder);
    } catch (const boost::filesystem::filesystem_error& error) {
        throw FilesystemException(FilesystemExceptionCode::FolderNotCreated, folder, &error);
    }

    const auto copyFailed = [this](const boost::system::error_code& error) {
        const boost::filesystem::filesystem_error reason("boost::filesystem::copy_file", sourcePath, targetPath, error);
        return FilesystemException(FilesystemExceptionCode::FileNotCopied, sourcePath, targetPath, &reason);
    };
    const auto systemError = [](int error) { return boost::system::error_code(error, boost::system::system_category()); };

    // A pipe or a device in the source's place is refused, not waited for,
    // and the error says what it is.
    std::error_code openError;
    const vk::FileDescriptor source = vk::openFileForReading(sourcePath.native(), openError);
    if (!source)
        throw copyFailed(boost::system::error_code(openError));
    struct stat status {};
    if (::fstat(source.get(), &status) != 0)
        throw copyFailed(systemError(errno));

    // The copy goes to a new file beside the target, renamed over it when
    // complete: a full disk, a stop or a node killed midway leaves the old
    // target. It gets the source's permissions, as a copy does; the set-ID
    // bits only where it is owned as the source is, so that no user's program
    // becomes another user's (root's) set-user-ID program.
    vk::WholeFileOptions options;
    options.permissions = std::filesystem::perms(status.st_mode & 07777);
    options.setIdOwner = vk::WholeFileOptions::Owner{status.st_uid, status.st_gid};
    if (const auto wait = lockWait.load(); wait.count() > 0)
        options.lockWait = wait;
    // Another program may hold the target for a minute; a stop ends that
    // wait with the target untouched.
    options.stopRequested = [&progress] { return progress.isCanceled(); };
    try {
        vk::writeWholeFile(
            targetPath.native(),
            [&](std::ostream& out) {
                const CopySourceRead read = sourceRead.load();
                std::vector<char> buffer(ReadPieceSizing::largest);
                ReadPieceSizing sizing;
                std::uint64_t copied = 0;
                for (;;) {
                    if (progress.isCanceled())
                        throw CopyStopped{};
                    const auto start = std::chrono::steady_clock::now();
                    const ssize_t got = read(source.get(), buffer.data(), sizing.next());
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0)
                        throw copyFailed(systemError(errno));
                    if (got == 0)
                        break;
                    sizing.measured(static_cast<std::size_t>(got), std::chrono::steady_clock::now() - start);
                    if (!out.write(buffer.data(), got))
                        return;
                    copied += static_cast<std::uint64_t>(got);
                }
                // Truncated or grown by someone else midway.
                if (copied != static_cast<std::uint64_t>(status.st_size))
                    throw copyFailed(boost::system::error_code(1, sourceChangedCategory()));
            },
            options);
    } catch (const vk::FileWriteError& error) {
        // Stopped while it waited for the target: the job run reports the
        // stop, and nothing was replaced.
        if (error.stopped())
            return;
        FilesystemException failure = copyFailed(systemError(error.reason().value()));
        if (error.heldElsewhere() || error.reason().category() != std::generic_category()) {
            // The system's reason ("Resource temporarily unavailable") does
            // not say that another program holds the file, nor is a reason of
            // the write's own (a link or file the kernel protects) a system
            // error number; the write's text says it, and names the holder
            // where the system tells.
            failure.setDetails(error.message());
            failure.setMessage(FilesystemException(FilesystemExceptionCode::FileNotCopied, sourcePath, targetPath)
                                   .message()
                               + L" " + KELMIRO::utils::cutForDisplay(error.message()));
        } else if (error.targetState() != vk::TargetState::unchanged) {
            // A target replaced, or overwritten in part with the whole copy
            // kept aside, needs the user's attention: the job log says where
            // it stands.
            failure.setDetails(error.message());
            failure.setMessage(failure.message() + L" " + KELMIRO::utils::cutForDisplay(error.message()));
        }
        throw failure;
    } catch (const CopyStopped&) {
        // The job run reports the stop; the target stays as it was.
        return;
    }
    // The final copy in place, once begun, is not stopped: stopped midway it
    // would leave a file of old and new bytes. The job still ends as stopped,
    // so its log says that the stop did not keep the old file. A stop that
    // came before the target could change ended the write above.
    if (progress.isCanceled()) {
        progress.log(L"The stop came after \"" + vk::displayPath(targetPath)
                     + L"\" was replaced: the copy is complete");
        return;
    }
    progress.setProgress(1.0);
}

void CopyFileStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"%s: copy \"%s\" to \"%s\"", std::locale::classic()) % name().untranslated()
                 % vk::displayPath(sourcePath) % vk::displayPath(targetPath))
                    .str());
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> CopyFileStep::clone() const
{
    return std::make_shared<CopyFileStep>(*this);
}

void CopyFileStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, sourcePath);
    vk::serialization::write(archiver, targetPath);
}

void CopyFileStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, sourcePath);
    vk::serialization::read(unarchiver, targetPath);
}

void setCopySourceReadForTesting(CopySourceRead read) noexcept
{
    sourceRead.store(read != nullptr ? read : &::read);
}

void setTargetLockWaitForTesting(std::chrono::milliseconds wait) noexcept
{
    lockWait.store(wait);
}

} // namespace Libraries::Devices::Postprocessing
