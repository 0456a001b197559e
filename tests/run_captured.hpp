// SPDX-License-Identifier: MIT
// Runs a piece of the tool in a child process and collects what it did:
// how it ended, what it returned and what it printed on each stream.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

struct Captured {
    bool returned = false; // false when the code ended the process itself
    long long value = 0;   // what it returned
    int exit_status = -1;  // the child's exit status
    std::string out;
    std::string err;
};

// TMPDIR as mktemp takes it: a sandboxed build may have /tmp read-only, or
// none.  tmpfile() would look in /tmp alone.
inline std::string TempDir()
{
    const char *dir = std::getenv("TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

// An unnamed file in TempDir(), gone once closed.
inline std::FILE *TempFile()
{
    std::string name = TempDir() + "/lumadjust-capture-XXXXXX";
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return nullptr;
    unlink(name.c_str());
    std::FILE *file = fdopen(fd, "w+");
    if (file == nullptr)
        close(fd);
    return file;
}

inline std::string ReadAll(std::FILE *file)
{
    std::string text;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

inline Captured RunCaptured(const std::function<long long()> &code)
{
    std::FILE *out = TempFile();
    std::FILE *err = TempFile();
    int result[2];
    if (out == nullptr || err == nullptr || pipe(result) != 0)
        std::abort();
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        dup2(fileno(out), STDOUT_FILENO);
        dup2(fileno(err), STDERR_FILENO);
        close(result[0]);
        const long long value = code();
        std::fflush(nullptr);
        (void)!write(result[1], &value, sizeof value);
        _exit(0);
    }
    close(result[1]);
    Captured captured;
    captured.returned = read(result[0], &captured.value, sizeof captured.value) == sizeof captured.value;
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    captured.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    captured.out = ReadAll(out);
    captured.err = ReadAll(err);
    return captured;
}
