// What a pasted path or address becomes before the update checks it.
#include <gtest/gtest.h>

#include "pasted_text.h"
#include "temp_dir.h"

namespace {

TEST(TrimBlanks, DropsBlanksAroundAndKeepsThoseInside) {
    EXPECT_EQ(TrimBlanks(" 10.0.0.5:69 "), "10.0.0.5:69");
    EXPECT_EQ(TrimBlanks("\t10.0.0.5\r\n"), "10.0.0.5");
    EXPECT_EQ(TrimBlanks("my device :69"), "my device :69");
    EXPECT_EQ(TrimBlanks("  "), "");
    EXPECT_EQ(TrimBlanks(""), "");
}

// {dir} stands for the test's folder. The folder holds "fw.bin", "my fw.bin", " lead.bin"
// (its name begins with a blank), "trail.bin " (Linux only: Windows drops trailing blanks), and
// "\"quoted.bin\"" (Linux only: Windows allows no quotes in names).
TEST(UsableFirmwarePath, Table) {
    TempDir dir;
    const std::string d = dir.path().u8string() + "/";
    dir.Write("fw.bin", std::vector<unsigned char>{1});
    dir.Write("my fw.bin", std::vector<unsigned char>{1});
    dir.Write(" lead.bin", std::vector<unsigned char>{1});
#ifndef _WIN32
    dir.Write("trail.bin ", std::vector<unsigned char>{1});
    dir.Write("\"quoted.bin\"", std::vector<unsigned char>{1});
#endif
    struct Case {
        const char* what;
        std::string text;
        std::string used;
    };
    std::vector<Case> cases = {
        {"a path as it is", d + "fw.bin", d + "fw.bin"},
        {"Explorer's copy as path", "\"" + d + "fw.bin\"", d + "fw.bin"},
        {"quoted, with blanks around", "  \"" + d + "fw.bin\"\t", d + "fw.bin"},
        {"quoted, with a blank inside", "\"" + d + "my fw.bin\"", d + "my fw.bin"},
        {"blanks inside the quotes", "\" " + d + "fw.bin \"", d + "fw.bin"},
        {"blanks around, no quotes", " " + d + "fw.bin ", d + "fw.bin"},
        {"a name that begins with a blank", d + " lead.bin", d + " lead.bin"},
        {"a missing file, quoted: the path meant", "\"" + d + "gone.bin\"", d + "gone.bin"},
        {"only one pair of quotes goes", "\"\"" + d + "fw.bin\"\"", "\"" + d + "fw.bin\""},
        {"an unpaired quote stays", "\"" + d + "fw.bin", "\"" + d + "fw.bin"},
        {"a folder as it is", d, d},
        {"empty", "", ""},
        {"blanks only", "  ", ""},
        {"quotes only", "\"\"", ""},
    };
#ifndef _WIN32
    const std::vector<Case> linux_cases = {
        {"a name that ends with a blank", d + "trail.bin ", d + "trail.bin "},
        {"a name in quotes", d + "\"quoted.bin\"", d + "\"quoted.bin\""},
    };
    cases.insert(cases.end(), linux_cases.begin(), linux_cases.end());
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UsableFirmwarePath(c.text), c.used);
    }
}

// A relative path that begins with a blank names the file in the working folder.
TEST(UsableFirmwarePath, RelativeNameThatBeginsWithABlank) {
    TempDir dir;
    dir.Write(" lead.bin", std::vector<unsigned char>{1});
    dir.Write("fw.bin", std::vector<unsigned char>{1});
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(UsableFirmwarePath(" lead.bin"), " lead.bin");
    EXPECT_EQ(UsableFirmwarePath(" fw.bin"), "fw.bin");
    std::filesystem::current_path(before);
}

}  // namespace
