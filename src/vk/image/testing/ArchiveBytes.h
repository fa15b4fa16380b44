#pragma once

// A byte builder for pinning archived layouts in tests:
//   Builder().obj(1, Builder().ws(L"name").u64(0)).bytes

#include "vk/base/Utf16.h"
#include "vk/serialization/testing/ArchiveTesting.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace archive_bytes {

using archive_test::Bytes;

struct Builder
{
    Bytes bytes;

    Builder& raw(const Bytes& more)
    {
        bytes.insert(bytes.end(), more.begin(), more.end());
        return *this;
    }
    Builder& u8(std::uint8_t value) { return raw(archive_test::le(value)); }
    Builder& i32(std::int32_t value) { return raw(archive_test::le(value)); }
    Builder& u64(std::uint64_t value) { return raw(archive_test::le(value)); }
    Builder& i64(std::int64_t value) { return raw(archive_test::le(value)); }
    Builder& f32(float value) { return raw(archive_test::le(value)); }
    Builder& f32s(std::initializer_list<float> values)
    {
        for (float value : values)
            f32(value);
        return *this;
    }
    // uint64 byte count, then the bytes.
    Builder& str(const std::string& text)
    {
        u64(text.size());
        return raw(Bytes(text.begin(), text.end()));
    }
    // uint64 count of UTF-16 units, then the units.
    Builder& ws(const std::wstring& text)
    {
        const std::u16string units = vk::toUtf16(text);
        u64(units.size());
        for (char16_t unit : units)
            raw(archive_test::le(static_cast<std::uint16_t>(unit)));
        return *this;
    }
    // A versioned object: version, payload, payload size.
    Builder& obj(std::int32_t version, const Builder& payload)
    {
        i32(version);
        raw(payload.bytes);
        return i32(static_cast<std::int32_t>(payload.bytes.size()));
    }
    // The static-type form of a polymorphic pointer after its null flag.
    Builder& staticForm(std::uint64_t objectSize) { return u64(UINT64_MAX).u64(objectSize); }
};

} // namespace archive_bytes
