/*
 * Forwards localizable action text, untranslated, to the wide overload that concrete listeners
 * implement.
 */
#include "vk/base/ProgressListener.h"

#include "vk/base/LocalizableString.h"

namespace vk {

LoggingListener::~LoggingListener() = default;

void ProgressListener::setActionText(const LocalizableString& text)
{
    setActionText(text.untranslated());
}

} // namespace vk
