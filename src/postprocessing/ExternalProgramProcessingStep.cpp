/*
 * Runs a command-line tool as one step of a job and feeds its output into the job's progress. Both
 * checkPreconditions() and execute() get the full path from programPath(), so neither relies on
 * the other having checked it. While the tool runs, its output lines pass through a
 * ToolOutputLineHandler that works on the Progress object. The archive holds the base step first,
 * then the weight and the arguments.
 */
#include "postprocessing/ExternalProgramProcessingStep.h"

#include "basics/RelativePaths.h"
#include "basics/Exception.h"
#include "basics/FilesystemException.h"
#include "basics/InstallationFolders.h"
#include "postprocessing/PostprocessingException.h"
#include "postprocessing/ProcessRunner.h"
#include "postprocessing/ToolOutputLineHandler.h"
#include "utils/Progress.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/logging/LoggingHandler.h"
#include "vk/serialization/Values.h"

#include <boost/filesystem/operations.hpp>

namespace Libraries::Devices::Postprocessing {
namespace {

// Puts one blank between parts and adds no quotes: "--in" and "a" give "--in a", and an empty list
// gives an empty string.
std::wstring joined(const std::vector<std::wstring>& parts)
{
    std::wstring line;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            line += L' ';
        line += parts[i];
    }
    return line;
}

} // namespace

std::uint64_t ExternalProgramProcessingStep::progressWeight() const
{
    return weight;
}

std::vector<std::wstring> ExternalProgramProcessingStep::arguments() const
{
    return argumentList;
}

boost::filesystem::path ExternalProgramProcessingStep::programPath() const
{
    const boost::filesystem::path program = vk::utf8BoostPath(programFileName());
    // The name is tested before it is joined to the folder, so "../tool" ends here with an
    // exception.
    if (!Libraries::Basics::staysInsideFolder(program))
        throw PostprocessingException(PostprocessingExceptionCode::StepNotStarted, name().untranslated(),
                                      L"The program \"" + vk::displayPath(program)
                                          + L"\" is not inside the application folder");
    return Basics::applicationFolder() / program;
}

void ExternalProgramProcessingStep::checkPreconditions() const
{
    const boost::filesystem::path program = programPath();
    // status() follows links, so a link whose target is gone counts as not found too.
    if (boost::filesystem::status(program).type() == boost::filesystem::file_not_found)
        throw Basics::Exceptions::FilesystemException(Basics::Exceptions::FilesystemExceptionCode::FileNotFound,
                                                      program);
    FilesystemAccessStep::checkPreconditions();
}

void ExternalProgramProcessingStep::execute(const KELMIRO::utils::Progress& progress) const
{
    const std::wstring commandLine = L"\"" + vk::widePath(programPath()) + L"\" " + joined(arguments());
    progress.log(commandLine);

    // Declared before the runner, so the handler that the callback holds by reference outlives it.
    ToolOutputLineHandler lineHandler(progress);
    Control::Processes::ProcessRunner runner;
    runner.outputLine.connect([&lineHandler](const std::wstring& line) { lineHandler.handleLine(line); });
    runner.run(commandLine, [&progress] { return progress.isCanceled(); }, true);

    // A canceled run can return without an exception, so it must leave here before the step is
    // reported as finished.
    if (progress.isCanceled())
        return;
    progress.log(L"process \"" + programFileName() + L"\" finished");
    // The tool's last report may be any value, such as 0.12 or 1.5, so the end value is set here.
    progress.setProgress(1.0);
}

void ExternalProgramProcessingStep::logParameters(vk::logging::LoggingHandler& handler) const
{
    handler.log(name().untranslated() + L": \"" + programFileName() + L"\" " + joined(arguments()));
}

void ExternalProgramProcessingStep::archive(vk::serialization::Archiver& archiver) const
{
    vk::serialization::write(archiver, static_cast<const FilesystemAccessStep&>(*this));
    vk::serialization::write(archiver, weight);
    vk::serialization::write(archiver, argumentList);
}

void ExternalProgramProcessingStep::unarchive(vk::serialization::Unarchiver& unarchiver, std::int32_t version)
{
    vk::serialization::read(unarchiver, static_cast<FilesystemAccessStep&>(*this));
    // The value is dropped, but it must be read so that the weight is taken from the right place.
    if (version == 1)
        vk::serialization::read<std::wstring>(unarchiver); // the step name of older writers
    vk::serialization::read(unarchiver, weight);
    vk::serialization::read(unarchiver, argumentList);
}

} // namespace Libraries::Devices::Postprocessing
