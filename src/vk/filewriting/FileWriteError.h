#pragma once

#include "vk/base/WideMessage.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace vk {

// Where a failed write left its target.
enum class TargetState
{
    // As it was before the write.
    unchanged,
    // The new file was renamed over the target, but its folder could not be
    // synced: until the disk has the new name, a crash may bring back the
    // old file. The target holds its old or its new content, and the new
    // content is nowhere else.
    eitherVersion,
    // A copy in place stopped midway: the target holds part of the new
    // content, and the whole new content is kept in a file of its own.
    incomplete,
    // The new content is in place, but the permissions it was to get could
    // not be given.
    replacedWithoutPermissions,
    // A copy in place wrote the whole new content, synced, but the last look
    // at whether the target's name still leads to the file written failed:
    // the target holds its new content unless another program replaced it
    // meanwhile, and the whole new content is kept in a file of its own.
    writtenNameUnchecked,
};

// A file that could not be written whole: "The file "<target>" could not be
// written. <the system's reason>." Where the target did not stay as it was,
// the text says where it stands and where the new content is kept.
class FileWriteError : public std::runtime_error, public WideMessage
{
public:
    FileWriteError(const std::filesystem::path& target, std::error_code reason,
                   TargetState state = TargetState::unchanged, std::filesystem::path kept = {});

    // The write waited for another program to let go of the file in vain:
    // "... Another program holds it locked (<holder>)." The holder as the
    // system names it ("process 1234, h5edit"), or empty where it does not.
    static FileWriteError heldByAnotherProgram(const std::filesystem::path& target, const std::wstring& holder);

    // No place for the new content aside had room to spare, the target
    // unchanged: "... <reason>. No folder for its new content aside had room
    // to spare (...): looked in "<place>", ...". The places in the order
    // looked at.
    static FileWriteError withoutRoomAside(const std::filesystem::path& target, std::error_code reason,
                                           std::vector<std::filesystem::path> lookedIn);

    const std::wstring& message() const noexcept override { return text; }
    const std::filesystem::path& target() const noexcept { return targetPath; }
    const std::error_code& reason() const noexcept { return why; }
    TargetState targetState() const noexcept { return state; }
    // The file holding the whole new content of an incomplete target (or of
    // one written whose name could not be checked).
    const std::filesystem::path& keptContent() const noexcept { return keptPath; }
    // A write ended by its stopRequested, the target untouched.
    bool stopped() const noexcept { return why == std::errc::operation_canceled; }
    // Another program held the file for the whole wait.
    bool heldElsewhere() const noexcept { return held; }
    // Where a write without room aside looked for it.
    const std::vector<std::filesystem::path>& placesLookedIn() const noexcept { return lookedIn; }

private:
    FileWriteError(const std::filesystem::path& target, const std::wstring& holder);
    FileWriteError(const std::filesystem::path& target, std::error_code reason,
                   std::vector<std::filesystem::path> lookedIn);

    std::filesystem::path targetPath;
    std::error_code why;
    TargetState state;
    std::filesystem::path keptPath;
    bool held = false;
    std::vector<std::filesystem::path> lookedIn;
    std::wstring text;
};

} // namespace vk
