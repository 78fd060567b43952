#include "engine/safety/system_locations.h"

#include "engine/safety/user_places.h"
#include "platform/system_places.h"

namespace velmora::engine {
namespace {

constexpr std::array<SystemLocation, 19> kLocations = {{
    {"User Temp", "user-temp", LocationBase::Temp, "", true, "safe"},
    {"Windows Temp", "windows-temp", LocationBase::SystemRoot, "\\Temp", true, "safe"},
    {"Windows Update Download", "windows-update-download", LocationBase::SystemRoot,
     "\\SoftwareDistribution\\Download", true, "safe"},
    {"Prefetch", "prefetch", LocationBase::SystemRoot, "\\Prefetch", true, "safe"},
    {"WER Report Archive", "wer-reports", LocationBase::ProgramData,
     "\\Microsoft\\Windows\\WER\\ReportArchive", true, "safe"},
    {"Thumbnail Cache", "thumbnail-cache", LocationBase::LocalAppData, "\\Microsoft\\Windows\\Explorer", true,
     "safe"},
    {"Recycle Bin", "recycle-bin", LocationBase::SystemDrive, "\\$Recycle.Bin", true, "safe"},
    {"Windows.old", "windows-old", LocationBase::SystemDrive, "\\Windows.old", true, "high"},
    {"Windows Upgrade Temp ($Windows.~BT)", "windows-upgrade-temp", LocationBase::SystemDrive,
     "\\$Windows.~BT", true, "high"},
    {"Windows Upgrade Temp ($Windows.~WS)", "windows-upgrade-temp", LocationBase::SystemDrive,
     "\\$Windows.~WS", true, "high"},
    {"Hibernation File", "hibernation-file", LocationBase::SystemDrive, "\\hiberfil.sys", false, "high"},
    {"Memory Dump", "memory-dump", LocationBase::SystemRoot, "\\MEMORY.DMP", false, "medium"},
    {"Minidump", "minidump", LocationBase::SystemRoot, "\\Minidump", true, "medium"},
    {"Delivery Optimization", "delivery-optimization", LocationBase::SystemRoot,
     "\\ServiceProfiles\\NetworkService\\AppData\\Local\\Microsoft\\Windows\\DeliveryOptimization\\Cache",
     true, "safe"},
    {"System Event Logs", "system-event-logs", LocationBase::SystemRoot, "\\System32\\winevt\\Logs", true,
     "medium"},
    {"INetCache", "inet-cache", LocationBase::LocalAppData, "\\Microsoft\\Windows\\INetCache", true, "safe"},
    {"LiveKernelReports", "live-kernel-reports", LocationBase::SystemRoot, "\\LiveKernelReports", true,
     "safe"},
    {"Windows Panther", "windows-panther", LocationBase::SystemRoot, "\\Panther", true, "medium"},
    {"Windows ESD", "windows-esd", LocationBase::SystemDrive, "\\ESD", true, "medium"},
}};

}  // namespace

std::span<const SystemLocation> system_locations() {
    return kLocations;
}

LocationBases LocationBases::read() {
    return read(UserPlaces::read());
}

LocationBases LocationBases::read(const UserPlaces& user) {
    LocationBases b;
    b.temp = user.variable("TEMP").value_or(std::string());
    b.local_app_data = user.variable("LOCALAPPDATA").value_or(std::string());
    if (auto system = platform::system_places()) {
        b.system_root = system->windows;
        b.program_data = system->program_data;
        b.system_drive = system->system_drive;
    }
    return b;
}

const std::string& LocationBases::of(LocationBase base) const {
    switch (base) {
        case LocationBase::Temp: return temp;
        case LocationBase::SystemRoot: return system_root;
        case LocationBase::ProgramData: return program_data;
        case LocationBase::LocalAppData: return local_app_data;
        case LocationBase::SystemDrive: return system_drive;
    }
    return temp;
}

std::string location_path(const SystemLocation& location, const LocationBases& bases) {
    return bases.of(location.base) + std::string(location.suffix);
}

std::vector<std::string> location_paths_for(std::string_view id, const LocationBases& bases) {
    std::vector<std::string> out;
    for (const auto& l : kLocations) {
        if (l.id == id && !bases.of(l.base).empty()) out.push_back(location_path(l, bases));
    }
    return out;
}

std::vector<std::string> installation_roots() {
    std::vector<std::string> out;
    if (auto system = platform::system_places()) {
        for (const std::string* root :
             {&system->program_files, &system->program_files_x86, &system->program_data})
            if (!root->empty()) out.push_back(*root);
    }
    return out;
}

bool is_system_location_id(std::string_view id) {
    for (const auto& l : kLocations)
        if (l.id == id) return true;
    return false;
}

}  // namespace velmora::engine
