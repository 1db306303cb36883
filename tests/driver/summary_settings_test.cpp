// The settings in the run summary: made from the table of options, held to
// the published schema, and written as they always were.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "driver/summary.h"
#include "frontend/option_table.h"
#include "frontend/options.h"
#include "tape/dsc_config.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The JSON settings' keys as the table makes them, in their order.
std::vector<std::string> table_keys() {
    const zv::frontend::TestSettings settings;
    std::vector<std::string> keys;
    // Each member is a key and value pair, taken in the order the table writes them.
    for (const auto& member : zv::frontend::json_settings({settings, false})) keys.emplace_back(member.first);
    return keys;
}

TEST(SummarySettings, SchemaAndTableNameTheSameMembersInTheSameOrder) {
    // ordered_json keeps the schema's properties in file order, which the comparison of required
    // with the table's keys depends on.
    const json schema = json::parse(read_text(fs::path(ZV_SOURCE_DIR) / "docs" / "summary.schema.json"));
    const json& settings = schema["$defs"]["settings"];
    std::vector<std::string> properties;
    for (const auto& property : settings["properties"].items()) properties.push_back(property.key());
    const std::vector<std::string> required = settings["required"].get<std::vector<std::string>>();
    const std::vector<std::string> keys = table_keys();

    // The table and the schema must name the same set of members.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
              std::set<std::string>(properties.begin(), properties.end()));
    // A key given twice would shrink the set, so equal sizes mean no duplicate.
    EXPECT_EQ(keys.size(), std::set<std::string>(keys.begin(), keys.end()).size()) << "a key twice in the table";
    // Every member is always written: the schema requires them all, in the
    // order the document has them.
    EXPECT_EQ(required, keys);
    // With additionalProperties false, the schema refuses any member it does not name.
    EXPECT_EQ(settings["additionalProperties"], false);
}

TEST(SummarySettings, PlacesAreOneToEachMember) {
    std::set<unsigned> places;
    std::size_t members = 0;
    for (const zv::frontend::OptionEntry& entry : zv::frontend::option_table()) {
        for (const zv::frontend::JsonSetting& member : entry.json) {
            // An entry whose json member has a null key writes nothing and is skipped.
            if (member.key == nullptr) continue;
            ++members;
            places.insert(member.place);
            EXPECT_NE(member.value, nullptr) << member.key;
        }
    }
    EXPECT_EQ(places.size(), members);
    // Distinct places whose largest is one less than their count must be exactly 0 to members-1.
    // For example, 3 members at places 0, 1 and 2 give a set of 3 and 2 + 1 = 3.
    EXPECT_EQ(*places.rbegin() + 1, members);
}

class SummarySettingsRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zv-summary-settings-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The settings member of the summary of a run with these options.
    std::string settings_of(std::vector<std::string> args, bool dsc_loaded) {
        // The program name goes first, and /json with a file in the scratch directory goes last,
        // so every run writes a summary.
        args.insert(args.begin(), "zvtape");
        args.insert(args.end(), {"/json", (dir_ / "summary.json").string()});
        std::vector<char*> pointers;
        pointers.reserve(args.size());
        // The pointers point into the strings of args, which lives until parse and settings() are
        // done.
        for (std::string& arg : args) pointers.push_back(arg.data());
        zv::frontend::OutputChannels channels;
        zv::frontend::OptionParser parser(channels);
        // Every option list given here must parse without error.
        EXPECT_EQ(parser.parse(static_cast<int>(pointers.size()), pointers.data()), 0);
        const zv::frontend::TestSettings settings = parser.settings();
        zv::tape::DriveStatusConfig status_config;
        // drive_status_config_loaded in the settings comes from this flag, not from the options.
        status_config.loaded = dsc_loaded;
        zv::driver::summary::Summary summary(settings, status_config, channels);
        summary.begin_run();
        EXPECT_EQ(summary.write(zv::driver::summary::Outcome::completed, 0), 0);
        // The settings member is dumped with an indent of 2 and compared as text, so member order
        // matters as well as values.
        return json::parse(read_text(dir_ / "summary.json"))["settings"].dump(2);
    }

    fs::path dir_;
};

TEST_F(SummarySettingsRun, DefaultsAndEveryOptionWrittenAsBefore) {
    // clang-format off
    const json defaults = {
        {"output_file", "zvtape.out"}, {"output_file_mode", "create"}, {"cdb_list_file", nullptr},
        {"data_pattern", "null"}, {"random_repeat", false}, {"pattern_file", nullptr},
        {"host_adapter", 0}, {"bus", 0}, {"target_id", 2}, {"lun", 0}, {"density_code", 0}, {"iterations", 1},
        {"data_amount_mb", 128.0}, {"status_interval_mb", nullptr}, {"logical_block_size", 1024},
        {"block_size_from_mode_sense", false}, {"max_transfer_length", 65536},
        {"drive_status_config_loaded", false}, {"dsc_delay_ms", 0}, {"unload_reload", false},
        {"virtual_bus_file", nullptr}, {"device_path", nullptr}, {"dump_bytes", nullptr},
        {"compressible_ratio", nullptr}, {"compression", nullptr}, {"json_lines_file", nullptr},
        {"metrics_file", nullptr},
    };
    const json given = {
        {"output_file", "run.out"}, {"output_file_mode", "append"}, {"cdb_list_file", "cdb.txt"},
        {"data_pattern", "random"}, {"random_repeat", true}, {"pattern_file", nullptr},
        {"host_adapter", 1}, {"bus", 2}, {"target_id", 3}, {"lun", 4}, {"density_code", 0x4A}, {"iterations", 7},
        {"data_amount_mb", 10.0}, {"status_interval_mb", 5.0}, {"logical_block_size", 512},
        {"block_size_from_mode_sense", true}, {"max_transfer_length", 0x8000},
        {"drive_status_config_loaded", true}, {"dsc_delay_ms", 500}, {"unload_reload", true},
        {"virtual_bus_file", "bus.vbus"}, {"device_path", nullptr}, {"dump_bytes", 256},
        {"compressible_ratio", nullptr}, {"compression", "on"}, {"json_lines_file", "run.jsonl"},
        {"metrics_file", (dir_ / "run.prom").string()},
    };
    // clang-format on
    EXPECT_EQ(settings_of({}, false), defaults.dump(2));
    // Later options win: /drand after /dfile leaves pattern_file null. /lbsize given twice sets
    // both block_size_from_mode_sense and 512. 4Ah becomes 74, 0x8000 becomes 32768, and the 500
    // after /dsc's label becomes dsc_delay_ms.
    std::vector<std::string> every = {"/dfile",  "p.dat", "/afile",  "run.out",  "/cfile", "cdb.txt", "/drand", "r",
                                      "/hanum",  "1",     "/bus",    "2",        "/tid",   "3",       "/lun",   "4",
                                      "/den",    "4Ah",   "/loop",   "7",        "/megs",  "10",      "/sdint", "5",
                                      "/lbsize", "ms",    "/lbsize", "512",      "/maxtl", "0x8000",  "/dsc",   "LABEL",
                                      "500",     "/uld",  "/vbus",   "bus.vbus", "/dump",  "/health", "/comp",  "on"};
    every.insert(every.end(), {"/jsonl", "run.jsonl", "/prom", (dir_ / "run.prom").string()});
    EXPECT_EQ(settings_of(every, true), given.dump(2));
    json with_file = defaults;
    // /dfile after /drand wins, so the pattern is user_file with its name.
    with_file["data_pattern"] = "user_file";
    with_file["pattern_file"] = "p.dat";
    with_file["device_path"] = "/dev/nst0";
    with_file["dump_bytes"] = 100;
    with_file["compression"] = "off";
    EXPECT_EQ(settings_of({"/drand", "/dfile", "p.dat", "/dev", "/dev/nst0", "/dump", "100", "/comp", "off"}, false),
              with_file.dump(2));
    // The ratio only while "/dcomp" is the pattern in force.
    json compressible = defaults;
    compressible["data_pattern"] = "compressible";
    compressible["compressible_ratio"] = 2.5;
    // /dcomp given last makes the pattern compressible and replaces the pattern file, so
    // pattern_file is null and the ratio is written.
    EXPECT_EQ(settings_of({"/dfile", "p.dat", "/dcomp", "2.5"}, false), compressible.dump(2));
    json random = defaults;
    random["data_pattern"] = "random";
    // /drand after /dcomp makes the pattern random, and the ratio goes back to null.
    EXPECT_EQ(settings_of({"/dcomp", "2.5", "/drand"}, false), random.dump(2));
}

}  // namespace
