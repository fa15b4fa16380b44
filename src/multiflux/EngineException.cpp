#include "multiflux/EngineException.h"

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

} // namespace KELMIRO::multiflux
