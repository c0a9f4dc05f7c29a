// Shared by the file layer's files inside libzolt only: the one way files
// are written (with its fault injection), folder names, the JSON form of
// dictionaries and atoms, and the watcher's view of the host's own writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zolt/files.h"

namespace zolt::detail {

// ---- writing (fileio.cpp) -------------------------------------------------------
// Every file write of the host goes through these, so host::set_write_failure
// and host::set_disk_full reach them all. Any thread.

// Whether the write about to start may go ahead; false (errno set as the
// failure would set it) when an injected failure is due. Counts one write.
bool write_permitted();
// Writes all of `data` to `fd` at its position: one write as write_permitted
// counts it. `*written` is what was written; false when not all of it was.
bool write_all(int fd, const char* data, size_t size, size_t* written);
// The symbolic links from `path` to the file they end at: `path` first, then
// each link's text as a path (taken from the link's folder when relative),
// the last entry no link (it need not exist). False (errno set) when the links
// loop or can't be read; `chain` then holds what was followed.
bool link_chain(const std::string& path, std::vector<std::string>& chain);

// A new file that is to replace the file at `path` as a whole, written
// through symbolic links: a temporary file beside their target, renamed over
// it when done. It takes the target's mode, and its owner and group as far as
// the process may set them; a new target gets 0666 less the umask.
struct Temporary {
    int fd = -1;
    std::string path;    // the temporary file
    std::string target;  // the file it replaces
};
// False (errno set), with nothing made, when the links loop, the target
// exists but is no regular file or one the process may not write (as a write
// in place would be refused), or no file can be made beside it.
bool open_temporary(const std::string& path, Temporary& t);
// Closes the temporary file and, when `keep`, puts it in place of the target
// (else, or when that fails, removes it, leaving the target as it was).
Err finish_temporary(Temporary& t, bool keep);
// Replaces the file at `path` with `data` so: on failure the old file is
// untouched and no temporary file is left.
Err replace_file(const std::string& path, const std::string& data);
// The whole file; false when it can't be read (a folder can't).
bool read_file(const std::string& path, std::string& text);

// ---- folders (paths.cpp) ----------------------------------------------------------

// A folder as the path table keeps it: absolute, symbolic links resolved as
// far as it exists, no trailing '/'.
std::string normal_folder(const std::string& folder);
// FOLDER/NAME for a name without a folder in a known folder; false otherwise.
bool file_path(const char* name, PathId path, std::string& out);
// Records `type` for the file at `file` (which exists); 0 forgets it.
void record_type(const std::string& file, FileType type);
// The type a name's suffix gives.
FileType suffix_type(const char* name);
// Whether `type` is among `types` (every type is when there are none).
bool type_offered(FileType type, const FileType* types, long ntypes);

// ---- JSON (dictionary_json.cpp) ---------------------------------------------------
// The forms of zolt/files.h. Writers answer false when the value nests deeper
// than the readers take; readers answer null / false for text that is not
// such JSON, leaving nothing behind.

bool dictionary_to_json(Dictionary* d, bool pretty, std::string& out);
bool atoms_to_json(Atoms atoms, std::string& out);
// A new dictionary the caller owns.
Dictionary* dictionary_from_json(std::string_view text);
// The atoms of a JSON array; the objects among them are new and the caller's.
bool atoms_from_json(std::string_view text, std::vector<Atom>& out);

// ---- blobs (blob.cpp) --------------------------------------------------------------
// The "serializeblob" and "deserializeblob" methods of the three classes.

String* dictionary_blob(Dictionary* d);
Err dictionary_unblob(Dictionary* d, int64_t length, const char* bytes);
String* atomarray_blob(AtomArray* a);
Err atomarray_unblob(AtomArray* a, int64_t length, const char* bytes);
String* string_blob(String* s);
Err string_unblob(String* s, int64_t length, const char* bytes);

// ---- the host's own writes, as the file watcher sees them (filewatcher.cpp) --------

// What a file holds, as far as the watcher tells contents apart: its size and
// a hash of its bytes, or nothing when it is missing or can't be read.
struct Fingerprint {
    bool readable = false;
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const Fingerprint&) const = default;
};

// Made just before the host changes the file at `path` (the file itself or
// a link to it) in a way the watcher hears (renaming a file over it, closing
// it after writing), `fd` open on the bytes the file holds after the change.
// When it goes, the watchers of that file whose owners take this thread's
// writes as their own (filewatcher_beginwrite) take those bytes as known, so
// the change is none for them; other watchers hear it. Call failed() when
// the change did not happen after all. Any thread.
class OwnChange {
public:
    OwnChange(const std::string& path, int fd);
    ~OwnChange();
    OwnChange(const OwnChange&) = delete;
    OwnChange& operator=(const OwnChange&) = delete;
    void failed() { watched_ = false; }

private:
    bool watched_ = false;  // some watcher watches the file
    Fingerprint bytes_;
    std::string folder_;
    std::string name_;
};

// ---- registration (base64.cpp) -------------------------------------------------------

// Publishes the base64 routines as the things of their symbols; once, by host::init.
void register_base64_objects();

}  // namespace zolt::detail
