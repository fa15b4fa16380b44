#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <string>
#include <utility>
#include <vector>

namespace Fenwold::Devices::ZYP4::Postprocessing {

// Stores a scan's chip data: the master sends each XML file's bytes and name,
// and the step writes them unchanged into the target folder. It does not
// create that folder; the master lists it among the writable folders when it
// may be missing.
class WriteTargetXmlFilesStep : public Libraries::Devices::Postprocessing::FilesystemAccessStep
{
public:
    // The file's bytes, then its name relative to the target folder.
    using XmlFile = std::pair<std::string, std::wstring>;

    WriteTargetXmlFilesStep() = default;
    WriteTargetXmlFilesStep(const WriteTargetXmlFilesStep&) = default;

    vk::LocalizableString name() const override;
    // One share per file.
    std::uint64_t progressWeight() const override;
    // Replaces existing files, each written whole (vk::writeWholeFile). A
    // file that cannot be written, which stays as it was, or a name that is
    // absolute or leaves the target folder, ends the step with
    // FilesystemException code 6; files written before stay.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    // Version 1 carries the display name before the folder.
    static constexpr std::int32_t archiveVersion = 1;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    std::vector<XmlFile> xmlFiles;
    boost::filesystem::path targetFolder;
};

} // namespace Fenwold::Devices::ZYP4::Postprocessing
