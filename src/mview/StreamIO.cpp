#include "mview/StreamIO.h"

#include "utils/EscapedAscii.h"

#include <algorithm>
#include <bit>
#include <istream>
#include <ostream>
#include <stdexcept>

namespace KELMIRO::mview {

namespace {

constexpr std::uint32_t maxNameLength = 104857600;
// Bytes read at a time when the stream cannot tell its length.
constexpr std::uint64_t unknownLengthPiece = 1 << 20;

[[noreturn]] void throwStreamIOError()
{
    throw std::runtime_error("IO error");
}

template <class T>
void writeLittleEndian(std::ostream& out, T value)
{
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>(static_cast<std::uint64_t>(value) >> (8 * i));
    out.write(bytes, sizeof(T));
}

template <class T>
T fromLittleEndian(const unsigned char* bytes)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
    return static_cast<T>(value);
}

} // namespace

StreamReader::StreamReader(std::istream& in) : in(in)
{
    const std::istream::pos_type start = in.tellg();
    if (start == std::istream::pos_type(-1)) {
        in.clear(in.rdstate() & ~std::ios::failbit);
        return;
    }
    if (!in.seekg(0, std::ios::end)) {
        in.clear();
        in.seekg(start);
        return;
    }
    const std::istream::pos_type end = in.tellg();
    in.seekg(start);
    if (end != std::istream::pos_type(-1) && end >= start && in)
        left = static_cast<std::uint64_t>(end - start);
}

void StreamReader::requireAvailable(std::uint64_t count) const
{
    if (left && count > *left)
        throwStreamIOError();
}

void StreamReader::read(void* destination, std::uint64_t count)
{
    requireAvailable(count);
    auto* out = static_cast<char*>(destination);
    while (count > 0) {
        const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(count, 1u << 30));
        if (!in.read(out, piece) || in.gcount() != piece)
            throwStreamIOError();
        out += piece;
        count -= static_cast<std::uint64_t>(piece);
        if (left)
            *left -= static_cast<std::uint64_t>(piece);
    }
}

std::vector<std::uint8_t> StreamReader::readBytes(std::uint64_t count)
{
    requireAvailable(count);
    std::vector<std::uint8_t> bytes;
    if (left) {
        bytes.resize(count);
        read(bytes.data(), count);
        return bytes;
    }
    while (bytes.size() < count) {
        const std::uint64_t piece = std::min<std::uint64_t>(count - bytes.size(), unknownLengthPiece);
        const std::size_t offset = bytes.size();
        bytes.resize(offset + piece);
        read(bytes.data() + offset, piece);
    }
    return bytes;
}

std::uint16_t StreamReader::u16()
{
    unsigned char bytes[2];
    read(bytes, sizeof bytes);
    return fromLittleEndian<std::uint16_t>(bytes);
}

std::uint32_t StreamReader::u32()
{
    unsigned char bytes[4];
    read(bytes, sizeof bytes);
    return fromLittleEndian<std::uint32_t>(bytes);
}

std::uint64_t StreamReader::u64()
{
    unsigned char bytes[8];
    read(bytes, sizeof bytes);
    return fromLittleEndian<std::uint64_t>(bytes);
}

float StreamReader::f32()
{
    return std::bit_cast<float>(u32());
}

bool StreamReader::boolean()
{
    unsigned char byte = 0;
    read(&byte, 1);
    return byte != 0;
}

void writeU16(std::ostream& out, std::uint16_t value)
{
    writeLittleEndian(out, value);
}

void writeU32(std::ostream& out, std::uint32_t value)
{
    writeLittleEndian(out, value);
}

void writeU64(std::ostream& out, std::uint64_t value)
{
    writeLittleEndian(out, value);
}

void writeF32(std::ostream& out, float value)
{
    writeLittleEndian(out, std::bit_cast<std::uint32_t>(value));
}

void writeBool(std::ostream& out, bool value)
{
    out.put(value ? 1 : 0);
}

void writeEscapedName(std::ostream& out, const std::wstring& name)
{
    // Kept out of names so that they stay usable as file names; "$(" would
    // read as a macro and a final dot is dropped by Windows.
    std::string encoded = utils::toEscapedAscii(name, false, "\"*/:<>?\\|", {"$(", "."});
    if (encoded.size() > maxNameLength)
        encoded.resize(maxNameLength);
    writeU32(out, static_cast<std::uint32_t>(encoded.size()));
    out.write(encoded.data(), static_cast<std::streamsize>(encoded.size()));
}

std::string readSizedString(StreamReader& in)
{
    const std::uint32_t length = in.u32();
    const std::vector<std::uint8_t> bytes = in.readBytes(length);
    return std::string(bytes.begin(), bytes.end());
}

std::wstring readEscapedName(StreamReader& in)
{
    const std::uint32_t length = in.u32();
    if (length > maxNameLength)
        throw std::runtime_error("File corrupt");
    const std::vector<std::uint8_t> bytes = in.readBytes(length);
    return utils::fromEscapedAscii(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::wstring makeActionText(const char* prefix, const std::wstring& name)
{
    std::wstring text;
    for (const char* c = prefix; *c != '\0'; ++c)
        text += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    return text + name;
}

} // namespace KELMIRO::mview
