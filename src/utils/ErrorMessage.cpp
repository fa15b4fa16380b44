/*
 * Fills the record in member order, moving the exception pointer and attachment out of the
 * by-value parameters; secondFlag lands in thirdFlag, since stopRequested sits between.
 */
#include "utils/ErrorMessage.h"

#include <utility>

namespace Libraries::Control::Messages {

ErrorMessage::ErrorMessage(std::exception_ptr exception, bool firstFlag, bool secondFlag,
                           std::shared_ptr<void> attachment)
    : exception(std::move(exception)),
      firstFlag(firstFlag),
      stopRequested(false),
      thirdFlag(secondFlag),
      fourthFlag(false),
      attachment(std::move(attachment))
{
}

} // namespace Libraries::Control::Messages
