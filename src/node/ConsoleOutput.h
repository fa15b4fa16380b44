#pragma once

#include <chrono>
#include <cstddef>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <thread>

// The console as a stream buffer whose writers never wait for the reader of
// its descriptor (standard output): each complete line goes into a bounded
// queue that a thread of its own writes, so a paused terminal or a pipe
// nobody drains cannot hold the thread that logs, nor the node's stop.
//
// While the queue is full, lines are dropped and counted until half of it is
// written; once the reader has taken the lines before them, a notice says how
// many were lost. A line whose write fails (the reader went away, a full disk,
// a file-size limit) is dropped. Any thread may write.
class ConsoleOutput : public std::streambuf
{
public:
    struct Settings
    {
        // Bytes of queued lines beyond which further lines are dropped.
        std::size_t capacity = 256 * 1024;
        // How long destruction waits for the queued lines to be written.
        std::chrono::milliseconds flushLimit{2000};
    };

    // Writes to the descriptor, which it does not own.
    explicit ConsoleOutput(int descriptor);
    ConsoleOutput(int descriptor, Settings settings);
    // Hands over an unfinished last line and waits up to the flush limit for
    // the queue to be written. A writer still stalled then is left behind, so
    // the process can end whatever its reader does.
    ~ConsoleOutput() override;

    ConsoleOutput(const ConsoleOutput&) = delete;
    ConsoleOutput& operator=(const ConsoleOutput&) = delete;

    // Hands over an unfinished line and waits until everything handed over is
    // written or dropped; false when the time ran out first.
    bool flush(std::chrono::milliseconds limit);
    // Hands one complete line (its line end included) to the queue, ahead of
    // an unfinished line another writer has begun, so that neither is cut
    // into the other. Never waits for anything but the queue's own lock.
    void queueLine(std::string line);

protected:
    int_type overflow(int_type character) override;
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int sync() override;

private:
    struct Queue;

    void append(const char* text, std::size_t count);
    void handOverPending();

    std::chrono::milliseconds flushLimit;
    // Shared with the writing thread, which may outlive this object.
    std::shared_ptr<Queue> queue;
    std::mutex pendingMutex;
    std::string pending;
    std::thread writer;
};

// Replaces the stream's buffer while it exists.
class StreamBufferReplacement
{
public:
    StreamBufferReplacement(std::ostream& stream, std::streambuf& buffer);
    ~StreamBufferReplacement();

    StreamBufferReplacement(const StreamBufferReplacement&) = delete;
    StreamBufferReplacement& operator=(const StreamBufferReplacement&) = delete;

private:
    std::ostream& stream;
    std::streambuf* previous;
};
