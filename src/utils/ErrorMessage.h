#pragma once

#include <exception>
#include <memory>

namespace Libraries::Control::Messages {

// The record of an error that a controller emits through its signals, passed
// around as a shared pointer so a receiver can answer through it.
struct ErrorMessage
{
    // The first flag goes to the first byte and the second to the third; the
    // stop request and the fourth byte start out false.
    ErrorMessage(std::exception_ptr exception, bool firstFlag, bool secondFlag,
                 std::shared_ptr<void> attachment);

    std::exception_ptr exception;
    bool firstFlag;
    // A receiver sets this to ask the sender to interrupt its work.
    bool stopRequested;
    bool thirdFlag;
    bool fourthFlag;
    std::shared_ptr<void> attachment;
};

} // namespace Libraries::Control::Messages
