#pragma once

#include "vk/base/WideMessage.h"

#include <concepts>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vk {

// A file that could not be written whole: "The file "<target>" could not be
// written. <the system's reason>."
class FileWriteError : public std::runtime_error, public WideMessage
{
public:
    FileWriteError(const std::filesystem::path& target, std::error_code reason);

    const std::wstring& message() const noexcept override { return text; }
    const std::filesystem::path& target() const noexcept { return targetPath; }
    const std::error_code& reason() const noexcept { return why; }

private:
    std::filesystem::path targetPath;
    std::error_code why;
    std::wstring text;
};

struct WholeFileOptions
{
    // The new file's permission bits. Without them it keeps those of the file
    // it replaces, and a new name gets what a created file gets (0666 less
    // the umask).
    std::optional<std::filesystem::perms> permissions;
};

// Writes a file whole: `write` fills a new hidden file beside the target
// (".<name>.<random>.tmp": a folder scan takes it for no material), which is
// renamed over the target once every byte is written, synced to the disk and
// the file closed. A failure, or a process killed midway, leaves the target
// as it was. A failure removes the new file; a failed system call throws
// FileWriteError naming the target, and that wins over whatever `write`
// threw in reaction to the failed stream. Other exceptions of `write` pass
// through. A target that is a symbolic link is replaced where the link points
// (made there when missing), so the link stays; one that is a folder, a device
// or a pipe is refused, as are links that lead to each other.
void writeWholeFile(const std::filesystem::path& target, const std::function<void(std::ostream&)>& write,
                    const WholeFileOptions& options = {});
void writeWholeFile(const std::filesystem::path& target, std::string_view bytes,
                    const WholeFileOptions& options = {});

// For a writer that may refuse, as an image library's save does: `write`
// returning false drops the new file, leaves the target as it was and gives
// false. A failed system call throws FileWriteError as in the first form, also
// when the writer refuses in reaction to it. True once the file is in place.
template <class Write>
    requires std::same_as<std::invoke_result_t<Write&, std::ostream&>, bool>
bool writeWholeFile(const std::filesystem::path& target, Write&& write, const WholeFileOptions& options = {})
{
    struct Refused
    {
    };
    try {
        writeWholeFile(
            target,
            [&write](std::ostream& stream) {
                if (!write(stream))
                    throw Refused{};
            },
            options);
    } catch (const Refused&) {
        return false;
    }
    return true;
}

// The new file of a whole-file write, for writers that must open it by name
// (such as HDF5): made as writeWholeFile makes it, which checks the target
// and refuses it alike. The caller closes the descriptor, fills the file,
// gives it `permissions` when there are, syncs it and renames it over
// `replaced`, or removes it.
struct NewWholeFile
{
    // Hidden, beside `replaced`.
    std::filesystem::path path;
    // The target, or the file its symbolic link names.
    std::filesystem::path replaced;
    // Open for reading and writing.
    int descriptor = -1;
    // Those of the replaced file, or the options'; none for a new file
    // without given ones, which has what a created file gets.
    std::optional<std::filesystem::perms> permissions;
};

// Throws FileWriteError naming the target.
NewWholeFile createNewWholeFile(const std::filesystem::path& target, const WholeFileOptions& options = {});

} // namespace vk
