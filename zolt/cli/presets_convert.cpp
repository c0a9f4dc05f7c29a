// "zolt presets convert [--lossy] IN OUT": IN written by a storage object in
// the format of OUT's suffix, refused when OUT would not hold all IN holds.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "presets.h"
#include "presets_compare.h"
#include "presets_load.h"
#include "presets_text.h"

namespace zolt::cli {

namespace fs = std::filesystem;

namespace {

const char* const convert_usage = "usage: zolt presets convert [--lossy] IN OUT";

// The name a storage object writes for `name` in `format`: cut at the first
// ".xml", then at the first ".json", then the format's suffix.
std::string object_file_name(std::string name, PresetFormat format) {
    for (const char* suffix : {".xml", ".json"})
        if (size_t at = name.find(suffix); at != std::string::npos) name.resize(at);
    return name + (format == PresetFormat::Xml ? ".xml" : ".json");
}

// The values XML can't hold as the JSON file holds them.
std::vector<std::string> xml_losses(const FileScan& scan) {
    std::vector<std::string> out;
    for (const XmlLoss& l : scan.xml_losses)
        out.push_back("slot " + std::to_string(l.slot) + " " + text_form(l.client) + ": XML " +
                      l.what);
    return out;
}

// What reading back `written` shows lost of `in`, and the name it holds.
bool read_back(const std::string& written, const LoadedFile& in, const std::string& in_label,
               const std::string& out_label, std::vector<std::string>& losses, std::string& name,
               std::string& error) {
    LoadedFile back;
    if (!load_preset_file(written, back, error)) return false;
    name = back.holding.name;
    // A file that names no storage object is written with the name its
    // object took: that is no loss.
    Holding expected = in.holding;
    if (expected.name.empty()) expected.name = name;
    for (const std::string& l : differences(expected, in_label, back.holding, out_label))
        losses.push_back(l);
    return true;
}

}  // namespace

int presets_convert(const std::vector<std::string>& args) {
    bool lossy = false;
    std::vector<std::string> files;
    for (const std::string& a : args) {
        if (a == "--lossy")
            lossy = true;
        else
            files.push_back(a);
    }
    if (files.size() != 2) {
        print_visible_error(convert_usage);
        return presets_trouble;
    }
    const std::string& in = files[0];
    const std::string& out = files[1];
    PresetFormat format;
    if (out.ends_with(".xml"))
        format = PresetFormat::Xml;
    else if (out.ends_with(".json"))
        format = PresetFormat::Json;
    else {
        print_visible_error(out + ": the name of a converted file ends in .json or .xml");
        return presets_trouble;
    }
    std::error_code ec;
    fs::path target = fs::absolute(out, ec);
    std::string name = target.filename().string();
    if (ec || object_file_name(name, format) != name) {
        print_visible_error(out + ": a storage object would write " +
                            object_file_name(name, format) +
                            " instead (the name holds .xml or .json before its end)");
        return presets_trouble;
    }

    if (!fs::is_directory(target.parent_path(), ec)) {
        print_visible_error(out + ": there is no folder " + target.parent_path().string());
        return presets_failed;
    }
    if (fs::is_directory(target, ec)) {
        print_visible_error(out + ": it is a folder");
        return presets_failed;
    }

    LoadedFile source;
    std::string error;
    if (!load_preset_file(in, source, error)) {
        print_visible_error(in + ": " + error);
        return presets_failed;
    }
    std::vector<std::string> losses = source.problems;
    if (format == PresetFormat::Xml) {
        std::vector<std::string> x = xml_losses(source.scan);
        losses.insert(losses.end(), x.begin(), x.end());
    }

    // Written aside first and read back: what a storage object gets from OUT.
    fs::path trial = target.parent_path() / (".zolt-convert-" + std::to_string(getpid()) +
                                             (format == PresetFormat::Xml ? ".xml" : ".json"));
    std::vector<std::string> console;
    bool written = source.patch->write(trial.string(), format, console);
    std::string written_name;
    bool checked =
        written && read_back(trial.string(), source, in, out, losses, written_name, error);
    fs::remove(trial, ec);
    if (!written) {
        print_visible_error(out + ": the storage object can't write it");
        for (const std::string& line : console) print_visible_error(out + ": " + line);
        return presets_failed;
    }
    if (!checked) {
        print_visible_error(out + ": what the storage object writes does not read back: " + error);
        return presets_failed;
    }
    if (!losses.empty() && !lossy) {
        print_visible_error(out + ": " + format_name(format) + " would not hold all that " + in +
                            " holds, so nothing is written (--lossy writes it anyway):");
        for (const std::string& l : losses) print_visible_error("  " + l);
        return presets_failed;
    }
    console.clear();
    if (!source.patch->write(target.string(), format, console)) {
        print_visible_error(out + ": the storage object can't write it");
        for (const std::string& line : console) print_visible_error(out + ": " + line);
        return presets_failed;
    }
    for (const std::string& l : losses) print_visible_error(out + ": lost: " + l);
    if (source.holding.name.empty())
        print_visible_error(out + ": " + in + " names no storage object, so " + out + " names it " +
                            text_form(written_name) +
                            ", the name a storage object without one takes");
    return presets_ok;
}

}  // namespace zolt::cli
