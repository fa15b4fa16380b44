#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace KELMIRO::multiflux {

// The discretized-flux solver's one exception. The message keeps its "%1"
// placeholders unexpanded; the arguments travel beside it for a caller
// that wants to format them.
class EngineException : public std::runtime_error
{
public:
    // Error classes.
    static constexpr int PhaseFunctionType = 0;
    static constexpr int EigenFailure = 1;
    static constexpr int ShapeMismatch = 2;
    static constexpr int UnknownIntegrand = 3;

    EngineException(int code, const std::string& message);
    EngineException(int code, const std::string& message, std::string argument);
    EngineException(int code, const std::string& message, std::string argument1, std::string argument2);
    ~EngineException() override;

    int Code() const noexcept { return code_; }
    const std::vector<std::string>& Arguments() const noexcept { return arguments_; }

private:
    int code_;
    std::vector<std::string> arguments_;
};

// The message with "%1", "%2", ... replaced by the arguments, for wherever
// the text reaches a user or a log.
std::string expandedMessage(const EngineException& e);

// A number as an argument of a message: shortest form that reads back.
std::string formatEngineNumber(double value);

} // namespace KELMIRO::multiflux
