/*
 * Matches file names against wildcard masks, finds files by such masks, and locates a PDF viewer
 * program. findFiles reads a folder entry by entry, descends into subfolders when asked, and keeps
 * the names that maskMatches accepts. findPdfViewer first runs findFiles over four fixed Windows
 * program folders, then tries each Linux viewer name in each PATH folder. Nothing is kept between
 * calls except the static viewer list.
 */
#include "app/startup.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <sstream>

namespace th::shell {

bool maskMatches(const std::string& mask, const std::string& name) {
    // Iterative wildcard match with backtracking on the last '*'.
    size_t m = 0, n = 0, star = std::string::npos, mark = 0;
    // The casts to unsigned char keep std::tolower defined for characters above 127.
    auto eq = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (n < name.size()) {
        if (m < mask.size() && (mask[m] == '?' || eq(mask[m], name[n]))) {
            ++m;
            ++n;
        } else if (m < mask.size() && mask[m] == '*') {
            star = m++;
            mark = n;
        } else if (star != std::string::npos) {
            m = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*') ++m;
    // Trailing stars match nothing, so "a*" accepts "a"; any other unused mask character means no
    // match.
    return m == mask.size();
}

void findFiles(const std::string& folder, const std::string& mask,
               std::vector<std::string>& list, bool recursive) {
    std::string dir = folder;
    // A folder already ending in '/' or '\' is used as it is; otherwise '/' is added before the
    // entry names.
    if (dir.empty() || (dir.back() != '/' && dir.back() != '\\')) dir += '/';
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened adds nothing and reports no error.
    if (!d) return;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string full = dir + name;
        struct stat st{};
        // Entries whose status cannot be read are skipped.
        if (stat(full.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (recursive) findFiles(full, mask, list, recursive);
        } else if (maskMatches(mask, name)) {
            list.push_back(full);
        }
    }
    closedir(d);
}

const std::vector<std::string>& linuxPdfViewers() {
    static const std::vector<std::string> v = {"evince", "okular", "atril", "qpdfview", "xreader",
                                               "mupdf", "zathura", "qpdfview", "epdfview", "xpdf"};
    return v;
}

std::string findPdfViewer(const std::string& pathEnv) {
    static const std::pair<const char*, const char*> kWindows[] = {
        {"C:\\Program Files\\Adobe", "AcroRd32.exe"},
        {"C:\\Program Files (x86)\\Adobe", "AcroRd32.exe"},
        {"C:\\Program Files\\Foxit Software", "FoxitPhantom.exe"},
        {"C:\\Program Files (x86)\\Foxit Software", "FoxitPhantom.exe"},
    };
    for (const auto& [folder, mask] : kWindows) {
        std::vector<std::string> found;
        findFiles(folder, mask, found, true);
        if (!found.empty()) return found.front();
    }
    // Viewer preference outranks PATH order: evince in the last PATH folder beats okular in the
    // first.
    for (const auto& viewer : linuxPdfViewers()) {
        std::istringstream dirs(pathEnv);
        std::string dir;
        while (std::getline(dirs, dir, ':')) {
            // An empty PATH entry is skipped rather than taken as the current folder.
            if (dir.empty()) continue;
            std::string full = dir + "/" + viewer;
            // X_OK requires execute permission, not just that the file exists.
            if (access(full.c_str(), X_OK) == 0) return full;
        }
    }
    return {};
}

}  // namespace th::shell
