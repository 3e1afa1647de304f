/*
 * Checks walkFrameTable, which turns a circular table of received frames into FrameRecord values,
 * against tables built in memory. SyntheticTable writes a header of three 32-bit indices followed
 * by the descriptors, walk() collects what is delivered, and the tests compare frame pointers,
 * lengths and the SAP verdict. The frame pointers are made-up numbers that are not followed, so no
 * real frames are needed and the 32-bit layout can be tested in a 64-bit build.
 */
#include "capture/net_mon_frames.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace nivo {

namespace {

// A frame table in the 32-bit layout. Descriptor i carries the frame pointer 0x1000 + i, the
// captured length 60 + i and SAP byte 0 unless set otherwise.
class SyntheticTable {
public:
    // highest is an index, so 9 makes ten descriptors. Bytes not set below stay 0xEE, which makes
    // a read at a wrong offset stand out.
    SyntheticTable(std::uint32_t highest, std::uint32_t start, std::uint32_t end)
        : bytes_(kFrameTable32.firstDescriptor + (highest + 1) * kFrameTable32.descriptorSize, 0xEE)
    {
        put32(0, highest);
        put32(4, start);
        setEnd(end);
        for (std::uint32_t i = 0; i <= highest; ++i) {
            put32(descriptor(i), 0x1000 + i);
            put32(descriptor(i) + kFrameTable32.lengthOffset, 60 + i);
            bytes_[descriptor(i) + kFrameTable32.sapOffset] = 0;
        }
    }
    void setEnd(std::uint32_t end) { put32(8, end); }
    void setSap(std::uint32_t index, std::uint8_t sap) { bytes_[descriptor(index) + kFrameTable32.sapOffset] = sap; }
    const std::uint8_t* data() const { return bytes_.data(); }

private:
    std::size_t descriptor(std::uint32_t index) const
    {
        return kFrameTable32.firstDescriptor + index * kFrameTable32.descriptorSize;
    }
    // Writes the low byte first, the byte order of the x86 table, whatever the machine running the
    // test.
    void put32(std::size_t at, std::uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes_[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    std::vector<std::uint8_t> bytes_;
};

std::vector<FrameRecord> walk(const SyntheticTable& table)
{
    std::vector<FrameRecord> records;
    walkFrameTable(table.data(), kFrameTable32, [&](const FrameRecord& record) { records.push_back(record); });
    return records;
}

}  // namespace

TEST(FrameTableWalk, DeliversFromStartToEndWrappingAfterTheHighestIndex)
{
    const struct {
        std::uint32_t highest, start, end;
        std::vector<std::uintptr_t> frames;
    } cases[] = {
        {9, 4, 4, {}},                          // start equals end: nothing
        {9, 8, 1, {0x1008, 0x1009, 0x1000}},    // wraps after 9
        {9, 2, 5, {0x1002, 0x1003, 0x1004}},
        {3, 3, 3, {}},
        {9, 12, 1, {}},                         // start beyond the table
        {9, 1, 10, {}},                         // end beyond the table
    };
    // With highest 9, start 8 and end 1 the walk delivers 8, 9 and 0 and stops before 1. An index
    // beyond the table yields no frames at all, not a part of them.
    for (const auto& c : cases) {
        const auto records = walk(SyntheticTable(c.highest, c.start, c.end));
        std::vector<std::uintptr_t> frames;
        for (const auto& record : records)
            frames.push_back(record.frame);
        EXPECT_EQ(c.frames, frames) << "highest " << c.highest << " start " << c.start << " end " << c.end;
    }
}

TEST(FrameTableWalk, ReadsLengthAndSapOfEachDescriptor)
{
    SyntheticTable table(9, 8, 1);
    table.setSap(9, 0x42);
    const auto records = walk(table);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(68u, records[0].length);
    EXPECT_TRUE(records[0].isEthernetII);
    EXPECT_EQ(69u, records[1].length);
    EXPECT_FALSE(records[1].isEthernetII);  // SAP 0x42: an 802.2 frame
    EXPECT_EQ(60u, records[2].length);
}

TEST(FrameTableWalk, RereadsTheEndIndexWhileTheTableGrows)
{
    SyntheticTable table(9, 0, 2);
    std::vector<std::uintptr_t> frames;
    // The end moves from 2 to 4 inside the first callback. A walk that read the end index only
    // once would stop after 0x1001.
    walkFrameTable(table.data(), kFrameTable32, [&](const FrameRecord& record) {
        frames.push_back(record.frame);
        if (record.frame == 0x1000)
            table.setEnd(4);  // two more frames arrive during the walk
    });
    EXPECT_EQ((std::vector<std::uintptr_t>{0x1000, 0x1001, 0x1002, 0x1003}), frames);
}

}  // namespace nivo
