// A link planted at one of the program's own files at the very moment the program opens it, as
// the user's own program racing the elevated one would.
#pragma once

#include <string>

namespace velmora::testing {

class PlantOnOpen {
public:
    // When the program is about to open `name`, whatever is there is removed and a link (a hard
    // link with `hard`) to `target` put in its place; once only.
    PlantOnOpen(std::string name, std::string target, bool hard);
    ~PlantOnOpen();
    PlantOnOpen(const PlantOnOpen&) = delete;
    PlantOnOpen& operator=(const PlantOnOpen&) = delete;

    bool planted() const { return planted_; }
    // The lane could not make the link.
    bool failed() const { return failed_; }

private:
    std::string name_;
    std::string target_;
    bool hard_;
    bool planted_ = false;
    bool failed_ = false;
};

}  // namespace velmora::testing
