// The user documentation is real: the manual page renders cleanly and names
// every type and effect, the install rules install program, manual page and
// completion, the bash completion completes what it should, and every
// command of the README's guide runs on the bundled example and writes what
// it says.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "app/options.h"
#include "support.h"

namespace {

const std::string SOURCE_DIR = TEP_SOURCE_DIR;

std::string source_file(const std::string& rel) {
    return SOURCE_DIR + "/" + rel;
}

// The build tree's root is the directory that holds the program.
std::string build_dir() {
    std::string bin = TEP_BINARY;
    return bin.substr(0, bin.rfind('/'));
}

std::string env_path() {
    const char* p = std::getenv("PATH");
    return p ? p : "/usr/bin:/bin";
}

std::vector<std::string> format_aliases() {
    std::vector<std::string> names;
    for (const formatdef* row : format_rows())
        for (const char* const* a = row->aliases; *a; ++a) names.push_back(*a);
    return names;
}

std::vector<std::string> effect_names() {
    std::vector<std::string> names;
    for (const effectdef* row : effect_rows()) names.push_back(row->name);
    return names;
}

// The text from the line `heading` up to the next heading that starts with
// `level` (for example "## " or ".SH ").
std::string section(const std::string& text, const std::string& heading, const std::string& level) {
    size_t start = text.find("\n" + heading + "\n");
    if (start == std::string::npos) return "";
    start += heading.size() + 2;
    size_t end = text.find("\n" + level, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool is_word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
}

// True if `word` occurs in `text` not as part of a longer word.
bool has_word(const std::string& text, const std::string& word) {
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool left = at == 0 || !is_word_char(text[at - 1]);
        bool right = at + word.size() >= text.size() || !is_word_char(text[at + word.size()]);
        if (left && right) return true;
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(ManPage, RendersWithoutWarnings) {
    // -P-cbou: plain text, without overstriking or escape sequences.
    auto r = tst::run({"groff", "-man", "-Tutf8", "-ww", "-P-cbou", source_file("doc/tep.1")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("SYNOPSIS"), std::string::npos);

    r = tst::run(
        {"env", "MANWIDTH=80", "MANPAGER=cat", "man", "-l", "-P", "cat", source_file("doc/tep.1")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
    EXPECT_NE(r.out.find("EXAMPLES"), std::string::npos);
}

// Every type name, effect name and option letter the program knows is
// described in the manual page and in the README.
TEST(ManPage, DescribesEveryTypeEffectAndOption) {
    std::string page = tst::read_file(source_file("doc/tep.1"));
    std::string types = section(page, ".SH FILE TYPES", ".SH ");
    std::string effects = section(page, ".SH EFFECTS", ".SH ");
    std::string options = section(page, ".SH OPTIONS", ".SH ");
    ASSERT_FALSE(types.empty());
    ASSERT_FALSE(effects.empty());
    ASSERT_FALSE(options.empty());
    for (const auto& name : format_aliases()) EXPECT_TRUE(has_word(types, name)) << name;
    // Each effect has an entry of its own: a paragraph tag that starts with its name.
    for (const auto& name : effect_names())
        EXPECT_TRUE(effects.find("\n.TP\n.B " + name + "\n") != std::string::npos ||
                    effects.find("\n.TP\n.BR " + name + " ") != std::string::npos ||
                    effects.find("\n.TP\n.BI " + name + " ") != std::string::npos ||
                    effects.find("\n.TP\n\\fB" + name + "\\fP") != std::string::npos)
            << name << " has no entry of its own";
    // Every option of the program's table, and -e.
    std::vector<std::string> names = {"-e"};
    for (const option_row& row : option_rows()) {
        if (row.letter) names.push_back(std::string("-") + row.letter);
        if (row.long_name) names.push_back(row.long_name);
    }
    for (const auto& name : names) {
        std::string roff;
        for (char c : name) (c == '-' ? roff += "\\-" : roff += c);
        EXPECT_NE(options.find(roff), std::string::npos) << name;
    }

    std::string readme = tst::read_file(source_file("README.md"));
    std::string rtypes = section(readme, "## File types", "## ");
    std::string reffects = section(readme, "## Effects", "## ");
    for (const auto& name : format_aliases())
        EXPECT_NE(rtypes.find("`" + name + "`"), std::string::npos) << name;
    for (const auto& name : effect_names())
        EXPECT_NE(reffects.find("`" + name + "`"), std::string::npos) << name;
    std::string roptions = section(readme, "## Command line", "## ");
    for (const auto& name : names) EXPECT_NE(roptions.find("`" + name), std::string::npos) << name;
}

// The texts in backquotes in `cell`.
std::vector<std::string> code_spans(const std::string& cell) {
    std::vector<std::string> spans;
    for (size_t open = cell.find('`'); open != std::string::npos;) {
        size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.push_back(cell.substr(open + 1, close - open - 1));
        open = cell.find('`', close + 1);
    }
    return spans;
}

// The code spans of the first cells of a README table's rows (a header row
// names no code, a separator row has no cell text).
std::vector<std::string> first_cell_spans(const std::string& text) {
    std::vector<std::string> spans;
    for (const auto& line : lines_of(text)) {
        if (line.rfind("| ", 0) != 0) continue;
        size_t end = line.find(" | ", 1);
        auto cell = code_spans(line.substr(1, end == std::string::npos ? std::string::npos : end));
        spans.insert(spans.end(), cell.begin(), cell.end());
    }
    return spans;
}

// The words of a man page line as the macro sees them ("a b" is one word).
std::vector<std::string> macro_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false, in_word = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if (c == ' ' && !quoted) {
            if (in_word) words.push_back(word);
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(word);
    return words;
}

// The bold words of each paragraph tag (the line after .TP) of a man page
// section: all of .B, every other one of .BR and .BI starting with the
// first, and \fB...\fP inline.
std::vector<std::vector<std::string>> tag_bold_words(const std::string& text) {
    std::vector<std::vector<std::string>> tags;
    auto lines = lines_of(text);
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        if (lines[i] != ".TP") continue;
        const std::string& tag = lines[i + 1];
        std::vector<std::string> bold;
        auto words = macro_words(tag);
        if (words.empty()) continue;
        if (words[0] == ".B") {
            bold.assign(words.begin() + 1, words.end());
        } else if (words[0] == ".BR" || words[0] == ".BI") {
            for (size_t w = 1; w < words.size(); w += 2) bold.push_back(words[w]);
        } else {
            for (size_t at = tag.find("\\fB"); at != std::string::npos;
                 at = tag.find("\\fB", at + 3)) {
                size_t end = tag.find("\\f", at + 3);
                bold.push_back(tag.substr(at + 3, end - at - 3));
            }
        }
        tags.push_back(bold);
    }
    return tags;
}

std::set<std::string> as_set(const std::vector<std::string>& v) {
    return std::set<std::string>(v.begin(), v.end());
}

// The type names and effect names `tep --help` lists: the type column is
// the 16 characters after the indent, an effect's name the first word.
struct help_names {
    std::set<std::string> types, effects;
};
help_names names_from_help() {
    auto r = tst::tep({"--help"});
    EXPECT_EQ(r.status, 0);
    help_names names;
    size_t types = r.out.find("\nFile types:\n"), effects = r.out.find("\nEffects:\n");
    EXPECT_NE(types, std::string::npos);
    EXPECT_NE(effects, std::string::npos);
    if (types == std::string::npos || effects == std::string::npos) return names;
    for (const auto& line : lines_of(r.out.substr(types + 13, effects - types - 13)))
        for (const auto& w : words_of(line.substr(0, 18))) names.types.insert(w);
    for (const auto& line : lines_of(r.out.substr(effects + 10)))
        if (!line.empty()) names.effects.insert(words_of(line)[0]);
    return names;
}

// The README's tables and the manual page's entries name exactly the types
// and effects the program lists in its help: none missing, none that the
// program does not know.
TEST(DocsAgree, TypesAndEffectsAreThoseOfTheProgram) {
    const help_names help = names_from_help();
    ASSERT_GE(help.types.size(), 20u);
    ASSERT_GE(help.effects.size(), 12u);

    std::string readme = tst::read_file(source_file("README.md"));
    EXPECT_EQ(as_set(first_cell_spans(section(readme, "## File types", "## "))), help.types);
    EXPECT_EQ(as_set(first_cell_spans(section(readme, "## Effects", "## "))), help.effects);

    std::string page = tst::read_file(source_file("doc/tep.1"));
    std::set<std::string> types, effects;
    for (const auto& tag : tag_bold_words(section(page, ".SH FILE TYPES", ".SH ")))
        types.insert(tag.begin(), tag.end());
    // An effect's tag starts with its name; its options follow in bold too.
    for (const auto& tag : tag_bold_words(section(page, ".SH EFFECTS", ".SH ")))
        if (!tag.empty()) effects.insert(tag[0]);
    EXPECT_EQ(types, help.types);
    EXPECT_EQ(effects, help.effects);
}

// True if `text` starts with `pattern`, where "..." in the pattern stands
// for any text.
bool matches_start(const std::string& text, const std::string& pattern) {
    size_t at = 0, from = 0;
    for (bool first = true;; first = false) {
        size_t dots = pattern.find("...", from);
        std::string piece = pattern.substr(from, dots == std::string::npos ? dots : dots - from);
        size_t found =
            first ? (text.rfind(piece, 0) == 0 ? 0 : std::string::npos) : text.find(piece, at);
        if (found == std::string::npos) return false;
        at = found + piece.size();
        if (dots == std::string::npos) return true;
        from = dots + 3;
    }
}

// Every row of the README's table of refusals is run on a small file made
// here: the program refuses it with status 2, with the message the row
// gives (its start, "..." standing for a name), and leaves no output.  A
// row without a case here, or a case without its row, fails too: a refusal
// that went away must leave the table, and one that is added must be shown.
TEST(DocsAgree, EveryRefusalOfTheReadmeIsRefused) {
    std::string readme = tst::read_file(source_file("README.md"));
    auto rows = first_cell_spans(section(readme, "### What tep refuses and what to do", "## "));
    ASSERT_GE(rows.size(), 5u);

    tst::tempdir d;
    const std::string sw = d / "in.sw", raw = d / "in.raw", voc = d / "in.voc", mp4 = d / "in";
    tst::write_file(sw, tst::s16le({1, -2, 3, -4}));
    tst::write_file(raw, tst::s16le({1, -2, 3, -4}));
    tst::write_file(mp4, tst::Bytes().be32(32).tag("ftypM4A ").zeros(200));
    // A VOC file whose one sound block is Creative 4-bit ADPCM (codec 1).
    tst::write_file(voc, tst::Bytes()
                             .tag("Creative Voice File\x1a")
                             .le16(26)
                             .le16(0x010A)
                             .le16(0x1129)
                             .u8(9)
                             .le16(16)
                             .u8(0) // block length, 24 bits
                             .le32(8000)
                             .u8(4)
                             .u8(1)
                             .le16(1)
                             .le32(0)
                             .le32(0x12345678)
                             .u8(0));
    const std::vector<std::string> inputs{"in", "in.raw", "in.sw", "in.voc"};
    const std::string wav = d / "out.wav";
    const std::map<std::string, std::pair<std::vector<std::string>, std::string>> cases = {
        {"Sampling rate 1536000 for ... file is bogus (the highest is 768000)",
         {{"-r", "1536000", sw, wav},
          "Sampling rate 1536000 for " + sw + " file is bogus (the highest is 768000)\n\n"}},
        {"Type AUTO recognizes this header as ..., but no type reads it",
         {{mp4, wav},
          "Type AUTO recognizes this header as MP4/M4A (ISO media), but no type reads it\n"}},
        {"Sample size IEEE floats (-D) is not supported",
         {{"-t", "raw", "-r", "8000", "-D", "-s", raw, wav},
          "Sample size IEEE floats (-D) is not supported: use -f for 32-bit or -d for 64-bit "
          "floats\n"}},
        {"No U-Law support for shorts",
         {{"-t", "raw", "-r", "8000", "-w", "-U", raw, wav}, "No U-Law support for shorts\n"}},
        {"No A-Law support",
         {{"-t", "raw", "-r", "8000", "-w", "-A", raw, wav}, "No A-Law support\n"}},
        {"File ...: can't read VOC codec 1 (Creative 4-bit ADPCM)",
         {{voc, wav}, "File " + voc + ": can't read VOC codec 1 (Creative 4-bit ADPCM)\n"}},
        {"Output .voc file can't store the rate 3000",
         {{"-r", "8000", sw, "-r", "3000", d / "out.voc"},
          "Output .voc file can't store the rate 3000: its rate code holds 3921 to 1000000 "
          "Hz\n"}},
    };
    std::set<std::string> shown;
    for (const auto& row : rows) {
        SCOPED_TRACE(row);
        auto c = cases.find(row);
        if (c == cases.end()) {
            ADD_FAILURE() << "no case runs this row of the README";
            continue;
        }
        shown.insert(row);
        auto r = tst::tep(c->second.first);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c->second.second);
        EXPECT_TRUE(matches_start(r.err, row)) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(d.list(), inputs);
    }
    for (const auto& c : cases)
        EXPECT_TRUE(shown.count(c.first)) << "not in the README: " << c.first;
}

// `cmake --install` puts the program, the manual page and the completion
// under the prefix, and the installed program and page work from there.
TEST(Install, InstallsProgramManualPageAndCompletion) {
    tst::tempdir prefix;
    auto r = tst::run({"cmake", "--install", build_dir(), "--prefix", prefix.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const std::string bin = prefix / "bin/tep";
    const std::string page = prefix / "share/man/man1/tep.1.gz";
    const std::string completion = prefix / "share/bash-completion/completions/tep";
    ASSERT_TRUE(tst::file_exists(bin));
    ASSERT_TRUE(tst::file_exists(page));
    ASSERT_TRUE(tst::file_exists(completion));
    EXPECT_EQ(tst::run({"gzip", "-dc", page}).out, tst::read_file(source_file("doc/tep.1")));
    EXPECT_EQ(tst::read_file(completion), tst::read_file(source_file("completion/tep.bash")));
    EXPECT_EQ(tst::read_file(prefix / "share/doc/tep/README.md"),
              tst::read_file(source_file("README.md")));
    EXPECT_EQ(tst::read_file(prefix / "share/doc/tep/LICENSE"),
              tst::read_file(source_file("LICENSE")));
    EXPECT_EQ(tst::read_file(prefix / "share/doc/tep/copyright"),
              tst::read_file(source_file("doc/copyright")));

    // The installed program converts: signed words to unsigned bytes.
    tst::tempdir work;
    tst::write_file(work / "in.sw", tst::s16le({0, 256, -256, 32767, -32768}));
    r = tst::run({bin, "in.sw", "out.ub"}, "", work.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tst::read_file(work / "out.ub"), std::string("\x80\x81\x7f\xff\x00", 5));

    // `man tep` finds the installed page through the prefix's manual path.
    r = tst::run(
        {"env", "MANPATH=" + prefix / "share/man", "MANWIDTH=80", "man", "-P", "cat", "tep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("convert a sound file"), std::string::npos) << r.out;
}

// The version is the project's: the program, the manual page's header and
// the licence agree.
TEST(Version, ProgramAndManualPage) {
    auto r = tst::tep({"--version"});
    ASSERT_EQ(r.status, 0);
    ASSERT_EQ(r.out.rfind("tep ", 0), 0u);
    std::string version = r.out.substr(4, r.out.size() - 5);
    std::string page = tst::read_file(source_file("doc/tep.1"));
    EXPECT_NE(page.find("\n.TH TEP 1 2026 \"tep " + version + "\""), std::string::npos);
    std::string cmake = tst::read_file(source_file("CMakeLists.txt"));
    EXPECT_NE(cmake.find("project(tep VERSION " + version + " "), std::string::npos);
    EXPECT_NE(tst::read_file(source_file("LICENSE")).find("Copyright (c) 2026 the tep developers"),
              std::string::npos);
}

// cpack makes a .deb and a .tar.gz holding the program, the manual page,
// the completion and the documents under /usr; the .deb installs into a
// scratch root, the program runs from there, and it is removed again.  The
// .deb follows Debian's conventions: the program stripped (whatever the
// build type), the manual page compressed, its libraries (the C library,
// the codec libraries) among the dependencies, a maintainer and a
// homepage of the project's own.
TEST(Package, DebAndTarball) {
    if (!tst::have_program("cpack") || !tst::have_program("dpkg-deb"))
        GTEST_SKIP() << "cpack or dpkg-deb is missing";
    auto v = tst::tep({"--version"});
    const std::string version = v.out.substr(4, v.out.size() - 5);
    tst::tempdir out;
    auto r = tst::run({"cpack", "--config", build_dir() + "/CPackConfig.cmake", "-B", out.path()});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string deb, tgz;
    for (const auto& name : out.list()) {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".deb") == 0) deb = out / name;
        if (name == "tep-" + version + "-Linux.tar.gz") tgz = out / name;
    }
    ASSERT_FALSE(deb.empty()) << "no .deb among the packages";
    ASSERT_FALSE(tgz.empty()) << "no tep-" << version << "-Linux.tar.gz";
    EXPECT_EQ(deb.substr(deb.rfind('/') + 1, 5 + version.size()), "tep_" + version + "_");

    const std::vector<std::string> files{"./usr/bin/tep",
                                         "./usr/share/man/man1/tep.1.gz",
                                         "./usr/share/bash-completion/completions/tep",
                                         "./usr/share/doc/tep/README.md",
                                         "./usr/share/doc/tep/LICENSE",
                                         "./usr/share/doc/tep/copyright"};
    r = tst::run({"dpkg-deb", "-c", deb});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> listed;
    for (const auto& line : lines_of(r.out)) {
        auto w = words_of(line);
        if (!w.empty() && w[0][0] == '-') listed.insert(w.back()); // regular files
    }
    EXPECT_EQ(listed, std::set<std::string>(files.begin(), files.end()));
    r = tst::run({"dpkg-deb", "-f", deb, "Package", "Version"});
    EXPECT_EQ(r.out, "Package: tep\nVersion: " + version + "\n");
    r = tst::run({"dpkg-deb", "-f", deb, "Maintainer"});
    EXPECT_NE(r.out.find("tep"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("localhost"), std::string::npos) << r.out;
    r = tst::run({"dpkg-deb", "-f", deb, "Homepage"});
    EXPECT_NE(r.out.find("tep"), std::string::npos) << r.out;
    // As `dpkg -I` shows them: the C library versioned where
    // dpkg-shlibdeps finds it, and the codec libraries, which the program
    // loads when it needs them (no tool sees them), named in any case.
    r = tst::run({"dpkg", "-I", deb});
    std::string depends;
    for (const auto& line : lines_of(r.out))
        if (line.rfind(" Depends: ", 0) == 0) depends = line;
    if (tst::have_program("dpkg-shlibdeps")) {
        EXPECT_NE(depends.find("libc6 (>= "), std::string::npos) << r.out;
    }
    for (const char* lib : {"libflac", "libmpg123", "libmp3lame", "libvorbisfile", "libvorbisenc",
                            "libopusfile", "libopusenc", "libebur128"})
        EXPECT_NE(depends.find(lib), std::string::npos) << lib << ": " << r.out;

    r = tst::run({"tar", "tzf", tgz});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const auto& f : files)
        EXPECT_NE(r.out.find("tep-" + version + "-Linux" + f.substr(1) + "\n"), std::string::npos)
            << f;

    // Unpacked, and installed with dpkg into an empty root of its own (its
    // log kept there too); without the rights for that, unpacking must do.
    tst::tempdir root;
    r = tst::run({"dpkg-deb", "-x", deb, root / "x"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = tst::run({root / "x/usr/bin/tep", "--version"});
    EXPECT_EQ(r.out, "tep " + version + "\n");
    EXPECT_EQ(tst::run({"gzip", "-dc", root / "x/usr/share/man/man1/tep.1.gz"}).out,
              tst::read_file(source_file("doc/tep.1")));
    // Stripped: no symbol table, no debugging sections.
    if (tst::have_program("readelf")) {
        r = tst::run({"readelf", "-S", "-W", root / "x/usr/bin/tep"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find(".symtab"), std::string::npos);
        EXPECT_EQ(r.out.find(".debug"), std::string::npos);
    }

    for (const char* dir : {"/r/var/lib/dpkg/info", "/r/var/lib/dpkg/updates"})
        tst::run({"mkdir", "-p", root.path() + dir});
    tst::write_file(root / "r/var/lib/dpkg/status", "");
    r = tst::run({"dpkg", "--root=" + root / "r", "--log=" + root / "dpkg.log", "--force-depends",
                  "--force-script-chrootless", "-i", deb});
    if (r.status != 0) GTEST_SKIP() << "dpkg cannot install into a scratch root here: " << r.err;
    tst::write_file(root / "in.sw", tst::s16le({0, 256, -256}));
    r = tst::run({root / "r/usr/bin/tep", root / "in.sw", root / "out.ub"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tst::read_file(root / "out.ub"), std::string("\x80\x81\x7f", 3));
    r = tst::run({"dpkg", "--root=" + root / "r", "--log=" + root / "dpkg.log", "-r", "tep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(tst::file_exists(root / "r/usr/bin/tep"));
}

// Calls the completion function the way bash does, with COMP_WORDS and
// COMP_CWORD set (the last word is the one being completed), and returns
// COMPREPLY.  The completion asks the program it completes for its names:
// `path` is the PATH it finds "tep" on (by default, the built one first).
std::vector<std::string> complete(const std::vector<std::string>& words,
                                  const std::string& cwd = "",
                                  const std::string& path = build_dir() + ":" + env_path()) {
    std::vector<std::string> argv{
        "env",
        "PATH=" + path,
        "bash",
        "--norc",
        "--noprofile",
        "-c",
        "source \"$1\" || exit 9; shift; COMP_WORDS=(\"$@\"); "
        "COMP_CWORD=$(($# - 1)); COMP_LINE=\"$*\"; COMP_POINT=${#COMP_LINE}; "
        "_tep; for w in \"${COMPREPLY[@]}\"; do printf '%s\\n' \"$w\"; done",
        "bash",
        source_file("completion/tep.bash")};
    argv.insert(argv.end(), words.begin(), words.end());
    auto r = tst::run(argv, "", cwd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    return lines_of(r.out);
}

TEST(Completion, CompletesTypesEffectsAndOptions) {
    using list = std::vector<std::string>;
    EXPECT_EQ(complete({"tep", "-t", "w"}), (list{"wav", "w64"}));
    EXPECT_EQ(complete({"tep", "-t", "wa"}), list{"wav"});
    EXPECT_EQ(complete({"tep", "in.wav", "-t", "8"}), list{"8svx"});
    // Every type name the program knows, after -t (also grouped: -bt).
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(sorted(complete({"tep", "-t", ""})), sorted(format_aliases()));
    EXPECT_EQ(sorted(complete({"tep", "-bt", ""})), sorted(format_aliases()));
    // After the output file: every effect, then its options.
    EXPECT_EQ(complete({"tep", "in.wav", "out.au", ""}), effect_names());
    EXPECT_EQ(complete({"tep", "in.wav", "out.au", "re"}), (list{"reverse", "resample"}));
    EXPECT_EQ(complete({"tep", "-r", "8000", "-bu", "in.raw", "-r11025", "out.raw", "ra"}),
              list{"rate"});
    EXPECT_EQ(complete({"tep", "in.wav", "-e", "st"}), list{"stat"});
    EXPECT_EQ(complete({"tep", "in.wav", "-e", "stat", "-"}), list{"-V"});
    EXPECT_EQ(complete({"tep", "in.wav", "out.wav", "avg", "-"}), (list{"-l", "-r"}));
    // ':' chains another effect, whose name and options follow.
    EXPECT_EQ(complete({"tep", "in.wav", "out.wav", "echo", "0.1", "0.5", ""}), list{":"});
    EXPECT_EQ(complete({"tep", "in.wav", "out.wav", "avg", "-l", ":", "re"}),
              (list{"reverse", "resample"}));
    EXPECT_EQ(complete({"tep", "in.wav", "-e", "copy", ":", "resample", "-"}), (list{"-q", "-f"}));
    // Option letters; -e only right after the input name.
    EXPECT_EQ(complete({"tep", "-x"}), list{"-x"});
    EXPECT_EQ(complete({"tep", "-V"}), list{"-V"});
    auto after_input = complete({"tep", "in.wav", "-"});
    EXPECT_EQ(after_input.front(), "-e");
    EXPECT_EQ(after_input.size(), 20u);
    EXPECT_EQ(complete({"tep", "in.wav", "-r", "8000", "-e"}), list{});
    EXPECT_EQ(complete({"tep", "-"}).size(), 19u);
    // Long options: all ten before the input; --info and --json only there,
    // once each.
    EXPECT_EQ(complete({"tep", "--"}),
              (list{"--help", "--version", "--info", "--json", "--no-dither", "--tag", "--no-tags",
                    "--sync", "--progress", "--no-progress"}));
    EXPECT_EQ(complete({"tep", "--i"}), list{"--info"});
    EXPECT_EQ(complete({"tep", "--info", "--"}),
              (list{"--help", "--version", "--json", "--no-dither", "--tag", "--no-tags", "--sync",
                    "--progress", "--no-progress"}));
    EXPECT_EQ(complete({"tep", "--json", "-t", "wav", "--"}),
              (list{"--help", "--version", "--info", "--no-dither", "--tag", "--no-tags", "--sync",
                    "--progress", "--no-progress"}));
    EXPECT_EQ(complete({"tep", "in.wav", "--"}),
              (list{"--help", "--version", "--no-dither", "--tag", "--no-tags", "--sync",
                    "--progress", "--no-progress"}));
    // --tag takes the next word: the word after it is the input's name.
    EXPECT_EQ(complete({"tep", "--tag", "title=x", "in.wav", "-"}).front(), "-e");
    EXPECT_EQ(complete({"tep", "--tag", ""}), list{});
    // After --info every word is a file to describe, never an effect.
    {
        tst::tempdir files;
        tst::write_file(files / "clip.wav", "");
        EXPECT_EQ(complete({"tep", "--info", "a.wav", "b.wav", "c"}, files.path()),
                  list{"clip.wav"});
    }
    EXPECT_EQ(complete({"tep", "--info", "-t", "s"}),
              (list{"smp", "sou", "sb", "sw", "svx", "sf", "sndt", "snd", "sndr"}));
    // A value is not an effect or a file name: -c offers channel counts.
    EXPECT_EQ(complete({"tep", "in.wav", "-c", "2"}), list{"2"});

    // File names where a file is expected.
    tst::tempdir d;
    tst::write_file(d / "take.wav", "");
    tst::write_file(d / "notes.txt", "");
    EXPECT_EQ(complete({"tep", "ta"}, d.path()), list{"take.wav"});
    EXPECT_EQ(complete({"tep", "take.wav", "-r", "8000", "no"}, d.path()), list{"notes.txt"});

    // --help and -h take an effect name.
    EXPECT_EQ(complete({"tep", "--help", "ec"}), list{"echo"});
    EXPECT_EQ(complete({"tep", "-h", "re"}), (list{"reverse", "resample"}));

    // The script registers itself for the command name.
    auto r = tst::run({"bash", "--norc", "--noprofile", "-c", "source \"$1\" && complete -p tep",
                       "bash", source_file("completion/tep.bash")});
    EXPECT_EQ(r.out, "complete -F _tep tep\n");
}

// The names come from the program being completed, whichever it is: the
// options from its option table, each effect's options from its usage in
// the program's table; nothing (and no
// noise) when there is no program to ask.
TEST(Completion, AsksTheProgramItCompletes) {
    using list = std::vector<std::string>;
    for (const effectdef* row : effect_rows()) {
        list letters;
        for (const char* p = row->usage; *p; p++)
            if (p[0] == '-' && std::isalpha(static_cast<unsigned char>(p[1])))
                letters.push_back(std::string("-") + p[1]);
        EXPECT_EQ(complete({"tep", "in.wav", "out.wav", row->name, "-"}), letters) << row->name;
    }
    EXPECT_EQ(complete({"tep", "in.wav", "out.wav", "resample", "-"}), (list{"-q", "-f"}));
    EXPECT_EQ(complete({TEP_BINARY, "-t", "wa"}, "", "/usr/bin:/bin"), list{"wav"});
    EXPECT_EQ(complete({"tep", "-t", "w"}, "", "/usr/bin:/bin"), list{});
    EXPECT_EQ(complete({"tep", "in.wav", "out.wav", ""}, "", "/usr/bin:/bin"), list{});
    EXPECT_EQ(complete({"tep", "-"}, "", "/usr/bin:/bin"), list{});
    // The letters offered: those of the rows without a long name ("-h,
    // --help" is offered as the long one).
    size_t letter_rows = 0;
    for (const option_row& row : option_rows()) letter_rows += row.letter && !row.long_name;
    EXPECT_EQ(complete({TEP_BINARY, "-"}, "", "/usr/bin:/bin").size(), letter_rows);
}

// The commands of the README's guide: the lines of the ```sh blocks in the
// section "## Guide", comments aside.
std::vector<std::string> guide_commands() {
    std::string guide = section(tst::read_file(source_file("README.md")), "## Guide", "## ");
    std::vector<std::string> commands;
    bool in_block = false;
    for (const auto& line : lines_of(guide)) {
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block && line == "```sh";
            continue;
        }
        if (in_block && !line.empty() && line[0] != '#') commands.push_back(line);
    }
    return commands;
}

// The file names a command line promises to write: words that look like
// file names (a dot, no shell syntax, not a number or option) and that did
// not exist before the command.
std::vector<std::string> promised_files(const std::string& command,
                                        const std::set<std::string>& before) {
    std::string code = command.substr(0, command.find(" #"));
    std::vector<std::string> files;
    for (const auto& w : words_of(code)) {
        if (w[0] == '-' || w.find('.') == std::string::npos) continue;
        if (w.find_first_of("'\"$*{}()|<>&;") != std::string::npos) continue;
        if (w.find_first_not_of("0123456789.") == std::string::npos) continue;
        if (!before.count(w)) files.push_back(w);
    }
    return files;
}

TEST(Guide, EveryCommandRunsAndWritesWhatItSays) {
    auto commands = guide_commands();
    ASSERT_GE(commands.size(), 4u) << "the README's guide has no commands";

    tst::tempdir d;
    tst::write_file(d / "hello.wav", tst::read_file(source_file("examples/hello.wav")));
    const std::string path = "PATH=" + build_dir() + ":" + env_path();

    for (const auto& command : commands) {
        auto listed = d.list();
        std::set<std::string> before(listed.begin(), listed.end());
        auto r = tst::run({"env", path, "sh", "-c", command}, "", d.path());
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        auto after = d.list();
        EXPECT_GT(after.size(), before.size()) << command << ": no new file";
        for (const auto& file : promised_files(command, before)) {
            EXPECT_TRUE(tst::file_exists(d / file)) << command << ": no " << file;
            EXPECT_FALSE(tst::read_file(d / file).empty()) << command << ": empty " << file;
        }
    }

    // What the guide's comments say about the results, checked with
    // libsndfile: formats, rates and channel counts, and the samples where
    // they follow exactly from the input.
    auto r = tst::python("import os\nos.chdir('" + d.path() + "')\n" + R"(
import numpy as np
import soundfile as sf

hello, rate = sf.read('hello.wav', dtype='int16')
n = len(hello)

def samples(name):
    return sf.read(name, dtype='int16')[0]

def params(name):
    i = sf.info(name)
    return (i.format, i.subtype, i.samplerate, i.channels)

def same_as_aiff(wav):
    a, b = sf.info(wav), sf.info(wav[:-4] + '.aiff')
    return (b.samplerate, b.channels, b.frames) == (a.samplerate, a.channels, a.frames)

def stereo_ok():
    s, r = sf.read('stereo.wav', dtype='int16')
    return r == 11025 and s.shape == (n // 2, 2) and np.array_equal(s.reshape(-1), hello[:s.size])

stereo = lambda: samples('stereo.wav').astype(np.int32)

def level(name):
    """The RMS level in dB of full scale."""
    x = sf.read(name)[0]
    return 20 * np.log10(np.sqrt(np.mean(x ** 2)))

def rounded(y):
    """To the nearest integer, halves away from zero."""
    t = np.trunc(y)
    return (t + (y - t >= 0.5) - (y - t <= -0.5)).astype(np.int64)

def faded_ok():
    x = hello.astype(np.float64) * 65536
    k = np.arange(n, dtype=np.float64)
    g = np.ones(n)
    g[:11025] = np.sin(np.pi / 2 * (k[:11025] / 11025))
    g[n - 22050:] *= np.sin(np.pi / 2 * ((n - k[n - 22050:]) / 22050))
    return np.array_equal(samples('faded.wav'), rounded(x * g) >> 16)

def loud_ok():
    x = hello.astype(np.float64) * 65536
    f = min(2147483647 / x.max(), 2147483648 / -x.min()) * 10 ** (-1 / 20)
    return np.array_equal(samples('loud.wav'), rounded(x * f) >> 16)

checks = [
    ('hello.au is 16-bit mono au at 22050 Hz', lambda: params('hello.au') == ('AU', 'PCM_16', 22050, 1)),
    ('hello.au holds the samples', lambda: np.array_equal(samples('hello.au'), hello)),
    ('hello-8k.wav is mono at 8000 Hz', lambda: params('hello-8k.wav')[2:] == (8000, 1)),
    ('hello-8k.wav has the length of the sound', lambda: abs(sf.info('hello-8k.wav').frames - n * 8000 / 22050) <= 2),
    ('phone.au is u-law mono at 8000 Hz', lambda: params('phone.au') == ('AU', 'ULAW', 8000, 1)),
    ('hello.aiff is mono AIFF at 22050 Hz', lambda: params('hello.aiff')[::2] == ('AIFF', 22050)),
    ('hello.aiff holds the samples', lambda: np.array_equal(samples('hello.aiff'), hello)),
    ('hello.sw holds the samples', lambda: open('hello.sw', 'rb').read() == hello.astype('<i2').tobytes()),
    ('stereo.wav holds the samples as pairs at 11025 Hz', stereo_ok),
    ('mono.wav is the average of the pairs', lambda: sf.info('mono.wav').samplerate == 11025 and
        np.array_equal(samples('mono.wav'), (stereo()[:, 0] + stereo()[:, 1]) // 2)),
    ('left.wav is the left channel', lambda: np.array_equal(samples('left.wav'), stereo()[:, 0])),
    ('quiet.wav is half the volume', lambda: np.array_equal(samples('quiet.wav'), hello.astype(np.int32) // 2)),
    ('backwards.wav is reversed', lambda: np.array_equal(samples('backwards.wav'), hello[::-1])),
    ('echoed.wav runs on after the sound', lambda: sf.info('echoed.wav').frames > n),
    ('piped.au holds the samples', lambda: np.array_equal(samples('piped.au'), hello)),
    ('hello.ub has one byte per sample', lambda: os.path.getsize('hello.ub') == n),
    ('stats.txt has the report and the hint', lambda: 'Maximum amplitude:' in open('stats.txt').read() and
        'Try: -t raw -b -u' in open('stats.txt').read()),
    ('info.txt describes three files', lambda: open('info.txt').read().count('frames=%d\n' % n) == 3 and
        open('info.txt').read().startswith('file=hello.wav\ntype=wav\nrate=22050\nchannels=1\n')),
    ('info-raw.txt reads the words as pairs', lambda: 'channels=2\n' in open('info-raw.txt').read() and
        'frames=%d\n' % (n // 2) in open('info-raw.txt').read()),
    ('hello192k.aiff is at 192000 Hz', lambda: params('hello192k.aiff')[2:] == (192000, 1) and
        abs(sf.info('hello192k.aiff').frames - n * 192000 / 22050) <= 2),
    ('from-m4a.au holds the samples of the ALAC file', lambda: np.array_equal(samples('from-m4a.au'), hello)),
    ('phone-mono.au is u-law mono at 8000 Hz', lambda: params('phone-mono.au') == ('AU', 'ULAW', 8000, 1)),
    ('speech.wav is mono at 16000 Hz', lambda: params('speech.wav')[2:] == (16000, 1)),
    ('clean.wav is mono at 16000 Hz', lambda: params('clean.wav')[2:] == (16000, 1)),
    # The high-pass removes little of speech: the level stays that of the input.
    ('speech.wav is at the level of mono.wav', lambda: abs(level('speech.wav') - level('mono.wav')) < 1),
    ('clean.wav is at the level of hello.wav', lambda: abs(level('clean.wav') - level('hello.wav')) < 1),
    ('band.wav is mono at 8000 Hz', lambda: params('band.wav')[2:] == (8000, 1)),
    ('hello.cdr is whole CD sectors', lambda: os.path.getsize('hello.cdr') % 2352 == 0 and
        os.path.getsize('hello.cdr') >= n * 2 * 4),
    ('six.wav has six copies', lambda: np.array_equal(samples('six.wav'), np.repeat(hello, 6).reshape(-1, 6))),
    ('downmix.wav is the sound on both sides', lambda: np.array_equal(samples('downmix.wav'), np.repeat(hello, 2).reshape(-1, 2))),
    ('echo-back.wav ends with the first 0.3 s backwards, before the echo came in', lambda:
        sf.info('echo-back.wav').frames > n and
        np.array_equal(samples('echo-back.wav')[-6615:], hello[:6615][::-1])),
    # The compressed files, as libsndfile reads them: each as long as the
    # sound (exactly for MP3 through the LAME tag and for Vorbis), and close
    # to it (a lossy coder keeps the level within a decibel).
    ('hello.mp3 is mono MP3 at 22050 Hz, as long as the sound', lambda: params('hello.mp3')[::2] == ('MP3', 22050) and
        sf.info('hello.mp3').frames == n and abs(level('hello.mp3') - level('hello.wav')) < 1),
    ('podcast-16k.wav is mono at 16000 Hz, as long as the sound', lambda: params('podcast-16k.wav')[2:] == (16000, 1) and
        abs(sf.info('podcast-16k.wav').frames - n * 16000 / 22050) <= 2),
    # (libsndfile decodes Opus at the supported rate nearest above the one
    # the header records: 24000 Hz for 22050.)
    ('hello.opus is Opus, as long as the sound', lambda: params('hello.opus')[:2] == ('OGG', 'OPUS') and
        abs(sf.info('hello.opus').frames - n * sf.info('hello.opus').samplerate / 22050) <= 2),
    ('car.mp3 is MP3 at 22050 Hz, as long as the sound', lambda: params('car.mp3')[::2] == ('MP3', 22050) and
        sf.info('car.mp3').frames == n),
    ('hello.ogg is Vorbis at 22050 Hz, as long as the sound', lambda: params('hello.ogg') == ('OGG', 'VORBIS', 22050, 1) and
        sf.info('hello.ogg').frames == n and abs(level('hello.ogg') - level('hello.wav')) < 1),
    ('middle.wav is 1.5 s from 0.5 s on', lambda: np.array_equal(samples('middle.wav'), hello[11025:44100])),
    ('later.wav starts 0.2 s in', lambda: np.array_equal(samples('later.wav'), hello[4410:])),
    ('spaced.wav has 0.5 s of silence before and 1 s after', lambda: np.array_equal(samples('spaced.wav'),
        np.concatenate([np.zeros(11025, np.int16), hello, np.zeros(22050, np.int16)]))),
    ('faded.wav fades in over 0.5 s and out over the last second (quarter sines)', faded_ok),
    ('loud.wav has its peak at -1 dBFS', loud_ok),
    # Tags as libsndfile reads them (it gives the first artist).
    ('tagged.flac has the title and an artist', lambda: (sf.SoundFile('tagged.flac').title,
        sf.SoundFile('tagged.flac').artist) == ('Hello', 'A')),
    ('retagged.opus has the title and the date, no artist', lambda: (sf.SoundFile('retagged.opus').title,
        sf.SoundFile('retagged.opus').date, sf.SoundFile('retagged.opus').artist) == ('Hello', '2024', '')),
    ('bare.ogg has no title', lambda: sf.SoundFile('bare.ogg').title == ''),
# The files made to show what tep refuses have no twin, being made after the
# batch conversion (and being refused by it).
] + [('every WAV file has an AIFF twin: ' + f, (lambda f=f: same_as_aiff(f)))
     for f in sorted(os.listdir('.')) if f.endswith('.wav') and f != 'hello1536k.wav']

for what, check in checks:
    try:
        ok = check()
    except Exception as e:
        ok = False
        what += ' (%s)' % e
    if not ok:
        print('not true: ' + what)
)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

// The code blocks of a README section, each as its lines.
std::vector<std::vector<std::string>> section_blocks(const std::string& heading) {
    std::string text = section(tst::read_file(source_file("README.md")), heading, "## ");
    std::vector<std::vector<std::string>> blocks;
    bool in_block = false;
    for (const auto& line : lines_of(text)) {
        if (line.rfind("```", 0) == 0) {
            in_block = !in_block && line == "```sh";
            if (in_block) blocks.emplace_back();
            continue;
        }
        if (in_block) blocks.back().push_back(line);
    }
    return blocks;
}

// The guide's batch command names each file that failed, and fails itself.
TEST(Guide, BatchNamesEachFailedFile) {
    std::string batch;
    for (const auto& c : guide_commands())
        if (c.find("xargs") != std::string::npos) batch = c;
    ASSERT_FALSE(batch.empty());
    tst::tempdir d;
    tst::write_file(d / "good.wav", tst::read_file(source_file("examples/hello.wav")));
    tst::run({"mkdir", d / "sub"});
    tst::write_file(d / "sub/broken.wav", "RIFF\x04\0\0\0WAVE");
    auto r = tst::run({"env", "PATH=" + build_dir() + ":" + env_path(), "sh", "-c", batch}, "",
                      d.path());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("tep: failed: ./sub/broken.wav\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("tep: failed: ./good.wav"), std::string::npos) << r.err;
    EXPECT_TRUE(tst::file_exists(d / "good.aiff"));
    EXPECT_FALSE(tst::file_exists(d / "sub/broken.aiff"));
}

// The README's GNU parallel command, with this machine (":") standing in
// for the remote hosts: every good file converted, the failed one named, its
// exit status in the job log, and a second run retries only that file.
TEST(BeyondOneMachine, ParallelRecipeAndJobLog) {
    if (!tst::have_program("parallel")) GTEST_SKIP() << "GNU parallel is not installed";
    auto blocks = section_blocks("## Beyond one machine");
    ASSERT_EQ(blocks.size(), 3u);
    ASSERT_EQ(blocks[0].size(), 1u);
    const std::string command = blocks[0][0];
    ASSERT_NE(command.find("--sshloginfile hosts"), std::string::npos);

    tst::tempdir d;
    const std::string hello = tst::read_file(source_file("examples/hello.wav"));
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) tst::write_file(d / name, hello);
    tst::write_file(d / "bad.wav", "RIFF\x04\0\0\0WAVE");
    tst::write_file(d / "hosts", ":\n");
    const std::vector<std::string> env{"env", "PATH=" + build_dir() + ":" + env_path(),
                                       "HOME=" + d.path()};
    auto run = [&](const std::string& cmd) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), {"sh", "-c", cmd});
        return tst::run(argv, "", d.path());
    };

    auto r = run(command);
    EXPECT_EQ(r.status, 1) << r.err; // parallel: the number of failed jobs
    EXPECT_NE(r.err.find("tep: failed: bad.wav\n"), std::string::npos) << r.err;
    for (const char* name : {"a", "b", "c"}) {
        auto back = tst::run({TEP_BINARY, d / (std::string(name) + ".aiff"), "-t", "sw", "-"});
        EXPECT_EQ(back.status, 0) << name;
        EXPECT_EQ(back.out.size(), 72717u * 2) << name;
    }
    EXPECT_FALSE(tst::file_exists(d / "bad.aiff"));

    // The job log: a header, then one line per file; column 7 is the exit
    // status, the last column the command.
    auto statuses = [&]() {
        std::map<std::string, std::vector<std::string>> by_file;
        auto lines = lines_of(tst::read_file(d / "convert.log"));
        for (size_t i = 1; i < lines.size(); i++) {
            std::vector<std::string> cols;
            std::istringstream in(lines[i]);
            for (std::string col; std::getline(in, col, '\t');) cols.push_back(col);
            if (cols.size() < 9) continue;
            std::string file = cols[8].substr(4, cols[8].find(' ', 4) - 4); // "tep NAME ..."
            by_file[file].push_back(cols[6]);
        }
        return by_file;
    };
    using runs = std::map<std::string, std::vector<std::string>>;
    EXPECT_EQ(statuses(),
              (runs{{"a.wav", {"0"}}, {"b.wav", {"0"}}, {"c.wav", {"0"}}, {"bad.wav", {"1"}}}));

    // Mend the file and run the same command again: only it runs.
    tst::write_file(d / "bad.wav", hello);
    r = run(command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(tst::file_exists(d / "bad.aiff"));
    EXPECT_EQ(
        statuses(),
        (runs{{"a.wav", {"0"}}, {"b.wav", {"0"}}, {"c.wav", {"0"}}, {"bad.wav", {"1", "0"}}}));

    // The Slurm array: each task converts the file on its line of files.txt,
    // run here one task after another as sbatch would start them.
    tst::write_file(d / "bad.wav", "RIFF\x04\0\0\0WAVE");
    for (const char* name : {"a.aiff", "b.aiff", "c.aiff", "bad.aiff"})
        std::remove((d / name).c_str());
    ASSERT_GE(blocks[1].size(), 1u);
    ASSERT_EQ(run(blocks[1][0]).status, 0); // the list of files
    std::string script;
    for (const auto& line : blocks[2]) script += line + "\n";
    tst::write_file(d / "convert.sh", script);
    auto files = lines_of(tst::read_file(d / "files.txt"));
    ASSERT_EQ(files.size(), 4u);
    for (size_t i = 1; i <= files.size(); i++) {
        r = run("SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " sh convert.sh");
        bool bad = files[i - 1] == "bad.wav";
        EXPECT_EQ(r.status, bad ? 1 : 0) << files[i - 1] << r.err;
        if (bad) {
            EXPECT_NE(r.err.find("tep: failed: bad.wav\n"), std::string::npos) << r.err;
        }
        EXPECT_EQ(tst::file_exists(d / (files[i - 1].substr(0, files[i - 1].size() - 4) + ".aiff")),
                  !bad);
    }
}

} // namespace
