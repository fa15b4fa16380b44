#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>

namespace KELMIRO::utils {

// Memory ran out for work on a named file. A std::bad_alloc, so code that
// treats running out of memory specially still does, whose text says what was
// being done with which file; a task that meets it fails, it does not skip
// the file as unreadable.
class OutOfMemoryError : public std::bad_alloc
{
public:
    explicit OutOfMemoryError(const std::string& message) : text(message) {}

    const char* what() const noexcept override { return text.what(); }

private:
    // Copies of a runtime_error share the text without throwing.
    std::runtime_error text;
};

// Whether an error says that memory ran out: std::bad_alloc, or OpenCV's
// error for an allocation that failed. Code that turns errors into a skipped
// item or a logged line lets these pass.
bool isOutOfMemory(const std::exception& error) noexcept;

} // namespace KELMIRO::utils
