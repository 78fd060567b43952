// A stand-in for one of Windows' console tools, for tests. Copied under a tool's name
// ("vssadmin.exe"), it reads its behaviour from files next to itself:
//   <exe>.stdout, <exe>.stderr   bytes to print, as stored (GBK with CRLF, as Windows prints)
//   <exe>.conf                   lines "exit=N", "sleep_ms=N", "child_sleep_ms=N"
// and writes:
//   <exe>.args                   its arguments, one per line
//   <exe>.child_pid              the process id of the child it started (child_sleep_ms)
// The child inherits the standard streams and sleeps, so it holds the tool's output pipes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>
#else
#include <limits.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using PathString = std::wstring;
PathString self_path() {
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return PathString(buf, n);
}
FILE* open_file(const PathString& p, const char* mode) {
    std::wstring m(mode, mode + std::char_traits<char>::length(mode));
    return _wfopen(p.c_str(), m.c_str());
}
PathString suffix(const char* s) {
    return PathString(s, s + std::char_traits<char>::length(s));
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
PathString suffix(const char* s) {
    return s;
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

void write_all(const PathString& p, const std::string& bytes) {
    FILE* f = open_file(p, "wb");
    if (!f) return;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

long conf_value(const std::string& conf, const std::string& key) {
    size_t pos = 0;
    while (pos < conf.size()) {
        size_t end = conf.find('\n', pos);
        if (end == std::string::npos) end = conf.size();
        std::string line = conf.substr(pos, end - pos);
        if (line.rfind(key + "=", 0) == 0) return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
        pos = end + 1;
    }
    return 0;
}

void sleep_ms(long ms) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--canned-child-sleep") {
        sleep_ms(std::strtol(argv[2], nullptr, 10));
        return 0;
    }
    const PathString self = self_path();
    const std::string conf = read_all(self + suffix(".conf"));

    std::string args;
#ifdef _WIN32
    // The arguments as the child's own C runtime would split them, in UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    int wargc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &wargc);
    for (int i = 1; i < wargc; ++i) {
        int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
        std::string a(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
        if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, a.data(), n, nullptr, nullptr);
        args += a + "\n";
    }
    LocalFree(wargv);
#else
    for (int i = 1; i < argc; ++i) args += std::string(argv[i]) + "\n";
#endif
    write_all(self + suffix(".args"), args);

    if (long child_ms = conf_value(conf, "child_sleep_ms"); child_ms > 0) {
        long pid = start_child(self, child_ms);
        write_all(self + suffix(".child_pid"), std::to_string(pid));
    }

    const std::string out = read_all(self + suffix(".stdout"));
    const std::string err = read_all(self + suffix(".stderr"));
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);

    sleep_ms(conf_value(conf, "sleep_ms"));
    const long code = conf_value(conf, "exit");
#ifndef _WIN32
    // The simulated machine reads a Windows exit code wider than 8 bits from this descriptor.
    if (const char* fd = std::getenv("VELMORA_SIM_EXIT_FD")) {
        const std::string text = std::to_string(static_cast<unsigned long>(static_cast<uint32_t>(code)));
        (void)!write(std::atoi(fd), text.data(), text.size());
    }
#endif
    return static_cast<int>(code);
}
