// A preset file's text on its way to disk: written in pieces, as it is
// made, to a temporary file beside the file it replaces, which takes the
// file's place (flushed to disk and renamed) only once all of it was
// written, so a failed or refused write leaves the old file whole.
#pragma once

#include <string>

#include "zolt/files.h"

namespace vrex {

struct Storage;

class TextOut {
public:
    // How failures are told: each format keeps its own texts.
    enum class Errors {
        Xml,   // "could not create file (%d)", "error %d in sysfile write: ..."
        Json,  // "could not write file NAME"
    };
    TextOut(Storage* x, zolt::Symbol* name, zolt::PathId path, zolt::FileType type, Errors errors);
    // An unfinished file is discarded.
    ~TextOut();
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Makes the temporary file, which the first piece otherwise makes; false
    // (told) when it can't be made.
    bool open();
    // The text not yet handed on: the writers append to it.
    std::string& text() { return text_; }
    // Hands the text on once it has grown to a piece: one system call per
    // piece rather than per line.
    void piece() {
        if (text_.size() >= kPiece) write_out();
    }
    bool failed() const { return failed_; }
    zolt::Symbol* name() const { return name_; }
    // With `keep`, writes the rest and puts the file in place; whether it is
    // there. Without, drops what was written: the old file stays.
    bool finish(bool keep);

    // The size of the pieces handed on.
    static constexpr size_t kPiece = 1 << 20;

private:
    void write_out();

    Storage* x_;
    zolt::Symbol* name_;
    zolt::PathId path_;
    zolt::FileType type_;
    Errors errors_;
    zolt::Sysfile* file_ = nullptr;
    bool failed_ = false;
    std::string text_;
};

}  // namespace vrex
