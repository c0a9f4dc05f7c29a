// A patch on the host holding one storage object and a client for every name
// a preset file gives, so that the object reads and writes the file as it
// would in a patch that has them all; and what the object then holds, asked
// through its messages.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "presets_scan.h"
#include "zolt/patcher.h"

namespace zolt::cli {

// One client's value in one slot, as "getstoredvalue" answers it.
struct HeldValue {
    std::string type;  // "int", "float", "symbol", "list", "dictionary", "array", "string", "empty"
    std::string text;  // the atoms' text form; a dictionary, array or string as its JSON text
};

struct HeldSlot {
    int64_t number = 0;
    std::string name;  // empty: none
    bool locked = false;
};

struct Holding {
    std::string name;  // the storage object's, as the file names it (empty: it names none)
    std::vector<HeldSlot> slots;       // ascending
    std::vector<std::string> clients;  // full names, in the object's order
    std::set<std::string> inactive;    // clients that are off
    // Per client, per slot, the values it has: a slot without an entry is missing.
    std::map<std::string, std::map<int64_t, HeldValue>> values;
};

// One message the storage object sent out. Its objects stay the object's,
// so they are kept only as their text; in `atoms` they are empty symbols.
struct Reply {
    std::vector<Atom> atoms;  // the selector first
    std::string text;         // the atoms after the selector, in the text form
};

class PresetPatch {
public:
    // Main thread. Builds the patch for the names of `scan`, with the
    // storage object named as the file's.
    explicit PresetPatch(const FileScan& scan);
    ~PresetPatch();
    PresetPatch(const PresetPatch&) = delete;
    PresetPatch& operator=(const PresetPatch&) = delete;

    // Main thread. Whether the patch was made.
    bool made() const { return storage_ != nullptr; }
    // Main thread. Reads the file (its path as the system takes it) with
    // "read"; the console lines the object posted go to `console`. Whether
    // the object answered that it read it.
    bool read(const std::string& path, std::vector<std::string>& console);
    // Main thread. Writes what the object holds with "writexml" or
    // "writejson" to `path` (whose name the format's suffix ends, so the
    // object writes exactly that file); as `read`.
    bool write(const std::string& path, PresetFormat format, std::vector<std::string>& console);
    // Main thread. What the object holds now.
    Holding hold();

    // Main thread. What the patch could not hold of the file's names, each
    // "no patch has a client NAME ...".
    const std::vector<std::string>& dropped() const { return dropped_; }

    // Main thread. Takes the clients of these full names out of the patch.
    void forget(const std::vector<std::string>& clients);

private:
    // A box made for a name of the file.
    struct Made {
        Box* box;
        std::string name;  // its scripting name or client name, as asked
        std::string full;  // the full name it stands for
        bool level;        // a subpatcher level, else a client
    };
    Object* build(const FileScan& scan, std::vector<Made>& made);
    bool keep_named(const FileScan& scan, Object* storage, std::vector<Made>& made);
    void drop(const std::string& full, bool level, const char* where);
    // Sends a message to the storage object and answers what it sent out.
    std::vector<Reply> ask(const char* selector, Atoms args,
                           std::vector<std::string>* console = nullptr);

    Patcher* patcher_ = nullptr;
    Object* storage_ = nullptr;
    bool client_state_ = false;  // the file had a client state section: a write keeps one
    std::vector<std::string> dropped_;
    std::unordered_map<std::string, Box*> clients_;  // by full name
    bool named_ = false;                             // the file names its storage object
};

}  // namespace zolt::cli
