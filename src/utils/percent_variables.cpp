#include "utils/percent_variables.h"

namespace velmora::utils {

PercentExpansion expand_percent_variables(
    std::string_view text, const std::function<std::optional<std::string>(std::string_view)>& lookup) {
    PercentExpansion out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string_view::npos) {
            out.text.append(text.substr(pos));
            break;
        }
        out.text.append(text.substr(pos, open - pos));
        const size_t close = text.find('%', open + 1);
        if (close == std::string_view::npos) {
            out.text.append(text.substr(open));
            break;
        }
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::optional<std::string> value;
        if (!name.empty()) value = lookup(name);
        if (value) {
            out.text += *value;
        } else {
            if (!name.empty()) out.every_name_known = false;
            out.text.append(text.substr(open, close - open + 1));
        }
        pos = close + 1;
    }
    return out;
}

}  // namespace velmora::utils
