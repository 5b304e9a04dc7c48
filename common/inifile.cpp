/*
 * Reads an INI file into sections and entries kept in file order, and answers lookups from that
 * in-memory copy. Each write reloads the file, changes one entry and saves the whole file again
 * through saveAtomically. Lookups match section and key names without regard to ASCII case and
 * return the first match. The free functions at the end choose where the INI file lives: beside
 * the program when that is writable, else in a per-user config folder.
 */
#include "common/inifile.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/atomicfile.h"
#include "common/codepage.h"
#include "common/error.h"
#include "common/textformat.h"

namespace fs = std::filesystem;

namespace th {
namespace {

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        // Only ASCII letters fold; bytes from 0x80 up must match exactly, so non-ASCII names match
        // only in the same case.
        if (x < 0x80 && y < 0x80) {
            if (std::tolower(x) != std::tolower(y)) return false;
        } else if (x != y) {
            return false;
        }
    }
    return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) { reload(); }

void IniFile::reload() {
    sections_.clear();
    std::ifstream in(path_, std::ios::binary);
    // A missing or unreadable file leaves no sections and raises no error.
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    // Text that is not valid UTF-8 is taken as Windows-1251 and converted, so all stored text is
    // UTF-8.
    if (!isValidUtf8(text)) text = cp1251ToUtf8(text);
    std::istringstream lines(text);
    std::string line;
    Section* current = nullptr;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string t = trimmed(line);
        if (t.empty() || t[0] == ';') continue;
        // Headers are checked on the trimmed line, so indented [name] lines count; a repeated name
        // starts a second section that lookups search only after the first.
        if (t.front() == '[' && t.back() == ']') {
            sections_.push_back({t.substr(1, t.size() - 2), {}});
            current = &sections_.back();
            continue;
        }
        auto eq = line.find('=');
        if (eq == std::string::npos || !current) continue;
        // Splits at the first '='. The key is trimmed but the value keeps its spaces, so a=b=c
        // gives key a and value b=c. Lines before any header are dropped.
        current->entries.push_back({trimmed(line.substr(0, eq)), line.substr(eq + 1)});
    }
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    for (const auto& s : sections_)
        if (iequal(s.name, section))
            for (const auto& e : s.entries)
                if (iequal(e.key, key)) return e.value;
    return std::nullopt;
}

std::string IniFile::readString(std::string_view section, std::string_view key, std::string_view def) const {
    auto v = value(section, key);
    return v ? *v : std::string(def);
}

int IniFile::readInteger(std::string_view section, std::string_view key, int def) const {
    auto v = value(section, key);
    if (!v) return def;
    std::string t = trimmed(*v);
    int r = 0;
    const char* b = t.data();
    const char* e = t.data() + t.size();
    int base = 10;
    // 0x1F reads as 31; a lone 0x has size 2 and parses as 0 with x left over, which gives def.
    if (t.size() > 2 && (t[0] == '0') && (t[1] == 'x' || t[1] == 'X')) { b += 2; base = 16; }
    if (b < e && *b == '+') ++b;
    auto [p, ec] = std::from_chars(b, e, r, base);
    // The whole text must be consumed and fit in int, so 12abc or 99999999999 return def.
    if (ec != std::errc() || p != e || t.empty()) return def;
    return r;
}

bool IniFile::readBool(std::string_view section, std::string_view key, bool def) const {
    // Any nonzero integer is true; text such as true is not an integer and gives def.
    return readInteger(section, key, def ? 1 : 0) != 0;
}

double IniFile::readFloat(std::string_view section, std::string_view key, double def) const {
    auto v = value(section, key);
    if (!v) return def;
    std::string t = trimmed(*v);
    for (char& c : t)
        if (c == ',') c = '.';
    double r = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), r);
    if (ec != std::errc() || p != t.data() + t.size() || t.empty()) return def;
    return r;
}

bool IniFile::writeString(std::string_view section, std::string_view key, std::string_view v) {
    // Reloading first keeps entries written by others since the last load; comments and blank
    // lines of the file are not kept and vanish on save.
    reload();
    Section* sec = nullptr;
    for (auto& s : sections_)
        if (iequal(s.name, section)) { sec = &s; break; }
    if (!sec) {
        sections_.push_back({std::string(section), {}});
        sec = &sections_.back();
    }
    bool found = false;
    for (auto& e : sec->entries)
        if (iequal(e.key, key)) { e.value = std::string(v); found = true; break; }
    if (!found) sec->entries.push_back({std::string(key), std::string(v)});
    if (save()) return true;
    reload();  // what could not be written is not there
    return false;
}

bool IniFile::writeInteger(std::string_view section, std::string_view key, int v) {
    return writeString(section, key, std::to_string(v));
}

bool IniFile::writeBool(std::string_view section, std::string_view key, bool v) {
    return writeString(section, key, v ? "1" : "0");
}

bool IniFile::writeFloat(std::string_view section, std::string_view key, double v) {
    char buf[64];
    // Whole numbers under 1e15 are written without a fraction: 3.0 gives 3, while 0.1 gives 0.1
    // through %.15g.
    if (v == std::trunc(v) && std::fabs(v) < 1e15)
        std::snprintf(buf, sizeof buf, "%.0f", v);
    else
        std::snprintf(buf, sizeof buf, "%.15g", v);
    return writeString(section, key, buf);
}

bool IniFile::save() const {
    std::string text;
    for (const auto& s : sections_) {
        text += "[" + s.name + "]\n";
        for (const auto& e : s.entries) text += e.key + "=" + e.value + "\n";
        text += "\n";
    }
    try {
        saveAtomically(path_, ByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } catch (const Error&) {
        return false;
    }
    return true;
}

std::string currentProgramPath() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("thservice") : p.string();
}

std::string userConfigFolder() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // Uses XDG_CONFIG_HOME when set and non-empty, else $HOME/.config, else ./.config relative to
    // the working folder.
    fs::path base = xdg && *xdg ? fs::path(xdg)
                                : fs::path(std::getenv("HOME") ? std::getenv("HOME") : ".") / ".config";
    return (base / "thservice").string();
}

std::string iniPathForProgram(const std::string& programPath) {
    fs::path p(programPath);
    p.replace_extension(".ini");
    fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    // Example: /opt/x/thservice gives /opt/x/thservice.ini when /opt/x is writable and that file
    // is absent or writable; otherwise the same file name inside userConfigFolder().
    if (access(dir.c_str(), W_OK) == 0 &&
        (!fs::exists(p) || access(p.c_str(), W_OK) == 0))
        return p.string();
    fs::path alt = userConfigFolder();
    std::error_code ec;
    // A failure to create the folder is not reported here.
    fs::create_directories(alt, ec);
    return (alt / p.filename()).string();
}

}  // namespace th
