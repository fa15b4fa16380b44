/*
 * Measures the stream's end once, then checks reads and skips against the bytes left before
 * touching the stream. position_ mirrors the stream's own position and advances only after
 * success, so code that moves stream() directly makes remaining() wrong.
 */
#include "legacy/btfdecode/detail/BinaryReader.h"

#include <stdexcept>

namespace KELMIRO::legacy::btfdecode::detail {

BinaryReader::BinaryReader(std::istream& stream)
    : stream_(stream)
{
    const std::istream::pos_type start = stream_.tellg();
    if (start == std::istream::pos_type(-1))
        throw std::runtime_error("Legacy file stream cannot be read");
    stream_.seekg(0, std::ios::end);
    const std::istream::pos_type end = stream_.tellg();
    stream_.seekg(start);
    // Rejecting an end before the start keeps the unsigned subtraction in remaining() from
    // wrapping.
    if (end == std::istream::pos_type(-1) || !stream_ || end < start)
        throw std::runtime_error("Legacy file stream cannot be read");
    position_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(start));
    end_ = static_cast<std::uint64_t>(static_cast<std::streamoff>(end));
}

void BinaryReader::readBytes(void* target, std::uint64_t bytes, const char* field)
{
    if (bytes > remaining())
        throwShort(bytes, field);
    stream_.read(static_cast<char*>(target), static_cast<std::streamsize>(bytes));
    // The stream can still deliver less than the measured length, so the count actually read is
    // compared too.
    if (static_cast<std::uint64_t>(stream_.gcount()) != bytes)
        throwShort(bytes, field);
    position_ += bytes;
}

void BinaryReader::skip(std::uint64_t bytes, const char* field)
{
    if (bytes > remaining())
        throwShort(bytes, field);
    stream_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    if (!stream_)
        throwShort(bytes, field);
    position_ += bytes;
}

void BinaryReader::unread(std::uint64_t bytes)
{
    // There is no bounds check: pass only bytes already consumed, or position_ wraps below zero.
    stream_.seekg(-static_cast<std::streamoff>(bytes), std::ios::cur);
    position_ -= bytes;
}

void BinaryReader::requireElements(std::uint64_t count, std::uint64_t elementBytes, const char* field) const
{
    // Dividing avoids an overflowing product: with 10 bytes left and 4-byte elements two fit, so a
    // count of 3 throws. Zero-sized elements pass without a division by zero.
    if (elementBytes != 0 && count > remaining() / elementBytes)
        throw std::runtime_error(std::string(field) + " of " + std::to_string(count) + " entries does not fit the " +
                                 std::to_string(remaining()) + " bytes left in the file");
}

void BinaryReader::throwShort(std::uint64_t bytes, const char* field) const
{
    throw std::runtime_error("File ends early: " + std::string(field) + " needs " + std::to_string(bytes) +
                             " bytes, " + std::to_string(remaining()) + " left");
}

std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors, const char* what)
{
    std::uint64_t product = 1;
    for (const std::uint64_t factor : factors) {
        // Factors multiply from left to right, so an overflow throws even if a later factor is 0.
        // An empty list gives 1.
        if (__builtin_mul_overflow(product, factor, &product))
            throw std::runtime_error(std::string(what) + " is too large");
    }
    return product;
}

} // namespace KELMIRO::legacy::btfdecode::detail
