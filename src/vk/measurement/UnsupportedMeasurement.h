#pragma once

#include "vk/measurement/AnyMeasurement.h"

#include <exception>
#include <string>

namespace vk::measurement {

// A measurement that a reader found but could not convert: its name and the
// exception that stopped the conversion.
class UnsupportedMeasurement : public AnyMeasurement
{
public:
    // Throws std::invalid_argument for an empty exception.
    UnsupportedMeasurement(std::wstring name, std::exception_ptr reason);
    // The reason as a std::runtime_error with the message.
    UnsupportedMeasurement(std::wstring name, const std::string& message);
    ~UnsupportedMeasurement() override;

    const std::wstring& getName() const override { return name; }
    const std::exception_ptr& getException() const noexcept { return reason; }
    // The exception's what() text; "unknown error" for an exception that is
    // no std::exception.
    std::string getMessage() const;

private:
    std::wstring name;
    std::exception_ptr reason;
};

} // namespace vk::measurement
