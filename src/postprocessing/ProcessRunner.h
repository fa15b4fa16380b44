#pragma once

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QProcess;

namespace Libraries::Control::Processes {

// Runs one external tool as a child process on the calling thread, without a
// shell and without an event loop, passing each line of its standard output
// to `outputLine` as it arrives. One object per tool run.
class ProcessRunner
{
public:
    ProcessRunner();
    ~ProcessRunner();

    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Blocks until the tool has ended or `isCanceled` answered true (asked
    // every 100 ms while the tool runs; the tool is then killed and the run
    // returns normally). `commandLine` is a quoted program path followed by
    // its arguments (see splitCommandLine). With `checkOutputConnection`, a
    // start that prints no complete line within 2.5 s is ended and the tool
    // started again, five starts at most; the last one is awaited.
    // Throws ProcessException when the tool cannot be started, crashes or
    // exits with a code other than 0; std::bad_function_call when it has to
    // ask an empty `isCanceled`.
    void run(const std::wstring& commandLine, std::function<bool()> isCanceled, bool checkOutputConnection);

    // Each output line without its line breaks (a last line the tool left
    // without a line feed included), and the runner's own notices
    // ("Process has been killed", ...). Slots run on the thread of `run`.
    boost::signals2::signal<void(std::wstring)> outputLine;

private:
    // Emits every complete line that has arrived; returns their number.
    std::int32_t readOutputLines();
    // Emits what is left after the tool has ended: a last line without a
    // line feed.
    void readUnterminatedLastLine();

    std::shared_ptr<QProcess> process;
};

// The text of one line a tool wrote: its carriage returns and line feeds
// removed, the bytes read as UTF-8.
std::wstring outputLineText(std::string_view bytes);

} // namespace Libraries::Control::Processes
