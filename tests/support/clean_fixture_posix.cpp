#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/accounts.h"
#include "platform/posix/sim_machine.h"
#include "support/clean_fixture.h"
#include "support/scratch_machine.h"
#include "utils/json.h"

namespace velmora::testing {
namespace {

std::string machine_json_path() {
    const char* root = ::getenv("VELMORA_SIM_ROOT");
    return std::string(root ? root : "") + "/machine.json";
}

Json read_doc() {
    std::ifstream in(machine_json_path());
    if (!in) return Json::object();
    std::stringstream buf;
    buf << in.rdbuf();
    Json doc = Json::parse(buf.str(), nullptr, false);
    return doc.is_object() ? doc : Json::object();
}

void write_doc(const Json& doc) {
    std::ofstream out(machine_json_path(), std::ios::trunc);
    out << doc.dump(2);
}

// The host path of a Windows path on the scratch machine ("C:\a\b" -> $ROOT/C/a/b), taken
// lexically: only for paths the test made itself.
std::string host_of(const std::string& windows) {
    auto parsed = platform::sim::parse_windows_path(windows);
    if (!parsed) return {};
    std::string out = std::string(::getenv("VELMORA_SIM_ROOT")) + "/" + std::string(1, parsed->drive);
    for (const auto& c : parsed->components) out += "/" + c;
    return out;
}

void snapshot_into(const std::filesystem::path& p, const std::string& prefix, std::string& out) {
    std::vector<std::string> lines;
    for (const auto& e : std::filesystem::directory_iterator(p)) {
        std::string name = prefix + e.path().filename().string();
        if (e.is_symlink()) {
            lines.push_back(name + " -> " + std::filesystem::read_symlink(e.path()).string());
        } else if (e.is_directory()) {
            lines.push_back(name + "/");
            std::string sub;
            snapshot_into(e.path(), name + "/", sub);
            lines.push_back(sub);
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::stringstream buf;
            buf << in.rdbuf();
            lines.push_back(name + ":" + buf.str());
        }
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
}

}  // namespace

HeldOpen::HeldOpen(const std::string& path) : path_(path) {
    Json doc = read_doc();
    doc["in_use"].push_back(path);
    write_doc(doc);
}

HeldOpen::~HeldOpen() {
    Json doc = read_doc();
    Json kept = Json::array();
    for (const auto& p : doc["in_use"])
        if (p != path_) kept.push_back(p);
    doc["in_use"] = kept;
    write_doc(doc);
}

void set_attribute_bits(const std::string& path, uint32_t bits) {
    Json doc = read_doc();
    Json names = Json::array();
    if (bits & 0x1) names.push_back("readonly");
    if (bits & 0x2) names.push_back("hidden");
    if (bits & 0x4) names.push_back("system");
    doc["file_attributes"][path] = names;
    write_doc(doc);
}

bool place_system_folders(const std::map<std::string, std::string>& folders) {
    Json doc = read_doc();
    doc["system_folders"] = Json::object();
    for (const auto& [key, path] : folders) doc["system_folders"][key] = path;
    write_doc(doc);
    return true;
}

void make_elevated() {
    Json doc = read_doc();
    doc["elevation"] = "elevated";
    write_doc(doc);
}

void make_sized_file(const std::string& path, uint64_t size) {
    make_file(path, "");
    ASSERT_EQ(::truncate(host_of(path).c_str(), static_cast<off_t>(size)), 0) << path;
}

bool set_owner(const std::string& path, const std::string& sid) {
    Json doc = read_doc();
    doc["folder_owners"][path] = sid;
    write_doc(doc);
    return true;
}

void own_by_current_user(const std::string& path) {
    auto sid = platform::current_user_sid();
    ASSERT_TRUE(sid.ok()) << "no user for " << path;
    set_owner(path, *sid);
}

bool make_link(const std::string& link, const std::string& target) {
    std::error_code ec;
    std::filesystem::create_symlink(host_of(target), host_of(link), ec);
    return !ec;
}

bool links_act_as_targets() {
    return false;
}

bool make_hard_link(const std::string& link, const std::string& target) {
    std::error_code ec;
    std::filesystem::create_hard_link(host_of(target), host_of(link), ec);
    return !ec;
}

bool swap_for_link(const std::string& path, const std::string& target) {
    std::error_code ec;
    std::filesystem::remove_all(host_of(path), ec);
    return make_link(path, target);
}

RunningProcess::RunningProcess(const std::string& exe_name) : exe_name_(exe_name) {
    Json doc = read_doc();
    doc["processes"].push_back(exe_name);
    write_doc(doc);
    started_ = true;
}

RunningProcess::~RunningProcess() {
    Json doc = read_doc();
    doc.erase("processes");
    write_doc(doc);
}

std::string snapshot_of(const std::string& path) {
    std::string host = host_of(path);
    std::error_code ec;
    if (std::filesystem::is_directory(host, ec)) {
        std::string out;
        snapshot_into(host, "", out);
        return out;
    }
    std::ifstream in(host, std::ios::binary);
    if (!in) return "<missing>";
    std::stringstream buf;
    buf << in.rdbuf();
    return buf.str();
}

}  // namespace velmora::testing
