// vennic-cli update and check with an image that exists but cannot be read say so, instead of
// calling it an image for another device (the procedure's own test is beside the module's bad
// local files). Root reads every file, so the command runs as nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "isolated_run.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kStillRoot = -1000001;

bool BecomeNobody() {
    return geteuid() != 0 || (setgid(65534) == 0 && setuid(65534) == 0);
}

TEST(UnreadableImage, CommandLineSaysItCannotBeRead) {
    TempDir dir;
    fs::permissions(dir.path(), fs::perms::all);  // nobody may look in and write the output
    std::vector<unsigned char> bytes = PatternBytes(2000);
    const std::string signature = "KEL-ORA-NX";
    std::copy(signature.begin(), signature.end(), bytes.begin() + 500);
    const fs::path image = dir.Write("fw.bin", bytes);
    fs::permissions(image, fs::perms::none);
    const fs::path output = dir.path() / "output.txt";

    const std::string commands[] = {
        "update --address 127.0.0.1:9 --device 'Kel Ora NX'",
        "check --device 'Kel Ora NX'",
    };
    for (const std::string& args : commands) {
        SCOPED_TRACE(args);
        const std::string command = std::string("'") + VENNIC_CLI_PATH + "' " + args + " --file '" +
                                    image.string() + "' >'" + output.string() + "' 2>&1 </dev/null";
        const IsolatedResult cli = RunIsolated(0, 30, [&] {
            if (!BecomeNobody()) {
                return kStillRoot;
            }
            const int status = std::system(command.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        });
        ASSERT_EQ(cli.status, IsolatedResult::kDone);
        if (cli.value == kStillRoot) {
            GTEST_SKIP() << "cannot become another user to lose the right to read";
        }
        std::ifstream in(output);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        EXPECT_EQ(cli.value, 1) << text;
        EXPECT_EQ(text, "The selected firmware file cannot be read.\n");
    }
}

}  // namespace
