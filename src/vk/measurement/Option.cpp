/*
 * Takes over the option's name and defines the virtual destructor.
 */
#include "vk/measurement/Option.h"

namespace vk::options {

Option::Option(vk::LocalizableString name) : name(std::move(name)) {}

Option::~Option() = default;

} // namespace vk::options
