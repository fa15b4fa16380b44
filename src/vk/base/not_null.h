#pragma once

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace vk {

// A pointer (shared, unique or raw) that is never empty. Construction from an
// empty pointer throws std::invalid_argument, so holders can dereference
// without checking. A not_null over a unique pointer that was moved from is
// empty, like any moved-from owner: only assign to it or destroy it.
template <class P>
class not_null
{
public:
    using pointer_type = P;

    not_null(P pointer) : held(std::move(pointer))
    {
        if (held == nullptr)
            throw std::invalid_argument("not_null pointer must not be empty");
    }
    not_null(std::nullptr_t) = delete;

    template <class Q>
        requires(!std::is_same_v<Q, P> && std::is_convertible_v<const Q&, P>)
    not_null(const not_null<Q>& other) : held(other.pointer())
    {
    }

    template <class Q>
        requires(!std::is_same_v<Q, P> && std::is_convertible_v<Q &&, P>)
    not_null(not_null<Q>&& other) : held(std::move(other).pointer())
    {
    }

    not_null(const not_null&) = default;
    not_null(not_null&&) = default;
    not_null& operator=(const not_null&) = default;
    not_null& operator=(not_null&&) = default;

    const P& pointer() const& noexcept { return held; }
    P pointer() && noexcept { return std::move(held); }
    operator const P&() const& noexcept { return held; }

    auto get() const noexcept { return std::to_address(held); }
    auto operator->() const noexcept { return get(); }
    decltype(auto) operator*() const noexcept { return *get(); }

    friend bool operator==(const not_null& a, const not_null& b) noexcept
    {
        return a.get() == b.get();
    }

private:
    P held;
};

} // namespace vk
