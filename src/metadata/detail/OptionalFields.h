#pragma once

#include <optional>

// The two ways definitions combine an optional field with another's.
namespace Libraries::Materials::MetaData::detail {

template <class T>
void fillIfUnset(std::optional<T>& field, const std::optional<T>& from) {
  if (!field)
    field = from;
}

template <class T>
void replaceIfSet(std::optional<T>& field, const std::optional<T>& from) {
  if (from)
    field = from;
}

} // namespace Libraries::Materials::MetaData::detail
