#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace KELMIRO::import {

// The wide name of the entry at an index of an indexed collection.
using NameAt = std::function<std::wstring(std::size_t index)>;

// The first index below count whose name equals `name` exactly; none when
// no entry has it.
std::optional<std::size_t> indexOfName(std::size_t count, const NameAt& nameAt, std::wstring_view name);

// As above for a Latin-1 name: each entry's name compares as its Latin-1
// bytes, so an entry with a character beyond Latin-1 never matches.
std::optional<std::size_t> indexOfName(std::size_t count, const NameAt& nameAt, std::string_view latin1Name);

} // namespace KELMIRO::import
