/*
 * Turns a count of finished steps into fractions of the whole and passes them to the listener, if
 * there is one.
 */
#include "utils/StepProgress.h"

#include "utils/ProgressListener.h"

#include <utility>

namespace KELMIRO::utils {

double StepProgress::fraction(std::uint64_t steps) const
{
    return total == 0 ? 1.0 : static_cast<double>(steps) / static_cast<double>(total);
}

void StepProgress::step()
{
    advance(1);
}

void StepProgress::advance(std::size_t n)
{
    // Comparing `n` with the remainder avoids an overflow of done + n, and relies on done <=
    // total. With total 5, done 2 and n 10, 3 < 10 gives 5.
    done = total - done < n ? total : done + n;
    if (listener == nullptr)
        return;
    listener->setProgress(fraction(done));
}

ProxyProgress<SubProgressListenerProxy, Progress> StepProgress::subProgress(std::size_t n, std::wstring prefix,
                                                                              std::wstring suffix) const
{
    return ProxyProgress<SubProgressListenerProxy, Progress>(listener, fraction(done), fraction(done + n),
                                                             std::move(prefix), std::move(suffix));
}

} // namespace KELMIRO::utils
