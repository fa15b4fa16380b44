/*
 * Builds the solver's exception and turns it into readable text. The constructors store the
 * message with its placeholders untouched, and expandedMessage merges in the arguments only on
 * request, so what() keeps showing the raw form.
 */
#include "multiflux/EngineException.h"

#include <charconv>
#include <utility>

namespace KELMIRO::multiflux {

EngineException::EngineException(int code, const std::string& message)
    : std::runtime_error(message)
    , code_(code)
{
}

EngineException::EngineException(int code, const std::string& message, std::string argument)
    : std::runtime_error(message)
    , code_(code)
    , arguments_{std::move(argument)}
{
}

EngineException::EngineException(int code, const std::string& message, std::string argument1, std::string argument2)
    : std::runtime_error(message)
    , code_(code)
    , arguments_{std::move(argument1), std::move(argument2)}
{
}

EngineException::~EngineException() = default;

std::string expandedMessage(const EngineException& e)
{
    const std::string message = e.what();
    const std::vector<std::string>& arguments = e.Arguments();
    std::string result;
    for (std::size_t i = 0; i < message.size(); ++i) {
        // One digit only: the messages number at most a few arguments.
        if (message[i] == '%' && i + 1 < message.size() && message[i + 1] >= '1' && message[i + 1] <= '9') {
            // "%1" maps to index 0. A placeholder without a matching argument is copied as it
            // stands: "%2" with one argument stays "%2".
            const auto index = static_cast<std::size_t>(message[i + 1] - '1');
            if (index < arguments.size()) {
                result += arguments[index];
                // Skips the digit as well; inserted text is not scanned again.
                ++i;
                continue;
            }
        }
        result += message[i];
    }
    return result;
}

std::string formatEngineNumber(double value)
{
    char buffer[32];
    // The longest double in this form takes 24 characters, so 32 suffice. to_chars writes no
    // terminator, hence the pointer pair below.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return std::string(buffer, end);
}

} // namespace KELMIRO::multiflux
