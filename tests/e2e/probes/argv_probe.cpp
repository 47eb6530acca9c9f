// Preloaded into the program by a test: its initialiser, run among the first of the process's
// libraries (before the toolkit's), writes the command line the process shows to others at that
// moment, one line per process (its NULs as spaces), to the file VELMORAN_ARGV_PROBE_OUT names.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void writeCommandLineAsShown()
{
    const char *out = std::getenv("VELMORAN_ARGV_PROBE_OUT");
    if (!out || !*out)
        return;
    char buf[8192];
    ssize_t n = 0;
    const int in = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (in >= 0) {
        for (ssize_t r; n < ssize_t(sizeof buf) - 1 && (r = ::read(in, buf + n, sizeof buf - 1 - size_t(n))) > 0;)
            n += r;
        ::close(in);
    }
    for (ssize_t i = 0; i < n; ++i)
        if (buf[i] == '\0' || buf[i] == '\n')
            buf[i] = ' ';
    buf[n++] = '\n';
    const int fd = ::open(out, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // One write: the lines of processes starting at once do not mix.
        (void)!::write(fd, buf, size_t(n));
        ::close(fd);
    }
}
