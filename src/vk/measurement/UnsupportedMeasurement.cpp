/*
 * Keeps a failed conversion as a name and an exception_ptr, which both constructors leave non-null
 * so that getMessage can rethrow it.
 */
#include "vk/measurement/UnsupportedMeasurement.h"

#include <stdexcept>

namespace vk::measurement {

UnsupportedMeasurement::UnsupportedMeasurement(std::wstring name, std::exception_ptr reason)
    : name(std::move(name)), reason(std::move(reason))
{
    // The parameter has been moved from, so the check must read the member.
    if (!this->reason)
        throw std::invalid_argument("unsupported measurement needs a reason");
}

UnsupportedMeasurement::UnsupportedMeasurement(std::wstring name, const std::string& message)
    : name(std::move(name)), reason(std::make_exception_ptr(std::runtime_error(message)))
{
}

UnsupportedMeasurement::~UnsupportedMeasurement() = default;

std::string UnsupportedMeasurement::getMessage() const
{
    // An exception_ptr gives no direct access to its object; rethrowing is how the text is
    // reached.
    try {
        std::rethrow_exception(reason);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace vk::measurement
