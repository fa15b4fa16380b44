/*
 * Builds the exception for a failed file write, with its message in two forms: UTF-8 for what()
 * and wide for message(). Three helpers compose the wide text, one for each constructor, and each
 * constructor calls its helper twice, once for the base class and once for the text member. The
 * two named functions lead to the private constructors and so fix the state to unchanged for a
 * held file or a lack of room.
 */
#include "vk/filewriting/FileWriteError.h"

#include "vk/base/Utf8.h"
#include "vk/base/Utf8Path.h"

#include <utility>

namespace vk {
namespace {

// Picks the sentence from the state. The kept path appears only for incomplete and
// writtenNameUnchecked; for the other states it is ignored here, even if one was given.
std::wstring fileWriteErrorText(const std::filesystem::path& target, const std::error_code& reason,
                                TargetState state, const std::filesystem::path& kept)
{
    const std::wstring why = fromUtf8OrLatin1(reason.message());
    const std::wstring file = L"The file \"" + displayPath(target) + L"\"";
    switch (state) {
    case TargetState::eitherVersion:
        return file + L" could not be written. " + why + L". Its folder could not be synced to the disk: until it "
               + L"is, the file holds its old or its new content, and the new content is kept nowhere else.";
    case TargetState::replacedWithoutPermissions:
        return file + L" was replaced, but its permissions could not be set. " + why + L".";
    case TargetState::incomplete:
        return file + L" could not be written. " + why + L". The copy over it stopped midway: it holds part of "
               + L"its new content, and the whole new content is kept in \"" + displayPath(kept) + L"\".";
    case TargetState::writtenNameUnchecked:
        return file + L" was written whole, but whether its name still leads to the file written could not be "
               + L"checked. " + why + L". The whole new content is also kept in \"" + displayPath(kept) + L"\".";
    // Leaves the switch for the general sentence after it, which gives the reason alone.
    case TargetState::unchanged:
        break;
    }
    return file + L" could not be written. " + why + L".";
}

std::wstring heldText(const std::filesystem::path& target, const std::wstring& holder)
{
    // An empty holder drops the parentheses as well, so the sentence ends right after "locked".
    return L"The file \"" + displayPath(target) + L"\" could not be written. Another program holds it locked"
           + (holder.empty() ? std::wstring() : L" (" + holder + L")") + L".";
}

std::wstring withoutRoomText(const std::filesystem::path& target, const std::error_code& reason,
                             const std::vector<std::filesystem::path>& lookedIn)
{
    std::wstring places;
    // The separator goes in front of every place but the first, giving "a", "b" for two places.
    for (const std::filesystem::path& place : lookedIn)
        places += (places.empty() ? L"\"" : L", \"") + displayPath(place) + L"\"";
    return L"The file \"" + displayPath(target) + L"\" could not be written. " + fromUtf8OrLatin1(reason.message())
           + L". No folder for its new content aside had room to spare (a tenth of each disk, or 1 GiB, is kept "
           + L"free for others): looked in " + places + L".";
}

} // namespace

// The order matters here: the base class is initialised first and reads kept while it is still
// whole, then kept is moved into keptPath. As text is declared after keptPath, it can safely be
// composed from the member; using kept there would find it moved from.
FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason, TargetState state,
                               std::filesystem::path kept)
    : std::runtime_error(toUtf8Replacing(fileWriteErrorText(target, reason, state, kept)))
    , targetPath(target)
    , why(reason)
    , state(state)
    , keptPath(std::move(kept))
    , text(fileWriteErrorText(target, reason, state, keptPath))
{
}

// The caller passes no error code, so a fixed one stands in for reason(). It differs from
// operation_canceled, which keeps stopped() false, while held marks the case for heldElsewhere().
FileWriteError::FileWriteError(const std::filesystem::path& target, const std::wstring& holder)
    : std::runtime_error(toUtf8Replacing(heldText(target, holder)))
    , targetPath(target)
    , why(std::make_error_code(std::errc::resource_unavailable_try_again))
    , state(TargetState::unchanged)
    , held(true)
    , text(heldText(target, holder))
{
}

// As above, places is read for the base class before it is moved, and text then reads the lookedIn
// member, which is declared before it.
FileWriteError::FileWriteError(const std::filesystem::path& target, std::error_code reason,
                               std::vector<std::filesystem::path> places)
    : std::runtime_error(toUtf8Replacing(withoutRoomText(target, reason, places)))
    , targetPath(target)
    , why(reason)
    , state(TargetState::unchanged)
    , lookedIn(std::move(places))
    , text(withoutRoomText(target, reason, lookedIn))
{
}

FileWriteError FileWriteError::withoutRoomAside(const std::filesystem::path& target, std::error_code reason,
                                                std::vector<std::filesystem::path> lookedIn)
{
    // The vector as third argument selects the private constructor rather than the public one,
    // which takes a state there.
    return FileWriteError(target, reason, std::move(lookedIn));
}

FileWriteError FileWriteError::heldByAnotherProgram(const std::filesystem::path& target, const std::wstring& holder)
{
    return FileWriteError(target, holder);
}

} // namespace vk
