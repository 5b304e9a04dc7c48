/*
 * Prepares a card for the data file and clears it again later. initialise() makes the OK and log
 * files, asks for confirmation, unmounts the volume, runs the format program with the OK file as
 * its input and the log as its output, and shows the log. It then zeroes the parameter sector and
 * writes the data file as a share of the free space, one chunk at a time, with the signature only
 * in the first chunk. markSectors() then finds the file's first sector and records its first and
 * end sectors in the parameter sector. recordedBlocks, abortFlag and fileSize are shared between
 * initialise(), the message loop and markSectors(). clear() checks those parameters and zeroes the
 * file's header count and the sectors that follow the header.
 */
#include "card/init.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "card/cardfile.h"
#include "card/exfat.h"
#include "common/codepage.h"
#include "common/error.h"
#include "common/textformat.h"

// posix_spawn gets this so the child runs with the parent's current environment.
extern char** environ;

namespace th::card {
namespace {

std::string joinPath(const std::string& dir, std::string_view name) {
    // An empty or "." folder gives the bare name, so the path is relative to the working folder.
    if (dir.empty() || dir == ".") return std::string(name);
    return dir + "/" + std::string(name);
}

// The program's path: as given when it names a folder, else the first match
// on PATH, else in the system folders that a user's PATH often lacks (the
// format program lives in /usr/sbin).
std::string programPath(const std::string& name) {
    // A name with a slash is used as given, with no search.
    if (name.find('/') != std::string::npos) return name;
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The system folders go after PATH, so PATH entries win: PATH "/bin" becomes
    // "/bin:/usr/local/sbin:/usr/sbin:/sbin".
    dirs += ":/usr/local/sbin:/usr/sbin:/sbin";
    std::size_t start = 0;
    // The <= bound lets the last segment be read; after it start passes the size and the loop
    // ends. Empty segments are skipped.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        if (!dir.empty()) {
            std::string full = dir + "/" + name;
            if (::access(full.c_str(), X_OK) == 0) return full;
        }
        start = end + 1;
    }
    // With no executable match the bare name is returned, and posix_spawn then fails with a
    // NotFound error.
    return name;
}

// Runs a program found on PATH with the given standard input and output
// files (empty: inherited; output "pipe": captured into `captured`).
int runProgram(const std::vector<std::string>& argv, const std::string& stdinPath,
               const std::string& stdoutPath, std::string* captured) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (!stdinPath.empty())
        posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    if (!stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This dup2 follows the open, so stderr is a copy of the newly opened stdout and both
        // streams go into the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else if (captured) {
        // The pipe ends are close-on-exec; dup2 onto 1 and 2 gives the child copies without that
        // flag, so the child keeps only its stdout and stderr.
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            int e = errno;
            posix_spawn_file_actions_destroy(&actions);
            throw systemError(e, argv[0]);
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    std::vector<char*> args;
    // posix_spawn takes non-const pointers. The strings in argv live until the call returns.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the path is resolved here.
    const std::string program = programPath(argv[0]);
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading. If it held that end, read would never see
    // end of file.
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    // posix_spawn returns its error number directly rather than setting errno.
    if (rc != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        throw Error(ErrorCode::NotFound, "Не удалось запустить " + argv[0] + ": " + systemErrorText(rc), argv[0]);
    }
    if (pipeFds[0] >= 0) {
        char buf[4096];
        ssize_t n;
        // Reading stops at end of file, once every holder of the write end has closed it. A read
        // error other than EINTR ends the capture without an error.
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) != 0) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            captured->append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
    }
    int status = 0;
    // waitpid is retried when a signal interrupts it. Any other failure throws, and the exit
    // status is then lost.
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) throw systemError(errno, argv[0]);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by a signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137. Any
    // other non-exit state gives 128.
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Sectors 0..20000 whose bytes up to the first zero byte are the file
// signature, in order.
std::vector<std::uint32_t> signatureSectors(const BlockDevice& dev) {
    std::vector<std::uint32_t> found;
    // The range 0..last is inclusive, so it spans up to 20001 sectors. It is read in batches of
    // 128, and the last batch is shorter: s = 19968 gives n = 33.
    const std::uint64_t last = std::min<std::uint64_t>(20000, dev.sectorCount() - 1);
    constexpr std::uint64_t kBatch = 128;
    std::vector<std::uint8_t> buf(kBatch * kSectorSize);
    for (std::uint64_t s = 0; s <= last; s += kBatch) {
        const std::uint64_t n = std::min<std::uint64_t>(kBatch, last + 1 - s);
        dev.readExact(s * kSectorSize, MutableByteSpan(buf).first(static_cast<std::size_t>(n * kSectorSize)));
        for (std::uint64_t k = 0; k < n; ++k) {
            const std::uint8_t* p = buf.data() + k * kSectorSize;
            // A sector that starts with a zero byte has empty text and is skipped early.
            if (p[0] == 0) continue;
            // The length matches only if a zero byte follows the signature inside the sector. A
            // sector with no zero byte gives kSectorSize.
            std::size_t len = ::strnlen(reinterpret_cast<const char*>(p), kSectorSize);
            if (len == kFileSignature.size() && std::memcmp(p, kFileSignature.data(), len) == 0)
                found.push_back(static_cast<std::uint32_t>(s + k));
        }
    }
    return found;
}

}  // namespace

void writeOkFile(const std::string& path) {
    // Truncating means an existing file is replaced with exactly "OK\r\n".
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw systemError(errno, path);
    out << "OK\r\n";
    out.close();
    // This second check catches write errors that only appear when close() flushes. If errno is 0
    // then, EIO is reported.
    if (!out) throw systemError(errno ? errno : EIO, path);
}

// The unlink result is ignored, so a missing file and any other failure are both silent.
void deleteFileIfExists(const std::string& path) { ::unlink(path.c_str()); }

void createTmpFiles(const std::string& dir) {
    writeOkFile(joinPath(dir, kLogFileName));
    // The OK file becomes the format program's standard input in runMkfsExfat, so it must exist
    // before formatting.
    writeOkFile(joinPath(dir, kOkFileName));
}

void deleteTmpFiles(const std::string& dir) {
    deleteFileIfExists(joinPath(dir, kLogFileName));
    deleteFileIfExists(joinPath(dir, kOkFileName));
}

std::vector<std::string> formatLogLines(const std::string& logPath) {
    std::ifstream in(logPath, std::ios::binary);
    std::stringstream ss;
    // If the log cannot be opened, nothing is streamed and the result is an empty list.
    ss << in.rdbuf();
    const std::string all = ss.str();
    // The encoding is chosen once for the whole file: a single invalid UTF-8 sequence makes every
    // line be read as CP866.
    const bool utf8 = isValidUtf8(all);
    std::vector<std::string> lines;
    std::size_t pos = 0, index = 0;
    while (pos < all.size()) {
        std::size_t nl = all.find('\n', pos);
        std::string line = all.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? all.size() : nl + 1;
        // The trailing CR is removed, so CRLF and LF logs give the same lines.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The first two lines of the log are always dropped.
        if (index++ < 2) continue;
        if (!utf8) {
            // The signs from 0xF4 on are not letters: the log shows blanks.
            for (char& c : line)
                if (static_cast<unsigned char>(c) >= 0xF4) c = ' ';
            line = cp866ToUtf8(line);
        }
        lines.push_back(line);
    }
    return lines;
}

int runMkfsExfat(const std::string& target, const std::string& okPath, const std::string& logPath) {
    // The OK file is passed as standard input and the log as both output streams. The exit code is
    // returned unchanged.
    return runProgram({"mkfs.exfat", "-L", std::string(kVolumeLabel), target}, okPath, logPath, nullptr);
}

void runUmount(const std::string& mountPoint) {
    std::string out;
    // Output is captured so that a nonzero exit can report the command's own message, trimmed.
    int code = runProgram({"umount", mountPoint}, {}, {}, &out);
    if (code != 0)
        throw Error(ErrorCode::Io, "umount " + mountPoint + ": " + trimmed(out), mountPoint);
}

void checkParamSectorFree(const BlockDevice& dev) {
    Sector boot{};
    dev.readSector(0, boot);
    const ExfatGeometry g = parseExfatBootSector(boot, dev.size());
    const std::uint64_t pos = static_cast<std::uint64_t>(kParamSector) * kSectorSize;
    // Main and backup boot regions take 24 sectors of the volume's own sector size. The parameter
    // sector must lie wholly between their end and the FAT start. E.g. 512-byte sectors and
    // fatOffset 2048 put the window at bytes 12288..1048576.
    const std::uint64_t backupEnd = 24 * g.sectorBytes();
    const std::uint64_t fatStart = static_cast<std::uint64_t>(g.fatOffset) * g.sectorBytes();
    if (pos < backupEnd || pos + kSectorSize > fatStart)
        throw Error(ErrorCode::Format,
                    "Сектор 32 занят структурами файловой системы (FAT начинается с сектора " +
                        std::to_string(fatStart / kSectorSize) +
                        "): параметры файла данных записать нельзя. Отформатируйте карту этой программой",
                    dev.path(), static_cast<std::int64_t>(pos));
}

CardInitialiser::CardInitialiser(Dialogs& dialogs, LogSink& memo2, LogSink& memo1,
                                 ProcessMessages processMessages)
    : dialogs_(dialogs), memo2_(memo2), memo1_(memo1), processMessages_(std::move(processMessages)) {}

bool CardInitialiser::unMarkSectors(const Medium& m) {
    std::unique_ptr<BlockDevice> dev = openSD(m, dialogs_, memo2_);
    // If no device could be opened, the result is false and nothing is written.
    if (!dev) return false;
    try {
        checkParamSectorFree(*dev);
    } catch (const Error& e) {
        reportSectorError(e, "Ошибка чтения");
        return false;
    }
    // The zero sector is written only after the layout check passes. The flush makes the device
    // write it before success is reported.
    try {
        Sector zero{};
        dev->writeSector(kParamSector, zero);
        dev->flush();
    } catch (const Error& e) {
        reportSectorError(e, "Ошибка записи");
        return false;
    }
    return true;
}

void CardInitialiser::reportSectorError(const Error& e, const std::string& ioBox) {
    // A card whose layout forbids the write gets the reason in the box; a
    // failing read or write gets its box, and the system's reason in Memo2.
    if (e.code() == ErrorCode::Format || e.code() == ErrorCode::Range) {
        dialogs_.error(e.what());
        return;
    }
    dialogs_.error(ioBox);
    memo2_.add(e.what());
}

bool CardInitialiser::markSectors(const Medium& m, std::optional<std::uint64_t> knownStart) {
    std::unique_ptr<BlockDevice> dev = openSD(m, dialogs_, memo2_);
    if (!dev) return false;
    std::vector<std::uint32_t> found;
    try {
        checkParamSectorFree(*dev);
        found = signatureSectors(*dev);
    } catch (const Error& e) {
        reportSectorError(e, "Ошибка чтения");
        return false;
    }
    try {
        std::optional<std::uint32_t> start;
        // A start taken from the file system is accepted only if it is also one of the signature
        // sectors. Without it, the first signature sector is used.
        if (knownStart) {
            // A quick format leaves old data in place: an older copy of the
            // header may come before the new file. Trust the file system.
            for (std::uint32_t s : found)
                if (s == *knownStart) start = s;
        } else if (!found.empty()) {
            start = found.front();
        }
        if (!start) {
            dialogs_.error("Начало файла данных TH_Data.bin не найдено в секторах 0-20000: "
                           "параметры файла не записаны, карта не инициализирована");
            return false;
        }
        // end = start + kSectorsPerChunk × recordedBlocks. E.g. start 40000, 2048 sectors per
        // chunk and 10 blocks give 60480.
        const std::uint64_t end = static_cast<std::uint64_t>(*start) +
                                  static_cast<std::uint64_t>(kSectorsPerChunk) * recordedBlocks;
        // Both positions are stored as 32-bit values, and the file must also lie within the
        // device.
        if (end > 0xFFFFFFFFu || end > dev->sectorCount())
            throw Error(ErrorCode::Range, "Файл данных выходит за пределы адресуемых секторов", dev->path());
        dev->writeSector(kParamSector, encodeParamSector(*start, static_cast<std::uint32_t>(end)));
        dev->flush();
        memo2_.add("Первый и последний сектора файла \"Data.bin\" - " + std::to_string(*start) + "..." +
                   std::to_string(end));
    } catch (const Error& e) {
        reportSectorError(e, "Ошибка записи");
        return false;
    }
    return true;
}

CardInitialiser::Outcome CardInitialiser::initialise(Medium m, int percent) {
    // An out-of-range share such as 150 becomes 100, and -5 becomes 0.
    percent = std::clamp(percent, 0, 100);
    try {
        // The work files are made before the prompt, so a failure here ends the call before the
        // user is asked.
        createTmpFiles(workDir);
    } catch (const Error& e) {
        dialogs_.error(e.what());
        return Outcome::Failed;
    }
    const std::string d(1, m.letter);
    if (!dialogs_.warningOkCancel("Предупреждение: вся информация на SD " + d + ": будет удалена"))
        return Outcome::NotConfirmed;
    if (showFormatWindow) showFormatWindow();
    memo1_.clear();
    memo1_.add("Форматирование карты SD " + d + ":");

    if (!m.mountPoint.empty()) {
        memo1_.add("Том смонтирован в " + m.mountPoint + ", отключение перед форматированием");
        try {
            // m was taken by value, so clearing its mount point below affects only later steps of
            // this call.
            unmounter(m.mountPoint);
        } catch (const Error& e) {
            memo1_.add(e.what());
            dialogs_.error("Не удалось отключить " + m.mountPoint + ": " + e.what() +
                           ". Инициализация остановлена, карта не изменена");
            return Outcome::Failed;
        }
        m.mountPoint.clear();
    }

    int code = 0;
    try {
        // formatter throws only when the program cannot start. Its exit code is checked only after
        // the log is shown.
        code = formatter(m.devicePath, joinPath(workDir, kOkFileName), joinPath(workDir, kLogFileName));
    } catch (const Error& e) {
        dialogs_.error("Программа форматирования не запущена: " + std::string(e.what()) +
                       ". Карта не изменена");
        return Outcome::Failed;
    }
    // The format program's answer, from its third line on.
    memo1_.clear();
    for (const auto& line : formatLogLines(joinPath(workDir, kLogFileName))) memo1_.add(line);
    // The parameter sector is zeroed whether or not formatting succeeded, before the exit code is
    // looked at.
    const bool unmarked = unMarkSectors(m);
    memo1_.add(" ");
    if (code != 0) {
        memo1_.add("Ошибка форматирование, код ошибки - " + std::to_string(code));
        return Outcome::FormatFailed;
    }
    memo1_.add("Форматирование завершено");
    if (!unmarked) return Outcome::Failed;

    const std::string fileText = d + ":/" + std::string(kDataFileName);
    try {
        auto fs = openCardFileSystem(m, true);
        const std::uint64_t total = fs->totalBytes();
        const std::uint64_t free = fs->freeBytes();
        memo1_.add(" ");
        memo1_.add("Общий объем носителя " + formatThousands(static_cast<std::int64_t>(total)) + " байт");
        memo1_.add("Свободный объем носителя  " + formatThousands(static_cast<std::int64_t>(free)) + " байт");
        if (creationStarting) creationStarting();
        memo1_.add(" ");
        memo1_.add("Создание файла, " + std::to_string(percent) + "% свободного места");
        memo1_.add("Выполнено 0%");
        if (progress) progress(0);
        // If the free space is smaller than one chunk, the file is never created.
        if (free < kChunkBytes)
            throw Error(ErrorCode::NoSpace,
                        "Недостаточно места на носителе для файла данных: свободно " +
                            formatThousands(static_cast<std::int64_t>(free)) + " байт, нужен хотя бы 1 МиБ",
                        m.devicePath);
        // The chunk count is rounded down: free space worth 1000 chunks at 95% gives 950. A result
        // of 0 (e.g. percent 0) is raised to 1.
        std::uint64_t chunks = free * static_cast<std::uint64_t>(percent) / (100ULL * kChunkBytes);
        if (chunks < 1) chunks = 1;
        auto writer = fs->create(std::string(kDataFileName), chunks * kChunkBytes);
        std::vector<std::uint8_t> chunk(kChunkBytes, 0);
        std::memcpy(chunk.data(), kFileSignature.data(), kFileSignature.size());
        abortFlag = false;
        recordedBlocks = 0;
        writer->append(chunk);
        recordedBlocks = 1;
        // Once the first chunk carries the signature, those bytes are zeroed, so every later chunk
        // is all zeros.
        std::memset(chunk.data(), 0, kFileSignature.size());
        std::uint64_t lastShown = 1;
        for (std::uint64_t v = 1; v < chunks; ++v) {
            writer->append(chunk);
            // recordedBlocks counts the chunks appended so far. markSectors uses it to size the
            // recorded span, so on abort it still counts the last chunk written.
            recordedBlocks = static_cast<std::uint32_t>(v + 1);
            // The message pump lets the interface run and may set abortFlag, which is checked
            // after each append.
            if (processMessages_) processMessages_();
            if (abortFlag) break;
            // The display changes only when the whole percent changes. With 200 chunks, v = 2
            // gives 1 and equals lastShown, so the first update comes at v = 4 (2%).
            const std::uint64_t p = v * 100 / chunks;
            if (p != lastShown) {
                memo1_.replaceLast("Выполнено " + std::to_string(p) + "%");
                lastShown = p;
                if (progress) progress(static_cast<int>(p));
            }
        }
        // finish() runs even after an abort, so the part already written is kept as the file.
        // fileSize reads its real length.
        writer->finish();
        fileSize = writer->written();
        if (abortFlag) {
            memo1_.replaceLast("Прервано");
            return Outcome::Aborted;
        }
        memo1_.replaceLast("Выполнено 100%, Создание файла завершено");
        if (progress) progress(100);
        memo2_.add("Файл \"" + fileText + "\" создан, размер " +
                   formatThousands(static_cast<std::int64_t>(fileSize)) + " байт");
        // The first sector is read while the file system is open. fs is then released before
        // markSectors opens the device again.
        std::optional<std::uint64_t> start = fs->firstSectorOf(std::string(kDataFileName));
        fs.reset();
        return markSectors(m, start) ? Outcome::Done : Outcome::Failed;
    } catch (const Error& e) {
        memo1_.add(e.what());
        dialogs_.error(std::string(e.what()) + ". Карта не инициализирована");
        return Outcome::Failed;
    }
}

bool CardInitialiser::clear(const Medium& m) {
    FileParams p;
    {
        std::unique_ptr<BlockDevice> dev = openSD(m, dialogs_, memo2_);
        if (!dev) return false;
        try {
            p = readFileParams(*dev);
            lastParams = p;
        } catch (const Error& e) {
            reportSectorError(e, "Ошибка чтения");
            return false;
        }
    }
    displayParams(p, memo2_);
    // The card counts as initialised only if both the markers and the signature check hold.
    if (!p.markersPresent || !p.signatureOk) {
        dialogs_.error("SD карта не инициализирована");
        memo2_.add("SD карта не инициализирована");
        return false;
    }
    if (!dialogs_.warningOkCancel("Все данные будут стёрты! Продолжить?")) return false;
    try {
        auto f = openCardFile(m, std::string(kDataFileName), true);
        constexpr std::uint64_t kCleared = 128 * kSectorSize;
        // The file must hold the header sector plus the 128 sectors that are zeroed below.
        if (f->size() < kSectorSize + kCleared)
            throw Error(ErrorCode::Range, "Файл данных " + f->path() + " короче " +
                                              std::to_string(kSectorSize + kCleared) + " байт",
                        f->path());
        Sector header{};
        if (f->readAt(0, header) != kSectorSize || !hasFileSignature(header))
            throw Error(ErrorCode::Format, "Файл данных " + f->path() + " не начинается с подписи",
                        f->path());
        const std::uint8_t zero4[4] = {};
        // First the used-sector count in the header is zeroed, then the 128 sectors after the
        // header. Data beyond those sectors is left as it is.
        f->writeAt(kUsedSectorsOffset, zero4);
        std::vector<std::uint8_t> zeros(kCleared, 0);
        f->writeAt(kSectorSize, zeros);
        f->flush();
    } catch (const Error& e) {
        dialogs_.error(e.what());
        return false;
    }
    return true;
}

}  // namespace th::card
