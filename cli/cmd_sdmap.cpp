// thtool map / list-block / simulate / demo: the card's block map, the record
// listing of one block, the logger simulator and the demonstration card.
#include <iostream>
#include <string>
#include <vector>

#include "card/blockdevice.h"
#include "card/medium.h"
#include "cli/command.h"
#include "common/error.h"
#include "common/timebase.h"
#include "sdmap/datafile.h"
#include "sdmap/simulator.h"
#include "service/map.h"
#include "service/mapdemo.h"
#include "service/messages.h"

using namespace th;
using namespace th::sdmap;

namespace {

// Resolves the command's CARD word against the cards folder into a medium and opens that medium's
// data file. The map and list-block commands pass writable as false.
CardDataFile openData(th::cli::Context& ctx, const std::string& cardText, bool writable) {
    const card::Medium m = card::resolveCard(cardText, ctx.cardsDir);
    return openCardDataFile(m, writable);
}

// Builds the input that showMap needs beyond the open file. The used-sector count is read from the
// card's header sector at the moment of the call, so the map reflects what is on the card right
// now.
svc::MapInput mapInput(th::cli::Context& ctx, const CardDataFile& df) {
    svc::MapInput in;
    in.filePath = df.path;
    in.range = df.range;
    in.usedSectors = usedSectorsOf(readHeaderSector(*df.file));
    in.dataDir = ctx.dataDir;
    return in;
}

// Takes exactly one positional word (the card) and no flags. Each line of the rendered tree goes
// to the log, which StdoutLog prints on stdout one per line.
int cmdMap(th::cli::Context& ctx, const std::vector<std::string>& words) {
    th::cli::Args a(words, {}, {});
    a.requirePositional(1, 1);
    const CardDataFile df = openData(ctx, a.at(0, "CARD"), false);
    for (const auto& line : svc::mapText(svc::showMap(*df.file, mapInput(ctx, df)))) ctx.log.add(line);
    return 0;
}

int cmdListBlock(th::cli::Context& ctx, const std::vector<std::string>& words) {
    th::cli::Args a(words, {"--excel"}, {});
    a.requirePositional(2, 2);
    // K is the second positional word and counts from 1, as the map shows it.
    const std::string& kText = a.at(1, "номер блока K");
    std::size_t k = 0;
    try {
        std::size_t pos = 0;
        // stoul stops at the first character it cannot use, so the pos check rejects trailing
        // text. For example, "12a" stops at pos 2 of 3 and becomes a usage error. Zero is rejected
        // because blocks are numbered from 1.
        k = std::stoul(kText, &pos);
        if (pos != kText.size() || k == 0) throw std::invalid_argument(kText);
    } catch (const std::exception&) {
        throw th::cli::UsageError{"K: номер блока от 1: " + kText};
    }
    // The card is opened only after K has been checked, so a malformed K never touches the card.
    const CardDataFile df = openData(ctx, a.at(0, "CARD"), false);
    const BlockWalk walk = walkBlocks(*df.file);
    // A K past the last block is a range error rather than a usage error. main reports it with
    // "Ошибка:" and exit code 1.
    if (k > walk.blocks.size())
        throw Error(ErrorCode::Range, "Нет блока " + std::to_string(k) + ": блоков на карте - " +
                                          std::to_string(walk.blocks.size()));
    svc::ListingOptions opt;
    opt.excel = a.flag("--excel");
    std::string out;
    // The listing is collected into a buffer and written to stdout whenever the buffer passes
    // 65536 bytes. This keeps memory bounded for long blocks without issuing one write per record
    // line.
    svc::listBlock(*df.file, walk.blocks[k - 1].headerSector, opt, [&](std::string&& line) {
        out += line;
        out += '\n';
        if (out.size() > (1u << 16)) {
            std::cout << out;
            out.clear();
        }
    });
    // Writes whatever is left below the threshold, then flushes.
    std::cout << out << std::flush;
    return 0;
}

// "DD.MM.YYYY" or "DD.MM.YYYY HH:MM", or a minute number.
std::uint32_t minuteOf(const std::string& text) {
    // Text with no dot is read as a plain minute number. Empty text falls through to the date
    // branch, where it fails as a date.
    if (!text.empty() && text.find('.') == std::string::npos) {
        try {
            std::size_t pos = 0;
            const unsigned long v = std::stoul(text, &pos);
            // The whole text must be digits, and the value must fit 32 bits. The bound matters
            // where unsigned long is 64 bits wide.
            if (pos == text.size() && v <= 0xFFFFFFFFul) return static_cast<std::uint32_t>(v);
        } catch (const std::exception&) {
        }
        throw th::cli::UsageError{"--start: дата ДД.ММ.ГГГГ [ЧЧ:ММ] или номер минуты: " + text};
    }
    try {
        // The date is the text up to the first blank. date2min turns that day into its first
        // minute.
        const auto blank = text.find(' ');
        std::uint32_t m = date2min(strToDate(text.substr(0, blank)));
        if (blank != std::string::npos) {
            const std::string t = text.substr(blank + 1);
            const auto colon = t.find(':');
            if (colon == std::string::npos) throw std::invalid_argument(t);
            // The time after the blank must be HH:MM within 0..23 and 0..59. For example,
            // "01.02.2020 13:45" adds 13*60+45 = 825 minutes to the day's first minute.
            const int h = std::stoi(t.substr(0, colon)), mi = std::stoi(t.substr(colon + 1));
            if (h < 0 || h > 23 || mi < 0 || mi > 59) throw std::invalid_argument(t);
            m += static_cast<std::uint32_t>(h * 60 + mi);
        }
        return m;
    } catch (const std::exception&) {
        throw th::cli::UsageError{"--start: дата ДД.ММ.ГГГГ [ЧЧ:ММ] или номер минуты: " + text};
    }
}

// Parses the whole text as a signed number in the given base. Base 16 is used for range words.
// Trailing characters, an empty text or overflow give a usage error that names the option.
long long number(const std::string& what, const std::string& text, int base = 10) {
    try {
        std::size_t pos = 0;
        const long long v = std::stoll(text, &pos, base);
        if (pos == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw th::cli::UsageError{what + ": не число: " + text};
}

int limitOf(const std::string& what, const std::string& text) {
    // "x" marks a threshold as not set. Any other value must fit a signed byte, -128..127.
    if (text == "x") return kThresholdNotSet;
    const long long v = number(what, text);
    if (v < -128 || v > 127) throw th::cli::UsageError{what + ": предел от -128 до 127: " + text};
    return static_cast<int>(v);
}

// Event options may be given several times and take AT or AT:VALUE.
struct EventOption {
    const char* name;
    SimEvent::Kind kind;
};
// Every repeatable event option, matched against words by exact name in cmdSimulate.
const EventOption kEventOptions[] = {
    {"--mark", SimEvent::Kind::TimeMark},
    {"--range", SimEvent::Kind::RangeSetting},
    {"--tlimits", SimEvent::Kind::TemperatureLimits},
    {"--hlimits", SimEvent::Kind::HumidityLimits},
    {"--gap", SimEvent::Kind::PowerOff},
    {"--clock-reset", SimEvent::Kind::ClockReset},
    {"--control-on", SimEvent::Kind::ControlOn},
    {"--control-off", SimEvent::Kind::ControlOff},
    {"--out-of-band", SimEvent::Kind::OutOfBand},
};

// Splits a value at its first colon into AT (the minute from the start) and the part after it. For
// example, "30:1F" for --range gives minute 30 and range word 0x1F.
SimEvent parseEvent(const EventOption& o, const std::string& value) {
    SimEvent e;
    e.kind = o.kind;
    const auto colon = value.find(':');
    const std::string at = value.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : value.substr(colon + 1);
    const long long atv = number(o.name, at);
    if (atv < 0 || atv > 0xFFFFFFFFll) throw th::cli::UsageError{std::string(o.name) + ": минута от 0: " + at};
    e.at = static_cast<std::uint32_t>(atv);
    // Only these five kinds carry a value after the colon. The others take a bare minute.
    const bool needsValue = o.kind == SimEvent::Kind::RangeSetting || o.kind == SimEvent::Kind::TemperatureLimits ||
                            o.kind == SimEvent::Kind::HumidityLimits || o.kind == SimEvent::Kind::PowerOff ||
                            o.kind == SimEvent::Kind::OutOfBand;
    // The equality catches both mismatches: a value that is needed but missing (including "T:"
    // with nothing after it), and a value given to a kind that takes none.
    if (needsValue == rest.empty())
        throw th::cli::UsageError{std::string(o.name) + (needsValue ? ": нужно МИНУТА:ЗНАЧЕНИЕ: " : ": нужна МИНУТА: ") + value};
    switch (o.kind) {
        case SimEvent::Kind::RangeSetting: {
            const long long r = number(o.name, rest, 16);
            if (r < 0 || r > 0xFFFF) throw th::cli::UsageError{std::string(o.name) + ": слово диапазонов 0..FFFF: " + rest};
            e.ranges = static_cast<std::uint16_t>(r);
            break;
        }
        case SimEvent::Kind::TemperatureLimits:
        case SimEvent::Kind::HumidityLimits: {
            // Splits on commas and keeps empty parts. "1,,2,3" yields four parts, and the empty
            // one is then rejected by limitOf as not a number.
            std::vector<std::string> parts;
            std::size_t from = 0;
            while (true) {
                const auto comma = rest.find(',', from);
                parts.push_back(rest.substr(from, comma - from));
                if (comma == std::string::npos) break;
                from = comma + 1;
            }
            // Exactly four limits are required: internal low/high, then external low/high.
            if (parts.size() != 4)
                throw th::cli::UsageError{std::string(o.name) + ": нужно МИНУТА:вн.мин,вн.макс,внеш.мин,внеш.макс (x - не задан): " + value};
            e.limits.intLow = limitOf(o.name, parts[0]);
            e.limits.intHigh = limitOf(o.name, parts[1]);
            e.limits.extLow = limitOf(o.name, parts[2]);
            e.limits.extHigh = limitOf(o.name, parts[3]);
            break;
        }
        case SimEvent::Kind::PowerOff:
        case SimEvent::Kind::OutOfBand: {
            // PowerOff and OutOfBand take a duration in minutes that must be at least 1.
            const long long d = number(o.name, rest);
            if (d < 1 || d > 0xFFFFFFFFll) throw th::cli::UsageError{std::string(o.name) + ": длительность от 1 минуты: " + rest};
            e.duration = static_cast<std::uint32_t>(d);
            break;
        }
        // The remaining kinds (mark, clock reset, control on/off) carry only their minute.
        default: break;
    }
    return e;
}

int cmdSimulate(th::cli::Context& ctx, const std::vector<std::string>& words) {
    // Take the repeatable event options out first.
    std::vector<std::string> rest;
    SimOptions o;
    // Args::option returns only the first occurrence of an option name, so repeated event options
    // are collected here before Args sees the rest.
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        const std::string name = w.substr(0, w.find('='));
        const EventOption* ev = nullptr;
        for (const auto& e : kEventOptions)
            if (name == e.name) ev = &e;
        if (!ev) {
            rest.push_back(w);
            continue;
        }
        std::vector<std::string> values;
        // "--mark=30" gives one value. Otherwise every following word up to the next "--" word is
        // taken, so "--mark 10 20 30" adds three events.
        if (name.size() < w.size()) values.push_back(w.substr(name.size() + 1));
        else
            while (i + 1 < words.size() && words[i + 1].rfind("--", 0) != 0) values.push_back(words[++i]);
        if (values.empty()) throw th::cli::UsageError{"для " + name + " нужно значение"};
        for (const auto& v : values) o.events.push_back(parseEvent(*ev, v));
    }
    // The remaining words go to Args: two flags and options that each take a single value.
    th::cli::Args a(rest, {"--external", "--control"},
                    {"--number", "--production", "--start", "--minutes", "--block-sectors", "--version", "--seed",
                     "--mark-every", "--ranges"});
    a.requirePositional(1, 1);
    if (a.has("--number")) o.loggerNumber = a.option("--number");
    if (a.has("--production")) {
        try {
            o.production = decodeDate(strToDate(a.option("--production")));
        } catch (const Error&) {
            throw th::cli::UsageError{"--production: дата ДД.ММ.ГГГГ: " + a.option("--production")};
        }
    }
    // The current time as minutes since the kDate2015 base, from days times 1440.
    const std::uint32_t nowMinute = static_cast<std::uint32_t>((now() - kDate2015) * 1440.0);
    const long long minutes = a.integer("--minutes", 1440);
    if (minutes < 1 || minutes > 100'000'000) throw th::cli::UsageError{"--minutes: от 1"};
    o.minutes = static_cast<std::uint32_t>(minutes);
    // Without --start, the simulated period ends now. With the default 1440 minutes it starts one
    // day ago, clamped to minute 0 when now is earlier than that.
    o.firstMinute = a.has("--start") ? minuteOf(a.option("--start"))
                                      : (nowMinute > o.minutes ? nowMinute - o.minutes : 0);
    const long long blockSectors = a.integer("--block-sectors", 64);
    if (blockSectors < 2 || blockSectors > 0xFFFFFFF) throw th::cli::UsageError{"--block-sectors: от 2"};
    o.blockSectors = static_cast<std::uint32_t>(blockSectors);
    const long long version = a.integer("--version", 0);
    if (version < 0 || version > 255) throw th::cli::UsageError{"--version: от 0 до 255"};
    o.version = static_cast<std::uint8_t>(version);
    o.externalSensor = a.flag("--external");
    o.control = a.flag("--control");
    const long long seed = a.integer("--seed", 1);
    // Only the low 32 bits of the seed are kept.
    o.seed = static_cast<std::uint32_t>(seed);
    const long long markEvery = a.integer("--mark-every", 60);
    // Zero is accepted here.
    if (markEvery < 0 || markEvery > 0xFFFFFFFFll) throw th::cli::UsageError{"--mark-every: от 0"};
    o.markEvery = static_cast<std::uint32_t>(markEvery);
    if (a.has("--ranges")) {
        const long long r = number("--ranges", a.option("--ranges"), 16);
        if (r < 0 || r > 0xFFFF) throw th::cli::UsageError{"--ranges: слово диапазонов 0..FFFF"};
        o.ranges = static_cast<std::uint16_t>(r);
    }
    try {
        // The logger number is only validated here. An encoding error becomes a usage error before
        // any card is opened.
        encodeNumberField(o.loggerNumber);
    } catch (const Error& e) {
        throw th::cli::UsageError{"--number: " + svc::errorText(e)};
    }

    // The block device is opened for writing because the simulator appends blocks to the card.
    const card::Medium m = card::resolveCard(a.at(0, "CARD"), ctx.cardsDir);
    auto dev = card::openBlockDevice(m.devicePath, true);
    for (const auto& line : svc::simulationLines(simulate(*dev, o))) ctx.log.add(line);
    return 0;
}

// Takes no arguments. The image goes into the cards folder, or "Cards" when that setting is empty.
// A false result from createDemoCard is reported as the card already existing.
int cmdDemo(th::cli::Context& ctx, const std::vector<std::string>& words) {
    th::cli::Args a(words, {}, {});
    a.requirePositional(0, 0);
    const std::string path = (ctx.cardsDir.empty() ? std::string("Cards") : ctx.cardsDir) + "/demo.img";
    if (!svc::createDemoCard(path, ctx.log)) ctx.log.add("Демонстрационная карта уже есть: " + path);
    return 0;
}

}  // namespace

// Each TH_COMMAND registers its command while static objects are initialised, before main runs.
TH_COMMAND("map", "map CARD", "дерево блоков карты (как окно \"Карта SD\")", &cmdMap);
TH_COMMAND("list-block", "list-block CARD K [--excel]", "записи блока K карты", &cmdListBlock);
TH_COMMAND("simulate",
           "simulate CARD [--number TH000001] [--production ДД.ММ.ГГГГ] [--start ДД.ММ.ГГГГ[ ЧЧ:ММ]|МИНУТА] "
           "[--minutes N] [--block-sectors N] [--version 0|1] [--external] [--seed N] [--mark-every N] "
           "[--ranges HEX] [--control] [--mark T] [--range T:HEX] [--tlimits T:a,b,c,d] [--hlimits T:a,b,c,d] "
           "[--gap T:N] [--clock-reset T] [--control-on T] [--control-off T] [--out-of-band T:N]",
           "дописать на карту блоки, как их пишет ТГ (T - минута от начала)", &cmdSimulate);
TH_COMMAND("demo", "demo", "создать демонстрационную карту Cards/demo.img, если её нет", &cmdDemo);
