/*
 * Sends what an update reports to its stream: messages, findings and progress to stderr, the
 * result and the table to stdout. OneUpload and ManyUploads hand the caller a view it owns, which
 * shows the progress on stderr. The lines are mostly built by the helpers for messages, progress
 * and tables, while this class picks the stream and the moment. The closing line with the digest
 * is written only when stderr is a terminal.
 */
#include "terminal_run_view.h"

#include <cstdio>

#include "console.h"
#include "devices_overview.h"
#include "program_messages.h"
#include "progress_bar.h"
#include "retry_wording.h"
#include "summary_table.h"
#include "terminal_text.h"

namespace {

// The progress bar of the one upload; the bar starts waiting only when the upload starts, after
// every check has passed, and ends its line when it goes.
class ProgressBarView : public OneUploadView {
public:
    explicit ProgressBarView(const TransferSettings& transfer)
        : bar_(transfer.retries, transfer.options.retransmit) {}
    void BeforeTransfer() override { bar_.Start(); }
    void Event(int event, int value, const char* text) override {
        // The bar is passed as the callback's user pointer, which Callback casts back to a
        // ProgressBar.
        ProgressBar::Callback(event, value, text, &bar_);
    }
    void Interrupted() override {
        if (StderrIsTerminal()) {
            std::fputs("\n", stderr);  // below the progress line
        }
    }

private:
    ProgressBar bar_;
};

}  // namespace

void TerminalRunView::ProgramMessage(const std::string& text) {
    PrintProgramMessage(command_, text);
}

void TerminalRunView::Finding(const std::string& text) {
    PrintFinding(text);
}

void TerminalRunView::Result(const std::string& text) {
    std::printf("%s\n", VisibleText(text).c_str());
    std::fflush(stdout);
}

bool TerminalRunView::WantsImageDigest() const {
    // The same condition as in Updated, whose line is where this view shows the digest.
    return StderrIsTerminal();
}

std::unique_ptr<OneUploadView> TerminalRunView::OneUpload(const TransferSettings& transfer) {
    return std::make_unique<ProgressBarView>(transfer);
}

void TerminalRunView::Updated(const RunReport& run, const DeviceRecord& record) {
    if (StderrIsTerminal()) {
        PrintFinding(SentSummary(run, record));
    }
}

std::unique_ptr<DeviceProgress> TerminalRunView::ManyUploads(
    const std::vector<std::string>& addresses, const TransferSettings& transfer) {
    return std::make_unique<DevicesOverview>(addresses,
                                             RetriesToName(transfer.retries, transfer.options.retransmit));
}

void TerminalRunView::Summary(const RunReport& run) {
    std::fputs(FormatSummaryTable(run.devices).c_str(), stdout);
    std::fflush(stdout);
}

std::string TerminalRunView::SentSummary(const RunReport& run, const DeviceRecord& record) {
    const double seconds = record.seconds > 0 ? record.seconds : 0;
    char timing[64];
    std::snprintf(timing, sizeof timing, " in %.2f s, ", seconds);
    // A time of zero gives a rate of 0 instead of a division by zero. The rate counts the bytes
    // sent, while the size printed first is the image's.
    const double rate = seconds > 0 ? static_cast<double>(record.bytes_sent) / seconds : 0;
    return FormatBytes(static_cast<double>(run.image_size)) + timing + FormatBytes(rate) +
           "/s, SHA-256 " + (run.image_known ? run.image_sha256 : "unknown");
}
