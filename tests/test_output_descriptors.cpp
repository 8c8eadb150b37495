// An output name that stands for a descriptor the program was started with
// (/dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N, /proc/<pid>/fd/N,
// a link to one of them, bash's process substitution) is written through
// that descriptor as "-" is through standard output: `>>` keeps what the
// file held and appends, a pipe stays a pipe, and nothing is made, renamed
// or removed in the file's directory.  Each case runs the built program
// from a real shell with its redirections.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "support.h"

namespace {

// Runs `script` with bash in directory `d`, the program's file in $T and
// the input's words for in.sw in $IN.
tst::run_result shell(const tst::tempdir& d, const std::string& script) {
    return tst::run(
        {"bash", "-c", "T=\"$1\"; IN='-t sw -r 8000 -c 1 in.sw'\n" + script, "bash", TEP_BINARY},
        "", d.path());
}

ino_t inode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// Ten frames of known 16-bit values: as headerless words, the output's bytes
// are the input's.
const std::string SOUND = tst::s16le({0, 1, -1, 1000, -1000, 32767, -32768, 12345, -2, 7});
const std::string EARLIER = "earlier line\n";

// A WAV header written where the stream cannot go back to it: both lengths
// unknown (all ones), 8000 Hz mono 16-bit.
std::string unknown_length_wav(const std::string& data) {
    return tst::Bytes()
        .tag("RIFF")
        .le32(0xFFFFFFFF)
        .tag("WAVE")
        .raw(tst::fmt_chunk(1, 1, 8000, 16))
        .tag("data")
        .le32(0xFFFFFFFF)
        .raw(data);
}

// Every form of name, each into a file the shell opened for appending (or
// truncating) as `log`, which holds EARLIER beforehand: the file keeps its
// inode and gets exactly `expected` (the earlier content is part of it),
// and the directory holds nothing new.
TEST(OutputDescriptor, WritesThroughTheDescriptorTheNameStandsFor) {
    struct form {
        const char* what;
        std::string command;
        std::string expected;
        std::vector<std::string> names; // the directory afterwards
    };
    const std::string appended = EARLIER + SOUND;
    const form forms[] = {
        {"/dev/stdout >>", "$T $IN -t sw /dev/stdout >> log", appended, {"in.sw", "log"}},
        {"/dev/stderr 2>>", "$T $IN -t sw /dev/stderr 2>> log", appended, {"in.sw", "log"}},
        {"/dev/fd/3 3>>", "$T $IN -t sw /dev/fd/3 3>> log", appended, {"in.sw", "log"}},
        {"/proc/self/fd/7 7>>", "$T $IN -t sw /proc/self/fd/7 7>> log", appended, {"in.sw", "log"}},
        {"/proc/PID/fd/4 4>>",
         "exec $T $IN -t sw /proc/$$/fd/4 4>> log",
         appended,
         {"in.sw", "log"}},
        {"/dev/fd/3 3> (truncated by the shell)",
         "$T $IN -t sw /dev/fd/3 3> log",
         SOUND,
         {"in.sw", "log"}},
        {"a link to /dev/stdout",
         "ln -s /dev/stdout out.sw && $T $IN -t sw out.sw >> log",
         appended,
         {"in.sw", "log", "out.sw"}},
        {"a doubled slash", "$T $IN -t sw /dev//fd/3 3>> log", appended, {"in.sw", "log"}},
        {"/proc/thread-self/fd/1 >>",
         "$T $IN -t sw /proc/thread-self/fd/1 >> log",
         appended,
         {"in.sw", "log"}},
        // A file the shell truncated but that already holds bytes before
        // ours: the header cannot be patched without overwriting them, so
        // it is written as into a pipe, after them.
        {"WAV, /dev/stdout after earlier bytes",
         "{ printf 'earlier line\\n'; $T $IN -t wav /dev/stdout; } > log",
         EARLIER + unknown_length_wav(SOUND),
         {"in.sw", "log"}},
        {"WAV, - after earlier bytes",
         "{ printf 'earlier line\\n'; $T $IN -t wav -; } > log",
         EARLIER + unknown_length_wav(SOUND),
         {"in.sw", "log"}},
        {"WAV, /dev/stdout >>",
         "$T $IN -t wav /dev/stdout >> log",
         EARLIER + unknown_length_wav(SOUND),
         {"in.sw", "log"}},
        // "-" itself: appending is writing at the end, so the header cannot
        // be patched afterwards and is written as into a pipe.
        {"WAV, - >>",
         "$T $IN -t wav - >> log",
         EARLIER + unknown_length_wav(SOUND),
         {"in.sw", "log"}},
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f.what);
        tst::tempdir d;
        tst::write_file(d / "in.sw", SOUND);
        tst::write_file(d / "log", EARLIER);
        ino_t before = inode_of(d / "log");
        auto r = shell(d, f.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(tst::read_file(d / "log"), f.expected);
        EXPECT_EQ(inode_of(d / "log"), before);
        EXPECT_EQ(d.list(), f.names);
    }
}

// Into pipes: the program's own standard output (a pipe to the test),
// bash's process substitution, and a pipe into another process.  The bytes
// are exactly the input's; no file appears.
TEST(OutputDescriptor, APipeStaysAPipe) {
    struct piped {
        const char* what;
        std::string command;
        std::string out;  // the program's standard output
        std::string file; // what `got` holds afterwards ("" for no such file)
    };
    const piped cases[] = {
        {"/dev/stdout", "$T $IN -t sw /dev/stdout", SOUND, ""},
        {"/dev/fd/1", "$T $IN -t sw /dev/fd/1", SOUND, ""},
        {"/dev/stdout | another process", "$T $IN -t sw /dev/stdout | wc -c",
         std::to_string(SOUND.size()) + "\n", ""},
        {"process substitution", "$T $IN -t sw >(cat > got); wait $!", "", SOUND},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tst::tempdir d;
        tst::write_file(d / "in.sw", SOUND);
        auto r = shell(d, c.command);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
        std::vector<std::string> names{"in.sw"};
        if (!c.file.empty()) {
            names.insert(names.begin(), "got");
            EXPECT_EQ(tst::read_file(d / "got"), c.file);
        }
        EXPECT_EQ(d.list(), names);
    }
}

// A file the shell opened without appending is patched at the end as "-"
// patches it: Python's wave module reads the frames and the counts.
TEST(OutputDescriptor, ASeekableFileGetsItsHeaderPatchedPython) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", SOUND);
    auto r = shell(d, "$T $IN -t wav /dev/fd/3 3> out.wav");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::wave_frames(d / "out.wav"), SOUND);
    auto ref = shell(d, "$T $IN -t wav - > ref.wav");
    ASSERT_EQ(ref.status, 0) << ref.err;
    EXPECT_EQ(tst::read_file(d / "out.wav"), tst::read_file(d / "ref.wav"));
}

// Hints follow the sound's rule: when the sound goes to standard output
// through /dev/stdout, they go to standard error as they do for "-".
TEST(OutputDescriptor, HintsLeaveStandardOutputToTheSound) {
    tst::tempdir d;
    std::string ub(2000, '\0');
    for (size_t i = 0; i < ub.size(); i++)
        ub[i] = static_cast<char>(108 + (i * 7) % 41); // quiet unsigned bytes
    tst::write_file(d / "in.ub", ub);
    const std::string stat_on_signed = "$T -t raw -r 8000 -b -s in.ub -t sb ";
    auto dash = shell(d, stat_on_signed + "- stat");
    ASSERT_EQ(dash.status, 0) << dash.err;
    ASSERT_NE(dash.err.find("-u"), std::string::npos) << dash.err; // the hint is there
    auto named = shell(d, stat_on_signed + "/dev/stdout stat");
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, ub);
    EXPECT_EQ(named.err, dash.err);
}

// A failed run leaves the appended-to file as it was (nothing was written
// yet) and in place; names of descriptors the program was not started with,
// or that cannot be written, are refused with the system's reason.  The
// descriptors meant to be closed are closed by the shell: the test runner
// may have left some open.
TEST(OutputDescriptor, FailuresLeaveTheFileAndSayWhy) {
    struct failure {
        const char* what;
        std::string command;
        std::string err;
    };
    const std::string NO_SUCH = "': No such file or directory\n";
    const failure failures[] = {
        {"the input's header, after the output is open", "$T -t au bad.au -t sw /dev/stdout >> log",
         "Sun/NeXT/DEC header doesn't start with magic word\nTry the '.ul' file type with '-t ul "
         "-r 8000 filename'\n"},
        {"an effect that cannot start", "$T $IN -t sw /dev/fd/3 avg 3>> log",
         "Can't average 1 channels into 1 channels\n"},
        {"a descriptor not given", "$T $IN -t sw /dev/fd/5 5>&-",
         "Can't open output file '/dev/fd/5" + NO_SUCH},
        {"the input's own descriptor", "$T $IN -t sw /dev/fd/3 3>&-",
         "Can't open output file '/dev/fd/3" + NO_SUCH},
        {"another process's descriptor", "exec 9>&-; $T $IN -t sw /proc/$$/fd/9 9>> log; exit $?",
         "Can't open output file '/proc/" + std::string("PID") + "/fd/9" + NO_SUCH},
        {"a descriptor open for reading", "$T $IN -t sw /dev/fd/3 3< log",
         "Can't open output file '/dev/fd/3': Bad file descriptor\n"},
        {"the input file appended to", "$T $IN -t sw /dev/fd/3 3>> in.sw",
         "Can't open output file '/dev/fd/3': it is the input file\n"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.what);
        tst::tempdir d;
        tst::write_file(d / "in.sw", SOUND);
        tst::write_file(d / "bad.au", "not an au header, but long enough to be read as one");
        tst::write_file(d / "log", EARLIER);
        ino_t before = inode_of(d / "log");
        // The shell says its own process id first, for the message that
        // names it.
        auto r = shell(d, "echo $$; " + f.command);
        EXPECT_EQ(r.status, 2);
        std::string err = f.err;
        if (size_t at = err.find("PID"); at != std::string::npos)
            err.replace(at, 3, r.out.substr(0, r.out.find('\n')));
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), "");
        EXPECT_EQ(tst::read_file(d / "log"), EARLIER);
        EXPECT_EQ(tst::read_file(d / "in.sw"), SOUND);
        EXPECT_EQ(inode_of(d / "log"), before);
        EXPECT_EQ(d.list(), (std::vector<std::string>{"bad.au", "in.sw", "log"}));
    }
}

// A standard descriptor the program was started without holds a placeholder
// of the program's own: /dev/stdout does not stand for it.
TEST(OutputDescriptor, AClosedStandardOutputIsNotTaken) {
    tst::tempdir d;
    tst::write_file(d / "in.sw", SOUND);
    auto r = shell(d, "$T $IN -t sw /dev/stdout >&-");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Can't open output file '/dev/stdout': No such file or directory\n");
    EXPECT_EQ(d.list(), std::vector<std::string>{"in.sw"});
}

} // namespace
