#pragma once

// Byte-level fixtures and small archivable classes for the tests of this
// library. The classes live in a named namespace and are not templates, so
// the type names in error texts are the same on every compiler.

#include "vk/serialization/Archiver.h"
#include "vk/serialization/CombinedArchiving.h"
#include "vk/serialization/Unarchiver.h"
#include "vk/serialization/Values.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace archive_test {

using Bytes = std::vector<std::uint8_t>;
using vk::serialization::Archiver;
using vk::serialization::Unarchiver;

// "03 00 61" -> {0x03, 0x00, 0x61}
inline Bytes hex(const std::string& text)
{
    Bytes bytes;
    std::istringstream in(text);
    std::string byte;
    while (in >> byte)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(byte, nullptr, 16)));
    return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

template <class T>
Bytes le(T value)
{
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// An Archiver that appends to a byte vector.
class ByteWriter
{
public:
    explicit ByteWriter(std::shared_ptr<vk::serialization::ArchivingStrategy> strategy = nullptr)
        : archiver(std::move(strategy), [this](const void* data, std::uint64_t size) {
              const auto* first = static_cast<const std::uint8_t*>(data);
              written.insert(written.end(), first, first + size);
          })
    {
    }

    Archiver archiver;
    const Bytes& bytes() const { return written; }

private:
    Bytes written;
};

// An Unarchiver over a byte vector; a read past the end throws
// std::runtime_error "end of data", as a source that runs dry does.
class ByteReader
{
public:
    explicit ByteReader(Bytes bytes, std::shared_ptr<vk::serialization::ArchivingStrategy> strategy = nullptr)
        : unarchiver(std::move(strategy),
                     [this](void* destination, std::uint64_t size) {
                         if (size > data.size() - position)
                             throw std::runtime_error("end of data");
                         if (destination != nullptr)
                             std::memcpy(destination, data.data() + position, size);
                         position += size;
                     }),
          data(std::move(bytes))
    {
    }

    // Limits the reader to exactly the bytes it holds.
    ByteReader& limited()
    {
        unarchiver.setLimit(static_cast<std::int64_t>(data.size()));
        return *this;
    }

    Unarchiver unarchiver;
    std::size_t consumed() const { return position; }
    std::size_t size() const { return data.size(); }

private:
    Bytes data;
    std::size_t position = 0;
};

template <class T>
Bytes archived(const T& value, std::shared_ptr<vk::serialization::ArchivingStrategy> strategy = nullptr)
{
    ByteWriter writer(std::move(strategy));
    vk::serialization::write(writer.archiver, value);
    return writer.bytes();
}

// Polymorphic test classes: an abstract base with data, two registered
// classes, and a class derived from a registered one that no strategy knows.
class Shape
{
public:
    virtual ~Shape() = default;
    virtual double size() const = 0;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const { vk::serialization::write(archiver, label); }
    void unarchive(Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, label); }

    std::string label;
};

class Circle : public Shape
{
public:
    double size() const override { return radius; }

    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const
    {
        vk::serialization::write(archiver, static_cast<const Shape&>(*this));
        vk::serialization::write(archiver, radius);
    }
    void unarchive(Unarchiver& unarchiver, std::int32_t)
    {
        vk::serialization::read(unarchiver, static_cast<Shape&>(*this));
        vk::serialization::read(unarchiver, radius);
    }

    double radius = 0;
};

class Square : public Shape
{
public:
    double size() const override { return side; }

    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const
    {
        vk::serialization::write(archiver, static_cast<const Shape&>(*this));
        vk::serialization::write(archiver, side);
    }
    void unarchive(Unarchiver& unarchiver, std::int32_t)
    {
        vk::serialization::read(unarchiver, static_cast<Shape&>(*this));
        vk::serialization::read(unarchiver, side);
    }

    std::int32_t side = 0;
};

class BigCircle : public Circle
{
};

// A polymorphic object holding polymorphic pointers, so that writing and
// reading it re-enter the strategies.
class Drawing
{
public:
    virtual ~Drawing() = default;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const { vk::serialization::write(archiver, shapes); }
    void unarchive(Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, shapes); }

    std::vector<vk::not_null<std::shared_ptr<Shape>>> shapes;
};

// A packet hierarchy whose static-type form has the fixed object sizes of
// the format rather than this platform's sizeof.
class Packet
{
public:
    virtual ~Packet() = default;

    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const { vk::serialization::write(archiver, transaction); }
    void unarchive(Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, transaction); }

    std::uint64_t transaction = UINT64_MAX;
};

class Invocation : public Packet
{
public:
    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const
    {
        vk::serialization::write(archiver, static_cast<const Packet&>(*this));
        vk::serialization::write(archiver, name);
    }
    void unarchive(Unarchiver& unarchiver, std::int32_t)
    {
        vk::serialization::read(unarchiver, static_cast<Packet&>(*this));
        vk::serialization::read(unarchiver, name);
    }

    std::string name;
};

// Known to no strategy: travels in the static-type form.
class Note : public Packet
{
public:
    static constexpr std::int32_t archiveVersion = 1;
    void archive(Archiver& archiver) const { vk::serialization::write(archiver, text); }
    void unarchive(Unarchiver& unarchiver, std::int32_t) { vk::serialization::read(unarchiver, text); }

    std::string text;
};

// Exceptions with fixed texts, as the protocol's errors have.
class Problem : public std::runtime_error
{
public:
    Problem() : std::runtime_error("Problem.") {}

protected:
    explicit Problem(const char* text) : std::runtime_error(text) {}
};

class QueueFull : public Problem
{
public:
    QueueFull() : Problem("Job queue is full.") {}

protected:
    explicit QueueFull(const char* text) : Problem(text) {}
};

class NotFound : public Problem
{
public:
    NotFound() : Problem("Job does not exist.") {}
};

inline std::shared_ptr<Shape> circle(double radius, std::string label = "c")
{
    auto shape = std::make_shared<Circle>();
    shape->radius = radius;
    shape->label = std::move(label);
    return shape;
}

inline std::shared_ptr<Shape> square(std::int32_t side)
{
    auto shape = std::make_shared<Square>();
    shape->side = side;
    return shape;
}

// The what() text of what the action throws.
template <class Action>
std::string thrownText(Action&& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no exception";
}

} // namespace archive_test

template <>
struct vk::serialization::ObjectSize<archive_test::Packet> : std::integral_constant<std::uint64_t, 16>
{
};
template <>
struct vk::serialization::ObjectSize<archive_test::Note> : std::integral_constant<std::uint64_t, 56>
{
};
