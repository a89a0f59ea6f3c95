// Reads that deliver less than asked: a copy and a compare still read the
// whole file.
#include <gtest/gtest.h>

#include <string>

#include "fault_run.h"
#include "platform/fault.h"
#include "test_support.h"

namespace {

void arm_short_reads() {
    inject_short_reads(1000);
}

// A file system that hands out 1,000 bytes a read (network, FUSE): the copy
// and the compare read on and see the same whole file, one chunk of it.
TEST(FaultShortReads, CopyAndCompareReadTheWholeFile) {
    std::string big(50000, '\0');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    const FaultCase copy = {"ShortReads",
                            {},
                            "",
                            false,
                            {copied("A.TXT"), copied("B.TXT"), copied("BIG.DAT"), copied("C.TXT")},
                            0,
                            {}};
    const fs::path dir = setting().root / copy.tag;
    build_tree(dir, copy);
    write_with_time(dir / "SRC" / "BIG.DAT", big, setting().source_time);

    run_and_expect(copy, dir, arm_short_reads);
    EXPECT_EQ(read_file(dir / "DST" / "BIG.DAT"), big);
    EXPECT_TRUE(fs::last_write_time(dir / "DST" / "BIG.DAT") ==
                even_second_below(setting().source_time));

    const FaultCase compare = {
        "ShortReads", {}, "/C", false, {compared(), compared(), compared(), compared()}, 0, {}};
    run_and_expect(compare, dir, arm_short_reads);
    remove_tree(dir);
}

}  // namespace
