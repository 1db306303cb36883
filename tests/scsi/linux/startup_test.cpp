// zvtape's start-up on fake sysfs and /dev trees: when the drive is there but
// its node cannot be opened, the access error is followed by a line naming
// the node, why it failed and what to do.
#include <scsi/sg.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "driver/startup.h"
#include "fake_tree.h"
#include "frontend/output/output.h"
#include "scsi/session.h"
#include "stream_text.h"
#include "tape/drive.h"

namespace zv::port {
namespace {

using namespace testing_support;

// Fails the opens of one node from the nth on (the earlier ones succeed).
class LateFailingCalls : public FakeCalls {
public:
    std::string node;
    int fail_from = 0;
    int error = 0;
    int open(const char* path, int flags) override {
        if (fs::path(path).filename() == node && ++seen_ >= fail_from) {
            opens.push_back({path, flags});
            return -error;
        }
        return FakeCalls::open(path, flags);
    }

private:
    int seen_ = 0;
};

class LinuxSgStartup : public ::testing::Test {
protected:
    void TearDown() override { std::remove(output_name.c_str()); }

    // A host 0 with a controller LUN at 0:0:0:0; the case adds the rest.
    std::unique_ptr<FakeTree> new_tree() {
        auto tree = std::make_unique<FakeTree>();
        tree->add_host(0);
        tree->add_device(FakeDevice("0:0:0:0", 12, "sg0"));
        return tree;
    }

    // Runs start-up for SCSI id 0 LUN 1 with opens of the node failing as
    // asked; what it reported, the same on the console and in the output file.
    std::string start(const FakeTree& tree, const char* node, int error, int fail_from = 1,
                      const std::map<std::string, int>& also_failing = {}, int expected_result = -1) {
        frontend::OutputChannels channels;
        std::FILE* console = std::tmpfile();
        std::FILE* error_console = std::tmpfile();
        channels.console = console;
        channels.error_console = error_console;
        LateFailingCalls calls;
        calls.node = node;
        calls.error = error;
        calls.fail_from = fail_from;
        calls.open_errno = also_failing;
        calls.on_ioctl = on_ioctl;

        // The run as the program sets it up before start-up, and its clean-up.
        frontend::TestSettings settings;
        settings.output_file_name = output_name;
        settings.target_id = 0;
        settings.lun = 1;
        driver::Run run(channels, settings);
        run.connect(make_linux_sg_port(tree.sys(), tree.dev(), calls));
        EXPECT_EQ(driver::start_run(run), expected_result);
        opened.clear();
        all_opened.clear();
        for (const FakeCalls::Open& open : calls.opens) {
            std::string name = fs::path(open.path).filename().string();
            all_opened.push_back(name);
            if (name.rfind("sg", 0) == 0) opened.push_back(std::move(name));
        }
        run.clean_up();

        std::FILE* output = std::fopen(output_name.c_str(), "rb");
        const std::string written = output != nullptr ? test::stream_text(output) : "<missing>";
        if (output != nullptr) std::fclose(output);
        std::string shown = test::stream_text(console);
        EXPECT_EQ(written, shown);
        EXPECT_EQ(test::stream_text(error_console), "");
        std::fclose(console);
        std::fclose(error_console);
        return shown;
    }

    // ctest runs the cases side by side, each in a process of its own.
    const std::string output_name = ::testing::TempDir() + "zv_linux_sg_startup_" + std::to_string(getpid()) + ".out";
    std::function<int(int, unsigned long, void*)> on_ioctl = [](int, unsigned long, void*) { return -ENOTTY; };
    std::vector<std::string> opened;      // the sg nodes start-up opened, in order
    std::vector<std::string> all_opened;  // every node it opened, in order
};

const char* const ACCESS_ERROR = "ERROR: unable to access tape drive at SCSI id 0 LUN 1\n";

TEST_F(LinuxSgStartup, TapeNodeThatCannotBeOpenedIsNamedWithItsReason) {
    struct Case {
        const char* what;
        int error;
        const char* reason;
    };
    // clang-format off
    const Case cases[] = {
        {"no permission", EACCES, "permission denied (run as root or join the disk/tape group)"},
        {"held by another process", EBUSY, "device is in use by another process"},
        {"another failure", EIO, "system error 5: Input/output error"},
    };
    // clang-format on
    const std::unique_ptr<FakeTree> tree = new_tree();
    tree->add_device(FakeDevice("0:0:0:1", 1, "sg1").claimed_by("st"));
    tree->add_tape(0, "0:0:0:1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(start(*tree, "nst0", c.error), ACCESS_ERROR + ("  " + tree->dev() + "/nst0: " + c.reason + "\n"));
    }
}

// A drive whose commands this process may not send: the INQUIRY cannot say
// what the drive is, so start-up says that rights are missing, and where,
// instead of calling it a device of type 00.
TEST_F(LinuxSgStartup, MissingRightsAreNamedNotTakenForADeviceType) {
    const std::unique_ptr<FakeTree> tree = new_tree();
    tree->add_device(FakeDevice("0:0:0:1", 1, "sg1"));
    const std::string denied = "permission denied (run as root or join the disk/tape group)";
    // The node's permission bits say no (the adapter names it already), or
    // only its open does (an ACL, a security module).
    EXPECT_EQ(start(*tree, "sg0", EACCES, 1, {{"sg1", EACCES}}),
              ACCESS_ERROR + ("  " + tree->dev() + "/sg1: " + denied + "\n"));
    EXPECT_EQ(start(*tree, "sg1", EACCES), ACCESS_ERROR + ("  " + tree->dev() + "/sg1: " + denied + "\n"));
    // st refuses SG_IO to a process without CAP_SYS_RAWIO, and the tape has
    // no sg node to go through instead.
    const std::unique_ptr<FakeTree> st_tree = new_tree();
    st_tree->add_device(FakeDevice("0:0:0:1", 1).claimed_by("st"));
    st_tree->add_tape(0, "0:0:0:1");
    on_ioctl = [](int, unsigned long request, void*) { return request == SG_IO ? -EPERM : -ENOTTY; };
    EXPECT_EQ(start(*st_tree, "sg0", 0),
              ACCESS_ERROR + ("  " + st_tree->dev() +
                              "/nst0: command refused by the kernel: needs CAP_SYS_RAWIO (run as root)\n"));
}

// Start-up takes no tape of the machine but its own, and that one only when
// its first command goes out: another run that starts on another drive at
// the same moment finds its node free.
TEST_F(LinuxSgStartup, OnlyTheDrivesOwnTapeNodeIsOpened) {
    const std::unique_ptr<FakeTree> tree = new_tree();
    tree->add_device(FakeDevice("0:0:0:1", 1, "sg1").claimed_by("st"));
    tree->add_device(FakeDevice("0:0:0:3", 1, "sg3").claimed_by("st"));
    tree->add_tape(0, "0:0:0:3");
    tree->add_tape(1, "0:0:0:1");
    on_ioctl = [](int, unsigned long request, void* arg) {
        if (request != SG_IO) return -ENOTTY;
        sg_io_hdr_t& header = *static_cast<sg_io_hdr_t*>(arg);
        if (header.cmdp[0] == 0x12 && header.dxfer_len > 0) static_cast<unsigned char*>(header.dxferp)[0] = 0x01;
        return 0;
    };
    // The other drive's node is held: any open of it would fail.
    EXPECT_EQ(start(*tree, "nst0", EBUSY, 1, {}, 0), "");
    EXPECT_EQ(all_opened, (std::vector<std::string>{"nst1", "sg1"}));  // the drive, and its limit asked shared
}

TEST_F(LinuxSgStartup, AdapterWhoseDriveIsHeldNamesTheSgNode) {
    const std::unique_ptr<FakeTree> tree = new_tree();
    tree->add_device(FakeDevice("0:0:0:1", 1, "sg1"));
    EXPECT_EQ(start(*tree, "sg1", EBUSY),
              ACCESS_ERROR + ("  " + tree->dev() + "/sg1: device is in use by another process\n"));
    // A node without permission met first, which alone would not stop the
    // adapter, is not the one named.
    tree->add_device(FakeDevice("0:0:0:0", 8, "sg0"));
    EXPECT_EQ(start(*tree, "sg1", EBUSY, 1, {{"sg0", EACCES}}),
              ACCESS_ERROR + ("  " + tree->dev() + "/sg1: device is in use by another process\n"));
}

// Another zvtape testing the host's other drive holds that drive's node; this
// run's drive is found and claimed all the same, and the other node is left
// alone.
TEST_F(LinuxSgStartup, DriveIsReachedWhileAnotherDriveOfTheHostIsHeld) {
    const std::unique_ptr<FakeTree> tree = new_tree();
    tree->add_device(FakeDevice("0:0:0:1", 1, "sg1"));
    tree->add_device(FakeDevice("0:0:0:2", 1, "sg2"));
    // Every SG_IO answers GOOD; an INQUIRY with a sequential-access device.
    on_ioctl = [](int, unsigned long request, void* arg) {
        if (request != SG_IO) return -ENOTTY;
        sg_io_hdr_t& header = *static_cast<sg_io_hdr_t*>(arg);
        if (header.cmdp[0] == 0x12 && header.dxfer_len > 0) static_cast<unsigned char*>(header.dxferp)[0] = 0x01;
        return 0;
    };
    EXPECT_EQ(start(*tree, "sg2", EBUSY, 1, {}, 0), "");
    EXPECT_EQ(opened, (std::vector<std::string>{"sg1"}));
}

TEST_F(LinuxSgStartup, NoLineWhenNothingButTheDevicesAbsenceIsInTheWay) {
    struct Case {
        const char* what;
        void (*build)(FakeTree&);
    };
    // clang-format off
    const Case cases[] = {
        {"no device at the address", [](FakeTree&) {}},
        {"claimed, but st has no node for it",
         [](FakeTree& t) { t.add_device(FakeDevice("0:0:0:1", 1, "sg1").claimed_by("st")); }},
        {"the tape device that cannot be opened is another drive's",
         [](FakeTree& t) {
             t.add_device(FakeDevice("0:0:0:1", 1, "sg1").claimed_by("st"));
             t.add_device(FakeDevice("0:0:0:2", 1, "sg2").claimed_by("st"));
             t.add_tape(0, "0:0:0:2");
         }},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<FakeTree> tree = new_tree();
        c.build(*tree);
        EXPECT_EQ(start(*tree, "nst0", EACCES), ACCESS_ERROR);
    }
}

}  // namespace
}  // namespace zv::port
