// "zolt presets diff A B": what two storage objects hold differently.
#include <string>
#include <vector>

#include "presets.h"
#include "presets_compare.h"
#include "presets_load.h"
#include "presets_text.h"

namespace zolt::cli {

int presets_diff(const std::vector<std::string>& args) {
    if (args.size() != 2) {
        print_visible_error("usage: zolt presets diff A B");
        return presets_trouble;
    }
    LoadedFile files[2];
    for (int i = 0; i < 2; ++i) {
        std::string error;
        if (!load_preset_file(args[i], files[i], error)) {
            print_visible_error(args[i] + ": " + error);
            return presets_trouble;
        }
        for (const std::string& p : files[i].problems) print_visible_error(args[i] + ": " + p);
        // One storage object at a time: the next one's name is then its own.
        files[i].patch.reset();
    }
    std::vector<std::string> lines =
        differences(files[0].holding, args[0], files[1].holding, args[1]);
    for (const std::string& line : lines) print_visible(line);
    return lines.empty() ? presets_ok : presets_failed;
}

}  // namespace zolt::cli
