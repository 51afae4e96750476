/*
 * Lists the known device models and finds which of their signatures a firmware file contains. Both
 * commands take the models from kDeviceModels and print them through PrintModel. check runs the
 * update's file and name checks first, then scans the file for each model in turn.
 */
#include "model_commands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "device_models.h"
#include "firmware_update.h"
#include "pasted_text.h"
#include "program_messages.h"
#include "signature_scan.h"

namespace {

struct CheckOptions {
    std::string file;
    std::string device;
    bool device_given = false;
};

// One line per model, the signatures in one column, so that check's lines read like models'.
void PrintModel(const DeviceModel& model) {
    // The width is taken over the whole table, not over the lines printed, so a single line of
    // check is aligned as in models. If the longest name had 14 characters, one of 10 would get 4
    // blanks of padding before the two that separate the columns.
    size_t width = 0;
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        width = std::max(width, std::strlen(kDeviceModels[i].display_name));
    }
    std::printf("%-*s  %s\n", static_cast<int>(width), model.display_name, model.signature);
}

int RunModels() {
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        PrintModel(kDeviceModels[i]);
    }
    return kExitSuccess;
}

int RunCheck(const CheckOptions& given) {
    // A pasted path is read as the update reads it.
    CheckOptions o = given;
    o.file = UsableFirmwarePath(given.file);
    // The update's checks in the update's order, so that one image and one name give the same
    // answer whether they are checked or sent.
    UpdateReport failure;
    // Stays empty without --device, and carries_wanted is then not read.
    std::string wanted;
    if (!CheckFirmwareFile(o.file, nullptr, &failure) ||
        (o.device_given && !CheckDeviceModel(o.device, &wanted, &failure))) {
        PrintFinding(failure.text);
        return kExitFailure;
    }
    bool carries_any = false;
    bool carries_wanted = false;
    for (size_t i = 0; i < kDeviceModelCount; ++i) {
        if (FileContainsSignature(o.file, kDeviceModels[i].signature)) {
            PrintModel(kDeviceModels[i]);
            carries_any = true;
            // The scan goes on after a match, since one image may carry several signatures. wanted
            // is a std::string, so this compares the text and not two pointers.
            carries_wanted = carries_wanted || wanted == kDeviceModels[i].signature;
        }
    }
    // Sends the models found on their way before a message that may follow on the other stream.
    std::fflush(stdout);
    // Tested before carries_any, so that an image without any signature gets the mismatch message
    // when a device was named.
    if (o.device_given && !carries_wanted) {
        PrintFinding(ReportSignatureMismatch().text);
        return kExitFailure;
    }
    if (!carries_any) {
        PrintFinding("The firmware file carries no model's signature.");
        return kExitFailure;
    }
    return kExitSuccess;
}

}  // namespace

std::vector<Command> AddModelCommands(CLI::App& app) {
    std::vector<Command> commands(2);

    Command& models = commands[0];
    models.app = app.add_subcommand("models", "List the device models and their signatures");
    models.run = RunModels;

    auto o = std::make_shared<CheckOptions>();
    Command& check = commands[1];
    check.app = app.add_subcommand(
        "check", "Say which models' signatures a firmware image carries; sends nothing");
    check.required.push_back(
        MarkRequired(check.app->add_option("--file", o->file, "Firmware image (*.bin)")
                         ->type_name(kFirmwareValue)));
    CLI::Option* device =
        check.app
            ->add_option("--device", o->device,
                         "Device model: exit 0 only when the image carries its signature (see "
                         "models)")
            ->type_name(kModelValue)
            ->check(DeviceModelName());
    check.run = [o, device] {
        // Whether the option was given is known only after the parse, so it is read here and not
        // at registration.
        o->device_given = device->count() > 0;
        return RunCheck(*o);
    };
    return commands;
}
