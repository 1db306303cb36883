// Where the run summary goes: the file target writer, on each kind of thing
// a name can lead to, in a fresh directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "frontend/output/file_target.h"

namespace {

namespace fs = std::filesystem;
using zv::frontend::FileTargetKind;
using zv::frontend::find_file_target;
using zv::frontend::write_file_target;

// Every writing callback puts this content, so each test can compare the target byte for byte.
const std::string DOCUMENT = "{\n  \"a\": 1\n}\n";

// The writing callback returns true only when fputs reports success; that result is how
// write_file_target learns whether the content went out.
bool put_document(std::FILE* file) { return std::fputs(DOCUMENT.c_str(), file) >= 0; }

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class FileTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place and creates a directory with a unique name, so each
        // test starts in an empty directory of its own.
        char pattern[] = "/tmp/zv-file-target-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Nothing but the names given is left in the directory (no temporary file).
    void expect_only(std::initializer_list<const char*> names) {
        std::size_t count = 0;
        // Every entry must be one of the names, and the count must equal the number of names. With
        // distinct names, the directory holds exactly those, and any leftover temporary file fails
        // the test.
        for (const auto& entry : fs::directory_iterator(dir_)) {
            ++count;
            EXPECT_NE(std::find_if(names.begin(), names.end(),
                                   [&](const char* name) { return entry.path().filename() == name; }),
                      names.end())
                << entry.path();
        }
        EXPECT_EQ(count, names.size());
    }

    fs::path dir_;
};

TEST_F(FileTargetTest, NewAndExistingRegularFiles) {
    const fs::path path = dir_ / "summary.json";
    // A name that does not exist yet is already classed as a file target.
    EXPECT_EQ(find_file_target(path).kind, FileTargetKind::file);
    ASSERT_EQ(write_file_target(path, put_document), 0);
    EXPECT_EQ(contents(path), DOCUMENT);

    // An existing file is replaced whole and keeps its mode.
    std::ofstream(path) << "an older and much longer document";
    ::chmod(path.c_str(), 0640);
    // The short document replacing a longer one shows that none of the old content is left as a
    // tail. The mode check shows the new file took 0640 from the file it replaced.
    ASSERT_EQ(write_file_target(path, put_document), 0);
    EXPECT_EQ(contents(path), DOCUMENT);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    expect_only({"summary.json"});
}

TEST_F(FileTargetTest, FailedContentLeavesTheOldFileAndNoTemporary) {
    const fs::path path = dir_ / "summary.json";
    std::ofstream(path) << "old";
    // A callback that writes and then returns false, and one that throws, both give -1. Neither
    // may change the old file or leave anything beside it.
    EXPECT_EQ(write_file_target(path, [](std::FILE* file) { return put_document(file) && false; }), -1);
    EXPECT_EQ(write_file_target(path, [](std::FILE*) -> bool { throw std::bad_alloc(); }), -1);
    EXPECT_EQ(contents(path), "old");
    expect_only({"summary.json"});
}

TEST_F(FileTargetTest, SymbolicLinksAreFollowedAndStay) {
    fs::create_directory(dir_ / "real");
    const fs::path target = dir_ / "real" / "summary.json";
    std::ofstream(target) << "old";
    fs::create_symlink("real/summary.json", dir_ / "link.json");
    ASSERT_EQ(write_file_target(dir_ / "link.json", put_document), 0);
    // Writing through the link changes the file it points to. The link itself stays a link and is
    // not replaced by a regular file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link.json"));
    EXPECT_EQ(contents(target), DOCUMENT);

    // A dangling link: the file is made where it points.
    fs::create_symlink("real/new.json", dir_ / "dangling.json");
    ASSERT_EQ(write_file_target(dir_ / "dangling.json", put_document), 0);
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.json"));
    EXPECT_EQ(contents(dir_ / "real" / "new.json"), DOCUMENT);

    // A loop of links leads nowhere.
    fs::create_symlink("loop_b", dir_ / "loop_a");
    fs::create_symlink("loop_a", dir_ / "loop_b");
    // Each link points at the other, so resolving never reaches a file; finding refuses it and
    // writing gives -1.
    EXPECT_EQ(find_file_target(dir_ / "loop_a").kind, FileTargetKind::refused);
    EXPECT_EQ(write_file_target(dir_ / "loop_a", put_document), -1);
}

TEST_F(FileTargetTest, DirectoryIsRefusedUntouched) {
    fs::create_directory(dir_ / "summary.json");
    EXPECT_EQ(find_file_target(dir_ / "summary.json").kind, FileTargetKind::refused);
    // A directory at the name gives -1; it stays empty, and no temporary file is left beside it.
    EXPECT_EQ(write_file_target(dir_ / "summary.json", put_document), -1);
    EXPECT_TRUE(fs::is_directory(dir_ / "summary.json"));
    EXPECT_TRUE(fs::is_empty(dir_ / "summary.json"));
    expect_only({"summary.json"});
}

TEST_F(FileTargetTest, FifoIsWrittenToItsReader) {
    const fs::path path = dir_ / "summary.fifo";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    EXPECT_EQ(find_file_target(path).kind, FileTargetKind::stream);
    std::string received;
    // Opening a FIFO for writing blocks until a reader opens it, so the reader runs on its own
    // thread. It reads until the writer closes its end.
    std::thread reader([&] { received = contents(path); });
    const int result = write_file_target(path, put_document);
    reader.join();
    // Both checks come after join, so received holds everything the reader saw.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(received, DOCUMENT);
    // Still the FIFO: nothing was renamed onto it.
    EXPECT_TRUE(fs::is_fifo(path));
    expect_only({"summary.fifo"});
}

TEST_F(FileTargetTest, CharacterDeviceIsWrittenDirectly) {
    // A character device is classed as a stream, like the FIFO, and is written in place.
    EXPECT_EQ(find_file_target("/dev/null").kind, FileTargetKind::stream);
    EXPECT_EQ(write_file_target("/dev/null", put_document), 0);
    // A device that fails the write fails the document.
    if (fs::exists("/dev/full")) {
        // Whether the failure of /dev/full shows in fputs or only when the stream is flushed or
        // closed, the whole write must give -1.
        EXPECT_EQ(write_file_target("/dev/full", put_document), -1);
    }
}

}  // namespace
