#pragma once
// Process exit codes; scripts that run kavrolt unattended rely on them (see README).
enum ExitCode : int {
    ExitOk = 0,             // complete run, or the usage message for "/?"
    ExitRefused = 1,        // an argument check refused the command line
    ExitRunFailed = 2,      // the run ended early: read-only media, failed mount, no free drive
    ExitUncaughtError = 3,  // an unexpected error, reported in the standard error box
    ExitIncomplete = 4,     // the run ended, but not every file or boot image arrived whole
};
