// Writing a whole document to a file the user named, without harm to what is
// there: a regular file (or a name where nothing is yet) gets it through a
// temporary file beside it and a rename, so a reader sees all of it or none;
// a symbolic link is followed and its target renamed onto, so the link stays.
// A character device, FIFO or socket is written directly once the document
// is ready to go. Nothing else is ever replaced: a directory or a block
// device is refused.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

namespace zv::frontend {

enum class FileTargetKind { refused, file, stream };

// What a name leads to, its links followed.
struct FileTarget {
    FileTargetKind kind = FileTargetKind::refused;
    std::string path;         // the file to rename onto, or the stream to open
    bool exists = false;      // file: one is there, whose mode the new one keeps
    struct stat status {};    // of what is there
    int own_descriptor = -1;  // stream: a descriptor of this process open on it
};

FileTarget find_file_target(const std::string& name);

// Puts the document into the stream; false after a failure of its own.
using DocumentContent = std::function<bool(std::FILE*)>;

// Writes the document to the target of name; 0, or -1 when the target is
// refused or any step fails (a temporary file is removed again). A FIFO's
// reader is waited for, but not forever.
int write_file_target(const std::string& name, const DocumentContent& content);

// Opens the target of name for a document that grows while the program goes
// on (one line at a time): a regular file is made anew at once, through a
// temporary file renamed onto it (it keeps the old one's mode, a link stays a
// link); a character device, FIFO or socket is opened as above (a FIFO's
// reader waited for, not forever). The descriptor, or -1 when the target is
// refused or a step failed.
int open_file_target(const std::string& name);

}  // namespace zv::frontend
