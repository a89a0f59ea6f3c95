/*
 * Checks destination_for row by row: each row builds a run from a source and a destination, then
 * maps one path met under that source to the place its copy belongs.
 */
#include "job/job.h"
#include "job/destination_path.h"

#include <gtest/gtest.h>

namespace {

struct MappingCase {
    const char* source;
    const char* dest;
    const char* path;
    const char* expected;
};

// The source's directory part gives way to the destination and the rest of the path is kept. The
// source directory itself maps to the bare destination, with no separator added: for .\*.TXT, the
// path "." gives DST.
const MappingCase MAPPING_CASES[] = {
    {"C:\\SRC\\*.*", "D:\\DST", "C:\\SRC\\A.TXT", "D:\\DST\\A.TXT"},
    {"C:\\SRC\\*.*", "D:\\DST", "C:\\SRC", "D:\\DST"},
    {"C:\\SRC\\*.*", "D:\\DST", "C:\\SRC\\SUB", "D:\\DST\\SUB"},
    {"C:\\SRC\\*.*", "D:\\DST", "C:\\SRC\\SUB\\B.TXT", "D:\\DST\\SUB\\B.TXT"},
    {"SRC\\\\*.*", "DST", "SRC\\\\A.TXT", "DST\\A.TXT"},
    {"SRC\\\\*.*", "DST", "SRC\\", "DST"},
    // An empty destination is the current directory.
    {"C:\\SRC\\*.*", "", "C:\\SRC\\A.TXT", "A.TXT"},
    {"C:\\SRC\\*.*", "", "C:\\SRC\\SUB", "SUB"},
    {"C:\\SRC\\*.*", "", "C:\\SRC", ""},
    {".\\*.TXT", "DST", ".\\A.TXT", "DST\\A.TXT"},
    {".\\*.TXT", "DST", ".", "DST"},
    {"\\*.*", "DST", "\\A.TXT", "DST\\A.TXT"},
    {"\\*.*", "DST", "", "DST"},
};

TEST(DestinationFor, MapsUnderTheDestination) {
    for (const MappingCase& c : MAPPING_CASES) {
        SCOPED_TRACE(std::string(c.source) + " | " + c.path);
        const RunState run = new_run(c.source, c.dest, JobOptions{});
        EXPECT_EQ(destination_for(run, c.path), c.expected);
    }
}

}  // namespace
