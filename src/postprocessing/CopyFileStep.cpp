#include "postprocessing/CopyFileStep.h"

#include "basics/FilesystemException.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/WholeFileWriting.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <locale>
#include <ostream>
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

// Closes the source of a copy.
struct SourceFile
{
    explicit SourceFile(int descriptor) : descriptor(descriptor) {}
    SourceFile(const SourceFile&) = delete;
    SourceFile& operator=(const SourceFile&) = delete;
    ~SourceFile()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }

    int descriptor;
};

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

    const auto copyFailed = [this](int error) {
        const boost::filesystem::filesystem_error reason(
            "boost::filesystem::copy_file", sourcePath, targetPath,
            boost::system::error_code(error, boost::system::system_category()));
        return FilesystemException(FilesystemExceptionCode::FileNotCopied, sourcePath, targetPath, &reason);
    };

    const SourceFile source(::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (source.descriptor < 0 || ::fstat(source.descriptor, &status) != 0)
        throw copyFailed(errno);
    // What the file-system library's copy answers for a source that is a
    // device, a pipe or a folder; the write refuses such a target itself.
    if (!S_ISREG(status.st_mode))
        throw copyFailed(ENOSYS);

    // The copy goes to a new file beside the target, renamed over it when
    // complete: a full disk or a node killed midway leaves the old target. It
    // gets the source's permissions, as a copy does.
    vk::WholeFileOptions options;
    options.permissions = std::filesystem::perms(status.st_mode & 07777);
    try {
        vk::writeWholeFile(
            targetPath.native(),
            [&](std::ostream& out) {
                std::vector<char> buffer(1 << 20);
                for (;;) {
                    const ssize_t got = ::read(source.descriptor, buffer.data(), buffer.size());
                    if (got < 0 && errno == EINTR)
                        continue;
                    if (got < 0)
                        throw copyFailed(errno);
                    if (got == 0 || !out.write(buffer.data(), got))
                        return;
                }
            },
            options);
    } catch (const vk::FileWriteError& error) {
        throw copyFailed(error.reason().value());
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

} // namespace Libraries::Devices::Postprocessing
