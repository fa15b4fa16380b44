#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <string>

namespace vk {

// One named value of an enumeration. Entries live as long as their registry
// (the whole process), so values holding a pointer to one never dangle.
struct SmartEnumEntry
{
    std::wstring name;
    std::int32_t index;
};

// The process-wide table of one enumeration: the predefined entries in index
// order and every name seen so far. Lookups by index share the lock; a lookup
// by name holds it upgradable and takes it exclusively only to insert, so
// readers by index are not held up by a name that is already known.
class SmartEnumRegistry
{
public:
    // A predefined name listed twice keeps its first entry; the later slot
    // refers to that entry too.
    SmartEnumRegistry(const char* const* names, std::size_t count);
    ~SmartEnumRegistry();
    SmartEnumRegistry(const SmartEnumRegistry&) = delete;
    SmartEnumRegistry& operator=(const SmartEnumRegistry&) = delete;

    std::size_t predefinedCount() const noexcept { return count; }

    // index < predefinedCount().
    const SmartEnumEntry* predefined(std::size_t index) const;

    // The entry of `name` (exact, case-sensitive); an unknown name is added
    // with the index predefinedCount().
    const SmartEnumEntry* lookup(const std::wstring& name);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    std::size_t count;
};

namespace detail {
void writeSmartEnumName(std::ostream& stream, const SmartEnumEntry* entry);
const std::wstring& emptySmartEnumName() noexcept;
} // namespace detail

// A value of an enumeration that is stored and exchanged by name. `Base`
// declares the plain enumeration `value_type` (0 to N-1) and the array
// `names` of its N narrow (Latin-1) names in the same order. A name that the
// program does not know becomes a value of its own (index N) that keeps the
// name and equals no predefined value.
template <class Base>
class SmartEnum : public Base
{
public:
    using value_type = typename Base::value_type;

    SmartEnum() noexcept = default;

    // Implicit, so the predefined values read like the enumeration's own.
    SmartEnum(value_type value) { assign(value); }

    // An empty name gives the empty value.
    explicit SmartEnum(const std::wstring& name)
    {
        if (!name.empty())
            current = registry().lookup(name);
    }

    // Out of range (negative values included) gives the empty value.
    void assign(value_type value)
    {
        const auto index = static_cast<std::uint64_t>(static_cast<std::int64_t>(value));
        current = index < std::size(Base::names) ? registry().predefined(index) : nullptr;
    }

    bool empty() const noexcept { return current == nullptr; }

    // The name; an empty text for the empty value.
    const std::wstring& wstring() const noexcept
    {
        return current ? current->name : detail::emptySmartEnumName();
    }

    // Null for the empty value.
    const SmartEnumEntry* entry() const noexcept { return current; }

    friend bool operator==(const SmartEnum& a, const SmartEnum& b) noexcept { return a.current == b.current; }

    // What the system means by "is this predefined value": not empty and of
    // that index; a name added at run time never matches.
    friend bool operator==(const SmartEnum& a, value_type b) noexcept
    {
        return a.current != nullptr && a.current->index == static_cast<std::int32_t>(b);
    }

    // UTF-8 name, for log sinks and diagnostics.
    friend std::ostream& operator<<(std::ostream& stream, const SmartEnum& value)
    {
        detail::writeSmartEnumName(stream, value.current);
        return stream;
    }

    // Built on first use, once, also when many threads get here together.
    static SmartEnumRegistry& registry()
    {
        static SmartEnumRegistry instance(Base::names, std::size(Base::names));
        return instance;
    }

private:
    const SmartEnumEntry* current = nullptr;
};

} // namespace vk
