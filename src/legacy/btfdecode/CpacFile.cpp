/*
 * Reads a CPAC container into a CarPaintDecodingState: a magic and a payload size, then a run of
 * chunks, each with an identifier and a size. readCpacContainer walks the chunks and checks every
 * size against both the payload and the stream before a body is read. Small chunks are decoded
 * here, while BRDF text and flake data go to the carpaint readers. HeadValues carries the patch
 * side and channel count from HEAD to later chunks, so HEAD has to come before META and PTCH.
 * Failures are thrown and leave the state partly filled.
 */
#include "legacy/btfdecode/CpacFile.h"

#include "carpaint/carpaint/CarPaintBrdfText.h"
#include "legacy/btfdecode/BtfFileContainer.h"
#include "legacy/btfdecode/detail/BinaryReader.h"
#include "utils/ProgressListener.h"

#include <boost/format.hpp>

#include <array>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KELMIRO::legacy::btfdecode {

namespace {

using detail::BinaryReader;

// A 4-byte identifier followed by an 8-byte size, which does not count the header itself.
constexpr std::uint64_t chunkHeaderBytes = 12;
constexpr std::uint64_t headChunkBytes = 36;

[[noreturn]] void fail(const boost::format& text)
{
    throw std::runtime_error(text.str());
}

// Zero stands for "no HEAD chunk yet". The readers of META and PTCH test for it to enforce the
// chunk order.
struct HeadValues
{
    std::uint64_t patchSide = 0;
    std::uint64_t channels = 0;
};

// Takes two signed values out of the fixed-size body, at byte offsets 12 and 16. They are copied
// with memcpy because the byte array need not be aligned for an int, and nothing else in the body
// is used.
HeadValues readHead(BinaryReader& reader)
{
    std::array<unsigned char, headChunkBytes> body{};
    reader.readBytes(body.data(), body.size(), "HEAD chunk");
    std::int32_t patchSide = 0;
    std::int32_t channels = 0;
    std::memcpy(&patchSide, body.data() + 12, sizeof(patchSide));
    std::memcpy(&channels, body.data() + 16, sizeof(channels));
    // Negative values would become huge sizes for the flake BTF.
    if (patchSide < 0 || channels < 0)
        fail(boost::format("Header chunk has a negative patch side or channel count: %i, %i") % patchSide % channels);
    return {static_cast<std::uint64_t>(patchSide), static_cast<std::uint64_t>(channels)};
}

// The META body is read whole (its size is checked against the file) and
// parsed from memory, so a forged header size or XML length cannot reach
// into the chunks behind it.
void readMeta(BinaryReader& reader, std::uint64_t size, const HeadValues& head, carpaint::CarPaintDecodingState& state)
{
    if (head.channels == 0)
        throw std::runtime_error("META chunk before HEAD chunk");
    std::string body(size, '\0');
    reader.readBytes(body.data(), size, "META chunk");
    std::istringstream bodyStream(body);
    BtfFileContainer block;
    block.readHeaderBlock(bodyStream);
    // Three 4-byte words follow the header block, hence the 12: a header of 100 bytes needs a
    // chunk of 112. The size is widened to 64 bits first so that the sum cannot wrap.
    if (size != std::uint64_t{block.headerSize} + 12)
        fail(boost::format("META chunk has wrong size: %i (%i expected)") % size
             % (std::uint64_t{block.headerSize} + 12));
    // Continues in the same memory stream, right behind the header block that was just parsed. The
    // state is filled after these reads, so a broken META chunk leaves it as it was.
    BinaryReader words(bodyStream);
    const auto synthWidth = words.read<std::uint32_t>("META synthesis width");
    const auto synthHeight = words.read<std::uint32_t>("META synthesis height");
    const auto compression = words.read<std::uint32_t>("META compression mode");
    state.xmlHeader = block.xmlText;
    state.btf.setup(head.channels, {head.patchSide, head.patchSide}, {synthWidth, synthHeight}, block.pixelsPerMM,
                    compression != 4);
}

// After the version word, entries follow until the chunk is used up: name length, name, float
// value. An entry with a 7-letter name takes 4 + 7 + 4 = 15 bytes, so a chunk holding just that
// one has size 19.
void readEdits(BinaryReader& reader, std::uint64_t size, carpaint::CarPaintDecodingState& state)
{
    if (size < 4)
        throw std::runtime_error("EDIT chunk broken");
    if (reader.read<std::uint32_t>("EDIT version") != 1)
        throw std::runtime_error("Unsupported version of EDIT chunk");
    std::uint64_t left = size - 4;
    while (left != 0) {
        // An entry needs at least 8 bytes, its length and its value, even if the name is empty.
        if (left < 8)
            throw std::runtime_error("EDIT chunk broken");
        const std::uint64_t length = reader.read<std::uint32_t>("EDIT name length");
        left -= 4;
        // Keeps 4 bytes back for the value and is tested before the name is allocated. Both sides
        // are 64-bit, so a length near the 32-bit maximum does not wrap.
        if (length + 4 > left)
            throw std::runtime_error("EDIT chunk broken");
        std::string name(length, '\0');
        reader.readBytes(name.data(), length, "EDIT name");
        left -= length;
        const auto value = reader.read<float>("EDIT value");
        left -= 4;
        // A name that occurs twice keeps its last value. The spelling is stored unchanged.
        state.edits[name] = value;
    }
}

// Patches of a PTCH body without reading them.
std::uint32_t countPatches(std::uint64_t size, const HeadValues& head)
{
    if (head.patchSide == 0 || head.channels == 0)
        throw std::runtime_error("PTCH chunk before HEAD chunk");
    // Two bytes per value: side 2 with 3 channels gives 2 x 2 x 3 x 2 = 24 bytes, so a body of 72
    // bytes holds 3 patches. The zero check above keeps the division below defined.
    const std::uint64_t patchBytes
        = detail::checkedProduct({head.patchSide, head.patchSide, head.channels, 2}, "PTCH patch size");
    const std::uint64_t count = size / patchBytes;
    if (count > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("PTCH chunk has wrong size");
    return static_cast<std::uint32_t>(count);
}

} // namespace

// Clears the flake data, colour table and edits first, so a reused state does not mix two files.
// With skipPatches the patches are counted but not loaded; with cpacNoFlakes the SYNT, PTCH and
// LIPL chunks are passed over.
void readCpacContainer(std::istream& stream, carpaint::CarPaintDecodingState& state, bool skipPatches,
                       std::uint32_t flags, utils::ProgressListener* progress)
{
    state.btf.clear();
    state.colorTable.clear();
    state.edits.clear();
    const bool noFlakes = (flags & cpacNoFlakes) != 0;

    std::uint64_t payload = 0;
    {
        BinaryReader reader(stream);
        std::array<char, 4> magic{};
        // Tested up front so that a stream too short for the magic gets the same message as one
        // with the wrong magic.
        if (reader.remaining() < magic.size())
            throw std::runtime_error("No carpaint file");
        reader.readBytes(magic.data(), magic.size(), "CPAC magic");
        if (std::memcmp(magic.data(), "CPAC", magic.size()) != 0)
            throw std::runtime_error("No carpaint file");
        payload = reader.read<std::uint64_t>("CPAC payload size");
    }

    HeadValues head;
    // Counts down the declared payload, apart from what the stream really holds. The loop ends at
    // exactly zero, and bytes after the payload are not read.
    std::uint64_t remaining = payload;
    while (remaining != 0) {
        // The chunk readers of the flake BTF read the stream directly, so the
        // bytes left are taken afresh for every chunk.
        BinaryReader reader(stream);
        if (remaining < chunkHeaderBytes)
            fail(boost::format("CPAC payload ends inside a chunk header: %i bytes left") % remaining);
        if (reader.remaining() < chunkHeaderBytes)
            fail(boost::format("CPAC file ends %i bytes before its declared payload ends")
                 % (remaining - reader.remaining()));
        std::array<char, 4> idBytes{};
        reader.readBytes(idBytes.data(), idBytes.size(), "chunk identifier");
        const std::string id(idBytes.data(), idBytes.size());
        const auto size = reader.read<std::uint64_t>("chunk size");
        remaining -= chunkHeaderBytes;
        // Also keeps the subtraction at the end of the loop from wrapping below zero.
        if (size > remaining)
            fail(boost::format("Chunk size %i exceeds leftover size %i") % size % remaining);
        // Has to come before the META and BRDF bodies are allocated, since it limits their size to
        // what the file contains.
        if (size > reader.remaining())
            fail(boost::format("CPAC chunk %s is cut: %i bytes declared, %i left in the file") % id % size
                 % reader.remaining());

        if (id == "HEAD") {
            if (size != headChunkBytes)
                fail(boost::format("Header chunk has wrong size: %i (%i expected)") % size % headChunkBytes);
            head = readHead(reader);
        } else if (id == "META") {
            readMeta(reader, size, head, state);
        } else if (id == "BRDF") {
            std::string text(size, '\0');
            reader.readBytes(text.data(), size, "BRDF chunk");
            carpaint::readCarPaintBrdfText(text, state.brdf, state.colorTable);
        } else if (id == "SMPL") {
            state.btf.readChunk(carpaint::carPaintChunkSMPL, stream, size);
        } else if (id == "SYNT" && !skipPatches && !noFlakes) {
            state.btf.readChunk(carpaint::carPaintChunkSYNT, stream, size);
        } else if (id == "PTCH" && !skipPatches && !noFlakes) {
            if (head.patchSide == 0)
                throw std::runtime_error("PTCH chunk before HEAD chunk");
            state.btf.readChunk(carpaint::carPaintChunkPTCH, stream, size);
            state.patchCount = static_cast<std::uint32_t>(state.btf.patches.size());
        } else if (id == "PTCH" && !noFlakes) {
            // The patches stay unread, but their number is still recorded from the chunk size.
            state.patchCount = countPatches(size, head);
            reader.skip(size, "PTCH chunk");
        } else if (id == "LIPL" && !noFlakes) {
            state.btf.readChunk(carpaint::carPaintChunkLIPL, stream, size);
        } else if (id == "EDIT") {
            readEdits(reader, size, state);
        } else {
            // Unknown identifiers land here, as do flake chunks switched off by the conditions
            // above, so the stream still moves on to the next chunk header.
            reader.skip(size, "chunk body");
        }

        // The division below is defined because the loop is not entered for an empty payload.
        // After the last chunk the fraction is exactly 1.
        remaining -= size;
        if (progress)
            progress->setProgress(static_cast<double>(payload - remaining) / static_cast<double>(payload));
    }

    // Done after the loop because META and SMPL are read even without flakes and have already put
    // data into the flake BTF.
    if (noFlakes)
        state.btf.resetToNoFlakes(3);
}

} // namespace KELMIRO::legacy::btfdecode
