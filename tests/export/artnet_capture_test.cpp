// The records of an Art-Net stream recording are ArtDmx datagrams as a protocol analyser reads them:
// every record becomes one UDP datagram on the Art-Net port of a capture made by text2pcap, and
// tshark dissects the capture.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "export/artnet_stream.h"
#include "export/memory_writer.h"
#include "util/temp_dir.h"

namespace lumavant::exports {
namespace {

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(ArtNetStreamCapture, RecordsDissectAsArtDmx) {
    std::vector<ArtNetStreamUniverse> universes;
    for (std::uint16_t port : {std::uint16_t{0x0102}, std::uint16_t{7}}) {
        ArtNetStreamUniverse universe{port, {}};
        for (int f = 0; f < 3; ++f) universe.frames.push_back(Frame(512, static_cast<std::uint8_t>(port + f)));
        universes.push_back(std::move(universe));
    }
    testing::Memory memory;
    ExportWriter writer = memory.writer();
    ASSERT_TRUE(write_artnet_stream(writer, 30, universes));
    ASSERT_TRUE(flush_export_writer(writer));

    // One hex dump per record, each starting at offset 0: text2pcap's one packet per datagram.
    lumavant::testing::TempDir dir;
    {
        std::ofstream dump(dir / "records.txt");
        for (std::size_t at = 12; at + 2 <= memory.bytes.size();) {
            const std::size_t length = memory.bytes[at] | memory.bytes[at + 1] << 8;
            at += 2;
            for (std::size_t i = 0; i < length; ++i) {
                if (i % 16 == 0) dump << (i == 0 ? "" : "\n") << std::hex << std::setw(6) << std::setfill('0') << i;
                dump << ' ' << std::hex << std::setw(2) << std::setfill('0') << int{memory.bytes[at + i]};
            }
            dump << "\n\n";
            at += length;
        }
    }
    const std::string pcap = (dir / "records.pcap").string();
    run("text2pcap -q -u 6454,6454 '" + (dir / "records.txt").string() + "' '" + pcap + "' 2>&1");
    const std::string fields = run("tshark -r '" + pcap +
                                   "' -T fields -E separator=, -e artnet.header.opcode -e artnet.output.universe "
                                   "-e artnet.output.sequence -e artnet.output.length 2>/dev/null");
    // Universe is the 15-bit port address: SubUni in the low byte, Net above it.
    EXPECT_EQ(fields,
              "0x5000,258,1,512\n0x5000,7,1,512\n0x5000,258,2,512\n0x5000,7,2,512\n0x5000,258,3,512\n0x5000,7,3,512\n");
}

}  // namespace
}  // namespace lumavant::exports
