/*
 * Generates artificial logger data and appends it to a card's data file in the format that
 * records.cpp reads. simulatedValues gives each minute a daily sine curve plus noise that depends
 * only on the seed, minute and channel. generate walks minute by minute, applying the events
 * sorted by time; power-off and clock-reset events change which records come out and what time
 * they carry. It feeds marks, limits and measurements to BlockBuilder, which packs them into
 * sectors and fills each block header only when the block closes. appendBlocks writes the finished
 * blocks after the used sectors and only then raises the used-sector count, while simulate first
 * finds the data file's sector range on a card device.
 */
#include "sdmap/simulator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "card/blockdevice.h"
#include "card/cardfile.h"
#include "common/error.h"
#include "sdmap/datafile.h"

namespace th::sdmap {

// Four bits per band mask in the range word, as rangeBounds reads them: 0x4 is bit 2 alone, giving
// TemperatureBounds 15-25, and 0x6 on humidity gives 40-60.
std::uint16_t defaultRanges(bool externalSensor) {
    // internal 15-25 °C, 40-60 %; external 2-8 °C, 60-75 %
    const std::uint16_t internal = 0x4 | (0x6 << 4);
    return externalSensor ? static_cast<std::uint16_t>(internal | (0x1 << 8) | (0x8 << 12)) : internal;
}

// "TH123456" puts 'T','H' in bytes 0-1, zeros in bytes 2-9, and the digit values 1-6 (not ASCII)
// in bytes 10-15; getNumberString reads this back as "TH________123456".
std::array<std::uint8_t, 16> encodeNumberField(const std::string& number) {
    if (number.size() < 6 || number.size() > 16)
        throw Error(ErrorCode::Invalid, "номер ТГ: от 6 до 16 знаков, последние шесть - цифры: " + number);
    const std::string prefix = number.substr(0, number.size() - 6);
    const std::string digits = number.substr(number.size() - 6);
    if (prefix.size() > 10 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw Error(ErrorCode::Invalid, "номер ТГ: от 6 до 16 знаков, последние шесть - цифры: " + number);
    std::array<std::uint8_t, 16> f{};
    for (std::size_t i = 0; i < prefix.size(); ++i) f[i] = static_cast<std::uint8_t>(prefix[i]);
    for (std::size_t i = 0; i < 6; ++i) f[10 + i] = static_cast<std::uint8_t>(digits[i] - '0');
    return f;
}

std::array<std::uint8_t, 4> encodePackedDate(const CivilDate& d) {
    // Each part keeps only its last two decimal digits, one per nibble: year 2018 becomes 0x20
    // 0x18.
    const auto bcd = [](int v) { return static_cast<std::uint8_t>(((v / 10) % 10) << 4 | (v % 10)); };
    return {bcd(d.year / 100), bcd(d.year % 100), bcd(d.month), bcd(d.day)};
}

std::array<std::uint8_t, 6> encodeStamp(std::uint32_t minuteNumber) {
    std::array<std::uint8_t, 6> s{};
    // The same day/minute layout that stampDay and encodeMark use, so stampToDate reverses it.
    const std::uint64_t v = ((static_cast<std::uint64_t>(minuteNumber / 1440) & 0xFFFF) << 11) | (minuteNumber % 1440);
    putBE48(s, 0, v);
    return s;
}

namespace {

// A value in [-1, 1) from the seed and the minute: the same minute gives the
// same noise on every run.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

double noise(std::uint32_t seed, std::uint32_t minute, std::uint32_t channel) {
    // The channel keeps the four quantities of one minute independent of each other.
    const std::uint64_t h = mix((static_cast<std::uint64_t>(seed) << 32) ^ mix((static_cast<std::uint64_t>(minute) << 8) | channel));
    // The top 53 bits of the hash, divided by 2^52, lie in [0, 2), and subtracting 1 shifts them
    // to [-1, 1).
    return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

int clampTenths(double v, int lo, int hi) {
    return std::clamp(static_cast<int>(std::lround(v)), lo, hi);
}

}  // namespace

Measurement simulatedValues(const SimOptions& o, std::uint32_t minuteNumber) {
    // Warmest in the afternoon (about 15:00), most humid before dawn.
    const double phase = 2.0 * std::numbers::pi * (static_cast<double>(minuteNumber % 1440) - 540.0) / 1440.0;
    const double day = std::sin(phase);
    Measurement m;
    m.tInt = clampTenths(205 + 30 * day + 6 * noise(o.seed, minuteNumber, 1), -1024, 1023);
    m.rhInt = clampTenths(500 - 60 * day + 15 * noise(o.seed, minuteNumber, 2), 0, 1023);
    // Without the external sensor, tExt and rhExt stay 0.
    if (o.externalSensor) {
        m.tExt = clampTenths(50 + 20 * day + 6 * noise(o.seed, minuteNumber, 3), -1024, 1023);
        m.rhExt = clampTenths(675 - 50 * day + 15 * noise(o.seed, minuteNumber, 4), 0, 1023);
    }
    return m;
}

namespace {

// Builds the blocks in memory, as the logger would write them one after the
// other from `firstHeader` (sector number in the data file).
class BlockBuilder {
public:
    BlockBuilder(const SimOptions& o, std::uint32_t firstHeader) : o_(o), next_(firstHeader) {
        // Two sectors is the minimum: one header and at least one data sector.
        if (o.blockSectors < 2) throw Error(ErrorCode::Invalid, "блок должен занимать не меньше 2 секторов");
        number_ = encodeNumberField(o.loggerNumber);
        const std::string digits = o.loggerNumber.substr(o.loggerNumber.size() - 6);
        isNumber_ = encodeNumberField("IS" + digits);
        osNumber_ = encodeNumberField("OS" + digits);
        prodDate_ = encodePackedDate(o.production);
        // UIDs follow from the number, so that a logger keeps its UID.
        std::uint64_t u = std::stoull(digits);
        for (auto* uid : {&uid_, &isUid_, &osUid_})
            for (auto& b : *uid) b = static_cast<std::uint8_t>(u = mix(u));
    }

    bool open() const { return !bytes_.empty(); }

    void startBlock(std::uint32_t clock) {
        closeBlock();
        // The buffer is sized for a full block; closeBlock trims it to the sectors actually used.
        bytes_.assign(static_cast<std::size_t>(o_.blockSectors) * kSectorBytes, 0);
        cur_ = SimBlock{};
        cur_.headerSector = next_;
        cur_.startMinute = clock;
        cur_.endMinute = clock;
        sector_ = 0;
        // A full slot count makes the first put open data sector 1.
        slot_ = kRecordsPerSector;  // no data sector yet
    }

    // Whether the block has room for `n` more records.
    bool room(std::uint32_t n) const {
        // sector_ 2 and slot_ 10 give 85 + 10 = 95 records used, out of a capacity of
        // (blockSectors - 1) * 85.
        const std::uint64_t used = (sector_ == 0 ? 0 : (sector_ - 1) * kRecordsPerSector + slot_);
        return used + n <= static_cast<std::uint64_t>(o_.blockSectors - 1) * kRecordsPerSector;
    }

    void put(std::uint64_t value) {
        if (slot_ == kRecordsPerSector) {
            ++sector_;
            slot_ = 0;
            // Bytes 0-1 of a data sector: a running sector number, never 0.
            ++sectorSerial_;
            // The serial continues across blocks and skips 0 when the 16-bit counter wraps.
            if (sectorSerial_ == 0) sectorSerial_ = 1;
            putLE16(sectorSpan(), 0, sectorSerial_);
        }
        putRecord(sectorSpan(), slot_, value);
        ++slot_;
        ++cur_.records;
    }

    void measured(std::uint32_t clock) {
        ++cur_.measurements;
        cur_.endMinute = clock;
    }

    void closeBlock() {
        if (!open()) return;
        // Only the data sectors that were started count, so a block closed early is shorter than
        // blockSectors.
        const std::uint32_t length = 1 + static_cast<std::uint32_t>(sector_);
        cur_.length = length;
        MutableByteSpan h(bytes_.data(), kSectorBytes);
        putLE32(h, 0, kBlockMagic);
        // Two bytes per data sector plus six per record: the value that TSDBlockHeader::dataPoints
        // turns back into the record count.
        putLE32(h, 4, 2 * (length - 1) + 6 * cur_.records);
        putLE32(h, 8, length);
        std::copy(number_.begin(), number_.end(), h.begin() + 16);
        std::copy(uid_.begin(), uid_.end(), h.begin() + 32);
        std::copy(prodDate_.begin(), prodDate_.end(), h.begin() + 44);
        std::copy(isNumber_.begin(), isNumber_.end(), h.begin() + 48);
        std::copy(prodDate_.begin(), prodDate_.end(), h.begin() + 64);
        std::copy(isUid_.begin(), isUid_.end(), h.begin() + 68);
        // Without the external sensor, bytes 80-111 stay zero, and getNumberString reads the
        // number field as kAbsentNumber.
        if (o_.externalSensor) {
            std::copy(osNumber_.begin(), osNumber_.end(), h.begin() + 80);
            std::copy(prodDate_.begin(), prodDate_.end(), h.begin() + 96);
            std::copy(osUid_.begin(), osUid_.end(), h.begin() + 100);
        }
        const auto start = encodeStamp(cur_.startMinute), end = encodeStamp(cur_.endMinute);
        std::copy(start.begin(), start.end(), h.begin() + 112);
        std::copy(end.begin(), end.end(), h.begin() + 128);
        h[496] = o_.version;
        bytes_.resize(static_cast<std::size_t>(length) * kSectorBytes);
        out.insert(out.end(), bytes_.begin(), bytes_.end());
        blocks.push_back(cur_);
        // The next block's header follows directly after this block.
        next_ += length;
        bytes_.clear();
    }

    std::vector<std::uint8_t> out;  // all blocks, back to back
    std::vector<SimBlock> blocks;

private:
    MutableByteSpan sectorSpan() {
        // sector_ 0 is the header, so data sector k sits at byte k * 512 of the buffer.
        return MutableByteSpan(bytes_).subspan(sector_ * kSectorBytes, kSectorBytes);
    }

    const SimOptions& o_;
    std::uint32_t next_;
    std::array<std::uint8_t, 16> number_{}, isNumber_{}, osNumber_{};
    std::array<std::uint8_t, 4> prodDate_{};
    std::array<std::uint8_t, 12> uid_{}, isUid_{}, osUid_{};
    std::vector<std::uint8_t> bytes_;
    SimBlock cur_;
    std::size_t sector_ = 0;
    std::size_t slot_ = 0;
    std::uint16_t sectorSerial_ = 0;
};

struct Generated {
    std::vector<std::uint8_t> bytes;
    std::vector<SimBlock> blocks;
};

Generated generate(const SimOptions& o, std::uint32_t firstHeader) {
    BlockBuilder b(o, firstHeader);
    std::vector<SimEvent> events = o.events;
    // The sort is stable, so events at the same minute keep the order they were given in.
    std::stable_sort(events.begin(), events.end(), [](const SimEvent& x, const SimEvent& y) { return x.at < y.at; });
    std::size_t ev = 0;

    // The production minute is taken from the packed date as the header stores it, so it matches
    // what getProductionMin later decodes.
    const std::uint32_t prodMin = getProductionMin(encodePackedDate(o.production));
    std::int64_t clockShift = 0;  // logger clock - real minute
    std::uint16_t ranges = o.ranges ? o.ranges : defaultRanges(o.externalSensor);
    bool control = o.control;
    std::uint32_t offUntil = 0, outOfBandUntil = 0;
    bool needMark = true;  // a time mark before the next measurement

    auto putMark = [&](RecordKind kind, std::uint32_t clock) {
        b.put(encodeMark(kind, clock, ranges, control));
    };
    // Every record goes into an open block with room for `n` records; a
    // new block starts with a time mark.
    auto ensureRoom = [&](std::uint32_t clock, std::uint32_t n) {
        if (!b.open() || !b.room(n)) {
            b.startBlock(clock);
            putMark(RecordKind::TimeMark, clock);
            needMark = false;
        }
    };

    for (std::uint32_t t = 0; t < o.minutes; ++t) {
        const std::uint32_t real = o.firstMinute + t;
        // The logger clock is the real minute plus clockShift, converted back to 32 bits.
        const auto clockOf = [&](std::uint32_t r) { return static_cast<std::uint32_t>(static_cast<std::int64_t>(r) + clockShift); };
        // Every event whose minute has come, or has passed, is applied before the minute's
        // measurement.
        for (; ev < events.size() && events[ev].at <= t; ++ev) {
            const SimEvent& e = events[ev];
            switch (e.kind) {
                case SimEvent::Kind::TimeMark:
                    needMark = true;
                    break;
                case SimEvent::Kind::RangeSetting:
                    ranges = e.ranges;
                    // While the logger is off, only `ranges` changes, and the next mark written
                    // carries the new range word.
                    if (t >= offUntil) {
                        ensureRoom(clockOf(real), 1);
                        putMark(RecordKind::RangeSetting, clockOf(real));
                    }
                    break;
                case SimEvent::Kind::TemperatureLimits:
                case SimEvent::Kind::HumidityLimits:
                    if (t >= offUntil) {
                        ensureRoom(clockOf(real), 1);
                        b.put(encodeLimits(e.kind == SimEvent::Kind::TemperatureLimits ? RecordKind::TemperatureLimits
                                                                                       : RecordKind::HumidityLimits,
                                           e.limits, control));
                    }
                    break;
                case SimEvent::Kind::PowerOff:
                    offUntil = std::max(offUntil, t + e.duration);
                    // Closing here makes the first minute after power returns open a new block.
                    b.closeBlock();
                    break;
                case SimEvent::Kind::ClockReset:
                    // The clock jumps to noon of the production day. With prodMin 1,440,000 and
                    // real 1,500,000, the shift is 1,440,720 - 1,500,000 = -59,280, so this minute
                    // reads 1,440,720.
                    clockShift = static_cast<std::int64_t>(prodMin) + 720 - static_cast<std::int64_t>(real);
                    needMark = true;
                    break;
                case SimEvent::Kind::ControlOn: control = true; break;
                case SimEvent::Kind::ControlOff: control = false; break;
                case SimEvent::Kind::OutOfBand:
                    outOfBandUntil = std::max(outOfBandUntil, t + e.duration);
                    break;
            }
        }
        // Minutes while the logger is off leave no record at all.
        if (t < offUntil) continue;
        const std::uint32_t clock = clockOf(real);
        const bool markDue = needMark || (o.markEvery != 0 && clock % o.markEvery == 0);
        if (!b.open() || !b.room(1)) {
            ensureRoom(clock, 1);  // a new block begins with its mark
        } else if (markDue) {
            // The mark is only written if its measurement fits too, so a block never ends on a
            // lone mark.
            if (b.room(2)) putMark(RecordKind::TimeMark, clock);
            else ensureRoom(clock, 2);
            needMark = false;
        }
        Measurement m = simulatedValues(o, clock);
        if (t < outOfBandUntil) {
            // The out-of-band offsets are capped so the values still fit their record fields.
            m.tInt = std::min(m.tInt + 150, 1023);
            m.rhInt = std::min(m.rhInt + 350, 1000);
            if (o.externalSensor) {
                m.tExt = std::max(m.tExt - 120, -1024);
                m.rhExt = std::max(m.rhExt - 400, 0);
            }
        }
        b.put(encodeMeasurement(m, control));
        b.measured(clock);
    }
    b.closeBlock();
    return {std::move(b.out), std::move(b.blocks)};
}

}  // namespace

SimResult appendBlocks(th::RandomFile& dataFile, const SimOptions& o) {
    // The file header sector is read whole and written back whole, so only the used-sector count
    // changes.
    std::array<std::uint8_t, kSectorBytes> header = readHeaderSector(dataFile);
    if (!hasDataFileSignature(header))
        throw Error(ErrorCode::Format, "нет подписи файла данных", dataFile.path(), 0);
    const std::uint32_t used = usedSectorsOf(header);
    // New blocks start right after the used sectors; sector 0 is not counted in `used`.
    const std::uint64_t first = 1ull + used;
    Generated g = generate(o, static_cast<std::uint32_t>(std::min<std::uint64_t>(first, 0xFFFFFFFFull)));
    const std::uint64_t sectors = g.bytes.size() / kSectorBytes;
    const std::uint64_t fileSectors = dataFile.size() / kSectorBytes;
    // With 1000 sectors in the file, used 900 (first 901) and 150 new sectors, 1051 > 1000 gives
    // NoSpace with 99 free.
    if (first + sectors > fileSectors || used + sectors > 0xFFFFFFFFull)
        throw Error(ErrorCode::NoSpace,
                    "в файле данных нет места: нужно секторов - " + std::to_string(sectors) + ", свободно - " +
                        std::to_string(fileSectors > first ? fileSectors - first : 0),
                    dataFile.path());
    // The blocks first, then the count that makes them visible.
    dataFile.writeAt(first * kSectorBytes, g.bytes);
    // The blocks are flushed before the count is written, so an interruption between the two
    // leaves the old count, and walkBlocks does not see the new blocks.
    dataFile.flush();
    SimResult r;
    r.usedSectors = static_cast<std::uint32_t>(used + sectors);
    putLE32(header, kUsedSectorsOffset, r.usedSectors);
    dataFile.writeAt(0, header);
    dataFile.flush();
    r.blocks = std::move(g.blocks);
    return r;
}

SimResult simulate(card::BlockDevice& dev, const SimOptions& o) {
    const CardFileRange range = readCardFileRange(dev);
    if (!range.markersPresent) throw Error(ErrorCode::Format, "SD карта не инициализирована", dev.path());
    // The no-op deleter leaves `dev` owned by the caller; `f` lives only for this call.
    RawDataFile f(std::shared_ptr<card::BlockDevice>(&dev, [](card::BlockDevice*) {}), range.fileFirstSector,
                  range.fileLastSector);
    return appendBlocks(f, o);
}

}  // namespace th::sdmap
