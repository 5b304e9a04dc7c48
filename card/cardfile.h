#pragma once
// A file of the card's file system opened for positioned reads and writes:
// a file below a mount point, or a file of an unmounted volume reached
// through the program's own exFAT layer. Both give the same bytes as the raw
// sectors they occupy.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "card/medium.h"
#include "common/bytes.h"
#include "common/fileio.h"

namespace th::card {


// A plain file of the host's file systems.
std::unique_ptr<RandomFile> openHostFile(const std::string& path, bool writable);

// A file being written from its start in pieces (the data file of the card
// initialisation). Nothing of it is visible in the file system until
// finish(), which gives the file exactly the bytes appended so far.
class SequentialFileWriter {
public:
    virtual ~SequentialFileWriter() = default;
    // Writes every byte after the ones already appended; throws Error
    // (NoSpace when the reserved room is full, Io on a failed write).
    virtual void append(ByteSpan data) = 0;
    virtual std::uint64_t written() const = 0;
    // Records the file with its size and makes everything durable.
    virtual void finish() = 0;
};

// The file system of a medium: below its mount point when it is mounted,
// through the program's own exFAT layer on the raw sectors otherwise.
class CardFileSystem {
public:
    virtual ~CardFileSystem() = default;
    // True when a file of that name is in the root folder (letter case
    // ignored as the file system does).
    virtual bool exists(const std::string& name) = 0;
    // Throws Error(NotFound) when missing.
    virtual std::unique_ptr<RandomFile> open(const std::string& name, bool writable) = 0;
    virtual void remove(const std::string& name) = 0;
    // Space of the volume and the free part of it, in bytes.
    virtual std::uint64_t totalBytes() = 0;
    virtual std::uint64_t freeBytes() = 0;
    // Creates the file (replacing one of that name) with room for
    // `maxBytes` in one contiguous run of the volume; throws Error(NoSpace)
    // when there is no such run.
    virtual std::unique_ptr<SequentialFileWriter> create(const std::string& name,
                                                         std::uint64_t maxBytes) = 0;
    // The volume sector where the file's bytes begin when the file system
    // can tell and the file is contiguous; nullopt otherwise.
    virtual std::optional<std::uint64_t> firstSectorOf(const std::string& name) = 0;
};

std::unique_ptr<CardFileSystem> openCardFileSystem(const Medium& m, bool writable);

// A file of the medium's root folder, for positioned reads and writes (the
// data file "TH_Data.bin"). Throws Error(NotFound) when it is missing,
// Error(Format) when the unmounted volume is not a sound exFAT volume.
std::unique_ptr<RandomFile> openCardFile(const Medium& m, const std::string& name,
                                               bool writable);

// The path of a file of the medium's root folder as shown to the user: below
// the mount point when mounted, else the device or image path + ":/" + name.
std::string cardFilePath(const Medium& m, const std::string& name);

}  // namespace th::card
