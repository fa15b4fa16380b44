#include "postprocessing/scanner/WriteTargetXmlFilesStep.h"

#include "basics/RelativePaths.h"
#include "basics/FilesystemException.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/filewriting/WholeFileWriting.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/BoostPath.h"
#include "vk/serialization/Values.h"

#include <boost/format.hpp>

#include <algorithm>

namespace Fenwold::Devices::ZYP4::Postprocessing {
namespace {

namespace fs = boost::filesystem;
using Libraries::Basics::Exceptions::FilesystemException;
using Libraries::Basics::Exceptions::FilesystemExceptionCode;

const wchar_t* pluralSuffix(std::size_t count)
{
    return count == 1 ? L"" : L"s";
}

} // namespace

vk::LocalizableString WriteTargetXmlFilesStep::name() const
{
    return vk::LocalizableString("Store chip data", "Fenwold::Devices::ZYP4::Postprocessing::WriteTargetXmlFilesStep");
}

std::uint64_t WriteTargetXmlFilesStep::progressWeight() const
{
    return xmlFiles.size();
}

std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> WriteTargetXmlFilesStep::clone() const
{
    return std::make_shared<WriteTargetXmlFilesStep>(*this);
}

void WriteTargetXmlFilesStep::execute(const KELMIRO::utils::Progress& progress) const
{
    if (xmlFiles.empty()) {
        progress.log(L"skipping step: no files to write");
        progress.setProgress(1.0);
        return;
    }
    progress.setActionText((boost::wformat(L"Writing target XML file%s to \"%s\"") % pluralSuffix(xmlFiles.size())
                            % vk::displayPath(targetFolder))
                               .str());

    const std::size_t count = xmlFiles.size();
    for (std::size_t i = 0; i < count; ++i) {
        const auto& [content, fileName] = xmlFiles[i];
        const fs::path name = vk::utf8BoostPath(fileName);
        const fs::path path = targetFolder / name;
        // The name comes with the job: it may not place a file elsewhere.
        if (!Libraries::Basics::staysInsideFolder(name))
            throw FilesystemException(FilesystemExceptionCode::FileNotWritable, path);
        progress.log(L"Creating file \"" + vk::displayPath(path) + L"\"");

        try {
            vk::writeWholeFile(path.native(), content);
        } catch (const vk::FileWriteError& error) {
            const fs::filesystem_error reason(error.what(), path,
                                              boost::system::error_code(error.reason().value(),
                                                                        boost::system::system_category()));
            throw FilesystemException(FilesystemExceptionCode::FileNotWritable, path, &reason);
        }

        const std::size_t done = std::min(count, i + 1);
        progress.setProgress(static_cast<double>(done) / static_cast<double>(count));
    }
    progress.setProgress(1.0);
}

void WriteTargetXmlFilesStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log((boost::wformat(L"%s: Write target XML file%s to \"%s\"") % name().untranslated()
                 % pluralSuffix(xmlFiles.size()) % vk::displayPath(targetFolder))
                    .str());
}

void WriteTargetXmlFilesStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, name().untranslated());
    vk::serialization::write(archiver, targetFolder);
    vk::serialization::write(archiver, xmlFiles);
}

void WriteTargetXmlFilesStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the display name
    vk::serialization::read(unarchiver, targetFolder);
    vk::serialization::read(unarchiver, xmlFiles);
}

} // namespace Fenwold::Devices::ZYP4::Postprocessing
