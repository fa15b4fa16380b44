#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace KELMIRO::utils {
class ProgressListener;
}

namespace KELMIRO::mview {

// Reads the little-endian fields of the scene-object stream. Every read that
// comes short throws std::runtime_error "IO error". Sizes taken from the
// stream are checked against the bytes it still holds before anything is
// allocated for them: exactly when the stream can tell its length, and
// otherwise by reading in bounded pieces, so that a corrupt count costs no
// more memory than the stream really delivers.
class StreamReader
{
public:
    explicit StreamReader(std::istream& in);

    std::istream& stream() { return in; }
    // Unknown for streams that cannot seek.
    std::optional<std::uint64_t> bytesLeft() const { return left; }
    // Throws "IO error" when the stream is known to hold fewer bytes.
    void requireAvailable(std::uint64_t count) const;

    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    float f32();
    bool boolean();
    void read(void* destination, std::uint64_t count);
    std::vector<std::uint8_t> readBytes(std::uint64_t count);

private:
    std::istream& in;
    std::optional<std::uint64_t> left;
};

void writeU16(std::ostream& out, std::uint16_t value);
void writeU32(std::ostream& out, std::uint32_t value);
void writeU64(std::ostream& out, std::uint64_t value);
void writeF32(std::ostream& out, float value);
void writeBool(std::ostream& out, bool value);

// The name in the escaped ASCII of the stream, after its u32 length; cut to
// 104857600 bytes.
void writeEscapedName(std::ostream& out, const std::wstring& name);
// Throws std::runtime_error "File corrupt" for a length above 104857600 and
// "IO error" when the bytes are not there.
std::wstring readEscapedName(StreamReader& in);
// A u32 length and that many bytes.
std::string readSizedString(StreamReader& in);
// `prefix` widened character by character, then the name.
std::wstring makeActionText(const char* prefix, const std::wstring& name);

} // namespace KELMIRO::mview
