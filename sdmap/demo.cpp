/*
 * Builds the options of two simulated loggers covering the same day-aligned period that ends at a
 * given minute. One logger has power and control events; the other has an external sensor, limit
 * records, out-of-band spans and a range setting.
 */
#include "sdmap/demo.h"

namespace th::sdmap {

namespace {

// A logger of layout version 1 that runs over the whole period.
SimOptions demoLogger(std::string number, CivilDate production, std::uint32_t blockSectors,
                      std::uint32_t seed, std::uint32_t first, std::uint32_t minutes) {
    // The layout version is always 1; every other option is passed through unchanged.
    SimOptions o;
    o.loggerNumber = std::move(number);
    o.production = production;
    o.firstMinute = first;
    o.minutes = minutes;
    o.blockSectors = blockSectors;
    o.version = 1;
    o.seed = seed;
    return o;
}

}  // namespace

std::vector<SimOptions> demoLoggers(std::uint32_t endMinute) {
    const std::uint32_t days = 30;
    // first is the start of the day 30 days before endMinute's day. For endMinute 144300 (day 100,
    // minute 300), first is 70 * 1440 = 100800 and minutes is 43500.
    const std::uint32_t first = (endMinute / 1440 - days) * 1440;
    const std::uint32_t minutes = endMinute - first;

    SimOptions room = demoLogger("TH000101", {2023, 3, 14}, 128, 101, first, minutes);
    room.events = {
        {SimEvent::Kind::PowerOff, 9 * 1440 + 600, 180, 0, {}},
        {SimEvent::Kind::ControlOn, 12 * 1440, 0, 0, {}},
        {SimEvent::Kind::ControlOff, 12 * 1440 + 240, 0, 0, {}},
    };

    SimOptions fridge = demoLogger("TH000202", {2024, 1, 22}, 256, 202, first, minutes);
    fridge.externalSensor = true;
    // Both limit records come at offset 0; the humidity one leaves its last two values as
    // kThresholdNotSet.
    fridge.events = {
        {SimEvent::Kind::TemperatureLimits, 0, 0, 0, {8, 2, 25, 15}},
        {SimEvent::Kind::HumidityLimits, 0, 0, 0, {75, 60, kThresholdNotSet, kThresholdNotSet}},
        {SimEvent::Kind::OutOfBand, 5 * 1440 + 780, 95, 0, {}},
        {SimEvent::Kind::RangeSetting, 15 * 1440, 0, 0x8364, {}},
        {SimEvent::Kind::OutOfBand, 22 * 1440 + 200, 40, 0, {}},
    };
    return {room, fridge};
}

}  // namespace th::sdmap
