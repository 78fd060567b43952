// Runs a program of this lane to its end and collects what it printed. The child inherits this
// process's environment (set variables before the call).
#pragma once

#include <string>
#include <vector>

namespace velmora::testing {

struct ProcessOutcome {
    int exit_code = -1;  // -1 when it could not be started or did not exit normally
    std::string out;
    std::string err;
};

ProcessOutcome run_program(const std::string& program, const std::vector<std::string>& args);

// The product's executable as this lane sees it (built alongside the tests).
std::string product_exe();

}  // namespace velmora::testing
