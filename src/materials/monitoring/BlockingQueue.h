/*
 * Passes elements between threads under one mutex, with a condition variable to wake waiting
 * consumers.
 */
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <mutex>
#include <shared_mutex>

namespace Libraries::Monitoring {

// A first-in first-out queue shared between threads; pop waits while it is empty.
template <typename Element>
class BlockingQueue
{
public:
    void push(Element element)
    {
        {
            std::unique_lock lock(mutex);
            elements.push_back(std::move(element));
        }
        // Notifies after unlocking, so a woken thread need not wait for this one's lock.
        notEmpty.notify_all();
    }

    std::size_t size() const
    {
        // The result may be outdated on return; it guarantees a pop without waiting just to a sole
        // consumer.
        std::shared_lock lock(mutex);
        return elements.size();
    }

    Element pop()
    {
        std::unique_lock lock(mutex);
        notEmpty.wait(lock, [this] { return !elements.empty(); });
        Element element = std::move(elements.front());
        elements.pop_front();
        return element;
    }

private:
    std::list<Element> elements;
    mutable std::shared_mutex mutex;
    std::condition_variable_any notEmpty;
};

} // namespace Libraries::Monitoring
