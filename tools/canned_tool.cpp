// A stand-in for one of Windows' console tools, for tests and the simulated machine. Copied
// under a tool's name ("vssadmin.exe"), it reads its behaviour from files next to itself:
//   <exe>.stdout, <exe>.stderr   bytes to print, as stored (GBK with CRLF, as Windows prints)
//   <exe>.conf                   the behaviour, one "key=value" a line (below)
// and writes:
//   <exe>.args                   the arguments of its last run, one per line
//   <exe>.runs                   one line per run: the arguments, separated by tab characters
//   <exe>.child_pid              the process id of the child it started (child_sleep_ms)
//
// <exe>.conf: the lines before the first "case=" are the default behaviour:
//   exit=N, sleep_ms=N, child_sleep_ms=N, repeat=N (the output printed N times; -1: for ever)
// A line "case=<pattern>" opens a case, chosen when the run's arguments joined by single
// spaces match the pattern ("*" stands for any text, letters without regard to case); the first
// matching case wins, and its lines replace the default behaviour entirely:
//   exit=N, sleep_ms=N, child_sleep_ms=N
//   stdout=<name>, stderr=<name>   files next to the tool whose bytes are printed
//   <action>=<value>               something the tool does to the machine, in order, before it
//                                  prints (see kActions): delete=<Windows path> deletes a file;
//                                  record_stdin= and record_priority= write <exe>.stdin and
//                                  <exe>.priority; append_stdin= appends to <exe>.stdin_runs;
//                                  vss_list=<folder> prints one shadow copy per file of the
//                                  folder, vss_delete_oldest=<folder> removes the oldest file;
//                                  remove_tree=<folder> removes a folder with its contents
// The child of child_sleep_ms inherits the standard streams and sleeps, so it holds the tool's
// output pipes.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#else
#include <dirent.h>
#include <limits.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using PathString = std::wstring;
std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}
PathString self_path() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return PathString(buf, n);
}
FILE* open_file(const PathString& p, const char* mode) {
    std::wstring m(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), m.c_str());
}
PathString suffix(const std::string& s) {
    return widen(s);
}
PathString folder_of(const PathString& p) {
    return p.substr(0, p.find_last_of(L"\\/") + 1);
}
#else
using PathString = std::string;
PathString self_path() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    return n > 0 ? PathString(buf, static_cast<size_t>(n)) : PathString();
}
FILE* open_file(const PathString& p, const char* mode) {
    return std::fopen(p.c_str(), mode);
}
PathString suffix(const std::string& s) {
    return s;
}
PathString folder_of(const PathString& p) {
    return p.substr(0, p.find_last_of('/') + 1);
}
#endif

std::string read_all(const PathString& p) {
    std::string out;
    FILE* f = open_file(p, "rb");
    if (!f) return out;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

void write_all(const PathString& p, const std::string& bytes, const char* mode = "wb") {
    // A record the test has just removed can still be on its way out under Wine (a pending
    // delete refuses opens for a moment): try again, bounded, rather than lose the record.
    FILE* f = open_file(p, mode);
    for (int attempt = 0; !f && attempt < 40; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        f = open_file(p, mode);
    }
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A record a test reads as soon as it exists: written whole under a temporary name, then put in
// place, so a reader never finds it created but still empty.
void replace_all(const PathString& p, const std::string& bytes) {
    const PathString part = p + suffix(".part");
    write_all(part, bytes);
    for (int attempt = 0; attempt < 40; ++attempt) {
#ifdef _WIN32
        if (MoveFileExW(part.c_str(), p.c_str(), MOVEFILE_REPLACE_EXISTING)) return;
#else
        if (std::rename(part.c_str(), p.c_str()) == 0) return;
#endif
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void sleep_ms(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// "*" matches any run of characters; other characters match themselves, ASCII case ignored.
bool glob_match(const std::string& pattern, const std::string& text) {
    size_t p = 0, t = 0, star = std::string::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(text[t])) {
            ++p;
            ++t;
        } else if (star != std::string::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

// One run's behaviour: the default lines or the chosen case's.
struct Behaviour {
    long exit_code = 0;
    long sleep_ms = 0;
    long child_sleep_ms = 0;
    long repeat = 1;
    PathString stdout_file;
    PathString stderr_file;
    std::vector<std::pair<std::string, std::string>> actions;  // in the order written
};

std::vector<std::string> conf_lines(const std::string& conf) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < conf.size()) {
        size_t end = conf.find('\n', pos);
        if (end == std::string::npos) end = conf.size();
        std::string line = conf.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) lines.push_back(line);
        pos = end + 1;
    }
    return lines;
}

// The behaviour for this run's argument text; `folder` is where the tool's files lie.
Behaviour choose_behaviour(const std::string& conf, const std::string& arg_text, const PathString& self) {
    Behaviour defaults;
    defaults.stdout_file = self + suffix(".stdout");
    defaults.stderr_file = self + suffix(".stderr");
    Behaviour chosen;
    bool in_case = false, matched = false;
    for (const std::string& line : conf_lines(conf)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (key == "case") {
            if (matched) break;
            in_case = true;
            matched = glob_match(value, arg_text);
            chosen = Behaviour{};
            continue;
        }
        Behaviour& b = in_case ? chosen : defaults;
        if (in_case && !matched) continue;
        if (key == "exit")
            b.exit_code = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "sleep_ms")
            b.sleep_ms = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "child_sleep_ms")
            b.child_sleep_ms = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "repeat")
            b.repeat = std::strtol(value.c_str(), nullptr, 10);
        else if (key == "stdout")
            b.stdout_file = folder_of(self) + suffix(value);
        else if (key == "stderr")
            b.stderr_file = folder_of(self) + suffix(value);
        else
            b.actions.emplace_back(key, value);
    }
    return matched ? chosen : defaults;
}

// ---- the machine the tool acts on --------------------------------------------------------

#ifdef _WIN32
bool delete_windows_file(const std::string& windows_path) {
    return DeleteFileW(widen(windows_path).c_str()) != 0;
}
#else
// The host path of a Windows path on the simulated machine (VELMORA_SIM_ROOT): the drive's
// folder, then each component, matched without regard to case as the machine does.
std::string host_path(const std::string& windows_path) {
    const char* root = std::getenv("VELMORA_SIM_ROOT");
    if (!root || windows_path.size() < 2 || windows_path[1] != ':') return {};
    std::string host = std::string(root) + "/" + static_cast<char>(std::toupper(windows_path[0]));
    size_t pos = 2;
    while (pos < windows_path.size()) {
        size_t end = windows_path.find_first_of("\\/", pos);
        if (end == std::string::npos) end = windows_path.size();
        std::string part = windows_path.substr(pos, end - pos);
        pos = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return {};
        std::string found = part;
        if (DIR* d = opendir(host.c_str())) {
            while (dirent* e = readdir(d)) {
                if (strcasecmp(e->d_name, part.c_str()) == 0) {
                    found = e->d_name;
                    if (found == part) break;
                }
            }
            closedir(d);
        }
        host += "/" + found;
    }
    return host;
}
bool delete_windows_file(const std::string& windows_path) {
    const std::string host = host_path(windows_path);
    return !host.empty() && unlink(host.c_str()) == 0;
}
#endif

// ---- actions -------------------------------------------------------------------------------
// Each action takes its value from the conf line and the tool's own path; it reports failure
// on standard error (the tool's exit code stays the chosen one).

using Action = bool (*)(const std::string& value, const PathString& self);

bool action_delete(const std::string& value, const PathString&) {
    return delete_windows_file(value);
}

// Reads standard input to its end into <exe>.stdin.
bool action_record_stdin(const std::string&, const PathString& self) {
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.append(buf, n);
    write_all(self + suffix(".stdin"), bytes);
    return true;
}

// Writes the tool's scheduling priority to <exe>.priority: "below_normal" or "normal" (the
// other classes by their number).
bool action_record_priority(const std::string&, const PathString& self) {
#ifdef _WIN32
    const DWORD cls = GetPriorityClass(GetCurrentProcess());
    const std::string text = cls == BELOW_NORMAL_PRIORITY_CLASS ? "below_normal"
                             : cls == NORMAL_PRIORITY_CLASS     ? "normal"
                                                                : std::to_string(cls);
#else
    errno = 0;
    const int nice_value = getpriority(PRIO_PROCESS, 0);
    const std::string text = nice_value > 0    ? "below_normal"
                             : nice_value == 0 ? "normal"
                                               : std::to_string(nice_value);
#endif
    write_all(self + suffix(".priority"), text);
    return true;
}

// Appends standard input, read to its end, to <exe>.stdin_runs (one record per run, kept
// across runs).
bool action_append_stdin(const std::string&, const PathString& self) {
    std::string bytes;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) bytes.append(buf, n);
    write_all(self + suffix(".stdin_runs"), bytes, "ab");
    return true;
}

// The host folder of a Windows folder (the simulated machine's, or Windows' own).
std::filesystem::path folder_path(const std::string& windows_path) {
#ifdef _WIN32
    return std::filesystem::path(widen(windows_path));
#else
    return std::filesystem::path(host_path(windows_path));
#endif
}

// The files of a folder that stand for shadow copies, oldest (smallest name) first.
std::vector<std::filesystem::path> shadow_files(const std::string& windows_folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder_path(windows_folder), ec))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// vssadmin list shadows: one block per file of the folder, in the tool's own format.
bool action_vss_list(const std::string& value, const PathString&) {
    const auto files = shadow_files(value);
    std::string out =
        "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool\r\n"
        "(C) Copyright 2001-2013 Microsoft Corp.\r\n\r\n";
    if (files.empty()) out += "No items found that satisfy the query.\r\n";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string id = files[i].filename().string();
        out += "Contents of shadow copy set ID: {" + id +
               "-set}\r\n"
               "   Contained 1 shadow copies at creation time: 25-08-2022 12:16:16\r\n"
               "      Shadow Copy ID: {" +
               id +
               "}\r\n"
               "         Original Volume: (C:)\\\\?\\Volume{3d8e6a2c-5f1b-4c7e-9a40-1b2c3d4e5f60}\\\r\n"
               "         Shadow Copy Volume: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" +
               std::to_string(i + 1) +
               "\r\n"
               "         Provider: 'Microsoft Software Shadow Copy provider 1.0'\r\n"
               "         Type: ClientAccessibleWriters\r\n\r\n";
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return true;
}

// vssadmin delete shadows /oldest: removes the oldest file of the folder.
bool action_vss_delete_oldest(const std::string& value, const PathString&) {
    const auto files = shadow_files(value);
    std::error_code ec;
    return !files.empty() && std::filesystem::remove(files.front(), ec);
}

// Removes a folder with everything in it (links removed, never followed).
bool action_remove_tree(const std::string& value, const PathString&) {
    std::error_code ec;
    std::filesystem::remove_all(folder_path(value), ec);
    return !ec;
}

struct NamedAction {
    const char* name;
    Action run;
};
const NamedAction kActions[] = {
    {"delete", action_delete},
    {"record_stdin", action_record_stdin},
    {"record_priority", action_record_priority},
    {"append_stdin", action_append_stdin},
    {"vss_list", action_vss_list},
    {"vss_delete_oldest", action_vss_delete_oldest},
    {"remove_tree", action_remove_tree},
};

void run_actions(const Behaviour& b, const PathString& self) {
    for (const auto& [key, value] : b.actions) {
        bool known = false;
        for (const auto& a : kActions) {
            if (key != a.name) continue;
            known = true;
            if (!a.run(value, self))
                std::fprintf(stderr, "canned tool: %s=%s failed\n", key.c_str(), value.c_str());
        }
        if (!known) std::fprintf(stderr, "canned tool: unknown action %s\n", key.c_str());
    }
}

// Starts a child that holds the standard streams for `ms` milliseconds; returns its id.
long start_child(const PathString& self, long ms) {
#ifdef _WIN32
    std::wstring cmd = L"\"" + self + L"\" --canned-child-sleep " + std::to_wstring(ms);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(self.c_str(), cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return 0;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return static_cast<long>(pi.dwProcessId);
#else
    (void)self;
    pid_t pid = fork();
    if (pid == 0) {
        sleep_ms(ms);
        _exit(0);
    }
    return static_cast<long>(pid);
#endif
}

// The arguments, each in UTF-8.
std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> out;
#ifdef _WIN32
    // As the child's own C runtime would split them.
    (void)argc;
    (void)argv;
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    for (int i = 1; i < wargc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
        out.push_back(a);
    }
    LocalFree(wargv);
#else
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
#endif
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--canned-child-sleep") {
        sleep_ms(std::strtol(argv[2], nullptr, 10));
        return 0;
    }
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);  // recorded input keeps its carriage returns
#endif
    const PathString self = self_path();
    const std::vector<std::string> args = arguments(argc, argv);

    std::string lines, run, arg_text;
    for (size_t i = 0; i < args.size(); ++i) {
        lines += args[i] + "\n";
        run += (i ? "\t" : "") + args[i];
        arg_text += (i ? " " : "") + args[i];
    }
    replace_all(self + suffix(".args"), lines);
    write_all(self + suffix(".runs"), run + "\n", "ab");

    const Behaviour b = choose_behaviour(read_all(self + suffix(".conf")), arg_text, self);
    if (b.child_sleep_ms > 0) {
        long pid = start_child(self, b.child_sleep_ms);
        replace_all(self + suffix(".child_pid"), std::to_string(pid));
    }
    run_actions(b, self);

    const std::string out = b.stdout_file.empty() ? std::string() : read_all(b.stdout_file);
    const std::string err = b.stderr_file.empty() ? std::string() : read_all(b.stderr_file);
    // Printed `repeat` times; a negative count prints until the tool is ended (or nobody reads).
    for (long round = 0; b.repeat < 0 || round < b.repeat; ++round) {
        if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) break;
        if (std::fwrite(err.data(), 1, err.size(), stderr) != err.size() || std::fflush(stderr) != 0) break;
        if (out.empty() && err.empty()) break;
    }

    sleep_ms(b.sleep_ms);
#ifndef _WIN32
    // The simulated machine reads a Windows exit code wider than 8 bits from this descriptor.
    if (const char* fd = std::getenv("VELMORA_SIM_EXIT_FD")) {
        const std::string text =
            std::to_string(static_cast<unsigned long>(static_cast<uint32_t>(b.exit_code)));
        (void)!write(std::atoi(fd), text.data(), text.size());
    }
#endif
    return static_cast<int>(b.exit_code);
}
