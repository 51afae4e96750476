// vennic-cli put/get as scripts call it: exit codes, messages and the remote name.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli_run.h"
#include "recording_udp_server.h"
#include "temp_dir.h"
#include "tftpd_server.h"

namespace {

// args is a piece of a shell command line, so a value with spaces or special characters must come
// quoted: 'Kel Ora NX' in single quotes reaches the program as one argument. Paths go through
// ShellQuote.
CliRun Cli(const std::string& args) {
    return RunCliLine(VENNIC_CLI_PATH, args);
}

// The base of the tests that need a real TFTP server. GoogleTest builds a new fixture for each
// test, so no test sees the files or the port of another.
class CliAgainstServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so no test goes on with an
        // empty address_.
        if (!server_.running()) {
            GTEST_SKIP() << kTftpdPath << " is not installed";
        }
        address_ = "127.0.0.1:" + std::to_string(server_.port());
    }
    TftpdServer server_;
    TempDir dir_;
    std::string address_;
};

// Without --remote the name on the server comes from the local path. Had the folders been kept,
// the file would not be found directly in the server's folder.
TEST_F(CliAgainstServer, PutSendsTheFileUnderItsOwnNameWithoutFolders) {
    const auto content = PatternBytes(5000);
    const auto local = dir_.Write("firmware.bin", content);
    const CliRun run = Cli("put --address " + address_ + " --file " + ShellQuote(local.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_EQ(run.output(), "") << "nothing is printed off a terminal";
    EXPECT_TRUE(ReadAll(server_.folder() / "firmware.bin") == content);
}

TEST_F(CliAgainstServer, GetFetchesByRemoteName) {
    const auto content = PatternBytes(3000);
    {
        TempDir src;
        // The file has three different names: "x" at its source, "served.bin" on the server and
        // "copy.bin" for the download. The transfer can therefore succeed only if --remote decides
        // what is asked for.
        std::filesystem::copy_file(src.Write("x", content), server_.folder() / "served.bin");
    }
    const auto local = dir_.path() / "copy.bin";
    const CliRun run = Cli("get --address " + address_ + " --remote served.bin --file " +
                           ShellQuote(local.string()));
    EXPECT_EQ(run.exit_code, 0) << run.output();
    EXPECT_TRUE(ReadAll(local) == content);
}

// Both retransmission timers move the same bytes, up and down.
TEST_F(CliAgainstServer, EitherTimerTransfersTheFile) {
    // 71683 bytes are more than one TFTP block can hold, and an odd number, so the last block is a
    // short one: with blocks of 512 bytes, 140 full ones and then 3 bytes.
    const auto content = PatternBytes(70 * 1024 + 3);
    const auto local = dir_.Write("firmware.bin", content);
    for (const char* timer : {"fixed", "adaptive"}) {
        SCOPED_TRACE(timer);
        const std::string options = std::string(" --retransmit ") + timer;
        const CliRun put = Cli("put --address " + address_ + " --file " +
                               ShellQuote(local.string()) + " --remote up.bin" + options);
        EXPECT_EQ(put.exit_code, 0) << put.output();
        // The second round uploads over the up.bin that the first one left, so the server has to
        // accept a name that already exists.
        EXPECT_TRUE(ReadAll(server_.folder() / "up.bin") == content);
        // Each timer downloads to a file of its own; with a shared one, the second comparison
        // could pass on what the first download wrote.
        const auto copy = dir_.path() / (std::string(timer) + ".bin");
        const CliRun get = Cli("get --address " + address_ + " --remote up.bin --file " +
                               ShellQuote(copy.string()) + options);
        EXPECT_EQ(get.exit_code, 0) << get.output();
        EXPECT_TRUE(ReadAll(copy) == content);
    }
}

// Each failure says which side it came from: this machine, or the device in its own words.
TEST_F(CliAgainstServer, FailuresExitWith1AndOneLineNamingTheCause) {
    const auto local = dir_.Write("f.bin", PatternBytes(10));
    // args and says are strings, not literals, because they contain the server's port and the
    // temporary folder, known only at run time. The silent port gets a short time-out and two
    // retries, so that the case does not wait through the defaults.
    struct Case {
        const char* why;
        std::string args;
        std::string says;
    } cases[] = {
        {"missing remote file",
         "get --address " + address_ + " --remote nothere --file " +
             ShellQuote((dir_.path() / "n.bin").string()),
         "vennic-cli get: download failed: the device reported error 1: File not found\n"},
        {"missing local file",
         "put --address " + address_ + " --file " + ShellQuote((dir_.path() / "none").string()),
         "vennic-cli put: the local file cannot be read: \"" + (dir_.path() / "none").string() +
             "\" does not exist\n"},
        {"silent port",
         "put --address 127.0.0.1:9 --timeout-ms 50 --retries 2 --file " +
             ShellQuote(local.string()),
         "vennic-cli put: upload failed: communication with the device timed out\n"},
        {"remote name too long for a request",
         "put --address " + address_ + " --remote " + std::string(2000, 'n') + " --file " +
             ShellQuote(local.string()),
         "vennic-cli put: upload failed: the remote file name is too long for a request; nothing "
         "was "
         "sent\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const CliRun run = Cli(c.args);
        EXPECT_EQ(run.exit_code, 1);
        // The whole output is compared, not searched: an extra line, a progress display or a
        // changed word fails the case.
        EXPECT_EQ(run.output(), c.says);
    }
}

// The device's own words for an ERROR, also for code 0, whose result is the module's own.
TEST(Cli, PrintsTheDevicesErrorText) {
    struct Case {
        uint16_t code;
        std::string message;
        const char* says;
    } cases[] = {
        {0, "Is a directory",
         "vennic-cli put: upload failed: the device reported error 0: Is a directory\n"},
        {3, "Flash is full",
         "vennic-cli put: upload failed: the device reported error 3: Flash is full\n"},
        {1, "", "vennic-cli put: upload failed: the device reported error 1 without a message\n"},
        // Escape sequences in the message reach the terminal as visible text, not as commands.
        {3, "\x1b[2J\x1b[31mFlash\r\nis full",
         "vennic-cli put: upload failed: the device reported error 3: "
         "\\x1b[2J\\x1b[31mFlash\\x0d\\x0ais full\n"},
    };
    TempDir dir;
    const auto local = dir.Write("f.bin", PatternBytes(10));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        // The device answers every datagram with the case's ERROR packet, so the upload ends at
        // its first request. The lambda holds c by reference, which is sound because the array
        // outlives the server made in each round.
        RecordingUdpServer device(
            [&c](const Datagram&) { return std::optional<Bytes>(ErrorPacket(c.code, c.message)); });
        const CliRun run = Cli("put --address 127.0.0.1:" + std::to_string(device.port()) +
                               " --file " + ShellQuote(local.string()));
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.output(), c.says);
    }
}

// What was typed wrong is named, before anything is read or sent, with exit code 2.
TEST(Cli, UsageErrorsNameWhatWasTyped) {
    // first_line is only the part that differs; the hint about --help that follows each of these
    // errors is added once, in the comparison at the end.
    struct Case {
        const char* args;
        const char* first_line;
    } cases[] = {
        {"", "vennic-cli: a command is needed: put, get, update, models or check"},
        {"updte --address x", "vennic-cli: unknown command \"updte\"; did you mean \"update\"?"},
        {"frobnicate",
         "vennic-cli: unknown command \"frobnicate\"; the commands are put, get, update, models or "
         "check"},
        {"chek --file x", "vennic-cli: unknown command \"chek\"; did you mean \"check\"?"},
        {"--verbose put", "vennic-cli: unknown option \"--verbose\""},
        {"put --adress 127.0.0.1",
         "vennic-cli put: unknown option \"--adress\"; did you mean --address?"},
        {"update --adress=10.0.0.1 --file x --device 'Kel Ora NX'",
         "vennic-cli update: unknown option \"--adress=10.0.0.1\"; did you mean --address?"},
        {"update --address x --file y --devcie 'Kel Ora NX'",
         "vennic-cli update: unknown option \"--devcie\"; did you mean --device?"},
        {"update --addreses-file f --file y --device 'Kel Ora NX'",
         "vennic-cli update: unknown option \"--addreses-file\"; did you mean --addresses-file?"},
        {"get --address x --file y --remote z --retires 3",
         "vennic-cli get: unknown option \"--retires\"; did you mean --retries?"},
        {"put --address x --file y --timeout 100",
         "vennic-cli put: unknown option \"--timeout\"; did you mean --timeout-ms?"},
        {"put --address 127.0.0.1 --file x stray", "vennic-cli put: unexpected argument \"stray\""},
        {"put --file x", "vennic-cli put: --address is required"},
        {"get --address 127.0.0.1 --file x", "vennic-cli get: --remote is required"},
        {"update --address x --file y", "vennic-cli update: --device is required"},
        {"check --device 'Kel Ora NX'", "vennic-cli check: --file is required"},
        {"check --address 127.0.0.1 --file x", "vennic-cli check: unknown option \"--address\""},
        {"models --all", "vennic-cli models: unknown option \"--all\""},
        {"put --address 127.0.0.1 --file x --timeout-ms abc",
         "vennic-cli put: --timeout-ms: \"abc\" is not a whole number in decimal digits (1 to "
         "2147483647)"},
        {"get --address 127.0.0.1 --file x --remote y --retries 0x10",
         "vennic-cli get: --retries: \"0x10\" is hexadecimal; write the number in decimal (1 to "
         "32767)"},
        {"put --address 127.0.0.1 --file x --retries 0",
         "vennic-cli put: --retries: \"0\" is out of range; it must be from 1 to 32767"},
        {"put --address 127.0.0.1 --file x --retries -3",
         "vennic-cli put: --retries: \"-3\" is not a whole number in decimal digits (1 to 32767)"},
        {"put --address 127.0.0.1 --file x --retransmit slow",
         "vennic-cli put: --retransmit: \"slow\" is not a retransmission timer; write adaptive or "
         "fixed"},
        {"update --address x --file y --device 'Kel Ora NX' --retransmit Adaptive",
         "vennic-cli update: --retransmit: \"Adaptive\" is not a retransmission timer; write "
         "adaptive or fixed"},
        {"put --address 127.0.0.1 --file x --timeout-ms 99999999999",
         "vennic-cli put: --timeout-ms: \"99999999999\" is out of range; it must be from 1 to "
         "2147483647"},
        // A model name that names no model is a mistyped command line: the models are named, and
        // neither the image nor the addresses file is read.
        {"update --address 127.0.0.1 --file /nonexistent.bin --device Ora",
         "vennic-cli update: --device: \"Ora\" is not a device model; the models are "
         "\"Kel Varuna NX\" and \"Kel Ora NX\" (vennic-cli models)"},
        {"update --addresses-file /nonexistent.txt --file y --device 'Kel Ora'",
         "vennic-cli update: --device: \"Kel Ora\" is not a device model; the models are "
         "\"Kel Varuna NX\" and \"Kel Ora NX\" (vennic-cli models)"},
        {"check --file /nonexistent.bin --device 'KEL-ORA-NX'",
         "vennic-cli check: --device: \"KEL-ORA-NX\" is not a device model; the models are "
         "\"Kel Varuna NX\" and \"Kel Ora NX\" (vennic-cli models)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Cli(c.args);
        // 2 sets a mistyped command line apart from a failed transfer, which exits with 1, so a
        // script can tell whether trying again makes sense.
        EXPECT_EQ(run.exit_code, 2);
        // Usage errors go to standard error alone; a script that captures standard output gets
        // nothing it could take for a result.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, std::string(c.first_line) + "\nRun with --help for more information.\n");
    }
}

// A silent device gets the request and one resend per retry: 16 with the defaults, which takes
// their whole 16 seconds, as nothing shorter shows that they reach the transfer. Leading zeros
// in a number option are decimal, as everywhere else: 010 retries are ten, not eight.
TEST(Cli, RetriesReachTheTransfer) {
    TempDir dir;
    const auto local = dir.Write("f.bin", PatternBytes(10));
    // The count is the first request plus the retries: 010 read as decimal gives 1 + 10 = 11,
    // while read as octal it would give 1 + 8 = 9. The short time-out of 50 ms keeps this second
    // case brief.
    const struct {
        const char* options;
        size_t requests;
    } cases[] = {{"", 16}, {" --timeout-ms 050 --retries 010", 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        RecordingUdpServer silent;
        const CliRun run = Cli("put --address 127.0.0.1:" + std::to_string(silent.port()) +
                               c.options + " --file " + ShellQuote(local.string()));
        EXPECT_EQ(run.exit_code, 1) << run.output();
        // The program has ended by now, so it sends no further request that this count would miss.
        EXPECT_EQ(silent.received().size(), c.requests);
    }
}

// One rule for an address that names no host, a malformed one or a zone that names no interface:
// the update's messages and exit code 1 for every command, the dry run of an update included,
// nothing sent.
TEST(Cli, UnusableAddressesAnswerAlikeInEveryCommand) {
    TempDir dir;
    const std::string ora = "KEL-ORA-NX";
    // The image carries the signature of the model that the update commands name, so the image
    // gives no reason for a refusal and the address is the only thing wrong.
    const auto image = dir.Write("fw.bin", Bytes(ora.begin(), ora.end()));
    const std::string file = " --file " + ShellQuote(image.string());
    // Longer than any name a name service answers.
    const std::string too_long = std::string(251, 'a') + ".com";
    const char* const not_valid = "The network address of the device is not valid.\n";
    const char* const unresolved = "The network address of the device could not be resolved.\n";
    struct Case {
        std::string address;
        const char* says;
    } addresses[] = {
        {"''", "Please enter the network address of the device.\n"},
        {":69", "Please enter the network address of the device.\n"},
        {"192.168.1", not_valid},
        {"0x7f000001:69", not_valid},
        {"'dev\x01ice'", not_valid},
        {"'dev\xc2\x85ice'", not_valid},
        {too_long + ":69", not_valid},
        // Cut short after the colon: never port 69.
        {"127.0.0.1:", not_valid},
        {"'[::1]:'", not_valid},
        // The zone is looked up on this machine, by the dry run too.
        {"'[::1%nosuch]:6902'", unresolved},
        {"'[::1%LO]:6902'", unresolved},
        {"'[::1%-1]:6902'", unresolved},
        {"'[::1%4294967296]:6902'", unresolved},
        {"'[::1%" + std::string(17, 'e') + "]:6902'", unresolved},
    };
    // Every command is complete but for its address, which the loop appends. get needs no image,
    // only a place for its download.
    const std::string commands[] = {
        "put" + file,
        "get --remote x --file " + ShellQuote((dir.path() / "got.bin").string()),
        "update --device 'Kel Ora NX'" + file,
        "update --dry-run --device 'Kel Ora NX'" + file,
    };
    for (const Case& a : addresses) {
        for (const std::string& command : commands) {
            SCOPED_TRACE(command + " --address " + a.address);
            const CliRun run = Cli(command + " --address " + a.address);
            EXPECT_EQ(run.exit_code, 1);
            EXPECT_EQ(run.out, "");
            // The message stands alone, without the "vennic-cli put:" that other failures begin
            // with, so one expected text serves all four commands.
            EXPECT_EQ(run.err, a.says);
        }
    }
}

// An addresses file is text from outside: what it holds is shown with its control characters
// escaped.
TEST(Cli, AddressesFromAFileAreShownEscaped) {
    TempDir dir;
    // The same address stands on two lines, yet the expected output holds a single refusal. The
    // escape character would clear a terminal if it were printed raw.
    const std::string text = "\x1b[2Jdevice\n\x1b[2Jdevice\n";
    const auto list = dir.Write("devices.txt", Bytes(text.begin(), text.end()));
    const auto image = dir.Write("fw.bin", Bytes{'K', 'E', 'L', '-', 'O', 'R', 'A', '-', 'N', 'X'});
    const CliRun run = Cli("update --device 'Kel Ora NX' --file " + ShellQuote(image.string()) +
                           " --addresses-file " + ShellQuote(list.string()));
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err,
              "vennic-cli update: the address \"\\x1b[2Jdevice\" is refused: The network address "
              "of the device is not valid. Nothing was sent.\n");
}

// The signatures start in one column: "Kel Varuna NX" has 13 characters and two spaces after it,
// "Kel Ora NX" has 10 and five. A longer model name would shift every line of the expected text.
TEST(Cli, ModelsListsEveryModelWithItsSignature) {
    const CliRun run = Cli("models");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "Kel Varuna NX  KEL-VARUNA-NX\nKel Ora NX     KEL-ORA-NX\n");
    EXPECT_EQ(run.err, "");
}

// check names the models an image is for, and answers for one model with the update's own
// checks and messages; it takes no address, so it cannot send anything.
TEST(Cli, CheckSaysWhichModelsAnImageIsFor) {
    TempDir dir;
    // Returns the path already quoted for the shell, so the cases below can join it to their
    // options as it is.
    const auto write = [&dir](const char* name, const std::string& text) {
        return ShellQuote(dir.Write(name, Bytes(text.begin(), text.end())).string());
    };
    // The signature may stand anywhere among other bytes, and one image may carry several. Case
    // matters in the image, as lower.bin matches no model, but not in --device, where 'kel ora nx'
    // is accepted.
    const std::string ora = write("ora.bin", "head KEL-ORA-NX tail");
    const std::string both = write("both.bin", "KEL-VARUNA-NX...KEL-ORA-NX");
    const std::string lower = write("lower.bin", "kel-ora-nx kel-varuna-nx");
    const std::string empty = write("empty.bin", "");
    const std::string missing = ShellQuote((dir.path() / "none.bin").string());
    const std::string folder = ShellQuote(dir.path().string());
    const std::string fifo = ShellQuote((dir.path() / "fifo").string());
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here.
    // The case therefore also shows that check returns instead of hanging. Without the FIFO it
    // would meet a missing file and another message, hence the ASSERT.
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    const char* const ora_line = "Kel Ora NX     KEL-ORA-NX\n";
    const char* const mismatch = "The firmware file does not match the selected device.\n";
    const char* const no_model = "The firmware file carries no model's signature.\n";
    // out and err are kept apart because a mismatch fills both: the models that the image is for
    // go to standard output, the reason for the failure to standard error. The last case has two
    // faults, a missing file and an empty model, and fixes which one is reported: the file.
    struct Case {
        std::string args;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        {"--file " + ora, 0, ora_line, ""},
        {"--file " + both, 0, "Kel Varuna NX  KEL-VARUNA-NX\n" + std::string(ora_line), ""},
        {"--file " + lower, 1, "", no_model},
        {"--file " + empty, 1, "", no_model},
        {"--file " + ora + " --device 'kel ora nx'", 0, ora_line, ""},
        {"--file " + both + " --device 'Kel Varuna NX'", 0,
         "Kel Varuna NX  KEL-VARUNA-NX\n" + std::string(ora_line), ""},
        {"--file " + ora + " --device 'Kel Varuna NX'", 1, ora_line, mismatch},
        {"--file " + lower + " --device 'Kel Ora NX'", 1, "", mismatch},
        {"--file " + ora + " --device ''", 1, "", "Please select a device.\n"},
        {"--file ''", 1, "", "Please select a firmware file.\n"},
        {"--file " + missing, 1, "", "The selected firmware file does not exist.\n"},
        // Something that is not a file is there: it cannot be read, it is not missing.
        {"--file " + folder, 1, "", "The selected firmware file cannot be read.\n"},
        {"--file " + fifo, 1, "", "The selected firmware file cannot be read.\n"},
        {"--file " + missing + " --device ''", 1, "",
         "The selected firmware file does not exist.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const CliRun run = Cli("check " + c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // An empty out is checked as strictly as a filled one: when no signature is found, nothing
        // may look like a list of models.
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

TEST(Cli, HelpAndVersion) {
    const CliRun version = Cli("--version");
    EXPECT_EQ(version.exit_code, 0);
    // The version is spelled out here, so a new version of the program needs a change to this line
    // too.
    EXPECT_EQ(version.output(), "vennic-cli 1.0.7386\n");
    const CliRun help = Cli("--help");
    EXPECT_EQ(help.exit_code, 0);
    // Only the command names are looked for, which leaves the wording and layout of the help free
    // to change.
    EXPECT_NE(help.output().find("put"), std::string::npos);
    EXPECT_NE(help.output().find("get"), std::string::npos);
    // An option with two values names both, not a number type.
    const CliRun put_help = Cli("put --help");
    EXPECT_NE(put_help.output().find("--rollover 0|1=1"), std::string::npos) << put_help.output();
}

// Starts vennic-cli with args, its output thrown away; the caller waits for it. ignored: a
// signal the starter ignores, as nohup does SIGHUP (0: none).
pid_t StartCli(const std::vector<std::string>& args, int ignored = 0) {
    // A failed fork returns -1 to the caller, so the callers check for a pid above 0 before they
    // signal it: kill with -1 would reach every process the user may signal.
    const pid_t pid = fork();
    if (pid == 0) {
        if (ignored != 0) {
            // This has to happen in the child before execv: an ignored signal stays ignored in the
            // new program, whereas a handler would be reset to the default. The test process keeps
            // its own setting.
            signal(ignored, SIG_IGN);
        }
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        // The pointers refer to strings owned by args, which live until execv replaces the
        // process. execv does not write to them; its parameter type merely lacks the const. By
        // convention the first entry is the program itself, and the list must end with a null
        // pointer.
        std::vector<char*> argv = {const_cast<char*>(VENNIC_CLI_PATH)};
        for (const std::string& arg : args) {
            argv.push_back(const_cast<char*>(arg.c_str()));
        }
        argv.push_back(nullptr);
        execv(VENNIC_CLI_PATH, argv.data());
        // Reached only if execv failed. Returning would let the child carry on as a second copy of
        // the test run, and exit would flush buffers and run exit handlers inherited from the
        // parent. The tests see 127 in place of the 130 they expect.
        _exit(127);
    }
    return pid;
}

// get and put stopped by Ctrl-C (SIGINT), SIGTERM or a hang-up while the device is silent: exit
// 130 as update's, no temporary file left, the file at the local path as it was.
TEST(Cli, StoppedTransfersLeaveNothingBehindAndExit130) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        // The local file plays both parts: for put it is the source, for get the target that a
        // finished download would replace. In both it must keep its 777 bytes.
        for (const bool upload : {false, true}) {
            SCOPED_TRACE(std::string(upload ? "put" : "get") + " stopped by signal " +
                         std::to_string(sig));
            TempDir dir;
            const Bytes before = PatternBytes(777);
            const auto local = dir.Write("image.bin", before);
            RecordingUdpServer silent;
            const std::string address = "127.0.0.1:" + std::to_string(silent.port());
            const pid_t pid =
                upload ? StartCli({"put", "--address", address, "--file", local.string()})
                       : StartCli({"get", "--address", address, "--remote", "image.bin", "--file",
                                   local.string()});
            ASSERT_GT(pid, 0);
            // Waits up to 200 × 25 ms = 5 seconds for the first request, the sign that the
            // transfer is under way. A signal sent right after the fork could arrive while the
            // program is still starting, before it handles signals, and would then simply kill it.
            for (int i = 0; i < 200 && silent.received().empty(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            ASSERT_FALSE(silent.received().empty()) << "the request never went out";
            kill(pid, sig);
            int status = 0;
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
            // A program killed by a signal also shows up as 128 plus its number in a shell, but
            // waitpid tells the two apart. Here the process must end by its own exit, and with 130
            // for all three signals, not 143 for SIGTERM.
            ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
            // Had the signal been disregarded, the transfer would have run out of retries and
            // ended with 1.
            EXPECT_EQ(WEXITSTATUS(status), 130);
            EXPECT_EQ(ReadAll(local), before);
            size_t files = 0;
            for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                ++files;
                EXPECT_EQ(entry.path().filename(), "image.bin") << "left behind";
            }
            // The loop checks the name of whatever it finds, but would find no fault with an empty
            // folder; the count also catches a file that has disappeared.
            EXPECT_EQ(files, 1u);
        }
    }
}

// A run started under nohup (SIGHUP ignored) or in the background (SIGINT ignored) keeps them
// ignored: the terminal's hang-up or Ctrl-C does not stop it; SIGTERM still does.
TEST(Cli, SignalsTheStarterIgnoresStayIgnored) {
    for (const int ignored : {SIGHUP, SIGINT}) {
        SCOPED_TRACE("ignored signal " + std::to_string(ignored));
        TempDir dir;
        const auto local = dir.Write("image.bin", PatternBytes(777));
        RecordingUdpServer silent;
        const std::string address = "127.0.0.1:" + std::to_string(silent.port());
        // 101 requests at 200 ms make about 20 seconds, more than the two waits of up to 5 seconds
        // below. The transfer must not end by itself in that time, or it would look as if the
        // signal had stopped it.
        const pid_t pid = StartCli({"put", "--address", address, "--file", local.string(),
                                    "--timeout-ms", "200", "--retries", "100"},
                                   ignored);
        ASSERT_GT(pid, 0);
        for (int i = 0; i < 200 && silent.received().empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ASSERT_FALSE(silent.received().empty()) << "the request never went out";
        kill(pid, ignored);
        // The request goes out again after every time-out while the transfer lives.
        const size_t heard = silent.received().size();
        for (int i = 0; i < 200 && silent.received().size() <= heard; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        int status = 0;
        // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has
        // ended. This is an EXPECT, so that after a failure the test still goes on to the SIGTERM
        // that ends the child.
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the ignored signal ended the transfer";
        // A living process is not enough: a further request shows that the transfer itself went
        // on.
        EXPECT_GT(silent.received().size(), heard);
        // SIGTERM was not among the signals ignored at the start, so it must still lead to the
        // orderly exit with 130. It also spares the test the rest of the 20 seconds.
        kill(pid, SIGTERM);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 130);
    }
}

}  // namespace
