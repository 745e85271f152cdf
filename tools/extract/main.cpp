// kavrolt-extract: the Linux command's native job (see NativeJob.h).
//
//   kavrolt-extract [options] IMAGE FOLDER   the tree and the boot images into FOLDER
//   kavrolt-extract --list [--only PATH]... IMAGE
//
// Options: --boot (only the boot images), --noboot (only the tree),
// --only PATH (repeatable), --made N (the command made FOLDER and N-1
// parents above it), --progress, -v, --threads N, --no-copy-range.
// Exit codes: 0 done, 1 refused, 2 the image cannot be read, 4 incomplete,
// 128 + the signal after a stop.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "NativeJob.h"

namespace {

std::atomic<int> stopSignal{0};

void OnSignal(int signum) { stopSignal.store(signum); }

int Usage() {
    std::cerr << "usage: kavrolt-extract [--boot|--noboot] [--only PATH]... [--made N] [--progress] [-v] IMAGE FOLDER\n"
                 "       kavrolt-extract --list [--only PATH]... IMAGE\n";
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    nativejob::Options options;
    bool list = false;
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--boot") {
            options.tree = false;
        } else if (arg == "--noboot") {
            options.bootImages = false;
        } else if (arg == "--only" && hasValue) {
            options.only.push_back(argv[++i]);
        } else if (arg == "--made" && hasValue) {
            options.madeLevels = std::atoi(argv[++i]);
        } else if (arg == "--threads" && hasValue) {
            options.threads = std::atoi(argv[++i]);
        } else if (arg == "--progress") {
            options.progress = true;
        } else if (arg == "-v") {
            options.verbose = true;
        } else if (arg == "--no-copy-range") {
            options.copyRange = false;
        } else if (arg == "--list") {
            list = true;
        } else if (arg == "--") {
            for (++i; i < argc; ++i) arguments.push_back(argv[i]);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage();
        } else {
            arguments.push_back(arg);
        }
    }
    if (list)
        return arguments.size() == 1 ? nativejob::List(arguments[0], options.only, std::cout, std::cerr) : Usage();
    if (arguments.size() != 2) return Usage();
    options.image = arguments[0];
    options.destination = arguments[1];
    options.umask = umask(0);
    umask(options.umask);
    options.stop = &stopSignal;
    if (const char* delay = std::getenv("KAVROLT_TEST_FILE_DELAY_MS")) options.fileDelayMs = std::atoi(delay);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signum : {SIGINT, SIGTERM, SIGHUP}) sigaction(signum, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A folder's files are written while its handle is held, deep trees too.
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
    }
    std::ios::sync_with_stdio(false);
    return nativejob::Run(options, std::cout, std::cerr);
}
