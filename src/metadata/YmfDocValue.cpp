#include "metadata/YmfDocValue.h"

#include <type_traits>
#include <utility>

namespace ymf {

YmfDocValue& YmfDocValue::operator=(const YmfDocValue& other) {
  if (this != &other) {
    std::visit([this](const auto& held) { emplace<std::decay_t<decltype(held)>>(held); },
               static_cast<const YmfDocValueVariant&>(other));
  }
  return *this;
}

YmfDocValue& YmfDocValue::operator=(YmfDocValue&& other) {
  if (this != &other) {
    std::visit([this](auto& held) { emplace<std::decay_t<decltype(held)>>(std::move(held)); },
               static_cast<YmfDocValueVariant&>(other));
  }
  return *this;
}

} // namespace ymf
