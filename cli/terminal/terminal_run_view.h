// What an update shows on the terminal: messages on stderr, the progress line of one device or
// the overview of many, the closing table and result on stdout.
#pragma once

#include "fleet_view.h"

class TerminalRunView : public FleetView {
public:
    // command: the command whose messages these are ("update").
    explicit TerminalRunView(const char* command) : command_(command) {}

    void ProgramMessage(const std::string& text) override;
    void Finding(const std::string& text) override;
    void Result(const std::string& text) override;
    bool WantsImageDigest() const override;
    std::unique_ptr<OneUploadView> OneUpload(const TransferSettings& transfer) override;
    void Updated(const RunReport& run, const DeviceRecord& record) override;
    std::unique_ptr<DeviceProgress> ManyUploads(const std::vector<std::string>& addresses,
                                                const TransferSettings& transfer) override;
    void Summary(const RunReport& run) override;

    // The line that ends an update of one device on a terminal: "16.0 MiB in 0.52 s,
    // 30.8 MiB/s, SHA-256 9f86..." (exposed for the tests).
    static std::string SentSummary(const RunReport& run, const DeviceRecord& record);

private:
    const char* command_;
};
