#include "plant_on_open_support.h"

#include "platform/file_system.h"
#include "services/app_data.h"
#include "support/clean_fixture.h"

namespace velmora::testing {

PlantOnOpen::PlantOnOpen(std::string name, std::string target, bool hard)
    : name_(std::move(name)), target_(std::move(target)), hard_(hard) {
    services::app_data::set_own_file_open_hook_for_tests([this](const std::string& path) {
        if (planted_ || path != name_) return;
        planted_ = true;
        (void)platform::remove_file(name_);
        failed_ = !(hard_ ? make_hard_link(name_, target_) : make_link(name_, target_));
    });
}

PlantOnOpen::~PlantOnOpen() {
    services::app_data::set_own_file_open_hook_for_tests(nullptr);
}

}  // namespace velmora::testing
