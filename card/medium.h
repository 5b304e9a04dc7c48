#pragma once
// The drive list: removable media (SD slots, USB card readers) and card
// image files, each shown as a row "E:\ 14,8 Gb, #2" whose first character
// is a drive letter that the program assigns for the whole run.
#include <cstdint>
#include <string>
#include <vector>

namespace th::card {

struct Medium {
    // Drive letter of the row ('D' to 'Z'); stable for this medium during
    // the run.
    char letter = 0;
    // Raw access: the volume's block device node (the partition when the
    // medium is partitioned) or the card image file.
    std::string devicePath;
    // Where the volume is mounted, empty when it is not.
    std::string mountPoint;
    std::uint64_t sizeBytes = 0;
    bool isImage = false;
    // Position of the drive among all drive letters handed out in this run,
    // counting from 0 in letter order.
    int position = 0;
};

// The row of the drive list: "E:\ 14,8 Gb, #2".
std::string rowText(const Medium& m);

// Root of the system's description of block devices and the mount table;
// tests point them at a fake tree.
struct SystemPaths {
    std::string sysBlock = "/sys/block";
    std::string devDir = "/dev";
    std::string mountInfo = "/proc/self/mountinfo";
};

// Every removable or hot-plug block device holding a medium (its first
// partition when it has partitions), then every "*.img" file of `cardsDir`
// in name order. Fixed disks never appear. Rows are sorted by letter.
std::vector<Medium> listMedia(const std::string& cardsDir,
                              const SystemPaths& sys = SystemPaths{});

// True when the drive with this letter holds a medium now. Throws
// Error(Invalid, "card.bad-drive-id") for a character that is not a letter.
bool diskInDrive(char letter, const std::string& cardsDir,
                 const SystemPaths& sys = SystemPaths{});

// A card named on a command line or by another window: an image path, a
// device node (a whole partitioned disk stands for its first partition), or
// a drive letter of the list ("E", "E:", "E:\"). Throws Error(NotFound) when
// nothing matches.
Medium resolveCard(const std::string& text, const std::string& cardsDir,
                   const SystemPaths& sys = SystemPaths{});

// The mount point of a block device (by device number) in a mountinfo
// table; empty when not mounted.
std::string mountPointOf(const std::string& devicePath,
                         const std::string& mountInfo = "/proc/self/mountinfo");

}  // namespace th::card
