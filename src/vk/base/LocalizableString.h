#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace vk {

// A text for the user: a source pattern, an optional translation context and
// arguments that take the places "%1%", "%2%", ... in order. Nothing is
// translated here; whoever finally displays the text may. Arguments may be
// plain text (never translated), numbers, or localizable texts of their own.
class LocalizableString
{
public:
    using Argument = std::variant<std::wstring, std::shared_ptr<const LocalizableString>, std::int64_t, double>;

    // `utf8Text` is the (English) source pattern.
    explicit LocalizableString(std::string_view utf8Text, std::optional<std::string> context = std::nullopt);
    explicit LocalizableString(const char* utf8Text, std::optional<std::string> context = std::nullopt)
        : LocalizableString(std::string_view(utf8Text), std::move(context))
    {
    }
    // A text that is already in its final language (a stored display name).
    explicit LocalizableString(std::wstring text);

    const std::wstring& text() const noexcept { return pattern; }
    const std::optional<std::string>& context() const noexcept { return translationContext; }
    const std::vector<Argument>& arguments() const noexcept { return args; }
    // The count that chooses a translation's plural form and stands for "%n"
    // there; none for texts without plural forms. The untranslated text
    // keeps "%n" as it is.
    const std::optional<std::int64_t>& pluralIndicator() const noexcept { return plural; }
    void setPluralIndicator(std::int64_t count) { plural = count; }

    // Appends the next argument.
    LocalizableString& operator%(std::wstring plainText);
    LocalizableString& operator%(const wchar_t* plainText) { return *this % std::wstring(plainText); }
    LocalizableString& operator%(const LocalizableString& nested);
    template <class T>
        requires std::is_arithmetic_v<T>
    LocalizableString& operator%(T number)
    {
        if constexpr (std::is_floating_point_v<T>)
            args.emplace_back(static_cast<double>(number));
        else
            args.emplace_back(static_cast<std::int64_t>(number));
        return *this;
    }

    // The pattern with every "%n%" that has an argument replaced by that
    // argument's untranslated text; "%%" is a single percent sign. Placeholders
    // without an argument stay as they are.
    std::wstring untranslated() const;

private:
    std::wstring pattern;
    std::optional<std::string> translationContext;
    std::vector<Argument> args;
    std::optional<std::int64_t> plural;
};

} // namespace vk
