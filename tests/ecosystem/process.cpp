/*
 * Helpers the ecosystem tests use to run programs, write files, validate JSON against the summary
 * schema and find tools on PATH. run_program puts the program in front of its arguments and hands
 * the vector to run_captured, which returns the exit status and captured output. Both schema
 * checks run an inline Python script under /usr/bin/python3 through run_program, in the temporary
 * directory, and turn a zero exit into an empty string. tool_exists walks PATH by itself, without
 * a shell.
 */
#include "process.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zv::test {

namespace fs = std::filesystem;

ProcessResult run_program(const std::string& program, const std::vector<std::string>& args, const fs::path& directory) {
    // The program name becomes the first element of the vector handed to run_captured, followed by
    // args in their order.
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_captured(argv, directory);
}

void write_file(const fs::path& path, const std::string& text) {
    // Binary mode writes the text byte for byte, without newline translation; an existing file is
    // truncated first.
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::string schema_errors(const fs::path& summary) {
    // Debian's python3-jsonschema, with the system interpreter it is installed
    // for (a python3 earlier in PATH may not have it).
    static const char* const script =
        "import json, sys\n"
        "import jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "validator = jsonschema.Draft202012Validator(schema)\n"
        "errors = list(validator.iter_errors(json.load(open(sys.argv[2]))))\n"
        "for error in errors:\n"
        "    print(list(error.absolute_path), error.message)\n"
        "sys.exit(1 if errors else 0)\n";
    // The summary path is made absolute because the script runs in the temporary directory; an
    // invalid schema or a missing jsonschema module also exits nonzero, and its traceback reaches
    // the returned text through err.
    const ProcessResult result =
        run_program("/usr/bin/python3",
                    {"-c", script, std::string(ZV_SOURCE_DIR) + "/docs/summary.schema.json", fs::absolute(summary)},
                    fs::temp_directory_path());
    if (result.exit_status == 0) return "";
    return "validator exit " + std::to_string(result.exit_status) + ": " + result.out + result.err;
}

std::string stream_schema_errors(const fs::path& lines) {
    // Wraps the schema in a document that refers to $defs/stream_record while keeping its $schema
    // and all $defs, so references inside the record still resolve; each error is printed with its
    // 1-based line number.
    static const char* const script =
        "import json, sys\n"
        "import jsonschema\n"
        "schema = json.load(open(sys.argv[1]))\n"
        "jsonschema.Draft202012Validator.check_schema(schema)\n"
        "record = {'$schema': schema['$schema'], '$defs': schema['$defs'], '$ref': '#/$defs/stream_record'}\n"
        "validator = jsonschema.Draft202012Validator(record)\n"
        "bad = 0\n"
        "for number, line in enumerate(open(sys.argv[2]), 1):\n"
        "    for error in validator.iter_errors(json.loads(line)):\n"
        "        print('line', number, list(error.absolute_path), error.message)\n"
        "        bad += 1\n"
        "sys.exit(1 if bad else 0)\n";
    const ProcessResult result =
        run_program("/usr/bin/python3",
                    {"-c", script, std::string(ZV_SOURCE_DIR) + "/docs/summary.schema.json", fs::absolute(lines)},
                    fs::temp_directory_path());
    if (result.exit_status == 0) return "";
    return "validator exit " + std::to_string(result.exit_status) + ": " + result.out + result.err;
}

bool tool_exists(const std::string& name) {
    // Without PATH the search falls back to /usr/bin and /bin.
    const char* path = std::getenv("PATH");
    std::stringstream directories(path == nullptr ? "/usr/bin:/bin" : path);
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        // Empty PATH entries are skipped rather than taken as the current directory, and X_OK
        // requires the file to be executable for this process; append changes directory in place,
        // which is harmless because the next getline overwrites it.
        if (!directory.empty() && ::access(directory.append("/").append(name).c_str(), X_OK) == 0) return true;
    }
    return false;
}

}  // namespace zv::test
