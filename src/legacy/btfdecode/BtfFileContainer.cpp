/*
 * Reads the common front part of a measurement file strictly in file order: signature, header
 * block, directions, texture size and, for some signatures, a record table. Each step puts its own
 * BinaryReader on the same stream, so the stream position is what links them, and after read() it
 * stands at the data that follows. Counts are checked against the remaining bytes before memory is
 * reserved for them.
 */
#include "legacy/btfdecode/BtfFileContainer.h"

#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/ExpectToken.h"

#include <stdexcept>

namespace KELMIRO::legacy::btfdecode {

using detail::BinaryReader;

namespace {

// A view entry is at least its two angles and its light count.
constexpr std::uint64_t kMinViewBytes = 12;
constexpr std::uint64_t kDirectionBytes = 8;

BtfFileContainer::Direction readDirection(BinaryReader& reader, const char* field)
{
    const float theta = reader.read<float>(field);
    const float phi = reader.read<float>(field);
    return {theta, phi};
}

} // namespace

BtfFileContainer::BtfFileContainer() = default;

void BtfFileContainer::read(std::istream& stream, const std::string& signature)
{
    if (!utils::expectToken(stream, signature)) {
        // Clears the error bits of the failed match, so the caller can try another signature on
        // the same stream.
        stream.clear();
        throw std::runtime_error("Signature check failed: not a BTF file");
    }
    readHeaderBlock(stream);
    readDirections(stream);
    BinaryReader reader(stream);
    width = reader.read<std::uint32_t>("texture width");
    height = reader.read<std::uint32_t>("texture height");
    records.clear();
    if (!signature.empty() && signature.back() == 'R') {
        const auto count = reader.read<std::uint32_t>("record count");
        reader.requireElements(count, sizeof(Record), "Record table");
        records.resize(count);
        // Widened before multiplying, as 400 million records of 12 bytes exceed 32 bits.
        reader.readBytes(records.data(), std::uint64_t{count} * sizeof(Record), "record table");
    }
}

void BtfFileContainer::readHeaderBlock(std::istream& stream)
{
    BinaryReader reader(stream);
    // Taken before the first read, to work out later how many bytes the known fields used.
    const std::uint64_t available = reader.remaining();
    headerSize = reader.read<std::uint32_t>("header size");
    version = reader.read<std::uint32_t>("header version");
    for (auto& block : opaqueBlocks)
        reader.readBytes(block.data(), block.size(), "header block");
    pixelsPerMM = reader.read<float>("header pixels per millimetre");
    for (float& factor : headerFactors)
        factor = reader.read<float>("header factors");
    versionTwoWord = version < 2 ? 0 : reader.read<std::uint32_t>("header version-2 word");
    if (version > 2) {
        const auto length = reader.read<std::uint32_t>("XML header length");
        reader.requireElements(length, 1, "XML header");
        xmlText.assign(length, '\0');
        reader.readBytes(xmlText.data(), length, "XML header");
    }
    const std::uint64_t consumed = available - reader.remaining();
    // The known fields take 264 bytes in version 1 and 272 plus the XML in version 3. With 14
    // bytes of XML and a header size of 289, 289 - 286 = 3 bytes are kept as extra. A smaller
    // header size than that consumed adds nothing.
    if (headerSize > consumed) {
        const std::uint64_t left = headerSize - consumed;
        reader.requireElements(left, 1, "Header block");
        extraHeaderBytes.assign(left, 0);
        reader.readBytes(extraHeaderBytes.data(), left, "header block");
    }
}

void BtfFileContainer::readDirections(std::istream& stream)
{
    BinaryReader reader(stream);
    viewDirections.clear();
    lightDirections.clear();
    const auto viewCount = reader.read<std::uint32_t>("view count");
    reader.requireElements(viewCount, kMinViewBytes, "View table");
    viewDirections.reserve(viewCount);
    for (std::uint32_t v = 0; v < viewCount; ++v) {
        viewDirections.push_back(readDirection(reader, "view direction"));
        const auto lightCount = reader.read<std::uint32_t>("light count");
        reader.requireElements(lightCount, kDirectionBytes, "Light table");
        if (!lightDirections.empty()) {
            // Later lists are passed over but must still be skipped in full, or the next view
            // would be read from the wrong place. An empty list leaves the vector empty, so the
            // next view gets its turn.
            reader.skip(std::uint64_t{lightCount} * kDirectionBytes, "light directions");
            continue;
        }
        lightDirections.reserve(lightCount);
        for (std::uint32_t l = 0; l < lightCount; ++l)
            lightDirections.push_back(readDirection(reader, "light direction"));
    }
}

} // namespace KELMIRO::legacy::btfdecode
