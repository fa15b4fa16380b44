#include "utils/StepProgress.h"

#include "utils/ProgressListener.h"

#include <algorithm>

namespace KELMIRO::utils {

void StepProgress::step()
{
    done = std::min(done + 1, total);
    if (listener == nullptr)
        return;
    listener->setProgress(total == 0 ? 1.0 : static_cast<double>(done) / static_cast<double>(total));
}

} // namespace KELMIRO::utils
