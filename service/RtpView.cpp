/*
 * Checks and reads RTP headers in place, then picks telephone events out of the result. Fields are
 * assigned only after the length checks pass, so a refused datagram leaves the view as it was.
 */
#include "service/RtpView.h"

#include "media/RTPPacket.h"

namespace service {

bool RtpView::Parse(const uint8_t* data, int length) {
    if (length < rtp::kHeaderBytes || (data[0] >> 6) != 2) return false;
    int offset = rtp::kHeaderBytes + 4 * (data[0] & 0x0F);
    if (offset > length) return false;
    if (data[0] & 0x10) {  // header extension
        if (offset + 4 > length) return false;
        // The extension's length counts 32-bit words after its own four bytes: a value of 3 skips
        // 4 + 12 = 16 bytes.
        offset += 4 + 4 * rtp::Get16(data + offset + 2);
        if (offset > length) return false;
    }
    int end = length;
    if (data[0] & 0x20) {  // padding
        const int pad = data[length - 1];
        // The last byte counts itself as padding, so 0 is invalid, and more than the remaining
        // bytes would cut into the header.
        if (pad == 0 || pad > end - offset) return false;
        end -= pad;
    }
    marker = (data[1] & rtp::kMarker) != 0;
    payloadType = data[1] & 0x7F;
    sequence = rtp::Get16(data + 2);
    timestamp = rtp::Get32(data + 4);
    payload = data + offset;
    payloadLength = end - offset;
    return true;
}

bool TelephoneEvent::Parse(const RtpView& rtp) {
    if (rtp.payloadType != rtp::kPayloadTelephoneEvent || rtp.payloadLength < 4) return false;
    event = rtp.payload[0];
    end = (rtp.payload[1] & rtp::kEndOfEvent) != 0;
    return true;
}

char TelephoneEvent::Key() const {
    static const char kKeys[] = "0123456789*#ABCD";
    return event >= 0 && event < 16 ? kKeys[event] : 0;
}

}  // namespace service
