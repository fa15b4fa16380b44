#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstddef>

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
    // or its size changed while it was copied; where the target did not stay
    // as it was, the message goes on to say where it stands. The progress's
    // cancellation is asked between reads, which are sized to take about a
    // quarter of a second each (ReadPieceSizing), and while the copy waits
    // for another program that holds the target (a minute at most; the
    // failure then says that another program holds it): a stopped copy
    // returns without its final progress. A failed or stopped copy leaves an
    // existing target as it was: it is written whole (vk::writeWholeFile),
    // and is at risk only while a complete copy is put over it in place,
    // where a rename cannot keep what it had. That copy is not stopped
    // midway; a stop that comes while it or the rename runs finds the target
    // replaced, and the step logs so. The set-user-ID and set-group-ID bits of the source are
    // kept only where the target ends up owned by the source's user and
    // group, as a copy does.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    boost::filesystem::path sourcePath;
    boost::filesystem::path targetPath;
};

// How the copy reads its source: ::read by default. Tests slow it down.
using CopySourceRead = ssize_t (*)(int descriptor, void* buffer, std::size_t size);
void setCopySourceReadForTesting(CopySourceRead read) noexcept;
// How long the copy waits for another program that holds its target; zero
// gives back the writer's minute.
void setTargetLockWaitForTesting(std::chrono::milliseconds wait) noexcept;

} // namespace Libraries::Devices::Postprocessing
