/*
 * Turns the text form of a car paint BRDF into a CarPaintBRDF and the input of its colour table.
 * The tag in the first line picks the model and carries the lobe count; a chunk count follows,
 * then the chunks, each either binary or a parenthesised list of numbers. The main loop and both
 * chunk readers share one stream, so each reader has to leave it just behind its own chunk, where
 * the loop takes the separator. Chunk 0 fills the scalars and lobes, chunks 1 and 2 go to the
 * colour table.
 */
#include "carpaint/carpaint/CarPaintBrdfText.h"

#include <boost/format.hpp>

#include <array>
#include <cctype>
#include <cstring>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace KELMIRO::carpaint {

namespace {

// Only the first chunks mean anything; later ones are read and dropped so
// that a forged chunk count cannot make the parser hold unbounded data.
constexpr int keptChunks = 3;

// Builds the value from single bytes, so the host's byte order does not matter: 02 01 00 00 gives
// 258. The casts come before the shifts because a byte promoted to int could be shifted into the
// sign bit.
std::uint32_t littleEndian32(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8
        | static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

double littleEndianDouble(const unsigned char* bytes)
{
    std::uint64_t bits = 0;
    // Starting at byte 7 puts the last byte of the file order into the highest bits.
    for (int i = 7; i >= 0; --i)
        bits = bits << 8 | bytes[i];
    double value = 0.0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Bytes left between the stream's read position and the end of the text.
std::uint64_t remainingBytes(std::istringstream& stream, std::uint64_t size)
{
    const auto position = stream.tellg();
    // A failed stream reports -1, which counts as nothing left.
    if (position < 0)
        return 0;
    const auto at = static_cast<std::uint64_t>(position);
    return at < size ? size - at : 0;
}

// Expects the 'B' to be consumed already; reads a 4-byte count and that many doubles, narrowed to
// float.
void readBinaryChunk(std::istringstream& stream, std::uint64_t size, int chunk, std::vector<float>& values)
{
    std::array<unsigned char, 8> bytes{};
    if (!stream.read(reinterpret_cast<char*>(bytes.data()), 4))
        throw std::runtime_error((boost::format("BRDF chunk %d is truncated") % chunk).str());
    // Held in 64 bits so that the product below cannot wrap: a count of 0x80000000 times 8 would
    // be 0 in 32 bits and pass the size check.
    const std::uint64_t count = littleEndian32(bytes.data());
    // The count is checked against what the text holds before anything is
    // allocated for it.
    if (count * 8 > remainingBytes(stream, size))
        throw std::runtime_error((boost::format("BRDF chunk %d is truncated") % chunk).str());
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // Needs no check of its own, since the size test above guarantees these bytes.
        stream.read(reinterpret_cast<char*>(bytes.data()), 8);
        values.push_back(static_cast<float>(littleEndianDouble(bytes.data())));
    }
}

// Expects the '(' to be consumed already and reads up to and including the ')'. At least one
// number is required, so "()" is an error.
void readTextChunk(std::istringstream& stream, int chunk, std::vector<float>& values)
{
    // c keeps the separator before a number whose read failed: the failed
    // stream reads nothing more.
    char c = '(';
    do {
        float value = 0.0f;
        const bool numberRead = static_cast<bool>(stream >> value);
        // A failed number is stored as 0 so that the index in the message, which counts from 1,
        // includes it.
        values.push_back(numberRead ? value : 0.0f);
        stream >> c;
        const auto index = static_cast<int>(values.size());
        // Tested before numberRead, so a bad first number is reported as an unexpected '(', while
        // in "(1.5,x)" the character is still ',' and the parse error for index 2 follows.
        if (c != ',' && c != ')')
            throw std::runtime_error(std::string("Unexpected character ") + c + " in BRDF data"
                                     + (boost::format(" (chunk %d, index %d)") % chunk % index).str());
        if (!numberRead)
            throw std::runtime_error((boost::format("Error parsing BRDF chunk %d, index %d)") % chunk % index).str());
    } while (c != ')');
}

} // namespace

bool parseTaggedInteger(std::string_view line, std::string_view tag, int& value)
{
    if (line.size() < tag.size())
        return false;
    for (std::size_t i = 0; i < tag.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != std::toupper(static_cast<unsigned char>(tag[i])))
            return false;
    // Whatever follows the integer is ignored, so a missing ')' or trailing words do no harm.
    std::istringstream rest{std::string(line.substr(tag.size()))};
    rest.imbue(std::locale::classic());
    int number = 0;
    if (!(rest >> number))
        return false;
    value = number;
    return true;
}

void readCarPaintBrdfText(const std::string& text, CarPaintBRDF& brdf, CarPaintColorTable& colorTable)
{
    std::istringstream stream(text);
    // Keeps a global locale with a decimal comma or digit grouping from changing how numbers are
    // read.
    stream.imbue(std::locale::classic());

    std::string firstLine;
    std::getline(stream, firstLine);
    // The index of the matching tag becomes brdf.model, so this order must agree with the
    // carPaintModel constants.
    static constexpr std::array<std::string_view, 3> tags{"CARPAINT(", "M.TESK.V2(", "M.ORMUND.V1("};
    int lobeCount = 0;
    int model = -1;
    for (int i = 0; i < static_cast<int>(tags.size()) && model < 0; ++i)
        if (parseTaggedInteger(firstLine, tags[static_cast<std::size_t>(i)], lobeCount))
            model = i;
    if (model < 0)
        throw std::runtime_error("Cannot understand carpaint BRDF");
    // The record holds five lobes; more would write past it.
    if (lobeCount < 0 || lobeCount > CarPaintBRDF::maxLobes)
        throw std::runtime_error(
            (boost::format("Car paint BRDF states %d lobes (0 to %d possible)") % lobeCount % CarPaintBRDF::maxLobes)
                .str());
    brdf.model = model;
    brdf.lobeCount = lobeCount;

    int chunkCount = 0;
    if (!(stream >> chunkCount))
        throw std::runtime_error("Error in BRDF parameter chunks");
    char separator = 0;
    stream >> separator;

    std::vector<std::vector<float>> chunks;
    std::vector<float> dropped;
    for (int chunk = 0; chunk < chunkCount; ++chunk) {
        // emplace_back may move the stored chunks, so this reference is taken anew in every pass.
        std::vector<float>& values = chunk < keptChunks ? chunks.emplace_back() : dropped;
        values.clear();
        char type = 0;
        if (!(stream >> type))
            throw std::runtime_error("Error in BRDF parameter chunks");
        if (type == 'T') {
            // Four raw bytes follow a 'T', then the real type. ignore() sets only eofbit when the
            // text ends early, hence the look at gcount().
            if (!stream.ignore(4) || stream.gcount() != 4 || !(stream >> type))
                throw std::runtime_error("Error in BRDF parameter chunks");
        }
        if (type == 'B')
            readBinaryChunk(stream, text.size(), chunk, values);
        else if (type == '(')
            readTextChunk(stream, chunk, values);
        else
            throw std::runtime_error("Error in BRDF parameter chunks");
        // Not checked: the last chunk may end the text, and after an earlier one the next read of
        // type fails instead.
        stream >> separator;
    }
    // Without the lobe chunk and both colour table chunks there is nothing
    // to evaluate.
    if (chunks.size() < 3)
        throw std::runtime_error(
            (boost::format("Car paint BRDF has %d parameter chunks (3 needed)") % chunks.size()).str());

    const std::vector<float>& first = chunks[0];
    // Two scalars and three values per lobe: two lobes need 8 values.
    if (first.size() != 3 * static_cast<std::size_t>(lobeCount) + 2)
        throw std::runtime_error("First parameter chunk of car paint BRDF has wrong size");
    brdf.binderIOR = first[0];
    brdf.diffuse = first[1];
    // For this model the lobe values only have to be present; brdf.lobes keeps what it held
    // before.
    if (model != carPaintModelOrmundV1) {
        for (int i = 0; i < lobeCount; ++i) {
            CarPaintLobe& lobe = brdf.lobes[static_cast<std::size_t>(i)];
            lobe.weight = first[2 + 3 * static_cast<std::size_t>(i)];
            lobe.roughness = first[3 + 3 * static_cast<std::size_t>(i)];
            lobe.f0 = first[4 + 3 * static_cast<std::size_t>(i)];
        }
    }
    colorTable.setFromParameterChunks(chunks[1], chunks[2]);
}

} // namespace KELMIRO::carpaint
