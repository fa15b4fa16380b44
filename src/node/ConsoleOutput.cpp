#include "node/ConsoleOutput.h"

#include "vk/base/CrashHandling.h"
#include "vk/base/SafeThread.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <ostream>
#include <string_view>

namespace {

std::string droppedLinesNotice(std::size_t count)
{
    return "... " + std::to_string(count) + (count == 1 ? " console line was" : " console lines were")
           + " dropped while the output was not read\n";
}

// All of the text, unless the descriptor fails. A non-blocking descriptor
// (shared with the program that started the node) waits for room instead.
void writeAll(int descriptor, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd room{descriptor, POLLOUT, 0};
            if (::poll(&room, 1, -1) < 0 && errno != EINTR)
                return;
        } else {
            return;
        }
    }
}

} // namespace

struct ConsoleOutput::Queue
{
    // A line, or (empty, with a count) the place of lines that were dropped.
    struct Entry
    {
        std::string line;
        std::size_t dropped = 0;
    };

    Queue(int descriptor, std::size_t capacity) : descriptor(descriptor), capacity(capacity) {}

    void push(std::string line)
    {
        std::lock_guard guard(mutex);
        // Once dropping, go on until half is written: the reader's gaps come
        // as a few runs with one notice each, not line by line.
        const std::size_t limit = dropping ? capacity / 2 : capacity;
        if (queuedBytes + line.size() > limit) {
            if (!entries.empty() && entries.back().dropped > 0)
                ++entries.back().dropped;
            else
                entries.push_back({{}, 1});
            dropping = true;
        } else {
            dropping = false;
            queuedBytes += line.size();
            entries.push_back({std::move(line), 0});
        }
        changed.notify_all();
    }

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stopping || !entries.empty(); });
            if (stopping)
                return;
            Entry entry = std::move(entries.front());
            entries.pop_front();
            writing = true;
            lock.unlock();
            writeAll(descriptor, entry.dropped > 0 ? droppedLinesNotice(entry.dropped) : entry.line);
            lock.lock();
            writing = false;
            // Counted until written, so a stalled write keeps the queue full.
            queuedBytes -= entry.line.size();
            changed.notify_all();
        }
    }

    bool waitUntilWritten(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return entries.empty() && !writing; });
    }

    void stop()
    {
        std::lock_guard guard(mutex);
        stopping = true;
        changed.notify_all();
    }

    const int descriptor;
    const std::size_t capacity;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Entry> entries;
    std::size_t queuedBytes = 0;
    bool dropping = false;
    bool writing = false;
    bool stopping = false;
};

ConsoleOutput::ConsoleOutput(int descriptor) : ConsoleOutput(descriptor, Settings()) {}

ConsoleOutput::ConsoleOutput(int descriptor, Settings settings)
    : flushLimit(settings.flushLimit), queue(std::make_shared<Queue>(descriptor, settings.capacity))
{
    // The thread keeps the queue alive, since destruction may leave it behind.
    writer = std::thread([queue = queue] {
        vk::setCurrentThreadName("console-output");
        vk::CrashHandling::safeCall("console-output", 0, [&] {
            queue->run();
            return 0;
        });
    });
}

ConsoleOutput::~ConsoleOutput()
{
    const bool written = flush(flushLimit);
    queue->stop();
    // A reader that never reads would hold the exit forever. The thread only
    // touches the queue it shares and the descriptor, so the process may end
    // around it.
    if (written)
        writer.join();
    else
        writer.detach();
}

bool ConsoleOutput::flush(std::chrono::milliseconds limit)
{
    handOverPending();
    return queue->waitUntilWritten(limit);
}

void ConsoleOutput::queueLine(std::string line)
{
    queue->push(std::move(line));
}

ConsoleOutput::int_type ConsoleOutput::overflow(int_type character)
{
    if (!traits_type::eq_int_type(character, traits_type::eof())) {
        const char c = traits_type::to_char_type(character);
        append(&c, 1);
    }
    return traits_type::not_eof(character);
}

std::streamsize ConsoleOutput::xsputn(const char* text, std::streamsize count)
{
    append(text, static_cast<std::size_t>(count));
    return count;
}

int ConsoleOutput::sync()
{
    handOverPending();
    return 0;
}

void ConsoleOutput::append(const char* text, std::size_t count)
{
    std::lock_guard guard(pendingMutex);
    std::string_view rest(text, count);
    for (auto end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        pending.append(rest.substr(0, end + 1));
        queue->push(std::move(pending));
        pending.clear();
        rest.remove_prefix(end + 1);
    }
    pending.append(rest);
}

void ConsoleOutput::handOverPending()
{
    std::lock_guard guard(pendingMutex);
    if (pending.empty())
        return;
    queue->push(std::move(pending));
    pending.clear();
}

StreamBufferReplacement::StreamBufferReplacement(std::ostream& stream, std::streambuf& buffer)
    : stream(stream), previous(stream.rdbuf(&buffer))
{
}

StreamBufferReplacement::~StreamBufferReplacement()
{
    stream.rdbuf(previous);
}
