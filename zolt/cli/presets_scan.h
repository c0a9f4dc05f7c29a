// What a preset file holds besides its values: its format, the full names of
// its clients and what XML could not hold of them. The preset tools build a
// patch of these names, so that a storage object reading the file keeps every
// value; the values themselves are the storage object's to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zolt::cli {

enum class PresetFormat { Json, Xml };

const char* format_name(PresetFormat f);  // "JSON", "XML"

// A value that XML can't hold as the JSON file holds it.
struct XmlLoss {
    int64_t slot = 0;
    std::string client;
    std::string what;  // "keeps only the dictionary, not the 2 atoms after it"
};

struct FileScan {
    PresetFormat format = PresetFormat::Json;
    std::string name;  // the storage object's name the file holds
    // Full names of the clients, in the order the file first names them
    // (slot values first, then the client state section).
    std::vector<std::string> clients;
    bool client_state = false;  // the file has a client state section
    // Where a slot number a storage object refuses stands: "line N" (XML)
    // or "slot \"KEY\"" (JSON, whose reader keeps no lines), in file order.
    std::vector<std::string> bad_slots;
    // Values no storage object keeps, since no patch has a client of their
    // name ("line 7: no patch has a client \"a::\": its values are dropped").
    std::vector<std::string> dropped;
    std::vector<XmlLoss> xml_losses;  // JSON only
};

// Main thread. Reads the file at `path` for its format (as a storage object
// decides it: an ".xml" name, else JSON holding "vrexstorage", else XML
// starting as a preset file does) and its names. False with `error` as
// "line N: WHAT" (or "WHAT" when no line applies) when it is no preset file
// a storage object can read.
bool scan_preset_file(const std::string& path, FileScan& out, std::string& error);

// The two readers, for a file whose format is decided.
bool scan_xml(const std::string& text, FileScan& out, std::string& error);
bool scan_json(const std::string& path, FileScan& out, std::string& error);

}  // namespace zolt::cli
