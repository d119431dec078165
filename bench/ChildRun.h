// ChildRun: runs a program to its end with its output discarded, and reports
// what a benchmark compares: wall time, CPU time, exit status and peak RSS.
#ifndef KALVIX_BENCH_CHILDRUN_H
#define KALVIX_BENCH_CHILDRUN_H

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

struct ChildRun
{
    double seconds = 0;
    double cpuSeconds = 0; // user + system
    int status = -1;       // exit status; 128 + the signal when killed; -1 when not started
    long maxRssKiB = 0;
};

// Runs args (argv[0] looked up in PATH unless it holds a '/') in workDir, or
// in the current directory when workDir is empty.
inline ChildRun RunChild(const std::vector<std::string>& args, const std::string& workDir)
{
    ChildRun run;
    std::fflush(stdout); // nothing of ours is printed twice
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.maxRssKiB = usage.ru_maxrss;
        run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return run;
}

#endif
