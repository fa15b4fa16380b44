#pragma once

#include "vk/base/SafeThread.h"

#include <functional>

// SIGINT, SIGTERM and SIGHUP, the Linux forms of the console's control events,
// taken by one watching thread that calls the handler for each of them.
// The signals must be blocked in every thread, so blockInCurrentThread runs in
// the main thread before any other thread starts and the others inherit it.
class ConsoleControlSignals
{
public:
    using Handler = std::function<void(int signalNumber)>;

    // Throws std::system_error when the signals cannot be blocked.
    static void blockInCurrentThread();

    // Starts watching. Throws std::system_error when the descriptors or the
    // thread cannot be made.
    explicit ConsoleControlSignals(Handler handler);
    // Stops watching and joins the thread; signals that arrive afterwards stay
    // pending, unhandled.
    ~ConsoleControlSignals();

    ConsoleControlSignals(const ConsoleControlSignals&) = delete;
    ConsoleControlSignals& operator=(const ConsoleControlSignals&) = delete;

private:
    class Descriptor
    {
    public:
        explicit Descriptor(int fd) noexcept : fd(fd) {}
        ~Descriptor();
        Descriptor(const Descriptor&) = delete;
        Descriptor& operator=(const Descriptor&) = delete;
        int get() const noexcept { return fd; }

    private:
        int fd;
    };

    void watch();

    Handler handler;
    Descriptor signals;
    Descriptor wakeUp;
    vk::SafeThread thread;
};
