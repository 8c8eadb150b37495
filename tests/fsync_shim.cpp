// fsync_shim.cpp - a stand-in for fsync, loaded with LD_PRELOAD by the tests
// of --sync.  Each call appends a line to the file named by
// TEP_SHIM_FSYNC_LOG: "file" or "directory", what the descriptor is open
// on.  It fails with EIO where TEP_SHIM_FSYNC_FAIL names that kind, and
// otherwise succeeds without touching the disk.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int fsync(int fd) {
    struct stat st;
    const char* kind = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) ? "directory\n" : "file\n";
    if (const char* log = std::getenv("TEP_SHIM_FSYNC_LOG")) {
        int l = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (l >= 0) {
            (void)!write(l, kind, std::strlen(kind));
            close(l);
        }
    }
    const char* fail = std::getenv("TEP_SHIM_FSYNC_FAIL");
    if (fail && std::strncmp(fail, kind, std::strlen(kind) - 1) == 0 &&
        std::strlen(fail) == std::strlen(kind) - 1) {
        errno = EIO;
        return -1;
    }
    return 0;
}
