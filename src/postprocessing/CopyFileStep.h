#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

namespace Libraries::Devices::Postprocessing {

// Copies one file, creating the target's folder and overwriting an existing
// target; when source and target are the same file it only says so.
class CopyFileStep : public FilesystemAccessStep
{
public:
    CopyFileStep() = default;
    CopyFileStep(const CopyFileStep&) = default;

    // "Copy file %1%" with the source's file name, quoted.
    vk::LocalizableString name() const override;
    std::uint64_t progressWeight() const override;
    // FilesystemException code 10 when the target's folder cannot be
    // created, code 7 when the copy fails, the source is not a regular file
    // or its size changed while it was copied. The progress's cancellation is
    // asked between blocks: a stopped copy returns without its final
    // progress. A failed or stopped copy leaves an existing target as it was:
    // it is written whole (vk::writeWholeFile), and is at risk only while a
    // complete copy is put over it in place, where a rename cannot keep what
    // it had.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    boost::filesystem::path sourcePath;
    boost::filesystem::path targetPath;
};

} // namespace Libraries::Devices::Postprocessing
