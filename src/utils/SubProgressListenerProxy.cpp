/*
 * Passes a stage's progress, texts and log lines on to a parent listener, rescaling the fraction
 * and adding the prefixes on the way. Cancellation and the threading hint are asked of the parent
 * at each call, so nothing is cached.
 */
#include "utils/SubProgressListenerProxy.h"

#include "vk/base/LocalizableString.h"

#include <cassert>

namespace KELMIRO::utils {

SubProgressListenerProxy::SubProgressListenerProxy(ProgressListener* parent, double start, double end,
                                                   std::wstring actionTextPrefix, std::wstring logPrefix)
    : parent(parent), start(start), end(end), actionTextPrefix(std::move(actionTextPrefix)),
      logPrefix(std::move(logPrefix))
{
    // Vanishes in builds with NDEBUG; the methods below use the pointer without a check.
    assert(parent != nullptr);
}

double SubProgressListenerProxy::clampFraction(double fraction) noexcept
{
    if (fraction > 1.0)
        return 1.0;
    if (fraction < 0.0)
        return 0.0;
    return fraction;
}

void SubProgressListenerProxy::log(const std::wstring& text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t lineFeed = text.find(L'\n', position);
        // The + 1 keeps the line feed in its piece and moves past it, so the loop ends even for a
        // run of empty lines.
        const std::size_t pieceEnd = lineFeed == std::wstring::npos ? text.size() : lineFeed + 1;
        parent->log(logPrefix + text.substr(position, pieceEnd - position));
        position = pieceEnd;
    }
}

bool SubProgressListenerProxy::isCanceled() const { return parent->isCanceled(); }

void SubProgressListenerProxy::setProgress(double fraction)
{
    // On [0.25, 0.75], 0.5 gives 0.25 + 0.5 * 0.5 = 0.5.
    parent->setProgress(start + (end - start) * clampFraction(fraction));
}

void SubProgressListenerProxy::setActionText(const vk::LocalizableString& text)
{
    // The text goes in as an argument, not as a finished string, so it can still be translated
    // later.
    parent->setActionText(vk::LocalizableString("%1%%2%") % actionTextPrefix % text);
}

void SubProgressListenerProxy::setActionText(const std::wstring& text) { parent->setActionText(actionTextPrefix + text); }

ThreadingHint SubProgressListenerProxy::threadingHint() const { return parent->threadingHint(); }

} // namespace KELMIRO::utils
