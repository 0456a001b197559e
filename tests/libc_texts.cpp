// SPDX-License-Identifier: MIT
// The texts that libc and argp give and the tool passes on, as the libc and
// argp that the tool is built with give them: glibc's, musl's with a
// separate argp, or another's.  Prints shell assignments for tests/facts.sh
// (libc_texts), and whether stdout has its buffer before anything is written
// (musl's is static), which makes a quiet run close it too.  With
// --first-line it only writes one line to its stdout and exits 1 when that
// line's write has already failed, as on a full output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <argp.h>
#include <stdio_ext.h>
#include <unistd.h>

namespace {

// Prints NAME=TEXT with TEXT in single quotes, one line.
void Assign(const char *name, const char *text, std::size_t length)
{
    std::printf("%s='", name);
    for (std::size_t i = 0; i < length && text[i] != '\n'; ++i) {
        if (text[i] == '\'')
            std::fputs("'\\''", stdout);
        else
            std::putchar(text[i]);
    }
    std::puts("'");
}

void Assign(const char *name, const char *text)
{
    Assign(name, text, std::strlen(text));
}

// What argp_parse writes to STREAM (stdout or stderr) when it parses
// ARGUMENT, into TEXT.
std::size_t Parse(const char *argument, std::FILE *stream, char (&text)[4096])
{
    static const argp_option options[] = {{"inc", 'i', "INT", 0, "Increment", 0}, {}};
    static const struct argp parser = {
        options, [](int, char *, argp_state *) -> error_t { return 0; }, nullptr, nullptr, nullptr, nullptr,
        nullptr};
    char program[] = "lumadjust";
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", argument);
    char *argv[] = {program, copy, nullptr};
    // A pipe, not a file: a sandbox's /tmp may be read-only, and argp's few
    // lines fit in its buffer.
    int capture[2];
    if (pipe(capture) != 0)
        std::exit(2);
    std::fflush(stream);
    const int saved = dup(fileno(stream));
    dup2(capture[1], fileno(stream));
    close(capture[1]);
    argp_parse(&parser, 2, argv, ARGP_NO_EXIT, nullptr, nullptr);
    std::fflush(stream);
    dup2(saved, fileno(stream));
    close(saved);
    std::size_t got = 0;
    for (ssize_t n; got < sizeof text - 1 && (n = read(capture[0], text + got, sizeof text - 1 - got)) > 0;)
        got += static_cast<std::size_t>(n);
    text[got] = '\0';
    close(capture[0]);
    return got;
}

// The message argp gives for ARGUMENT, after "PROGRAM: ", its first line;
// TEXT keeps the whole.
void ParseMessage(const char *name, const char *argument, char (&text)[4096])
{
    Parse(argument, stderr, text);
    const char *start = std::strstr(text, "lumadjust: ");
    if (start == nullptr)
        std::exit(2);
    Assign(name, start + std::strlen("lumadjust: "));
}

// argp's own text for one of the options it adds (--help, --usage, --version).
void DefaultOptionDoc(const char *name, const char *help, const char *option)
{
    const char *at = std::strstr(help, option);
    if (at == nullptr)
        std::exit(2);
    at += std::strlen(option);
    at += std::strspn(at, " ");
    Assign(name, at, std::strcspn(at, "\n"));
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--first-line") == 0) {
        std::fputs("line\n", stdout);
        _exit(std::ferror(stdout) ? 1 : 0);
    }
    const bool buffered = __fbufsize(stdout) != 0;
    Assign("stdout_buffered_at_start", buffered ? "yes" : "no");
    Assign("range_text", std::strerror(ERANGE));
    Assign("no_space_text", std::strerror(ENOSPC));
    Assign("bad_descriptor_text", std::strerror(EBADF));
    Assign("io_error_text", std::strerror(EIO));

    argp_program_version = "1";
    char text[4096];
    Parse("--help", stdout, text);
    DefaultOptionDoc("help_doc", text, "--help");
    DefaultOptionDoc("usage_doc", text, "--usage");
    DefaultOptionDoc("version_doc", text, "--version");
    ParseMessage("missing_argument", "-i", text);
    ParseMessage("unknown_option", "--brighter", text);
    // The usage error's last line.
    const char *see = std::strstr(text, "\nTry ");
    if (see == nullptr)
        return 2;
    Assign("see_help", see + 1);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
