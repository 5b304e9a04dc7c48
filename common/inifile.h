#pragma once
// An INI file: "[Section]" lines followed by key=value lines. Every value
// written reaches the file at once (written whole to a temporary file, then
// renamed over the old one). Section and key names compare without regard to
// letter case. The file is UTF-8; a file in Windows-1251 (as older versions
// wrote it) is read as such.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace th {

class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }

    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    std::string readString(std::string_view section, std::string_view key, std::string_view def) const;
    // A value that is not a whole number gives the default.
    int readInteger(std::string_view section, std::string_view key, int def) const;
    bool readBool(std::string_view section, std::string_view key, bool def) const;
    double readFloat(std::string_view section, std::string_view key, double def) const;

    // Each returns false when the file could not be written.
    bool writeString(std::string_view section, std::string_view key, std::string_view v);
    bool writeInteger(std::string_view section, std::string_view key, int v);
    bool writeBool(std::string_view section, std::string_view key, bool v);
    bool writeFloat(std::string_view section, std::string_view key, double v);

    // Re-reads the file (another process or window may have written it).
    void reload();

private:
    struct Entry {
        std::string key;
        std::string value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    bool save() const;
    std::string path_;
    std::vector<Section> sections_;
};

// The INI file that belongs to a program file: its path with the extension
// replaced by ".ini". When that folder is not writable, the file of the same
// name in the user's configuration folder ($XDG_CONFIG_HOME or ~/.config,
// subfolder "thservice") is used instead.
std::string iniPathForProgram(const std::string& programPath);

// The user's configuration folder of the program: $XDG_CONFIG_HOME (or
// ~/.config) + "/thservice". Not created here.
std::string userConfigFolder();

// The path of the running program (from /proc/self/exe).
std::string currentProgramPath();

}  // namespace th
