#pragma once

#include "postprocessing/FilesystemAccessStep.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Libraries::Devices::Postprocessing {

// A step that runs a command-line tool installed in the application folder.
// The tool's output lines that start with "<Progress" (any case) are XML
// elements whose "percent" attribute and text become the step's progress and
// action text; every other line goes to the job log.
class ExternalProgramProcessingStep : public FilesystemAccessStep
{
public:
    std::uint64_t progressWeight() const override;
    // Runs the tool below normal priority and blocks until it has ended or the
    // job is canceled. A tool that cannot start, crashes or exits with a code
    // other than 0 raises Libraries::Control::Processes::ProcessException.
    void execute(const KELMIRO::utils::Progress& progress) const override;
    // The tool must exist (any kind of entry; FilesystemException code 1
    // otherwise), then the paths of FilesystemAccessStep are checked.
    void checkPreconditions() const override;
    void logParameters(vk::logging::LoggingHandler& handler) const override;

    // What the tool receives, in order, each argument unquoted.
    virtual std::vector<std::wstring> arguments() const;
    // The tool's file name, or a path relative to the application folder.
    virtual std::wstring programFileName() const = 0;

    static constexpr std::int32_t archiveVersion = 2;
    void archive(vk::serialization::Archiver& archiver) const;
    void unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version);

    // The share of the job, as the job gives it.
    std::uint64_t weight = 0;
    std::vector<std::wstring> argumentList;

protected:
    ExternalProgramProcessingStep() = default;
    ExternalProgramProcessingStep(const ExternalProgramProcessingStep&) = default;

    // The application folder joined with programFileName(). The name comes
    // with the job, so a name that is absolute or climbs out of the
    // application folder is refused (PostprocessingException, step not
    // started) rather than starting an arbitrary program.
    boost::filesystem::path programPath() const;
};

} // namespace Libraries::Devices::Postprocessing
