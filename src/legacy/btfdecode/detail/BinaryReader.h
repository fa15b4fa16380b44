#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <string>
#include <type_traits>

namespace KELMIRO::legacy::btfdecode::detail {

static_assert(std::endian::native == std::endian::little, "the legacy files are read as little-endian memory images");

// Reads little-endian fields from a seekable stream and knows how many bytes
// are left, so counts and sizes from the file are checked against what it
// holds before anything is allocated for them. Every short read throws a
// std::runtime_error naming the field.
class BinaryReader
{
public:
    explicit BinaryReader(std::istream& stream);

    std::istream& stream() noexcept { return stream_; }
    std::uint64_t remaining() const noexcept { return end_ - position_; }

    template <class T>
        requires std::is_arithmetic_v<T>
    T read(const char* field)
    {
        T value{};
        readBytes(&value, sizeof(T), field);
        return value;
    }

    void readBytes(void* target, std::uint64_t bytes, const char* field);
    void skip(std::uint64_t bytes, const char* field);
    // Moves back over bytes just read (a peeked byte).
    void unread(std::uint64_t bytes);

    // Throws unless `count` elements of `elementBytes` each fit into what is
    // left; the product is formed in 64 bits with an overflow check.
    void requireElements(std::uint64_t count, std::uint64_t elementBytes, const char* field) const;

private:
    [[noreturn]] void throwShort(std::uint64_t bytes, const char* field) const;

    std::istream& stream_;
    std::uint64_t position_ = 0;
    std::uint64_t end_ = 0;
};

// The product of the factors, or a std::runtime_error naming `what` when it
// does not fit 64 bits.
std::uint64_t checkedProduct(std::initializer_list<std::uint64_t> factors, const char* what);

} // namespace KELMIRO::legacy::btfdecode::detail
