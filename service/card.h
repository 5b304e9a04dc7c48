#pragma once
// The card flows of the tab "Внешняя память" that the windows and thtool
// share: opening a card's raw device with its error box and advice, the card
// selection, and the fill level of the data file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "card/blockdevice.h"
#include "card/layout.h"
#include "card/medium.h"
#include "card/params.h"
#include "service/ui.h"

namespace th::svc {

// What the user can do when the medium refuses to open for reading and
// writing because of its permissions.
std::string accessAdvice(const card::Medium& m);

// Opens the medium's raw device for reading and writing. On failure: the
// error box "Ошибка доступа к устройству", the reason in `memo2` (with
// accessAdvice when it is a matter of permissions), and nullptr.
std::unique_ptr<card::BlockDevice> openSD(const card::Medium& m, Dialogs& dialogs, LogSink& memo2,
                                          const card::DeviceOpener& open = card::openBlockDevice);

// What the selection of a card found.
struct CardSelection {
    bool answered = false;     // the device opened and has sector 32
    bool writable = false;     // opened for writing (initialisation possible)
    bool initialised = false;  // markers, data file and signature present
    card::FileRange range;     // sector 32; markersPresent tells whether it names a file
    std::uint32_t usedSectors = 0;  // of an initialised card
};

// The card selection: opens the medium (read-only when writing is refused),
// checks sector 32, the data file and its signature, writes the selection's
// lines to `memo2` and shows the box of an uninitialised card. The device is
// closed again before returning.
CardSelection selectCard(const card::Medium& m, Dialogs& dialogs, LogSink& memo2,
                         const card::DeviceOpener& open = card::openBlockDevice);

// card::readFileParams on an open device; on a failed read the box
// "Ошибка чтения", the reason in `memo2`, and nullopt.
std::optional<card::FileParams> readFileParams(const card::BlockDevice& dev, Dialogs& dialogs,
                                               LogSink& memo2);

// The lines of the fill level: "Информация о SD", the first and last data
// sector, "Блок данных пуст" or the last recorded sector, and a blank line.
std::vector<std::string> displayParams(const card::FileParams& p);
void displayParams(const card::FileParams& p, LogSink& memo);

// Texts of the card flows that more than one front shows.
inline constexpr const char* kDeviceAccessError = "Ошибка доступа к устройству";
inline constexpr const char* kReadError = "Ошибка чтения";
inline constexpr const char* kWriteError = "Ошибка записи";
inline constexpr const char* kNotInitialised = "SD карта не инициализирована";
inline constexpr const char* kNoCardSelected = "Не выбран SD";

}  // namespace th::svc
