// A JSON document written a piece at a time, laid out exactly as
// nlohmann::json's dump(2) lays out the whole document: containers are opened
// and closed here, the values in them are dumped one by one. So a long run's
// document never has to exist in memory at once.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zv::driver {

class DocumentWriter {
public:
    // Keys stay in the order written, so the document reads top-down.
    using json = nlohmann::ordered_json;

    explicit DocumentWriter(std::FILE* file) : file_(file) {}

    // False once a write to the stream failed.
    bool good() const { return good_; }

    // '{' or '[' ...
    void begin(char bracket);
    // ... and its '}' or ']'.
    void end(char bracket);
    // Starts the next member of an object (with its key) or element of an
    // array (key null).
    void next(const char* key = nullptr);
    void member(const char* key, const json& value);
    void element(const json& value);
    // Bytes as they are (the document's final line end).
    void put(std::string_view text);

private:
    void put_value(const json& value);
    void indent();

    std::FILE* file_;
    bool good_ = true;
    std::vector<bool> empty_;  // per open container: nothing in it yet
};

}  // namespace zv::driver
