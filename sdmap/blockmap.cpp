#include "sdmap/blockmap.h"

#include <algorithm>

namespace th::sdmap {

SDMap buildMap(const th::RandomFile& f, const IsRegistered& registered) {
    SDMap m;
    m.walk = walkBlocks(f);
    for (const BlockRef& b : m.walk.blocks) {
        const TSDBlockHeader& h = b.header;
        BlockState state = BlockState::Transferred;
        if (!h.markedForMap()) state = BlockState::New;
        if (registered && !registered(h.thNumberString)) state = BlockState::Unregistered;
        if (state != BlockState::Transferred) m.newFound = true;
        m.states.push_back(state);
        m.blockList.push_back({h.thNumberString, h.thProdDate, h.tStart, h.tEnd, h.markedForMap()});
    }
    return m;
}

// ---------------------------------------------------------------- listing

BlockListing::BlockListing(const th::RandomFile& f, std::uint32_t headerSector)
    : f_(f), headerSector_(headerSector), header_(readBlockHeader(f, headerSector)) {}

ListingResult BlockListing::run(const ListingOptions& opt,
                                const std::function<void(const ListingItem&)>& onItem) const {
    const std::uint32_t reset = listingProductionMin(ByteSpan(header_.raw).subspan(44, 4)) + 720;
    RunningTime run;
    run.minute = kListingFirstMinute;
    ListingItem item;

    ListingResult res;
    if (opt.perSector) opt.perSector();
    res.sectorsRead = forEachDataSector(f_, headerSector_, header_.blockLength, [&](std::uint32_t, ByteSpan sector) {
        forEachRecord(sector, [&](const Record& r, ByteSpan raw) {
            if (run.minute < kListingFirstMinute || run.minute > kListingLastMinute) return;
            switch (r.kind) {
                case RecordKind::Empty: return;
                case RecordKind::Measurement:
                    item.kind = ListingItem::Kind::Measurement;
                    item.minute = run.minute;
                    item.clockReset = false;
                    ++run.minute;
                    break;
                case RecordKind::TimeMark:
                case RecordKind::RangeSetting: {
                    const Mark mk = r.mark();
                    if (mk.day > kListingLastDay) return;
                    run.accept(mk);
                    item.kind = ListingItem::Kind::Mark;
                    item.minute = run.minute;
                    item.clockReset = run.minute == reset;
                    break;
                }
                default:
                    item.kind = ListingItem::Kind::Other;
                    item.minute = run.minute;
                    item.clockReset = false;
                    break;
            }
            item.ranges = run.ranges;
            item.record = r;
            std::copy_n(raw.begin(), kRecordBytes, item.raw.begin());
            onItem(item);
        });
        if (opt.stop && *opt.stop) {
            res.stopped = true;
            return false;
        }
        if (opt.perSector) opt.perSector();
        return true;
    });
    return res;
}

}  // namespace th::sdmap
