// The streaming writer of the run summary: written a piece at a time, the
// document must read exactly as json::dump(2) prints the whole of it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "driver/json_document.h"

namespace {

using zv::driver::DocumentWriter;
using json = DocumentWriter::json;

// Runs the given writing steps on a DocumentWriter over an anonymous temporary file and returns
// the text they wrote. When good is given, it receives the writer's state right after the steps,
// before the file is read back.
std::string written(const std::function<void(DocumentWriter&)>& write, bool* good = nullptr) {
    std::FILE* file = std::tmpfile();
    DocumentWriter out(file);
    write(out);
    if (good != nullptr) *good = out.good();
    // After the writes the stream position is the length of the text, so ftell sizes the buffer
    // before the rewind. fread then fills it, and the resize keeps only what was actually read.
    std::string text(static_cast<std::size_t>(std::ftell(file)), '\0');
    std::rewind(file);
    text.resize(std::fread(text.data(), 1, text.size(), file));
    std::fclose(file);
    return text;
}

TEST(SummaryDocument, PiecesLaidOutAsTheWholeDocumentDumps) {
    const json nested = {{"a", 1}, {"list", {1, 2.5, "three"}}, {"empty", json::object()}, {"none", nullptr}};
    // Its members are streamed below in the order listed here, so the comparison holds only while
    // DocumentWriter::json dumps an object's members in insertion order.
    const json document = {
        {"text", "line\nbreak \"quoted\""},
        {"nested", nested},
        {"empty_list", json::array()},
        {"empty_object", json::object()},
        {"rows", {nested, json::array(), {{"x", true}}}},
        {"scalars", {false, 0, -1, 1e300}},
    };
    const std::string streamed = written([&](DocumentWriter& out) {
        out.begin('{');
        out.member("text", document["text"]);
        out.member("nested", nested);
        // A key followed by begin and end with nothing between must print as "[]", the same as
        // dump(2) prints an empty array.
        out.next("empty_list");
        out.begin('[');
        out.end(']');
        out.member("empty_object", json::object());
        out.next("rows");
        out.begin('[');
        out.element(nested);  // a whole value inside an open container
        // Between the elements of an array, next takes no key and only separates the one written
        // from the one to come.
        out.next();
        out.begin('[');
        out.end(']');
        out.next();
        out.begin('{');
        out.member("x", true);
        out.end('}');
        out.end(']');
        out.next("scalars");
        out.begin('[');
        for (const json& value : document["scalars"]) out.element(value);
        out.end(']');
        out.end('}');
    });
    EXPECT_EQ(streamed, document.dump(2));
}

TEST(SummaryDocument, EmptyDocumentAndBytesThatAreNotUtf8) {
    EXPECT_EQ(written([](DocumentWriter& out) {
                  // With no members, the braces must stay together as "{}", with no line break
                  // inside.
                  out.begin('{');
                  out.end('}');
              }),
              json::object().dump(2));
    // A drive's name may hold any byte: it becomes U+FFFD, the rest stays.
    EXPECT_EQ(written([](DocumentWriter& out) {
                  out.begin('[');
                  out.element(std::string("AB\xff"));
                  out.end(']');
              }),
              "[\n  \"AB\xef\xbf\xbd\"\n]");
}

TEST(SummaryDocument, FailedWriteIsReported) {
    std::FILE* full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    // Unbuffered, each write goes straight to /dev/full and fails at once. So good() must report
    // the failure before fclose, not only at a final flush.
    std::setvbuf(full, nullptr, _IONBF, 0);
    DocumentWriter out(full);
    out.begin('{');
    out.member("key", "value");
    out.end('}');
    EXPECT_FALSE(out.good());
    std::fclose(full);
}

}  // namespace
