// "/health" on a drive whose answers do not add up: each such answer is one
// "malformed (...)" line and, in the JSON summary, a null with its reason;
// control bytes of the drive's identity reach neither the report nor the
// terminal, and none of it changes the exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using zv::test::read_file;

const fs::path DATA = ZV_TESTDATA_DIR;

TEST(HealthMalformed, OneLineEachAndNullWithTheReason) {
    const fs::path directory = zv::test::scratch_directory("health_malformed");
    const zv::test::ProcessResult run = zv::test::run_program(
        ZVTAPE_BIN,
        {"/vbus", (DATA / "health_malformed.vbus").string(), "/megs", "1", "/health", "/json", "summary.json"},
        directory);
    EXPECT_EQ(run.exit_status, 0) << run.err;

    const std::string report = read_file(directory / "zvtape.out");
    for (const char* line : {
             "DRIVE VENDOR ID ............. ZE?TROVA\r\n",
             "DRIVE SERIAL NUMBER ......... HU?234ABCD\r\n",
             "BLOCK LIMITS ................ malformed (3 of the 6 bytes arrived)\r\n",
             "WRITE ERROR COUNTERS ........ malformed (parameter 0000h twice)\r\n",
             "SEQUENTIAL ACCESS COUNTERS .. malformed (page length 112, but 48 bytes followed the header)\r\n",
             // After the test the pages add up again: values without a before.
             "DATA BYTES FROM HOST ........ 1048576\r\n",
         })
        EXPECT_NE(report.find(line), std::string::npos) << line;
    EXPECT_EQ(report.find("COMPRESSION RATIO"), std::string::npos);
    // Nothing but printable text and line ends, on the console as in the file.
    for (const std::string* text : {&report, &run.out})
        for (const char c : *text) EXPECT_TRUE((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n') << int(c);

    EXPECT_EQ(zv::test::schema_errors(directory / "summary.json"), "");
    const json summary = json::parse(read_file(directory / "summary.json"));
    const json& before = summary["health"]["before"];
    EXPECT_EQ(before["vendor"], "ZE\nTROVA");  // the JSON keeps the bytes, escaped
    EXPECT_EQ(before["serial"],
              "HU\x1B"
              "234ABCD");
    EXPECT_EQ(before["malformed"], (json{{"block_limits", "3 of the 6 bytes arrived"},
                                         {"write_errors", "parameter 0000h twice"},
                                         {"sequential", "page length 112, but 48 bytes followed the header"}}));
    for (const char* key : {"block_limits", "write_errors", "sequential"}) EXPECT_TRUE(before[key].is_null()) << key;
    EXPECT_FALSE(before["read_errors"].is_null());
    EXPECT_EQ(summary["health"]["after"]["malformed"], (json{{"block_limits", "3 of the 6 bytes arrived"}}));
    EXPECT_EQ(summary["health"]["after"]["sequential"]["bytes_from_host"], 1048576);
    EXPECT_TRUE(summary["health"]["difference"]["sequential"].is_null());
    EXPECT_TRUE(summary["health"]["difference"]["compression_ratio"].is_null());

    // A reason beside a value, or a reason of no words, is refused.
    for (const auto& [name, change] : {
             std::pair<const char*, void (*)(json&)>{
                 "reason beside a value", [](json& s) { s["health"]["after"]["malformed"]["read_errors"] = "odd"; }},
             std::pair<const char*, void (*)(json&)>{
                 "empty reason", [](json& s) { s["health"]["before"]["malformed"]["sequential"] = ""; }},
             std::pair<const char*, void (*)(json&)>{
                 "unknown piece", [](json& s) { s["health"]["before"]["malformed"]["drive"] = "odd"; }},
         }) {
        json broken = summary;
        change(broken);
        zv::test::write_file(directory / "broken.json", broken.dump(2));
        EXPECT_NE(zv::test::schema_errors(directory / "broken.json"), "") << name;
    }
    fs::remove_all(directory);
}

}  // namespace
