/*
 * Lists the removable disks and card image files the program can work with, and turns a user's
 * text (a drive letter such as "E:" or a path) into one of them. Block devices are found by
 * walking the entries under sysBlock and reading their sysfs attributes, while images are ".img"
 * files in the cards folder. Each medium's mount point comes from the mountinfo file; for an image
 * it is found through the loop device backed by it. Letters D..Z are handed out per identity from
 * one map shared for the whole process and guarded by a mutex, so a medium keeps its letter across
 * listings. listMedia passes a listing set so that media in the listing being built never lose
 * their letters.
 */
#include "card/medium.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>

#include "card/blockdevice.h"
#include "common/error.h"
#include "common/textformat.h"

namespace fs = std::filesystem;

namespace th::card {
namespace {

// Letters handed out in this run, by the medium's identity (device node or
// image path). A medium keeps its letter when it comes and goes.
struct LetterMap {
    // Guards byIdentity; letterFor and position take it for every access, since the map is shared
    // by all callers.
    std::mutex mutex;
    std::map<std::string, char> byIdentity;

    // `keep`: identities of the listing being built, which keep their
    // letters whatever happens.
    char letterFor(const std::string& identity, const std::set<std::string>& keep) {
        std::lock_guard lock(mutex);
        // A known identity gets its old letter back, whether or not its medium is still present.
        if (auto it = byIdentity.find(identity); it != byIdentity.end()) return it->second;
        // The first letter no identity holds, e.g. with D and E taken a new medium gets F.
        for (char c = 'D'; c <= 'Z'; ++c) {
            bool used = std::any_of(byIdentity.begin(), byIdentity.end(),
                                    [c](const auto& kv) { return kv.second == c; });
            if (!used) {
                byIdentity.emplace(identity, c);
                return c;
            }
        }
        // All letters taken: a medium that has gone (its node or image file
        // no longer exists) gives its letter up.
        for (auto it = byIdentity.begin(); it != byIdentity.end(); ++it) {
            std::error_code ec;
            // substr(4) drops the four-character "dev:" or "img:" prefix to get the path to test;
            // entries in `keep` or whose path still exists are passed over.
            if (keep.count(it->first) || fs::exists(it->first.substr(4), ec)) continue;
            char c = it->second;
            // The loop returns right after erasing, so the invalidated iterator is never advanced.
            byIdentity.erase(it);
            byIdentity.emplace(identity, c);
            return c;
        }
        // 0 when every letter belongs to a kept or still present medium; callers drop a medium
        // with letter 0.
        return 0;
    }

    // Counts the letters below `letter` among all handed out, including those of media no longer
    // present, e.g. with D, E and G held, G's position is 2.
    int position(char letter) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& kv : byIdentity)
            if (kv.second < letter) ++n;
        return n;
    }
};

// A function-local static: one map for the process, built on first use.
LetterMap& letters() {
    static LetterMap m;
    return m;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    // Only the first line is read; a missing file yields an empty string.
    if (in) std::getline(in, s);
    return trimmed(s);
}

std::uint64_t readNumber(const fs::path& p) {
    std::string s = readText(p);
    // Anything but plain digits, and a number too large for stoull, yields 0, which callers take
    // as "no size".
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return 0;
    try {
        return std::stoull(s);
    } catch (const std::exception&) {
        return 0;
    }
}

// mountinfo writes blanks and a few other characters as \ooo.
std::string unescapeMountPath(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Needs three digits after the backslash, e.g. "\040" becomes 0*64 + 4*8 + 0 = 32, a
        // blank.
        if (s[i] == '\\' && i + 3 < s.size() &&
            std::isdigit(static_cast<unsigned char>(s[i + 1])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 2])) &&
            std::isdigit(static_cast<unsigned char>(s[i + 3]))) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

// `majMin` has the form "8:1"; the first mountinfo line with that device wins, and an unreadable
// file or no match gives an empty string.
std::string mountPointOfDev(const std::string& majMin, const std::string& mountInfo) {
    if (majMin.empty()) return {};
    std::ifstream in(mountInfo);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string id, parent, dev, root, mountPoint;
        // The fields are mount id, parent id, major:minor, root and mount point; shorter lines are
        // skipped.
        if (!(words >> id >> parent >> dev >> root >> mountPoint)) continue;
        if (dev == majMin) return unescapeMountPath(mountPoint);
    }
    return {};
}

bool isRemovableDisk(const fs::path& dir, const std::string& name) {
    if (name.rfind("sr", 0) == 0) return false;  // optical drives
    if (readText(dir / "device" / "type") == "5") return false;
    // A removable flag of "1" decides at once; otherwise a canonical sysfs path through a "/usb"
    // or "/mmc" node counts as removable.
    if (readText(dir / "removable") == "1") return true;
    std::error_code ec;
    fs::path real = fs::canonical(dir, ec);
    std::string where = ec ? std::string() : real.string();
    return where.find("/usb") != std::string::npos || where.find("/mmc") != std::string::npos;
}

// The partition of a disk that holds the card's volume: the lowest numbered
// one; empty when the disk has no partitions.
std::string firstPartition(const fs::path& diskDir) {
    std::string best;
    std::uint64_t bestNo = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(diskDir, ec)) {
        // Only entries holding a "partition" file are partitions; on equal numbers the first met
        // in directory order stays.
        if (!fs::exists(e.path() / "partition")) continue;
        std::uint64_t no = readNumber(e.path() / "partition");
        if (best.empty() || no < bestNo) {
            best = e.path().filename().string();
            bestNo = no;
        }
    }
    return best;
}

std::string identityOfImage(const std::string& path) {
    std::error_code ec;
    // weakly_canonical gives one identity for different spellings of the same path; on error the
    // path is used as given.
    fs::path c = fs::weakly_canonical(path, ec);
    return "img:" + (ec ? path : c.string());
}

// Without a listing an empty set is passed, so the medium may take the letter of any medium that
// has gone; with one, the identity is recorded after its letter is chosen so later media of the
// same listing cannot reclaim it.
void finish(Medium& m, const std::string& identity, std::set<std::string>* listing = nullptr) {
    static const std::set<std::string> none;
    m.letter = letters().letterFor(identity, listing ? *listing : none);
    if (listing) listing->insert(identity);
    m.position = m.letter ? letters().position(m.letter) : 0;
}

// Where a card image is mounted through a loop device, empty when it is not:
// such an image must be treated as a mounted card (files through the mount
// point, unmounted before formatting).
std::string loopMountOfImage(const std::string& image, const SystemPaths& sys) {
    std::error_code ec;
    const fs::path wanted = fs::weakly_canonical(image, ec);
    if (ec) return {};
    for (const auto& e : fs::directory_iterator(sys.sysBlock, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("loop", 0) != 0) continue;
        std::string backing = readText(e.path() / "loop" / "backing_file");
        if (backing.empty()) continue;
        std::error_code ec2;
        // A loop device whose backing file cannot be resolved is skipped.
        if (fs::weakly_canonical(backing, ec2) != wanted || ec2) continue;
        // The whole loop device's mount is tried first, then its first partition's.
        if (std::string mp = mountPointOfDev(readText(e.path() / "dev"), sys.mountInfo); !mp.empty())
            return mp;
        if (std::string part = firstPartition(e.path()); !part.empty())
            if (std::string mp = mountPointOfDev(readText(e.path() / part / "dev"), sys.mountInfo); !mp.empty())
                return mp;
    }
    return {};
}

bool isImageName(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".img";
}

std::vector<Medium> listDevices(const SystemPaths& sys, std::set<std::string>& listing) {
    std::vector<Medium> out;
    std::error_code ec;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(sys.sysBlock, ec))
        names.push_back(e.path().filename().string());
    // Sorted so that on a first listing letters follow the names, e.g. sdb gets an earlier letter
    // than sdc.
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        fs::path dir = fs::path(sys.sysBlock) / name;
        if (!isRemovableDisk(dir, name)) continue;
        // The whole disk's size in 512-byte units; 0 means the slot is empty.
        if (readNumber(dir / "size") == 0) continue;  // no medium in the slot
        std::string volume = name;
        fs::path volumeDir = dir;
        if (std::string part = firstPartition(dir); !part.empty()) {
            volume = part;
            volumeDir = dir / part;
        }
        Medium m;
        // sysfs counts 512-byte units: 31116288 gives 15931539456 bytes.
        m.sizeBytes = readNumber(volumeDir / "size") * 512;
        if (m.sizeBytes == 0) continue;
        m.devicePath = (fs::path(sys.devDir) / volume).string();
        m.mountPoint = mountPointOfDev(readText(volumeDir / "dev"), sys.mountInfo);
        finish(m, "dev:" + m.devicePath, &listing);
        if (m.letter) out.push_back(std::move(m));
    }
    return out;
}

std::vector<Medium> listImages(const std::string& cardsDir, const SystemPaths& sys,
                               std::set<std::string>& listing) {
    std::vector<Medium> out;
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(cardsDir, ec)) {
        std::error_code ec2;
        // Only regular files whose extension is ".img" in any case.
        if (e.is_regular_file(ec2) && isImageName(e.path())) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        Medium m;
        m.isImage = true;
        m.devicePath = f.string();
        std::error_code ec2;
        m.sizeBytes = fs::file_size(f, ec2);
        if (ec2) continue;
        m.mountPoint = loopMountOfImage(m.devicePath, sys);
        finish(m, identityOfImage(m.devicePath), &listing);
        if (m.letter) out.push_back(std::move(m));
    }
    return out;
}

// Accepts "e", "E:", "E:\" or "E:/" and returns the upper-case letter; any other text is nullopt
// and is then taken as a path.
std::optional<char> letterOfText(const std::string& text) {
    if (text.empty() || text.size() > 3) return std::nullopt;
    if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
    if (text.size() >= 2 && text[1] != ':') return std::nullopt;
    if (text.size() == 3 && text[2] != '\\' && text[2] != '/') return std::nullopt;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

}  // namespace

std::string rowText(const Medium& m) {
    double gb = static_cast<double>(m.sizeBytes) / 1073741824.0;
    return std::string(1, m.letter) + ":\\ " + formatFixed(gb, 1) + " Gb, #" +
           std::to_string(m.position);
}

std::string accessAdvice(const Medium& m) {
    if (m.isImage)
        return "Нет прав на чтение и запись файла образа " + m.devicePath +
               ": разрешите запись в этот файл (chmod u+rw) или работайте от имени его владельца";
    return "Нет прав на чтение и запись устройства " + m.devicePath +
           ": пользователю нужен доступ на запись к этому файлу устройства "
           "(например, членство в группе disk или правило udev для устройства)";
}

std::string mountPointOf(const std::string& devicePath, const std::string& mountInfo) {
    struct stat st{};
    // Only block device nodes are looked up; an image file or a missing path gives an empty mount
    // point.
    if (::stat(devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    return mountPointOfDev(std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)),
                           mountInfo);
}

std::vector<Medium> listMedia(const std::string& cardsDir, const SystemPaths& sys) {
    std::set<std::string> listing;
    std::vector<Medium> out = listDevices(sys, listing);
    std::vector<Medium> images = listImages(cardsDir, sys, listing);
    out.insert(out.end(), images.begin(), images.end());
    // Positions change as letters are handed out: compute them at the end.
    for (auto& m : out) m.position = letters().position(m.letter);
    std::sort(out.begin(), out.end(),
              [](const Medium& a, const Medium& b) { return a.letter < b.letter; });
    return out;
}

bool diskInDrive(char letter, const std::string& cardsDir, const SystemPaths& sys) {
    // Lower case is folded to upper; anything outside A..Z throws Invalid.
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') throw Error(ErrorCode::Invalid, "Неверное ID устройства");
    for (const auto& m : listMedia(cardsDir, sys))
        if (m.letter == letter) return m.sizeBytes > 0;
    return false;
}

Medium resolveCard(const std::string& text, const std::string& cardsDir, const SystemPaths& sys) {
    // A letter is looked up in a fresh listing; no match throws NotFound with the text as value.
    if (auto letter = letterOfText(text)) {
        for (auto& m : listMedia(cardsDir, sys))
            if (m.letter == *letter) return m;
        throw Error(ErrorCode::NotFound,
                    std::string("Нет носителя с буквой ") + *letter + ": в списке устройств", text);
    }
    struct stat st{};
    if (::stat(text.c_str(), &st) != 0) throw systemError(errno, text);
    Medium m;
    // Any regular file is taken as an image, whatever its extension.
    if (S_ISREG(st.st_mode)) {
        m.isImage = true;
        m.devicePath = text;
        m.sizeBytes = static_cast<std::uint64_t>(st.st_size);
        m.mountPoint = loopMountOfImage(text, sys);
        finish(m, identityOfImage(text));
        return m;
    }
    if (!S_ISBLK(st.st_mode))
        throw Error(ErrorCode::Invalid, "Не файл образа и не блочное устройство: " + text, text);
    // The device's own entry among the block devices of the system.
    std::error_code ec;
    // canonical resolves links to the real node, whose name is the one sysfs uses.
    fs::path node = fs::canonical(text, ec);
    std::string name = ec ? fs::path(text).filename().string() : node.filename().string();
    fs::path dir = fs::path(sys.sysBlock) / name;
    m.devicePath = ec ? text : node.string();
    // A whole disk is replaced by its first partition, as in listDevices.
    if (fs::exists(dir)) {
        if (std::string part = firstPartition(dir); !part.empty()) {
            m.devicePath = (fs::path(sys.devDir) / part).string();
            dir /= part;
        }
    } else {
        // A partition: /sys/class/block/<name> leads to it.
        dir = fs::path(sys.sysBlock).parent_path() / "class" / "block" / name;
    }
    m.sizeBytes = readNumber(dir / "size") * 512;
    // When sysfs gives no size the device itself is asked; a failure leaves the size at 0.
    if (m.sizeBytes == 0) {
        try {
            m.sizeBytes = openBlockDevice(m.devicePath, false)->size();
        } catch (const Error&) {
            // An empty slot or a device we may not read: size unknown.
        }
    }
    // Looked up for the final node, the partition when one was chosen.
    m.mountPoint = mountPointOf(m.devicePath, sys.mountInfo);
    // No listing here, so this medium may take a letter from a medium that has gone.
    finish(m, "dev:" + m.devicePath);
    return m;
}

}  // namespace th::card
