/*
 * Renders Boost formats to wide text before passing them on; a format still lacking arguments
 * throws and reports nothing.
 */
#include "utils/ProgressListener.h"

#include <boost/format.hpp>

namespace KELMIRO::utils {

void ProgressListener::log(const boost::wformat& format) { log(format.str()); }

void ProgressListener::setActionText(const boost::wformat& format) { setActionText(format.str()); }

ThreadingHint ProgressListener::threadingHint() const { return ThreadingHint(); }

} // namespace KELMIRO::utils
