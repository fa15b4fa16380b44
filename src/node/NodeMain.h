#pragma once

class ConsoleOutput;
class Log4CPlusConsole;
class ProcessingNodeApplication;

// The program's main body: creates the application and the console, prints
// the banner, reads the command line, runs the node until a console control
// signal ends it, and answers the exit code. Run on the main thread, with the
// console control signals blocked (ConsoleControlSignals::blockInCurrentThread).
int main_safe(int argc, char** argv);

// Asks the running application, if there is one, to quit; always true
// (handled). Any thread.
bool consoleControlHandler(int controlType);

// Makes the application's overdue stop end the process: the console warns
// which job is left unfinished, the output gets its usual time to be read, and
// the process exits with the code of a stop without joining its threads.
void exitWhenTheStopIsOverdue(ProcessingNodeApplication& app, Log4CPlusConsole& console, ConsoleOutput& output);

// Puts on the console, while the stop's grace period is extended, which copy
// in place the stop waits for.
void sayWhatTheStopWaitsFor(ProcessingNodeApplication& app, Log4CPlusConsole& console, ConsoleOutput& output);
