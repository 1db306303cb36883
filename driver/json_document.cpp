#include "driver/json_document.h"

#include <string>

namespace zv::driver {

void DocumentWriter::begin(char bracket) {
    put(std::string_view(&bracket, 1));
    empty_.push_back(true);
}

void DocumentWriter::end(char bracket) {
    const bool empty = empty_.back();
    empty_.pop_back();
    if (!empty) {
        put("\n");
        indent();
    }
    put(std::string_view(&bracket, 1));
}

void DocumentWriter::next(const char* key) {
    put(empty_.back() ? "\n" : ",\n");
    empty_.back() = false;
    indent();
    if (key == nullptr) return;
    put("\"");
    put(key);
    put("\": ");
}

void DocumentWriter::member(const char* key, const json& value) {
    next(key);
    put_value(value);
}

void DocumentWriter::element(const json& value) {
    next();
    put_value(value);
}

void DocumentWriter::put(std::string_view text) {
    good_ = std::fwrite(text.data(), 1, text.size(), file_) == text.size() && good_;
}

void DocumentWriter::put_value(const json& value) {
    // Names and INQUIRY fields may hold bytes that are not UTF-8: they
    // become U+FFFD instead of failing the whole document.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::replace);
    // Its lines after the first move right by the depth it stands at
    // (a newline inside a string is escaped, so every one is a line end).
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        put(std::string_view(text).substr(start, end + 1 - start));
        indent();
    }
    put(std::string_view(text).substr(start));
}

void DocumentWriter::indent() {
    for (std::size_t i = 0; i < empty_.size(); ++i) put("  ");
}

}  // namespace zv::driver
