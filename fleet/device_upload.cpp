#include "device_upload.h"

#include <cstdio>
#include <sstream>

#include "device_models.h"
#include "retry_wording.h"
#include "run_interruption.h"
#include "update_message.h"
#include "upload_events.h"

namespace {

void Send(const UploadEvent& event) {
    std::printf("%s\n", FormatUploadEvent(event).c_str());
    // The parent follows the upload as it goes, not when a buffer happens to fill.
    std::fflush(stdout);
}

// Tells the parent when the request goes out, each new percent and each retry.
class EventReporter : public UpdateHooks {
public:
    explicit EventReporter(tftp_retransmit retransmit) : retransmit_(retransmit) {}
    void BeforeTransfer() override { Send(UploadEvent()); }  // kWaiting

    static int Callback(int event, int value, const char* /*text*/, void* user) {
        auto* self = static_cast<EventReporter*>(user);
        UploadEvent sent;
        if (event == TFTP_EVENT_PROGRESS && value != self->percent_) {
            self->percent_ = value;
            self->moving_ = true;
            sent.kind = UploadEvent::kProgress;
            sent.percent = value;
            sent.bytes = tftp_transfer_bytes();
            Send(sent);
        } else if (event == TFTP_EVENT_TIMEOUT) {
            // The parent hears only of the time-outs that the operator is shown.
            if (!TimeoutIsNews(self->retransmit_, self->moving_, value)) {
                return 0;
            }
            // The next progress event is news again, even at the same percent.
            self->percent_ = -2;
            sent.kind = UploadEvent::kRetry;
            sent.retry = value;
            Send(sent);
        }
        return 0;
    }

private:
    tftp_retransmit retransmit_;
    bool moving_ = false;  // a block has gone through
    int percent_ = -2;
};

}  // namespace

std::string ImageIdentityText(const tftp_file_identity& identity) {
    return std::to_string(identity.size) + ":" + std::to_string(identity.modified) + ":" +
           std::to_string(identity.volume) + ":" + std::to_string(identity.file);
}

bool ParseImageIdentity(const std::string& text, tftp_file_identity* identity) {
    std::istringstream in(text);
    char colon[3] = {};
    in >> identity->size >> colon[0] >> identity->modified >> colon[1] >> identity->volume >>
        colon[2] >> identity->file;
    return !in.fail() && in.peek() == std::char_traits<char>::eof() && colon[0] == ':' &&
           colon[1] == ':' && colon[2] == ':';
}

bool UploadForParent(UpdateRequest request, const tftp_file_identity& checked) {
    IgnoreInterruptions();
    EventReporter reporter(request.transfer.options.retransmit);
    request.callback = EventReporter::Callback;
    request.user = &reporter;
    const UpdateReport report = UploadCheckedFirmware(
        request, FindDeviceSignature(request.device_name), checked, &reporter);
    UploadEvent end;
    end.kind = UploadEvent::kEnd;
    end.outcome = UpdateOutcomeName(report.outcome);
    end.code = report.result;
    end.bytes = tftp_transfer_bytes();
    end.message = UpdateMessage(report);
    Send(end);
    return report.outcome == UpdateOutcome::kUpdated;
}
