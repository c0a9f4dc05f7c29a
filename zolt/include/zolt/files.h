// Files: folders as path ids, the search path, file types, open files,
// dictionaries as JSON files, object blobs and base64, file dialogs, the
// file watcher and file usage.
//
// Each call states its thread rule. Names are file names without a folder
// ("p.json"; empty, "." and ".." are no names) unless a call says otherwise;
// a folder is a 16-bit path id, 0 for none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zolt/containers.h"

namespace zolt {

struct Patcher;

using PathId = int16_t;

// Four-character file type codes, as 'vSto'.
using FileType = uint32_t;
constexpr FileType filetype(const char (&code)[5]) {
    return (static_cast<FileType>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<FileType>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<FileType>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<FileType>(static_cast<unsigned char>(code[3]));
}
inline constexpr FileType FILETYPE_JSON = filetype("JSON");
inline constexpr FileType FILETYPE_TEXT = filetype("TEXT");

// ---- folders and the search path ----------------------------------------------
// Every call of this part is any-thread.

// The default folder: the folder of the patch file being run (host::path_set_default),
// else the working folder.
PathId path_getdefault();
// Path styles: whether a name holds a folder.
inline constexpr long PATH_STYLE_NONE = 0;   // a bare file name
inline constexpr long PATH_STYLE_SLASH = 1;  // holds a '/'
long path_getstyle(const char* name);
// Splits "folder/name" into the folder's path id and the file name. A
// relative folder is taken from the default folder; a pathname without a
// folder is a name in the default folder. ERR_GENERIC when the folder is no
// existing folder or nothing names a file ("", "dir/").
Err path_frompotentialpathname(const char* pathname, PathId* path, std::string& name);
// The folder a path id stands for, absolute and without a trailing '/'
// ("" for an unknown id).
std::string path_folder(PathId path);

// Looks for the file `name` in the search path (the default folder first,
// then the folders host::path_add gave, in order) among files whose type is
// one of `types` (all files when ntypes is 0). A name with a folder is looked
// for there only (as path_frompotentialpathname splits it); the calls that
// take a name and a folder want the name without it, which `*filename` (when
// given) gets. 0 when found, with `*path` the file's folder and `*type` its
// type (any of the pointers may be null); ERR_GENERIC when not, with nothing
// changed.
Err locatefile_extended(const char* name, PathId* path, FileType* type, const FileType* types,
                        long ntypes, std::string* filename = nullptr);

// A file's type: the one recorded with path_setfileinfo when there is one,
// else from its suffix (".json" is "JSON", ".xml" and any other "TEXT").
// Recorded types are kept by the file's real path for as long as the
// process lives: they survive the file being replaced (dictionary_write)
// and come back if it is deleted and made again.
struct FileInfo {
    FileType type = 0;
    int64_t size = 0;
};
Err path_fileinfo(const char* name, PathId path, FileInfo* info);  // ERR_GENERIC: no such file
// Records `info->type` for an existing file (a type of 0 forgets the record);
// the size is the file's own. ERR_GENERIC: no such file.
Err path_setfileinfo(const char* name, PathId path, const FileInfo* info);
// The file that `name` in `path` stands for when a whole file is written to
// it (path_replacesysfile, dictionary_write, patch saves): itself, or the
// file its symbolic links end at, which need not exist yet. Its name and
// folder; ERR_GENERIC when the links loop or end in no existing folder.
Err path_linktarget(const char* name, PathId path, std::string& target, PathId* target_path);
// The suffix of a name from its last '.' (".xml"), or "" when it has none.
std::string fileformat_suffix(const char* name);

// ---- open files ----------------------------------------------------------------
// Any thread; one open file is used by one thread at a time.
struct Sysfile;  // owned by whoever opened it: sysfile_close frees it
inline constexpr long PERM_READ = 1;
inline constexpr long PERM_RW = 3;
// Opens an existing file (not a folder). ERR_GENERIC when it can't.
Err path_opensysfile(const char* name, PathId path, Sysfile** f, long perm);
// Creates (or truncates) a file for reading and writing and records its type.
// A new file gets 0666 less the umask.
Err path_createsysfile(const char* name, PathId path, FileType type, Sysfile** f);
// A new, empty file for writing (and reading) that is to replace the file
// `name` (which need not exist) as a whole: it is a temporary file beside it
// until sysfile_replace puts it in place, flushed to disk, with its type
// recorded; sysfile_discard (or sysfile_close) drops it, leaving the old file
// as it was. Both free `f`; ERR_GENERIC from sysfile_replace means the old
// file is still there, whole. For other open files both are sysfile_close.
// Replacing writes through symbolic links (the file they end at is replaced,
// beside it; the links stay) and is refused (ERR_GENERIC, nothing made) as a
// write in place would be: a file the process may not write, anything but a
// regular file, links that loop. The replaced file keeps its mode, and its
// owner and group as far as the process may set them; a new one gets 0666
// less the umask.
Err path_replacesysfile(const char* name, PathId path, FileType type, Sysfile** f);
Err sysfile_replace(Sysfile* f);
Err sysfile_discard(Sysfile* f);
// Reads or writes up to *count bytes at the position, moving it; *count
// becomes what was done (a read answers less at the end of the file). A write
// that can't be done whole answers ERR_GENERIC with *count what was written.
Err sysfile_read(Sysfile* f, long* count, void* buffer);
Err sysfile_write(Sysfile* f, long* count, const void* buffer);
inline constexpr long SYSFILE_FROMSTART = 0;
inline constexpr long SYSFILE_FROMPOS = 1;
inline constexpr long SYSFILE_FROMEOF = 2;
Err sysfile_setpos(Sysfile* f, long mode, int64_t offset);  // ERR_GENERIC before the start
Err sysfile_getpos(Sysfile* f, int64_t* offset);
Err sysfile_geteof(Sysfile* f, int64_t* length);
Err sysfile_seteof(Sysfile* f, int64_t length);  // truncates or extends; the position stays
// Copies `size` bytes from src's position to dst's position, moving both
// (one write, as far as host::set_write_failure counts). ERR_GENERIC when src
// ends sooner (what there was is copied) or the write fails.
Err sysfile_spoolcopy(Sysfile* src, Sysfile* dst, int64_t size);
Err sysfile_close(Sysfile* f);

// ---- dictionaries as JSON files -------------------------------------------------
// Any thread (the dictionary must not change meanwhile).
//
// The file holds one JSON object, the dictionary; each key is an entry:
//   - an entry of one atom is that atom's value; an entry of any other count
//     (none included), or of one atom array, is a JSON array of the atoms;
//   - a long is a JSON integer, a float a number with a fraction or an
//     exponent ("3.0", "-0.0", "1e-300"; NaN, -NaN, Infinity, -Infinity for
//     the non-finite ones), a symbol a JSON string;
//   - a dictionary is a JSON object; one whose first key is "#string" or
//     "#dictionary" is written {"#dictionary": {...}} so it is not taken for
//     the forms here;
//   - an atom array is a JSON array (inside an entry's array, or as the
//     entry's one atom: "k": [[1, 2]] is an entry holding one atom array);
//   - a string object is {"#string": "text"};
//   - other object atoms (references) have no file form and are left out.
// Reading takes the same forms back, so a dictionary read back equals the one
// written entry by entry and atom by atom; it also takes true and false (as
// the longs 1 and 0). The atom arrays it makes own their object atoms. A
// repeated key keeps its last value. Nesting is at most 64 objects and
// arrays deep: deeper is neither read nor written.

// Reads a JSON file into a new dictionary (the caller owns it). ERR_GENERIC
// (posting nothing) when the file can't be read or is not such JSON: not an
// object at the top, null, a number out of range (an integer beyond 64 bits,
// a float beyond a double), a string holding a NUL, nesting too deep.
Err dictionary_read(const char* name, PathId path, Dictionary** d);
// Where dictionary_write found a key or text that is not valid UTF-8, which
// JSON can't hold: the keys from the top dictionary down to the entry that
// holds it (deeper keys when it lies in a dictionary inside a value), and
// whether it is the last of those keys itself rather than in its value.
struct DictionaryBadText {
    std::vector<Symbol*> keys;
    bool in_key = false;
};
// Writes the dictionary as JSON, replacing the file atomically (a temporary
// file beside it, flushed to disk and renamed into place once everything is
// written): on any failure the old file is left whole. 0 on success. Links,
// refusals, mode and owner as for path_replacesysfile. Control characters
// are written as escapes. A key or text that is not valid UTF-8 fails the
// write (ERR_GENERIC) with its place in `*bad` (when given; its keys are
// empty for any other failure).
Err dictionary_write(Dictionary* d, const char* name, PathId path,
                     DictionaryBadText* bad = nullptr);

// The number path of every JSON text the host reads and writes, for writers
// of JSON text of their own (to write as a raw value): the text of a long
// (decimal), or of a double (the shortest text that reads back as the same
// double, always with a fraction or an exponent: "3.0", "0.25", "1e+300",
// "-0.0"; NaN, -NaN, Infinity and -Infinity for the non-finite ones), written
// at `out`, which has room for kNumberRoom bytes; each answers where its text
// ends. Any thread.
namespace json {
inline constexpr size_t kNumberRoom = 32;
char* json_write_long(char* out, int64_t v);
char* json_write_double(char* out, double v);
}  // namespace json

// ---- blobs and base64 -----------------------------------------------------------
// Any thread. Dictionaries, atom arrays and string objects answer the
// private methods
//   "serializeblob"   String* (T*): a new string object the caller owns,
//                     holding the object as text (NUL-terminated); null when
//                     it has no text form (nested too deeply)
//   "deserializeblob" Err (T*, int64_t length, const char* bytes): replaces
//                     the object's contents with those of such text (a NUL
//                     byte ends it sooner); on failure nothing changes
// The text of a dictionary is its JSON file form; of an atom array the JSON
// array of its atoms in the same form (so it holds dictionaries, atom arrays
// and string objects too, and the array then owns them); of a string object
// its text.
// The base64 routines (standard alphabet, '=' padding, no line breaks) are
// published (by host::init) as the things of the symbols "##b64_encode_nonl##"
// and "##b64_unencode_nonl##": host objects answering the private method "run"
//   Err (T*, const char* in, int64_t length, char** out, int64_t* out_length)
// which gives a new NUL-terminated buffer the caller frees with
// sysmem_freeptr. Decoding refuses (ERR_GENERIC, *out null) any text that
// encoding would not have made: a length not a multiple of 4, characters
// outside the alphabet, misplaced padding, stray bits.

// ---- dialogs ---------------------------------------------------------------------
// Main thread. The answers come from the scripted queue of zolt/dialog.h, one
// per dialog in order; with none queued the dialog asks the asker set there,
// and with no asker it counts as cancelled. An answer meant for another kind
// of dialog is taken, posted as an error and counts as cancelled.

// 0 when a file was chosen (name, folder and type filled), ERR_GENERIC when
// cancelled. The scripted answer names the file as locatefile_extended finds
// it; it is the file the user chose, whatever its type (`types` filters
// nothing, as in a dialog showing all files). A file it doesn't find is
// posted and counts as cancelled.
Err open_dialog(std::string& name, PathId* path, FileType* type, const FileType* types,
                long ntypes);
// The type the next save dialog has selected among the ones it offers.
void saveas_setselectedtype(FileType type);
// `name` is the name proposed. The answer's name is split as
// path_frompotentialpathname does; its type is the one selected in the
// dialog (saveas_setselectedtype) when it is offered, else the type of the
// answer's suffix when that is offered, else the first type offered (with
// none offered, any type is). 0 with name, folder and type filled;
// ERR_GENERIC when cancelled.
Err saveasdialog_extended(std::string& name, PathId* path, FileType* type, const FileType* types,
                          long ntypes);
// A question with the buttons 1 "yes", 2 "no" and 0 "cancel"; answers the
// button pressed (a scripted "answer N", which may be any number), 0 when
// nothing answers. The console shows the question and the answer
// ("question: PROMPT TEXT (answered N)").
long jdialog_showtext(const char* prompt, const char* text, long flags);
// Any thread. The host's translation of a user-facing text (this host has
// one language: the text itself).
const char* str_tr(const char* text);

// ---- file watcher and file usage ---------------------------------------------------
// Watches a file (the real file, through the system's file notifications, on
// a watcher thread): when it is written, a file is renamed over it or it is
// made anew, the owner's private method "filechanged"
// (void (T*, Symbol* name, int64_t path)) is queued for the main thread (it
// runs when the main thread pumps; changes before it runs make one call). A
// file reached through symbolic links is watched through them: a write of
// the file they end at is a change, and so is a link made to point
// elsewhere (the watcher then watches where it ends now).
// A notification only makes the main thread look at the file. The watcher
// knows its content (size and a hash of the bytes, or missing: a file that
// can't be read counts as missing) as it was at the start, after the
// owner's own last write of it (below) or at the last call, whichever came
// last; the call is made only when the file then holds other content. So an
// own write is no change when it is written on the main thread or done
// before the main thread looks; a change that leaves the bytes as the owner
// knows them is none either (there is nothing new to read), nor is one that
// an own write replaces before the main thread looks (the file then holds
// the owner's bytes). Any other write, whoever makes it (another program,
// another object through the host), is a change. Main thread. The owner owns
// the watcher and frees it with object_free (any thread), which stops it:
// nothing reaches the owner afterwards, and nothing reaches a freed owner
// either. Null when the owner or name is missing or the folder unknown.
Object* filewatcher_new(Object* owner, PathId path, const char* name);
// ERR_GENERIC when the folder can't be watched. Starting takes the file as it
// is for what the owner knows. Starting a watcher that runs, or stopping one
// that doesn't, changes nothing; stopping drops a call not yet made.
Err filewatcher_start(Object* watcher);
Err filewatcher_stop(Object* watcher);
// The owner's own writes: from filewatcher_beginwrite until
// filewatcher_endwrite, whatever the host writes of the watched file on the
// calling thread (dictionary_write, a written Sysfile, a saved patch) is the
// owner's, and the watcher takes its bytes as known. Other watchers of the
// same file hear it as any change. Any thread; the span is the calling
// thread's, and a second begin moves it to the thread that calls it.
Err filewatcher_beginwrite(Object* watcher);
Err filewatcher_endwrite(Object* watcher);
// Main thread. Reports a file a patch uses to the usage collection `handle`
// (a host::FileUsage*); `flags` is for the host and ignored here.
Err fileusage_addfile(void* handle, long flags, const char* name, PathId path);

}  // namespace zolt

namespace zolt::host {

// Any thread. The folder of the patch being run becomes the default folder;
// more folders join the search path (the command's --path). Relative folders
// are taken from the working folder.
void path_set_default(const std::string& folder);
void path_add(const std::string& folder);
// Any thread. The path id of a folder (made on first use; a folder has one
// id however it is spelled). 0 when all 32767 ids are taken.
PathId path_of_folder(const std::string& folder);

// Why a file is not the JSON that dictionary_read takes.
struct JsonError {
    long line = 0;    // from 1; 0 when the file could not be read at all
    long column = 0;  // from 1, in bytes
    std::string what;
};
// Any thread. As dictionary_read for the file at `file` (a path, as the
// system takes it); on failure `*why` (when given) says where and why.
Err dictionary_read_file(const std::string& file, Dictionary** d, JsonError* why);

// A usage collection, as the host gathers the files a patch uses.
struct FileUsage {
    std::vector<std::pair<std::string, PathId>> files;
};
// Main thread. Collects the files the patch uses: every object of `p` and of
// its subpatchers (depth first, in box order) that answers the private
// "fileusage" (void (T*, void* handle)) is called with `usage` as the handle.
void patcher_fileusage(Patcher* p, FileUsage* usage);

// Test control, any thread: the `nth` next file write (sysfile_write,
// sysfile_spoolcopy, dictionary_write, patch saves) fails as an I/O error
// does (0: none); `full`: every write fails as a full disk does, until
// cleared. A failed write writes nothing.
void set_write_failure(long nth);
void set_disk_full(bool full);

}  // namespace zolt::host
