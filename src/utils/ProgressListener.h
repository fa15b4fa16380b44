#pragma once

#include "utils/ThreadingHint.h"
#include "vk/base/ProgressListener.h"

#include <boost/format/format_fwd.hpp>

#include <string>

namespace KELMIRO::utils {

// A listener of the system's long operations: progress, action text, log,
// cancellation, and the threads that parallel loops may use.
class ProgressListener : public vk::ProgressListener
{
public:
    using vk::ProgressListener::log;
    using vk::ProgressListener::setActionText;

    // The format's text, passed to the wide-text operation of the same name.
    void log(const boost::wformat& format);
    void setActionText(const boost::wformat& format);

    // The default hint: hardware concurrency at the default priority.
    virtual ThreadingHint threadingHint() const;
};

// A listener that parallel workers may also feed with increments of the
// progress, from several threads at once.
class IncrementableProgressListener : public ProgressListener
{
public:
    virtual void incrementProgress(double delta) = 0;
};

} // namespace KELMIRO::utils
