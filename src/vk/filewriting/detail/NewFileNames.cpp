/*
 * Turns a write target into the names its temporary files, kept copies and notes go by. The
 * constructor does the shared work once, cutting the target's name to a bounded length and hashing
 * its folder and name into two identities. The const members then only format these stored values,
 * so equal folders and target names give equal numbered names in every process. Random names alone
 * differ from call to call.
 */
#include "vk/filewriting/detail/NewFileNames.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace vk {
namespace detail {
namespace {

// Room for the marks around the target's name within the 255 bytes a name
// may have.
constexpr std::size_t namedPartBytes = 200;

const char* suffixOf(WriteFileKind kind) noexcept
{
    return kind == WriteFileKind::newContent ? "tmp" : "kept";
}

// The number of an unpredictable name: no other user can make the file first
// to block or steer the write.
bool randomNumber(std::uint64_t& number) noexcept
{
    for (;;) {
        const ssize_t got = ::getrandom(&number, sizeof number, 0);
        if (got == static_cast<ssize_t>(sizeof number))
            return true;
        // An interrupted call or a short read goes round again and refills the whole number;
        // another error ends the loop.
        if (got < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

WriteFileNames::WriteFileNames(const struct stat& folder, const std::filesystem::path& targetName)
{
    shortenedName = targetName.native();
    if (shortenedName.size() > namedPartBytes) {
        // A three-byte character at bytes 199 to 201 makes byte 200 a continuation byte, so the
        // cut moves back to 199 and drops the whole character.
        std::size_t cut = namedPartBytes;
        // Keeps the name UTF-8 where the target's is.
        while (cut > 0 && (static_cast<unsigned char>(shortenedName[cut]) & 0xC0) == 0x80)
            --cut;
        shortenedName.resize(cut);
    }
    // Hashes raw bytes in a fixed order: changing the order, the field widths or the constants
    // would leave files of earlier writes unfound.
    const auto hashOf = [&](bool withDevice) {
        std::uint64_t hash = 14695981039346656037ull;
        const auto mix = [&hash](const void* data, std::size_t size) {
            for (std::size_t i = 0; i < size; ++i) {
                hash ^= static_cast<const unsigned char*>(data)[i];
                hash *= 1099511628211ull;
            }
        };
        if (withDevice)
            mix(&folder.st_dev, sizeof folder.st_dev);
        mix(&folder.st_ino, sizeof folder.st_ino);
        // The uncut name goes in, so long names that share their first 200 bytes still get
        // different identities.
        mix(targetName.native().data(), targetName.native().size());
        return hash;
    };
    identity = hashOf(false);
    previousIdentity = hashOf(true);
}

std::filesystem::path WriteFileNames::slotUnder(std::uint64_t anIdentity, const std::filesystem::path& home,
                                                unsigned number, WriteFileKind kind) const
{
    char suffix[40];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%x.%s", static_cast<unsigned long long>(anIdentity), number,
                  suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::slot(const std::filesystem::path& home, unsigned number,
                                           WriteFileKind kind) const
{
    return slotUnder(identity, home, number, kind);
}

std::filesystem::path WriteFileNames::unpredictable(const std::filesystem::path& home, WriteFileKind kind) const
{
    std::uint64_t number = 0;
    if (!randomNumber(number))
        return {};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%016llx.%s", static_cast<unsigned long long>(identity),
                  static_cast<unsigned long long>(number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::previousSlot(const std::filesystem::path& home, unsigned number,
                                                   WriteFileKind kind) const
{
    return slotUnder(previousIdentity, home, number, kind);
}

std::filesystem::path WriteFileNames::earlierSlot(const std::filesystem::path& home, unsigned number,
                                                  WriteFileKind kind) const
{
    // The key keeps 28 bits so that the shift by four leaves the low hex digit to the slot: key
    // 0x0abcdef1 with slot 3 gives "abcdef13". A number above 15 would spill into the key.
    const auto key = static_cast<std::uint32_t>(previousIdentity ^ (previousIdentity >> 32)) & 0x0FFFFFFFu;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%08x.%s", static_cast<unsigned>((key << 4) | number), suffixOf(kind));
    return home / ("." + shortenedName + suffix);
}

std::filesystem::path WriteFileNames::candidate(const std::filesystem::path& home, unsigned attempt,
                                               WriteFileKind kind) const
{
    // Attempts 0 to 15 map to the slots; from 16 on, each call draws a fresh random name, even for
    // the same attempt.
    return attempt < slots ? slot(home, attempt, kind) : unpredictable(home, kind);
}

std::string WriteFileNames::note(unsigned number, WriteFileKind kind) const
{
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%016llx.%x.%s-note", static_cast<unsigned long long>(identity), number,
                  suffixOf(kind));
    return shortenedName + suffix;
}

} // namespace detail
} // namespace vk
