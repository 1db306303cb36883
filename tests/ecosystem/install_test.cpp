// The install tree of this build and its Debian package: what goes where,
// the package's dependencies, and both programs running from an unpacked
// package.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using zv::test::read_file;
using zv::test::run_program;

// The build tree that cmake --install and cpack both read from, so the programs and the generated
// CPack configuration must already exist there when these tests run.
const fs::path BUILD = ZV_BINARY_DIR;

// Relative to the installation prefix.
// clang-format off
const std::vector<std::string> INSTALLED_FILES = {
    "bin/zvtape",
    "bin/zvscan",
    "share/man/man1/zvtape.1.gz",
    "share/man/man1/zvscan.1.gz",
    "share/doc/zvtape/copyright",
    "share/doc/zvtape/changelog.gz",
    "share/doc/zvtape/README.md",
    "share/doc/zvtape/linux.md",
    "share/doc/zvtape/virtual-bus.md",
    "share/doc/zvtape/summary.schema.json",
    "share/doc/zvtape/examples/virtual-lab.vbus",
    "share/doc/zvtape/examples/zvtape.dsc",
};
// clang-format on

bool executable(const fs::path& path) {
    // Value-initialised, and st_mode is only read after stat has returned 0, thanks to the
    // short-circuiting &&.
    struct stat info {};
    // Only a regular file with the execute bit for others counts: a missing path, a directory or a
    // file runnable only by its owner all give false.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH) != 0;
}

// The contents of a file gzipped without a name or time stamp, so that the
// same source always gives the same bytes.
std::string gunzip_reproducible(const fs::path& gzipped, const fs::path& scratch) {
    const std::string bytes = read_file(gzipped);
    // A gzip header is 10 bytes long; a shorter file is reported and yields an empty string, so
    // the substr calls below never read past the end.
    EXPECT_GE(bytes.size(), 10u) << gzipped;
    if (bytes.size() < 10) return {};
    // Bytes 0 to 2 are the gzip magic 1f 8b and method 8 (deflate); byte 3 holds the flags, whose
    // 08h bit means an original file name follows the header.
    EXPECT_EQ(bytes.substr(0, 3), std::string("\x1f\x8b\x08", 3)) << gzipped;
    EXPECT_EQ(bytes[3] & 0x08, 0) << gzipped << ": holds a file name";
    // Bytes 4 to 7 are the modification time; all four zero means none is stored, so rebuilding
    // the same page gives the same archive bytes.
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << gzipped << ": holds a time stamp";
    // The gzip tool does the decompression: -d with -c writes the contents to standard output,
    // which run_program captures as out.
    const zv::test::ProcessResult unpacked = run_program("gzip", {"-dc", gzipped.string()}, scratch);
    EXPECT_EQ(unpacked.exit_status, 0) << unpacked.err;
    return unpacked.out;
}

// The manual pages, gzipped, hold the pages of the source tree, and man
// finds them below the prefix; the Debian changelog is gzipped the same way.
void check_gzipped_files(const fs::path& prefix) {
    // One scratch directory serves all three decompressions and the man lookup; only EXPECT checks
    // follow, so the removal at the end is always reached.
    const fs::path scratch = zv::test::scratch_directory("manual_pages");
    for (const char* page : {"zvtape.1", "zvscan.1"}) {
        const fs::path gzipped = prefix / "share/man/man1" / (std::string(page) + ".gz");
        // The decompressed page must equal its source in docs/man byte for byte, even if the
        // header checks above already failed.
        EXPECT_EQ(gunzip_reproducible(gzipped, scratch), read_file(fs::path(ZV_SOURCE_DIR) / "docs/man" / page))
            << gzipped;
    }
    EXPECT_EQ(gunzip_reproducible(prefix / "share/doc/zvtape/changelog.gz", scratch),
              read_file(fs::path(ZV_SOURCE_DIR) / "packaging/changelog"));
    // The lookup is skipped when man is not on PATH, so the rest of the check still runs on
    // systems without it.
    if (zv::test::tool_exists("man")) {
        const fs::path manual = prefix / "share/man";
        // -w prints where each page would be found instead of showing it, and -M limits the search
        // to the installed tree, so the output must be the two gzipped paths, one per line, in the
        // order asked.
        const zv::test::ProcessResult found =
            run_program("man", {"-w", "-M", manual.string(), "zvtape", "zvscan"}, scratch);
        EXPECT_EQ(found.exit_status, 0) << found.err;
        EXPECT_EQ(found.out,
                  (manual / "man1/zvtape.1.gz").string() + "\n" + (manual / "man1/zvscan.1.gz").string() + "\n");
    }
    fs::remove_all(scratch);
}

// The Debian copyright file (machine-readable format) carries LICENSE: its
// copyright line and its text, indented, with " ." for an empty line.
void check_copyright(const fs::path& prefix) {
    const std::string copyright = read_file(prefix / "share/doc/zvtape/copyright");
    const std::string license = read_file(fs::path(ZV_SOURCE_DIR) / "LICENSE");
    // rfind from position 0 can only match at the very start, so this returns 0 exactly when the
    // file begins with the Format line.
    EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
        << copyright;
    const std::string holder_line = "Copyright (c) ";
    const std::size_t holder = license.find(holder_line);
    // ASSERT returns from this void helper at once, so the substr calls below never work from
    // npos.
    ASSERT_NE(holder, std::string::npos);
    const std::size_t holder_end = license.find('\n', holder);
    const std::size_t holder_start = holder + holder_line.size();
    const std::string holder_text = license.substr(holder_start, holder_end - holder_start);
    EXPECT_NE(copyright.find("\nFiles: *\nCopyright: " + holder_text + "\nLicense: Expat\n"), std::string::npos)
        << copyright;
    // Builds the Debian form of the license body: each line is indented by one space and an empty
    // line becomes " .", so "A\n\nB" turns into " A\n .\n B\n".
    std::string text;
    std::istringstream lines(license.substr(license.find_first_not_of('\n', holder_end)));
    std::string line;
    while (std::getline(lines, line)) text += line.empty() ? " .\n" : " " + line + "\n";
    // The indented body must follow the License: Expat line directly, as that field's continuation
    // lines.
    EXPECT_NE(copyright.find("License: Expat\n" + text), std::string::npos) << copyright;
    // Keeps the check above from passing on an empty LICENSE body: the text must contain the Expat
    // permission grant.
    EXPECT_NE(text.find("Permission is hereby granted"), std::string::npos);
}

// Both programs, run from prefix: their versions, and a short test and a
// scan on the installed sample virtual bus.
void check_programs_run(const fs::path& prefix) {
    const fs::path scratch = zv::test::scratch_directory("run_installed");
    // Each program is run by its path under prefix, so the installed copy is tested; the whole
    // version output is matched, banner line included.
    const zv::test::ProcessResult tape_version = run_program((prefix / "bin/zvtape").string(), {"--version"}, scratch);
    EXPECT_EQ(tape_version.exit_status, 0);
    EXPECT_EQ(tape_version.out, "-- ZV TAPE DRIVE TEST PROGRAM V1.57CV --\nzvtape 1.57\n");
    const zv::test::ProcessResult scan_version = run_program((prefix / "bin/zvscan").string(), {"--version"}, scratch);
    EXPECT_EQ(scan_version.exit_status, 0);
    EXPECT_EQ(scan_version.out, "-- ZENTROVA SCSI HOST ADAPTER SCAN PROGRAM V1.00 (Win32) --\nzvscan 1.00\n");

    // The sample bus from the installed examples drives a 1 MB run, whose report zvtape.out lands
    // in the scratch directory and must name the virtual drive.
    const std::string lab = (prefix / "share/doc/zvtape/examples/virtual-lab.vbus").string();
    const zv::test::ProcessResult run =
        run_program((prefix / "bin/zvtape").string(), {"/vbus", lab, "/megs", "1"}, scratch);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_NE(read_file(scratch / "zvtape.out").find("DRIVE PRODUCT ID ............ VIRTUAL TAPE"), std::string::npos);
    // zvscan is checked only on its console output, which must list the same virtual drive.
    const zv::test::ProcessResult scan = run_program((prefix / "bin/zvscan").string(), {"/vbus", lab}, scratch);
    EXPECT_EQ(scan.exit_status, 0) << scan.err;
    EXPECT_NE(scan.out.find("VIRTUAL TAPE"), std::string::npos);
    fs::remove_all(scratch);
}

TEST(Install, TreeHoldsProgramsManualPagesDocsAndExamples) {
    // The scratch directory serves both as install prefix and as the working directory of cmake
    // --install.
    const fs::path prefix = zv::test::scratch_directory("install");
    const zv::test::ProcessResult install =
        run_program(ZV_CMAKE_COMMAND, {"--install", BUILD.string(), "--prefix", prefix.string()}, prefix);
    // Without an install tree every later check would fail, so the test stops here.
    ASSERT_EQ(install.exit_status, 0) << install.out << install.err;
    for (const std::string& file : INSTALLED_FILES) EXPECT_TRUE(fs::is_regular_file(prefix / file)) << file;
    // The loop above checks only that the files exist; both programs must also be executable by
    // others.
    EXPECT_TRUE(executable(prefix / "bin/zvtape"));
    EXPECT_TRUE(executable(prefix / "bin/zvscan"));
    // Every document of the source tree goes along, as it is.
    for (const auto& entry : fs::directory_iterator(fs::path(ZV_SOURCE_DIR) / "docs")) {
        // Only .md files are compared here; the man directory is covered by check_gzipped_files
        // and the schema by the comparison below.
        if (entry.path().extension() != ".md") continue;
        const fs::path installed = prefix / "share/doc/zvtape" / entry.path().filename();
        EXPECT_EQ(read_file(installed), read_file(entry.path())) << installed;
    }
    EXPECT_EQ(read_file(prefix / "share/doc/zvtape/summary.schema.json"),
              read_file(fs::path(ZV_SOURCE_DIR) / "docs/summary.schema.json"));
    // These helpers take the prefix as a parameter so the package test can repeat them on the
    // unpacked .deb's usr directory.
    check_gzipped_files(prefix);
    check_copyright(prefix);
    check_programs_run(prefix);
    fs::remove_all(prefix);
}

// Each manual page has the sections an operator looks for, and zvtape(1)
// names every option of the help screen.
TEST(Install, ManualPagesCoverEveryOption) {
    // The source pages are read, not installed ones, so this test needs no install step.
    const std::string tape = read_file(fs::path(ZV_SOURCE_DIR) / "docs/man/zvtape.1");
    const std::string scan = read_file(fs::path(ZV_SOURCE_DIR) / "docs/man/zvscan.1");
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH OPTIONS", ".SH EXIT STATUS", ".SH FILES",
                                ".SH VIRTUAL BUS", ".SH PERMISSIONS", ".SH EXAMPLES"}) {
        EXPECT_NE(tape.find(section), std::string::npos) << "zvtape.1: " << section;
        EXPECT_NE(scan.find(section), std::string::npos) << "zvscan.1: " << section;
    }
    // zvtape.1 must also name both files zvtape.out and zvtape.dsc.
    for (const char* file : {"zvtape.out", "zvtape.dsc"}) EXPECT_NE(tape.find(file), std::string::npos) << file;

    const fs::path scratch = zv::test::scratch_directory("help_options");
    const zv::test::ProcessResult help = run_program(ZVTAPE_BIN, {"--help"}, scratch);
    std::istringstream lines(help.out);
    std::string line;
    int options = 0;
    while (std::getline(lines, line)) {
        // Only help lines beginning with two spaces and a slash are option lines.
        if (line.rfind("  /", 0) != 0) continue;
        // The option runs from the slash to the first space or tab, so "  /megs n ..." gives
        // "/megs"; with neither present, npos - 2 is still huge and substr takes the rest of the
        // line.
        const std::string option = line.substr(2, line.find_first_of(" \t", 2) - 2);
        ++options;
        EXPECT_NE(tape.find(option), std::string::npos) << "zvtape.1 lacks " << option;
    }
    // The count pins the help screen: adding or dropping an option changes it from 28 and forces a
    // look at the manual page.
    EXPECT_EQ(options, 28);
    // In roff source a hyphen is written \-, so --help appears as \-\-help; the C++ literals
    // double each backslash.
    for (const char* option : {"\\-\\-help", "\\-h", "\\-\\-version"}) {
        EXPECT_NE(tape.find(option), std::string::npos) << option;
        EXPECT_NE(scan.find(option), std::string::npos) << option;
    }
    fs::remove_all(scratch);
}

// Reads one control field of the package with dpkg-deb --field and strips the trailing newlines it
// prints, so the value compares as plain text.
std::string field(const fs::path& package, const std::string& name) {
    const zv::test::ProcessResult result =
        run_program("dpkg-deb", {"--field", package.string(), name}, package.parent_path());
    std::string value = result.out;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

TEST(Package, DebianPackageInstallsAndRuns) {
    // A missing dpkg tool skips the test instead of failing it.
    for (const char* tool : {"dpkg-deb", "dpkg-shlibdeps", "dpkg-query"}) {
        if (!zv::test::tool_exists(tool)) GTEST_SKIP() << tool << " is not installed (Debian package dpkg-dev)";
    }
    const fs::path work = zv::test::scratch_directory("package");
    // cpack reads the configuration the build generated and, through -B, writes the package into
    // the scratch directory.
    const zv::test::ProcessResult cpack =
        run_program(ZV_CPACK_COMMAND,
                    {"-G", "DEB", "--config", (BUILD / "CPackConfig.cmake").string(), "-B", work.string()}, BUILD);
    ASSERT_EQ(cpack.exit_status, 0) << cpack.out << cpack.err;
    // The file name follows name_version_architecture.deb, matching the field checks below.
    const fs::path package = work / "zvtape_1.57_amd64.deb";
    ASSERT_TRUE(fs::exists(package)) << cpack.out;

    EXPECT_EQ(field(package, "Package"), "zvtape");
    EXPECT_EQ(field(package, "Version"), "1.57");
    // The changelog's latest entry is this version.
    const std::string changelog = read_file(fs::path(ZV_SOURCE_DIR) / "packaging/changelog");
    // The changelog must begin with "zvtape (" plus the packaged version and a space, so the
    // newest entry, which comes first, is this version.
    EXPECT_EQ(changelog.rfind("zvtape (" + field(package, "Version") + ") ", 0), 0u) << changelog;
    EXPECT_EQ(field(package, "Architecture"), "amd64");
    // The dependencies come from the programs themselves: the C and C++
    // runtimes and libsgutils2 (its package is named after its soname, so
    // only the start is fixed), each installed here.
    const std::string depends = field(package, "Depends");
    // Splits Depends at commas and keeps only each package name: leading spaces are dropped and
    // the name ends at the first space or parenthesis, so "libc6 (>= ...)" gives "libc6".
    std::vector<std::string> names;
    std::istringstream entries(depends);
    std::string entry;
    while (std::getline(entries, entry, ',')) {
        entry.erase(0, entry.find_first_not_of(' '));
        names.push_back(entry.substr(0, entry.find_first_of(" (")));
    }
    for (const char* needed : {"libc6", "libstdc++6"}) {
        EXPECT_NE(std::find(names.begin(), names.end(), needed), names.end()) << depends;
    }
    // Only the prefix "libsgutils2-" is required, because the rest of the package name follows the
    // library's soname.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.rfind("libsgutils2-", 0) == 0;
    })) << depends;
    // dpkg-query prints exactly "install ok installed" for an installed package; anything else,
    // including nothing for an unknown name, fails.
    for (const std::string& name : names) {
        const zv::test::ProcessResult installed =
            run_program("dpkg-query", {"--show", "--showformat=${Status}", name}, work);
        EXPECT_EQ(installed.out, "install ok installed") << name;
    }

    // The listing shows each entry with its owner and a path under ./usr/, because the package
    // installs below /usr.
    const zv::test::ProcessResult contents = run_program("dpkg-deb", {"--contents", package.string()}, work);
    for (const std::string& file : INSTALLED_FILES) {
        // The leading space and the trailing newline make the match cover the whole path, so
        // bin/zvtape is not satisfied by a longer name that starts with it.
        EXPECT_NE(contents.out.find(" ./usr/" + file + "\n"), std::string::npos) << file;
    }
    // Owned by root whoever built it; no test program slipped in.
    std::istringstream listing(contents.out);
    // Every listed entry, directories included, must be owned by root/root.
    std::string line;
    while (std::getline(listing, line)) EXPECT_NE(line.find(" root/root "), std::string::npos) << line;
    // No listed path may contain "tests_".
    EXPECT_EQ(contents.out.find("tests_"), std::string::npos);

    // -x extracts only the files, without running maintainer scripts or touching the dpkg
    // database; the same checks as for the install tree then run on its usr directory.
    const fs::path root = work / "root";
    const zv::test::ProcessResult unpack = run_program("dpkg-deb", {"-x", package.string(), root.string()}, work);
    ASSERT_EQ(unpack.exit_status, 0) << unpack.err;
    check_gzipped_files(root / "usr");
    check_copyright(root / "usr");
    check_programs_run(root / "usr");
    fs::remove_all(work);
}

}  // namespace
