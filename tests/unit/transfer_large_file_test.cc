// A file past 4 GiB copied and compared with steady progress (several
// gigabytes of disk: run with MIRVEL_BIG_TESTS set).
#include "transfer/transfer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/system_calls.h"
#include "test_support.h"

namespace {

#ifndef _WIN32
// The percentages of a progress run, in order.
std::vector<double> progress_values(const std::string& output, const char* marker) {
    std::vector<double> values;
    const std::size_t marker_length = std::strlen(marker);
    std::size_t start = 0;
    // Only text ended by a carriage return counts as a line; what follows the last one is ignored.
    for (std::size_t end = output.find('\r'); end != std::string::npos;
         start = end + 1, end = output.find('\r', start)) {
        const std::string line = output.substr(start, end - start);
        // The first line without the marker, or with fewer than three characters after it, ends
        // the scan, so later percentages are not collected. An empty marker matches every line.
        if (line.compare(0, marker_length, marker) != 0 || line.size() < marker_length + 3)
            break;
        // strtod stops at the percent sign: "C20.0%  " with marker "C" gives 20.0.
        values.push_back(std::strtod(line.c_str() + marker_length, nullptr));
    }
    return values;
}

void expect_steady_progress(const std::string& output, const char* marker) {
    const std::vector<double> values = progress_values(output, marker);
    ASSERT_FALSE(values.empty());
    for (std::size_t i = 1; i < values.size(); ++i)
        ASSERT_LE(values[i - 1], values[i]) << "at line " << i;
    // The search starts before the final carriage return and finds the previous one: in "80.0%
    // \r100.0%  \r" it starts at 15, finds 7, and leaves "100.0%  \r". With a single line, npos +
    // 1 wraps to 0 and the whole output is compared.
    EXPECT_EQ(output.substr(output.rfind('\r', output.size() - 2) + 1),
              std::string(marker) + "100.0%  \r");
}

// Several gigabytes of disk and a minute or so: run with MIRVEL_BIG_TESTS set.
TEST_F(TransferTest, FileOfFiveGigabytesCopiesAndCompares) {
    if (std::getenv("MIRVEL_BIG_TESTS") == nullptr)
        GTEST_SKIP() << "set MIRVEL_BIG_TESTS to run";
    system_calls.work_space = saved_probe;
    const std::int64_t size = (std::int64_t{5} << 30) + 3;
    {
        std::ofstream out(source_file, std::ios::binary);
        // Seeking past the end leaves gaps that read as zeros. The marks sit on both sides of 4
        // GiB, and the last one, at size - 1, fixes the length.
        for (std::int64_t at :
             {std::int64_t{0}, (std::int64_t{1} << 32) - 1, std::int64_t{1} << 32, size - 1}) {
            out.seekp(at);
            out.put('M');
        }
    }
    ASSERT_EQ(static_cast<std::int64_t>(fs::file_size(source_file)), size);

    const TransferOutcome copied = run_transfer(source, destination, 0);
    EXPECT_EQ(copied.result, ST_OK);
    expect_steady_progress(copied.output, "");
    const std::string cmp = "cmp '" + source_file.string() + "' '" + destination_file.string() +
                            "'";
    EXPECT_EQ(std::system(cmp.c_str()), 0);

    const TransferOutcome compared = run_transfer(source, destination, XFER_COMPARE);
    EXPECT_EQ(compared.result, ST_OK);
    expect_steady_progress(compared.output, "C");
}
#endif

}  // namespace
