/*
 * Builds texts from a pattern and numbered arguments and renders them without translating. The %
 * operators append to one argument list, and a placeholder's number is a one-based index into it.
 * Rendering is a single pass over the pattern; inserted text goes straight to the result, so
 * percent signs inside an argument are never read as placeholders. A nested text renders itself
 * with its own arguments, which makes the rendering recursive.
 */
#include "vk/base/LocalizableString.h"

#include "vk/base/ToWString.h"
#include "vk/base/Utf8.h"

namespace vk {

namespace {

std::wstring argumentText(const LocalizableString::Argument& argument)
{
    struct Visitor
    {
        std::wstring operator()(const std::wstring& text) const { return text; }
        std::wstring operator()(const std::shared_ptr<const LocalizableString>& nested) const
        {
            return nested->untranslated();
        }
        std::wstring operator()(std::int64_t number) const { return toWString(number); }
        std::wstring operator()(double number) const { return toWString(number); }
    };
    return std::visit(Visitor{}, argument);
}

} // namespace

LocalizableString::LocalizableString(std::string_view utf8Text, std::optional<std::string> context)
    : pattern(fromUtf8Replacing(utf8Text)), translationContext(std::move(context))
{
}

LocalizableString::LocalizableString(std::wstring text) : pattern(std::move(text)) {}

LocalizableString& LocalizableString::operator%(std::wstring plainText)
{
    args.emplace_back(std::move(plainText));
    return *this;
}

LocalizableString& LocalizableString::operator%(const LocalizableString& nested)
{
    // The nested text is copied here, so later changes to the caller's object do not reach this
    // argument.
    args.emplace_back(std::make_shared<const LocalizableString>(nested));
    return *this;
}

std::wstring LocalizableString::untranslated() const
{
    std::wstring result;
    result.reserve(pattern.size());
    std::size_t position = 0;
    while (position < pattern.size()) {
        const wchar_t c = pattern[position];
        if (c != L'%') {
            result += c;
            ++position;
            continue;
        }
        // In "%1%%2%" the middle signs are not taken for a doubled sign, because the first
        // placeholder has already consumed its closing one.
        if (position + 1 < pattern.size() && pattern[position + 1] == L'%') {
            result += L'%';
            position += 2;
            continue;
        }
        std::size_t digitsEnd = position + 1;
        std::size_t number = 0;
        // Reading stops once the number exceeds the argument count, so long digit runs cannot
        // overflow it. With one argument, "%123%" stops at 12, finds '3' instead of a percent sign
        // and is no placeholder.
        while (digitsEnd < pattern.size() && pattern[digitsEnd] >= L'0' && pattern[digitsEnd] <= L'9'
               && number <= args.size()) {
            number = number * 10 + static_cast<std::size_t>(pattern[digitsEnd] - L'0');
            ++digitsEnd;
        }
        const bool placeholder = digitsEnd > position + 1 && digitsEnd < pattern.size() && pattern[digitsEnd] == L'%';
        if (placeholder && number >= 1 && number <= args.size()) {
            result += argumentText(args[number - 1]);
            position = digitsEnd + 1;
        } else {
            // Only the percent sign is copied; the characters after it are scanned afresh.
            result += c;
            ++position;
        }
    }
    return result;
}

} // namespace vk
