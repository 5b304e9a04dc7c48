/*
 * A card image is set up in a temporary directory, either sparse or already formatted as exFAT,
 * together with the medium resolved from it, scripted dialogs and two line logs for the card flows
 * to write to. initialiser() builds a CardInitialiser wired to those dialogs and logs, with Memo2
 * passed before Memo1 and the temporary directory as its work directory. initialise() resets the
 * dialogs to a single yes answer, runs the flow and copies the outcome's block count and last
 * error onto the Card. The sector and file helpers open the image anew on each call, so they see
 * whatever the flows wrote through their own handles.
 */
#pragma once
// A card image with the scripted dialogs and text areas that the card flows
// talk to, for the tests of the card flows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "card/cardfile.h"
#include "card/cardtest.h"
#include "card/medium.h"
#include "card/params.h"
#include "common/error.h"
#include "service/card.h"
#include "service/cardinit.h"
#include "service/ui.h"

namespace cardflow {

using namespace th;
using namespace th::card;
using namespace th::svc;
using cardtest::TempDir;
namespace fs = std::filesystem;

// One MiB in bytes, 2^20.
inline constexpr std::uint64_t kMiB = 1048576;

// The device is opened read-only for this single read.
inline Sector readSector(const std::string& img, std::uint64_t s) {
    Sector b{};
    openBlockDevice(img, false)->readSector(s, b);
    return b;
}

inline void writeSector(const std::string& img, std::uint64_t s, const Sector& b) {
    openBlockDevice(img, true)->writeSector(s, b);
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    // Opening at the end makes tellg return the size. A failed open returns -1, which max turns
    // into an empty result.
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// Matches a part of a line, not a whole line.
inline bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

struct Card {
    TempDir dir;
    std::string img;
    Medium medium;
    ScriptedDialogs dialogs;
    LinesLog memo1, memo2;

    // With format false, the image is left unformatted, so initialise has to format it itself.
    explicit Card(std::uint64_t bytes = 24 * kMiB, bool format = false) {
        img = format ? cardtest::makeExfatImage(dir, "card.img", bytes)
                     : cardtest::makeSparseImage(dir, "card.img", bytes);
        medium = resolveCard(img, dir.file("Cards"));
    }
    // The callback is handed to the initialiser, which calls it during the flow. The abort test
    // uses it to set abortFlag.
    CardInitialiser initialiser(ProcessMessages pm = {}) {
        CardInitialiser init(dialogs, memo2, memo1, std::move(pm));
        init.workDir = dir.path().string();
        return init;
    }
    // The dialogs are reset so that boxes from earlier steps do not count, and one yes answers the
    // flow's confirmation. recordedBlocks and lastError are copied because the initialiser is
    // local to this call.
    CardInitialiser::Outcome initialise(int percent) {
        dialogs = {};
        dialogs.answers = {true};
        auto init = initialiser();
        auto r = init.initialise(medium, percent);
        recordedBlocks = init.recordedBlocks;
        lastError = init.lastError;
        return r;
    }
    CardSelection select() {
        LinesLog lines;
        // Selection lines go to a throwaway log, while its boxes land in the card's dialogs.
        return selectCard(medium, dialogs, lines);
    }
    std::uint32_t recordedBlocks = 0;
    std::optional<Error> lastError;
};

}  // namespace cardflow
