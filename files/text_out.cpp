/*
 * Gathers text in memory and moves it piece by piece to a file opened on first need, which finish
 * swaps in or discards. The first failure sticks: later text is dropped, and finish returns false
 * without a second message.
 */
#include "files/text_out.h"

#include "storage/storage.h"
#include "zolt/console.h"

namespace vrex {

using namespace zolt;

TextOut::TextOut(Storage* x, Symbol* name, PathId path, FileType type, Errors errors)
    : x_(x), name_(name), path_(path), type_(type), errors_(errors) {
    // The spare quarter leaves room for the line that crosses kPiece, usually without
    // reallocating.
    text_.reserve(kPiece + kPiece / 4);
}

TextOut::~TextOut() {
    if (file_) sysfile_discard(file_);
}

bool TextOut::open() {
    if (file_ || failed_) return !failed_;
    Err e = path_replacesysfile(name_->s_name, path_, type_, &file_);
    if (e == ERR_NONE) return true;
    file_ = nullptr;
    failed_ = true;
    if (errors_ == Errors::Xml)
        object_error(x_, "could not create file (%ld)", static_cast<long>(e));
    else
        object_error(x_, "could not write file %s", name_->s_name);
    return false;
}

void TextOut::write_out() {
    if (failed_ || !open()) {
        text_.clear();
        return;
    }
    long length = static_cast<long>(text_.size());
    // Passed in as the length and read back as the count written, so a short write fails too.
    long written = length;
    Err w = sysfile_write(file_, &written, text_.data());
    text_.clear();
    if (w == ERR_NONE && written == length) return;
    failed_ = true;
    if (errors_ == Errors::Xml)
        object_post(x_, "error %ld in sysfile write: tried to write %ld, wrote %ld",
                    static_cast<long>(w), length, written);
    else
        object_error(x_, "could not write file %s", name_->s_name);
}

bool TextOut::finish(bool keep) {
    if (keep && !text_.empty()) write_out();
    // With no text at all, open() still makes the file, so an empty result replaces the old one.
    keep = keep && !failed_ && open();
    Sysfile* f = file_;
    // Cleared first, so the destructor can't discard the handle again.
    file_ = nullptr;
    if (!keep) {
        if (f) sysfile_discard(f);
        return false;
    }
    if (sysfile_replace(f) == ERR_NONE) return true;
    if (errors_ == Errors::Json) object_error(x_, "could not write file %s", name_->s_name);
    return false;
}

}  // namespace vrex
