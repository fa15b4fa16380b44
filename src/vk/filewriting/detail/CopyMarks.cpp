/*
 * Makes, stores and finds the marks of copies in place: random numbers of 16 hexadecimal digits,
 * kept in one extended attribute with spaces between them. Storing replaces the whole list, and
 * reading passes over whatever does not have that form. Failures come back as an empty string, no
 * value or an errno, not as exceptions.
 */
#include "vk/filewriting/detail/CopyMarks.h"

#include <sys/random.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace vk::detail {
namespace {

constexpr std::size_t copyMarkDigits = 16;

bool isCopyMark(std::string_view text) noexcept
{
    return text.size() == copyMarkDigits && std::all_of(text.begin(), text.end(), [](char digit) {
               return (digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f');
           });
}

} // namespace

std::string newCopyMark() noexcept
{
    std::uint64_t number = 0;
    for (;;) {
        // An interrupted or short read is tried again; any other error gives an empty mark, which
        // bearsCopyMark never finds.
        const ssize_t got = ::getrandom(&number, sizeof number, 0);
        if (got == static_cast<ssize_t>(sizeof number))
            break;
        if (got < 0 && errno != EINTR)
            return {};
    }
    char text[copyMarkDigits + 1];
    // Leading zeros keep the length isCopyMark asks for: 255 becomes 00000000000000ff.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(number));
    return text;
}

std::optional<std::vector<std::string>> copyMarksOf(int descriptor) noexcept
{
    try {
        // Room for every mark the writer gives, and more.
        std::string value(4 * mostCopyMarks * (copyMarkDigits + 1), '\0');
        const ssize_t got = ::fgetxattr(descriptor, copyMarksAttribute, value.data(), value.size());
        // No attribute means no marks; any other error, also a value longer than the buffer, means
        // that the marks are unknown.
        if (got < 0)
            return errno == ENODATA ? std::optional(std::vector<std::string>()) : std::nullopt;
        value.resize(static_cast<std::size_t>(got));
        // Anything else under the name is none of the writer's marks.
        std::vector<std::string> marks;
        for (std::size_t at = 0; at < value.size();) {
            const std::size_t end = std::min(value.find(' ', at), value.size());
            const std::string_view mark = std::string_view(value).substr(at, end - at);
            if (isCopyMark(mark))
                marks.emplace_back(mark);
            at = end + 1;
        }
        return marks;
    } catch (...) {
        return std::nullopt;
    }
}

int giveCopyMarks(int descriptor, const std::vector<std::string>& marks) noexcept
{
    if (marks.empty())
        return ::fremovexattr(descriptor, copyMarksAttribute) == 0 || errno == ENODATA ? 0 : errno;
    try {
        std::string value;
        // Keeps the last `mostCopyMarks` marks: with two too many, the loop starts at index 2.
        for (std::size_t i = marks.size() > mostCopyMarks ? marks.size() - mostCopyMarks : 0; i < marks.size(); ++i)
            value += (value.empty() ? "" : " ") + marks[i];
        return ::fsetxattr(descriptor, copyMarksAttribute, value.data(), value.size(), 0) == 0 ? 0 : errno;
    } catch (...) {
        return ENOMEM;
    }
}

bool bearsCopyMark(const std::vector<std::string>& marks, std::string_view mark) noexcept
{
    return !mark.empty() && std::find(marks.begin(), marks.end(), mark) != marks.end();
}

} // namespace vk::detail
