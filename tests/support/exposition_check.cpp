/*
 * Checks text against the Prometheus text exposition grammar and reports every fault found, each
 * with its line number. exposition_errors splits the text into lines and feeds them in order to
 * one Checker, which keeps state across lines: each family's TYPE, which families have HELP, which
 * have samples, which have finished their run of samples, and every series seen. Comment lines add
 * to that state and sample lines are checked against it. So HELP and TYPE must precede a family's
 * samples, and those samples must be consecutive. Checking goes on after a fault.
 */
#include "exposition_check.h"

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zv::test {

namespace {

// Each pattern is used with regex_match and must cover the whole text; FLOAT_VALUE takes forms
// such as "1", "1.", ".5", "2e-3", "NaN" and "+Inf".
const std::regex METRIC_NAME("[a-zA-Z_:][a-zA-Z0-9_:]*");
const std::regex LABEL_NAME("[a-zA-Z_][a-zA-Z0-9_]*");
const std::regex FLOAT_VALUE("[+-]?([0-9]+(\\.[0-9]*)?|\\.[0-9]+)([eE][+-]?[0-9]+)?|NaN|[+-]Inf");
const std::regex TIMESTAMP("-?[0-9]+");
const std::set<std::string> TYPES = {"counter", "gauge", "histogram", "summary", "untyped"};

bool matches(const std::string& text, const std::regex& pattern) { return std::regex_match(text, pattern); }

// The family a sample belongs to: its own name, or for a histogram or a
// summary the name without the suffix of its parts.
std::string family_of(const std::string& name, const std::map<std::string, std::string>& types) {
    // An exact TYPE wins; otherwise a suffix is stripped only when the rest is typed histogram or
    // summary, so "req_bucket" is in family "req" when "req" is a histogram, but is its own family
    // when "req" is a gauge.
    if (types.count(name) != 0) return name;
    for (const char* suffix : {"_bucket", "_count", "_sum"}) {
        const std::string_view end(suffix);
        // Requiring the name to be longer than the suffix keeps the base non-empty.
        if (name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0) {
            std::string base = name.substr(0, name.size() - end.size());
            const auto type = types.find(base);
            if (type != types.end() && (type->second == "histogram" || type->second == "summary")) return base;
        }
    }
    return name;
}

class Checker {
public:
    // Faults raised while this line is handled carry number_; an empty line is skipped without
    // checks.
    void line(unsigned number, const std::string& text) {
        number_ = number;
        if (text.empty()) return;
        if (text[0] == '#') {
            comment(text);
        } else {
            sample(text);
        }
    }
    std::string errors() const { return errors_.str(); }
    // fault returns void so void members can end with return fault(...); refuse returns false so
    // parse_labels can end the same way.
    void fault(const std::string& what) { errors_ << "line " << number_ << ": " << what << "\n"; }
    bool refuse(const std::string& what) {
        fault(what);
        return false;
    }

private:
    void comment(const std::string& text) {
        std::istringstream words(text);
        std::string hash;
        std::string keyword;
        std::string name;
        // Words split at whitespace, so "#HELP" or any keyword other than HELP and TYPE makes a
        // plain comment that is not checked.
        words >> hash >> keyword;
        if (hash != "#" || (keyword != "HELP" && keyword != "TYPE")) return;  // a plain comment
        words >> name;
        if (!matches(name, METRIC_NAME)) return fault("bad metric name \"" + name + "\"");
        // A HELP or TYPE of a family that already has samples is reported but still recorded.
        if (sampled_.count(name) != 0) fault("# " + keyword + " of " + name + " after its samples");
        std::string rest;
        std::getline(words, rest);
        // Only the one blank after the name is dropped; any further blanks belong to the text.
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        if (keyword == "HELP") {
            if (!helped_.insert(name).second) fault("second # HELP of " + name);
            for (std::size_t i = 0; i < rest.size(); ++i) {
                if (rest[i] != '\\') continue;
                // Only a doubled backslash or backslash-n is allowed; the first bad escape is
                // reported once and the rest of the text goes unchecked.
                if (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != 'n')) {
                    fault("bad escape in # HELP of " + name);
                    break;
                }
                ++i;
            }
            return;
        }
        // The type must equal an entry of TYPES exactly, so a trailing blank makes it bad; a
        // second TYPE is reported and replaces the first.
        if (TYPES.count(rest) == 0) fault("bad type \"" + rest + "\" of " + name);
        if (types_.count(name) != 0) fault("second # TYPE of " + name);
        types_[name] = rest;
    }

    void sample(const std::string& text) {
        std::size_t at = 0;
        while (at < text.size() && text[at] != '{' && text[at] != ' ') ++at;
        const std::string name = text.substr(0, at);
        if (!matches(name, METRIC_NAME)) return fault("bad metric name \"" + name + "\"");
        std::map<std::string, std::string> labels;
        if (at < text.size() && text[at] == '{') {
            ++at;
            if (!parse_labels(text, at, labels)) return;
        }
        if (at >= text.size() || text[at] != ' ') return fault("no blank before the value of " + name);
        std::istringstream rest(text.substr(at + 1));
        std::string value;
        std::string timestamp;
        std::string extra;
        // Extra blanks between fields pass because >> skips whitespace; with no timestamp it stays
        // empty and is not checked.
        rest >> value >> timestamp >> extra;
        if (!matches(value, FLOAT_VALUE)) fault("bad value \"" + value + "\" of " + name);
        if (!timestamp.empty() && !matches(timestamp, TIMESTAMP)) fault("bad timestamp of " + name);
        if (!extra.empty()) fault("more after the value of " + name);

        const std::string family = family_of(name, types_);
        if (types_.count(family) == 0) fault("sample of " + name + " without its # TYPE before it");
        // A change of family closes the previous one; meeting a closed family again means another
        // family's samples came between.
        if (family != current_) {
            if (!current_.empty()) finished_.insert(current_);
            if (finished_.count(family) != 0) fault("samples of " + family + " not together");
            current_ = family;
        }
        sampled_.insert(family);
        // labels is a map, so the key lists labels sorted by name, and the same series written in
        // another label order counts as a repeat.
        std::string series = name + "{";
        for (const auto& [label, label_value] : labels)
            series.append(label).append("=\"").append(label_value).append("\",");
        series += "}";
        if (!series_.insert(series).second) fault("series twice: " + series);
    }

    // From after "{" to after "}"; false after a fault.
    bool parse_labels(const std::string& text, std::size_t& at, std::map<std::string, std::string>& labels) {
        // at moves past each label pair until the closing brace; a comma after a value is skipped
        // when present, so a trailing comma before the brace is accepted.
        for (;;) {
            if (at < text.size() && text[at] == '}') {
                ++at;
                return true;
            }
            const std::size_t equals = text.find('=', at);
            if (equals == std::string::npos) return refuse("label without \"=\"");
            const std::string label = text.substr(at, equals - at);
            // Besides the name pattern, names beginning with two underscores are refused.
            if (!matches(label, LABEL_NAME) || label.rfind("__", 0) == 0)
                return refuse("bad label name \"" + label + "\"");
            at = equals + 1;
            if (at >= text.size() || text[at] != '"') return refuse("label value without quotes");
            ++at;
            std::string value;
            for (;;) {
                if (at >= text.size()) return refuse("label value without its end");
                const char c = text[at++];
                if (c == '"') break;
                if (c == '\n') return refuse("line feed in a label value");
                if (c != '\\') {
                    value += c;
                    continue;
                }
                if (at >= text.size()) return refuse("label value without its end");
                const char escaped = text[at++];
                if (escaped != '\\' && escaped != '"' && escaped != 'n')
                    return refuse(std::string("bad escape \\") + escaped + " in a label value");
                // The value is kept decoded, a backslash-n becoming a real line feed.
                value += escaped == 'n' ? '\n' : escaped;
            }
            // The same label name twice in one sample is a fault.
            if (!labels.emplace(label, value).second) return refuse("label " + label + " twice");
            if (at < text.size() && text[at] == ',') ++at;
        }
    }

    // The line being handled, for fault messages.
    unsigned number_ = 0;
    std::ostringstream errors_;
    // Family name to the type text of its TYPE.
    std::map<std::string, std::string> types_;
    std::set<std::string> helped_;
    // Families with at least one sample; finished_ holds those whose run ended when another
    // family's began, and current_ is the family of the latest sample, empty before the first.
    std::set<std::string> sampled_;
    std::set<std::string> finished_;
    // Series keys as sample builds them, to catch a series given twice.
    std::set<std::string> series_;
    std::string current_;
};

}  // namespace

// Lines are numbered from 1, and an empty result means no faults; empty text gives none.
std::string exposition_errors(const std::string& text) {
    Checker checker;
    std::istringstream lines(text);
    std::string line;
    unsigned number = 0;
    while (std::getline(lines, line)) checker.line(++number, line);
    // getline drops each LF, so the final line end is checked on the raw text.
    if (!text.empty() && text.back() != '\n') checker.fault("the last line has no line end");
    return checker.errors();
}

}  // namespace zv::test
