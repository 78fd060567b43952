#include "engine/safety/system_locations.h"

#include "platform/environment.h"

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
    auto var = [](std::string_view name) { return platform::env_var(name).value_or(std::string()); };
    LocationBases b{var("TEMP"), var("SystemRoot"), var("ProgramData"), var("LOCALAPPDATA"), "C:"};
    if (auto drive = platform::env_var("SystemDrive")) b.system_drive = *drive;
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

bool is_system_location_id(std::string_view id) {
    for (const auto& l : kLocations)
        if (l.id == id) return true;
    return false;
}

}  // namespace velmora::engine
