#include "presets_scan.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zolt::cli {

namespace {

// A storage object takes a file for XML only when its start holds both.
constexpr size_t marker_span = 127;

bool read_text(const std::string& path, std::string& text, std::string& error) {
    // As the host finds files: only a regular one (a device may have no end,
    // a pipe waits for a writer).
    std::error_code ec;
    std::filesystem::file_status st = std::filesystem::status(path, ec);
    if (std::filesystem::is_directory(st)) {
        error = "can't read the file (it is a folder)";
        return false;
    }
    if (!ec && !std::filesystem::is_regular_file(st)) {
        error = "can't read the file (it is no regular file)";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = std::string("can't read the file (") + std::strerror(errno) + ")";
        return false;
    }
    std::ostringstream all;
    all << in.rdbuf();
    if (in.bad()) {
        error = "can't read the file";
        return false;
    }
    text = all.str();
    return true;
}

bool looks_like_xml(const std::string& text) {
    std::string_view start = std::string_view(text).substr(0, marker_span);
    return start.find("<?xml") != std::string_view::npos &&
           start.find("<vrexstorage") != std::string_view::npos;
}

bool scan_as_xml(const std::string& text, FileScan& out, std::string& error) {
    if (!looks_like_xml(text)) {
        error =
            "line 1: no XML preset file: its first 127 bytes hold no \"<?xml\" and "
            "\"<vrexstorage\"";
        return false;
    }
    return scan_xml(text, out, error);
}

}  // namespace

const char* format_name(PresetFormat f) {
    return f == PresetFormat::Xml ? "XML" : "JSON";
}

bool scan_preset_file(const std::string& path, FileScan& out, std::string& error) {
    std::string text;
    if (!read_text(path, text, error)) return false;
    if (path.ends_with(".xml")) return scan_as_xml(text, out, error);
    std::string json_error;
    if (scan_json(path, out, json_error)) return true;
    // As a storage object does, a file that is no JSON preset file is tried as XML.
    if (looks_like_xml(text)) return scan_xml(text, out, error);
    error = json_error;
    return false;
}

}  // namespace zolt::cli
