#pragma once

#include "postprocessing/ProcessingStep.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace boost::filesystem {
class filesystem_error;
}

namespace Fenwold::Devices::ZYP4::Postprocessing {

// Names the step only; values outside 0 to 3 behave as Unspecified.
enum class ClearedDataKind : std::int32_t
{
    PrescanImages = 0,
    ChipHolderData = 1,
    PreviousIntermediateData = 2,
    IntermediateData = 3,
    Unspecified = 4,
};

// Deletes what earlier scans left behind: the regular files directly inside
// configured directories whose names match a filter (optionally the emptied
// directories too), then single configured files. It never descends into
// subdirectories. Missing directories and files are logged and skipped.
class ClearIntermediateDataStep : public KELMIRO::measurement::postprocessing::ProcessingStep
{
public:
    struct DirectoryClearing
    {
        // Nonzero: the directory stays once its matching files are gone.
        std::int32_t keepDirectory = 0;
        // A Perl regular expression matched, without regard to case, against
        // the whole file name.
        std::wstring fileFilter;
        boost::filesystem::path directory;

        bool operator==(const DirectoryClearing&) const = default;
    };

    ClearIntermediateDataStep() = default;
    ClearIntermediateDataStep(const ClearIntermediateDataStep&) = default;

    vk::LocalizableString name() const override;
    // One share per directory and per file.
    std::uint64_t progressWeight() const override;
    // A failed deletion ends the step with FilesystemException code 9 when
    // failOnError is set and is logged otherwise; an invalid filter always
    // ends it with boost::regex_error.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    // Nothing to check before the job: absence is handled while running.
    void checkPreconditions() const override;
    // Writes nothing when nothing is configured.
    void logParameters(vk::logging::LoggingHandler& handler) const override;
    std::shared_ptr<KELMIRO::measurement::postprocessing::ProcessingStep> clone() const override;

    // Version 1 carried the display name where the kind now stands.
    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    ClearedDataKind dataKind = ClearedDataKind::Unspecified;
    std::int32_t failOnError = 0;
    std::vector<DirectoryClearing> directories;
    std::vector<boost::filesystem::path> files;

private:
    void clearDirectory(const boost::filesystem::path& directory, const std::wstring& filter,
                        const KELMIRO::utils::Progress& progress) const;
    void removePath(const boost::filesystem::path& path, const KELMIRO::utils::Progress& progress) const;
    void handleRemovalError(const boost::filesystem::filesystem_error& error, const boost::filesystem::path& path,
                            const KELMIRO::utils::Progress& progress) const;
};

} // namespace Fenwold::Devices::ZYP4::Postprocessing
