// Processes of the operating system: starting a program detached from this one, listing the
// running processes by their executable, telling whether one still runs, and ending one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Sys {

using ProcessId = uint32_t;

struct LaunchRequest {
    std::string file;                    // the program; a relative path is taken from the
                                         // caller's current folder
    std::vector<std::string> arguments;  // after the program's own name
    std::string directory;               // working folder of the program; empty: the caller's
    std::string outputPath;              // standard output and error are appended to this
                                         // file, a file of the caller's own (opened as
                                         // OpenOwnFileToWrite opens one); empty: /dev/null
    int outputFile = -1;                 // or to this file, open to write (the caller's to
                                         // close); -1: outputPath
    // "NAME=value" entries added to (or replacing) this process's environment for the program.
    std::vector<std::string> environment;
    // A descriptor of this process the program gets as its descriptor 3 (-1: none), the one
    // thing it inherits beside its standard ones.
    int handedOn = -1;
};

// Starts a program detached from this process: in a session of its own, standard input from
// /dev/null, no descriptor of this process inherited, every signal at its default. The program
// is the child of a short-lived intermediate process that this call reaps, so no zombie of it
// is ever left to this process. The output file is opened here, before the program is
// started, never waiting on a fifo nor following a link. Returns the program's process id once
// it runs, 0 when it could not be started (a program that cannot be executed, or an output file
// that cannot be opened, included), with errno set to the system's reason.
ProcessId LaunchDetached(const LaunchRequest& request);

struct ProcessEntry {
    ProcessId id;
    std::string executable;
};

// Every process whose executable this process may read, with the absolute path of that
// executable as the system records it (symbolic links resolved).
std::vector<ProcessEntry> ListProcesses();

// The executable of one process (as ListProcesses gives it); empty when it cannot be read. A
// program removed or replaced on disk while it runs keeps the path it was started from.
std::string GetProcessExecutable(ProcessId id);

// True when the process exists and has not ended; a process that has ended but waits for its
// parent to collect it (a zombie) is not alive. Thread ids are not process ids here.
bool IsProcessAlive(ProcessId id);

// The effective user of a process, as /proc says; false when it cannot be read (it has ended).
bool GetProcessUser(ProcessId id, uint32_t& user);

// The command line a process was started with, its program's name first; empty when it cannot
// be read.
std::vector<std::string> GetProcessArguments(ProcessId id);

// The process holding a lock on the file open as `fd` (an flock, or a POSIX lock of a process),
// as the system lists it in /proc/locks; 0 when none is listed (the lock was let go meanwhile,
// or the list cannot be read).
ProcessId FindLockHolder(int fd);

// Ends the process at once (SIGKILL). False when the id is 0 or out of range, or the process
// cannot be signalled.
bool TerminateProcess(ProcessId id);

ProcessId GetCurrentProcessId();

// Puts /dev/null on each of the standard descriptors (0, 1 and 2) that is closed, as some
// schedulers start programs: what the program opens next would otherwise take their numbers,
// and be read as its input or written over as its output (a launch's channel made as
// descriptor 2 becomes the launched program's standard error). Each program calls it first.
void OpenClosedStandardDescriptors();

}  // namespace Sys
