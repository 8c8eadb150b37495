// support.cpp - helpers shared by the tests.
#include "support.h"

#include "app/session.h"
#include "formats/headers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

namespace tst {

// Forks the program with its three standard descriptors on pipes, then polls in one loop that
// feeds `input` and drains standard output and standard error together, so neither side stalls on
// a full pipe; it returns after the child is reaped. If a pipe cannot be made, the result keeps
// status -1 and empty outputs.
run_result run(const std::vector<std::string>& argv, const std::string& input,
               const std::string& cwd) {
    run_result r;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child closes all six original ends after dup2; without this they would survive exec,
        // and the program would hold its own stdin write end and never see end of input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        // A failed chdir or exec both end the child with 127, which the caller sees as the status.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Writing to a child that exits without reading its input then fails with EPIPE instead of
    // killing the test process; this setting stays for the whole process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    // With no input, stdin is closed at once so the child sees end of file immediately; otherwise
    // non-blocking writes let a large input go out in pieces while the outputs are read.
    if (input.empty()) {
        close(in[1]);
        in[1] = -1;
    } else {
        fcntl(in[1], F_SETFL, O_NONBLOCK);
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    // The loop runs until both outputs reached end of file and the input was fully written or
    // abandoned.
    while (out_open || err_open || in[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        int iout = -1, ierr = -1, iin = -1;
        if (out_open) {
            fds[n] = {out[0], POLLIN, 0};
            iout = n++;
        }
        if (err_open) {
            fds[n] = {err[0], POLLIN, 0};
            ierr = n++;
        }
        if (in[1] >= 0) {
            fds[n] = {in[1], POLLOUT, 0};
            iin = n++;
        }
        // No timeout: a child that never exits blocks the test; an interrupted poll is retried.
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event, POLLHUP included, leads to a read; a read of 0 or an error marks that output
        // closed.
        if (iout >= 0 && fds[iout].revents) {
            ssize_t k = read(out[0], buf, sizeof buf);
            if (k <= 0)
                out_open = false;
            else
                r.out.append(buf, k);
        }
        if (ierr >= 0 && fds[ierr].revents) {
            ssize_t k = read(err[0], buf, sizeof buf);
            if (k <= 0)
                err_open = false;
            else
                r.err.append(buf, k);
        }
        if (iin >= 0 && fds[iin].revents) {
            ssize_t k = write(in[1], input.data() + written, input.size() - written);
            if (k > 0) written += k;
            // A write error other than EAGAIN, such as EPIPE after the child closed stdin, counts
            // the input as done, so the loop does not spin on it.
            if (k < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                close(in[1]);
                in[1] = -1;
            }
        }
    }
    close(out[0]);
    close(err[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal is reported as 128 plus the signal number, e.g. 9 gives 137, as a
    // shell reports it.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

run_result tep(const std::vector<std::string>& args, const std::string& input,
               const std::string& cwd) {
    std::vector<std::string> argv{TEP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // argv[0] as the program sees it is the binary's path; tests that look
    // at the scanner's messages compare against TEP_BINARY.
    return run(argv, input, cwd);
}

run_result tep_closed(const std::string& redirections, const std::vector<std::string>& args,
                      const std::string& input) {
    // Inside sh -c, "$0" is TEP_BINARY and "$@" the arguments; exec replaces the shell, so the
    // status is tep's own, and the appended redirections close descriptors before it starts.
    std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" " + redirections, TEP_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

void expect_input_refused(const std::string& name, const std::string& bytes,
                          const std::string& output, const std::string& message) {
    tempdir d;
    write_file(d / name, bytes);
    run_result r = tep({d / name, d / output});
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, message + "\n") << name;
    // The listing proves that no output or temporary file was left beside the input.
    EXPECT_EQ(d.list(), std::vector<std::string>{name});
}

run_result tep_with_small_file_limit(const std::vector<std::string>& args,
                                     const std::string& tmpdir) {
    std::vector<std::string> argv;
    if (!tmpdir.empty()) argv = {"env", "TMPDIR=" + tmpdir};
    // With SIGXFSZ ignored, which survives exec, a write past the limit returns an error instead
    // of ending the process; env, when given, sets TMPDIR before the shell starts.
    argv.insert(argv.end(),
                {"sh", "-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" \"$@\"", TEP_BINARY});
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

bool have_program(const std::string& name) {
    return run({"sh", "-c", "command -v " + name + " >/dev/null 2>&1"}).status == 0;
}

tempdir::tempdir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the XXXXXX in place; an empty TMPDIR counts as unset.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/teptestXXXXXX";
    char* p = mkdtemp(tmpl.data());
    // On failure path_ stays empty, and the destructor then removes nothing.
    path_ = p ? p : "";
}

tempdir::~tempdir() {
    if (!path_.empty()) run({"rm", "-rf", path_});
}

std::vector<std::string> tempdir::list() const {
    std::vector<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns entries in no set order, so they are sorted for exact comparisons.
    std::sort(names.begin(), names.end());
    return names;
}

std::string premature_end(const std::string& path, uint64_t promised, uint64_t read) {
    // E.g. ("a.8svx", 2000, 300) gives "Warning: premature end of file a.8svx: its header promised
    // 2000 frames, 300 were read" and a newline.
    return "Warning: premature end of file " + path + ": its header promised " +
           std::to_string(promised) + " frames, " + std::to_string(read) + " were read\n";
}

bool make_full_device(const std::string& path) {
    // Character device 1,7 is the Linux full device; mknod usually needs privileges, hence the
    // false return.
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string header_bytes(const count_header& h) {
    return std::string(h.bytes.data().begin(), h.bytes.data().end());
}

std::string s16le(const std::vector<int16_t>& v) {
    return Bytes().s16le(v).str();
}

std::vector<int16_t> from_s16le(const std::string& bytes) {
    // An odd trailing byte makes no value and is dropped.
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return v;
}

std::vector<int16_t> test_signal(size_t frames, int channels, uint32_t seed) {
    std::vector<int16_t> v;
    v.reserve(frames * channels);
    // A linear congruential generator seeded from `seed`, one step per sample, gives the noise;
    // equal arguments always yield equal signals.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) {
            x = x * 1664525u + 1013904223u;
            double t = static_cast<double>(i);
            // The top 12 bits of x minus 2048 give noise in [-2048, 2047]; with both sines, |s|
            // stays within 12000 + 6000 + 2048 = 20048, so the cast to 16 bits never overflows.
            double s = 12000 * std::sin(t * (0.031 + 0.01 * c)) + 6000 * std::sin(t * 0.173) +
                       static_cast<double>(static_cast<int>(x >> 20) - 2048);
            v.push_back(static_cast<int16_t>(std::lround(s)));
        }
    return v;
}

run_result python(const std::string& script, const std::string& input) {
    tempdir d;
    write_file(d / "script.py", script);
    // The script file lives in a temporary directory that is removed once run returns.
    return run({"/usr/bin/python3", d / "script.py"}, input);
}

soundfile_read read_with_soundfile(const std::string& path) {
    soundfile_read r;
    // The script prints "rate shape" on one line, flushes so that the text precedes the raw bytes,
    // then writes the samples as little-endian 16-bit values.
    r.run = python("import soundfile as sf, sys\n"
                   "x, r = sf.read('" +
                   path +
                   "', dtype='int16')\n"
                   "print(r, x.shape)\n"
                   "sys.stdout.flush()\n"
                   "sys.stdout.buffer.write(x.astype('<i2').tobytes())\n");
    size_t nl = r.run.out.find('\n');
    // Without a newline the read failed: head and values stay empty and r.run keeps the error.
    if (nl == std::string::npos) return r;
    r.head = r.run.out.substr(0, nl);
    r.values = from_s16le(r.run.out.substr(nl + 1));
    return r;
}

std::string wave_frames(const std::string& path) {
    run_result r = python("import wave, sys\n"
                          "w = wave.open('" +
                          path +
                          "')\n"
                          "sys.stdout.buffer.write(w.readframes(w.getnframes()))\n");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

std::vector<sample> widen16(const std::vector<int16_t>& v) {
    std::vector<sample> out;
    // E.g. 0x1234 becomes 0x12340000 and -1 becomes 0xFFFF0000.
    for (int16_t x : v) out.push_back(static_cast<sample>(static_cast<uint32_t>(x) << 16));
    return out;
}

std::string read_failure(const std::string& type, const std::string& bytes,
                         const signalspec& given) {
    // Only fatal_error is caught; any other exception reaches the test.
    try {
        read_with_library(type, bytes, 512, given);
    } catch (const fatal_error& e) {
        return e.message;
    }
    return "(no failure)";
}

decoded read_with_library(const std::string& type, const std::string& bytes, int chunk,
                          const signalspec& given) {
    forget_texts(); // the comments of earlier calls
    fail_guard guard;
    input_options options;
    options.given = given;
    options.type_name = type.c_str();
    input_session session(options);
    session.record().comment = "input";
    session.open_memory({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()},
                        "input");
    // The parameters are returned as begin_read left them, unchecked.
    session.begin(false);
    const audiostream& ft = session.record();
    decoded d;
    d.spec = static_cast<const signalspec&>(ft);
    d.comment = ft.comment ? ft.comment : "";
    // One block is reused; each read delivers at most `chunk` samples, and 0 or less ends the
    // loop.
    std::vector<sample> block(static_cast<size_t>(chunk));
    for (;;) {
        int32_t n = session.read(block.data(), chunk);
        if (n <= 0) break;
        // More samples than asked is reported as a test failure and clipped, so the copy stays
        // inside the block.
        if (n > chunk) {
            ADD_FAILURE() << type << ": a read of " << chunk << " samples delivered " << n;
            n = chunk;
        }
        d.samples.insert(d.samples.end(), block.begin(), block.begin() + n);
    }
    // Reached only on a normal end; a thrown fatal error skips it.
    session.finish();
    return d;
}

std::string large_file_refusal(const std::string& dir, uint64_t bytes) {
    if (!std::getenv("TEP_LARGE_FILE_TESTS"))
        return "set TEP_LARGE_FILE_TESTS=1 to write files past 4 GiB";
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) return "cannot ask the file system for its free space";
    // Counts the blocks free to unprivileged users, in fragment-size units.
    uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // The margin is a quarter more plus 1 GiB: 4 GiB of input needs 6 GiB free.
    if (free_bytes < bytes + bytes / 4 + (1ull << 30)) return "not enough free space";
    return "";
}

bool sparse_file(const std::string& path, uint64_t bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    // Extending with ftruncate leaves a hole that reads as zeros without writing them.
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    // A failed close fails the call too.
    return ::close(fd) == 0 && ok;
}

std::string large_input(const std::string& path, uint64_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)path;
    (void)bytes;
    return "writes 4 GiB: too slow under the sanitizers";
#else
    // "/a/b" gives "/a", "name" gives ".", and "/name" gives "", which is mapped to "/".
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    std::string why = large_file_refusal(dir.empty() ? "/" : dir, bytes);
    if (!why.empty()) return why;
    if (!sparse_file(path, bytes)) return "no sparse files here";
    return "";
#endif
}

std::string au_with_comment(const std::string& text) {
    // One to four NULs are always added: 5 characters get 3, 4 get 4, so the text is always
    // NUL-terminated.
    std::string info = text + std::string(4 - text.size() % 4, '\0');
    // 24-byte header: magic, data offset (24 + info), data size 4 for the two samples, encoding,
    // rate, one channel.
    return Bytes()
        .tag(".snd")
        .be32(static_cast<uint32_t>(24 + info.size()))
        .be32(4)
        .be32(3) // 16-bit linear
        .be32(8000)
        .be32(1)
        .raw(info)
        .s16be({1, 2});
}

Bytes riff_chunk(const std::string& id, const std::string& body) {
    // E.g. body "abc": id, size 3, body, pad byte: 12 bytes.
    Bytes b = Bytes().tag(id).le32(static_cast<uint32_t>(body.size())).raw(body);
    if (body.size() % 2) b.u8(0);
    return b;
}

Bytes iff_chunk(const std::string& id, const std::string& body) {
    Bytes b = Bytes().tag(id).be32(static_cast<uint32_t>(body.size())).raw(body);
    if (body.size() % 2) b.u8(0);
    return b;
}

Bytes wav_file(const std::string& chunks) {
    // The RIFF size counts "WAVE" and the chunks, not the first 8 bytes.
    return Bytes()
        .tag("RIFF")
        .le32(static_cast<uint32_t>(4 + chunks.size()))
        .tag("WAVE")
        .raw(chunks);
}

Bytes fmt_body(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    // E.g. tag 1, 2 channels, 44100 Hz, 16 bits: 176400 bytes a second, 4 a frame.
    return Bytes()
        .le16(tag)
        .le16(channels)
        .le32(rate)
        .le32(rate * channels * bits / 8)
        .le16(channels * bits / 8)
        .le16(bits);
}

Bytes fmt_chunk(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
    return riff_chunk("fmt ", fmt_body(tag, channels, rate, bits));
}

Bytes iff_form(const std::string& type, const std::string& chunks) {
    return Bytes().tag("FORM").be32(static_cast<uint32_t>(4 + chunks.size())).tag(type).raw(chunks);
}

std::string extended(uint32_t n) {
    // Zero is handled apart because __builtin_clz(0) is undefined.
    if (n == 0) return std::string(10, '\0');
    // E.g. 8000: the highest set bit is 12, exponent 16383 + 12, and the mantissa is 8000 shifted
    // left by 51.
    const int e = 31 - __builtin_clz(n);
    const uint64_t m = static_cast<uint64_t>(n) << (63 - e);
    return Bytes()
        .be16(static_cast<unsigned>(16383 + e))
        .be32(static_cast<uint32_t>(m >> 32))
        .be32(static_cast<uint32_t>(m));
}

Bytes aiff_comm(uint16_t channels, uint32_t frames, uint16_t bits, uint32_t rate) {
    // 2 + 4 + 2 + 10 bytes of body make the 18 bytes.
    return iff_chunk("COMM", Bytes().be16(channels).be32(frames).be16(bits).raw(extended(rate)));
}

} // namespace tst
